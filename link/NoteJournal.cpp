// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/NoteJournal.h"

#include "link/store/StoreHost.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

namespace tavrin {

namespace {

// Where earlier versions of the program kept a note's unconfirmed edits: a JSON file each.
QString legacyFile(const QString& address, const QString& noteKey) {
    // The address and the note's key, split by a newline, are hashed so that each pair gets a file
    // name of fixed length.
    const QByteArray key = address.toUtf8() + '\n' + noteKey.toUtf8();
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/journal/") +
           QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex()) +
           QStringLiteral(".json");
}

// An entry is returned only when the file opens, names the same address and note, and holds both
// texts as strings; anything else counts as no legacy entry.
std::optional<NoteJournal::Entry> readLegacy(const QString& address, const QJsonValue& noteId) {
    QFile file(legacyFile(address, NoteJournal::noteKey(noteId)));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    // The id is stored inside an array and compared through noteKey, so a string "5" and a number
    // 5 stay different notes.
    const QJsonValue id = object.value(QLatin1String("noteId")).toArray().at(0);
    if (object.value(QLatin1String("address")).toString() != address ||
        NoteJournal::noteKey(id) != NoteJournal::noteKey(noteId) ||
        !object.value(QLatin1String("text")).isString() ||
        !object.value(QLatin1String("base")).isString())
        return std::nullopt;
    // A missing or malformed savedAt gives an invalid QDateTime rather than rejecting the entry.
    return NoteJournal::Entry{
        address, noteId, object.value(QLatin1String("base")).toString(),
        object.value(QLatin1String("text")).toString(),
        QDateTime::fromString(object.value(QLatin1String("savedAt")).toString(),
                              Qt::ISODateWithMs)};
}

} // namespace

NoteJournal::NoteJournal(const QString& directory)
    : m_directory(directory) {}

QString NoteJournal::directory() const {
    // An empty directory means the store host's default one.
    return m_directory.isEmpty() ? store::StoreHost::defaultDirectory() : m_directory;
}

QString NoteJournal::noteKey(const QJsonValue& noteId) {
    // The id as a one-element compact JSON array, e.g. "a" becomes ["a"] and 7 becomes [7], so ids
    // of any JSON type map to distinct keys.
    return QString::fromUtf8(QJsonDocument(QJsonArray{noteId}).toJson(QJsonDocument::Compact));
}

store::StoreHost& NoteJournal::host() const {
    // The host is made on first use and kept for every later call.
    if (!m_host)
        m_host = store::StoreHost::forDirectory(directory());
    return *m_host;
}

bool NoteJournal::save(const Entry& entry) {
    const QString key = noteKey(entry.noteId);
    const store::JournalRecord record{entry.base, entry.text, entry.savedAt.toMSecsSinceEpoch()};
    // Posted, not awaited: true means the save was queued, not that it reached the disk.
    host().post([address = entry.address, key, record](store::VersionStore& store) {
        store.saveJournal(address, key, record);
    });
    return true;
}

std::optional<NoteJournal::Entry> NoteJournal::find(const QString& address,
                                                    const QJsonValue& noteId) const {
    const QString key = noteKey(noteId);
    // The result is returned from call, so the lambda's reference captures are only used while
    // find is still running.
    const std::optional<store::JournalRecord> record =
        host().call<std::optional<store::JournalRecord>>(
            [&](store::VersionStore& store) { return store.findJournal(address, key); });
    if (!record) {
        // Left by an earlier version of the program: taken into the store.
        if (!m_directory.isEmpty())
            return std::nullopt;
        const std::optional<Entry> legacy = readLegacy(address, noteId);
        if (legacy) {
            const store::JournalRecord moved{legacy->base, legacy->text,
                                             legacy->savedAt.toMSecsSinceEpoch()};
            // The entry is queued into the store before the old file goes, so both texts are never
            // absent at once from the caller's side.
            host().post([address, key, moved](store::VersionStore& store) {
                store.saveJournal(address, key, moved);
            });
            QFile::remove(legacyFile(address, key));
        }
        return legacy;
    }
    return Entry{address, noteId, record->base, record->text,
                 QDateTime::fromMSecsSinceEpoch(record->savedAtMs)};
}

void NoteJournal::remove(const QString& address, const QJsonValue& noteId) {
    host().post([address, key = noteKey(noteId)](store::VersionStore& store) {
        store.removeJournal(address, key);
    });
}

} // namespace tavrin
