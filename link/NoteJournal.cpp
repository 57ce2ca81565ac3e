// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/NoteJournal.h"

#include "link/store/StoreHost.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace tavrin {

NoteJournal::NoteJournal(const QString& directory)
    : m_directory(directory) {}

QString NoteJournal::directory() const {
    return m_directory.isEmpty() ? store::StoreHost::defaultDirectory() : m_directory;
}

QString NoteJournal::noteKey(const QJsonValue& noteId) {
    return QString::fromUtf8(QJsonDocument(QJsonArray{noteId}).toJson(QJsonDocument::Compact));
}

store::StoreHost& NoteJournal::host() const {
    if (!m_host)
        m_host = store::StoreHost::forDirectory(directory());
    return *m_host;
}

bool NoteJournal::save(const Entry& entry) {
    const QString key = noteKey(entry.noteId);
    const store::JournalRecord record{entry.base, entry.text, entry.savedAt.toMSecsSinceEpoch()};
    host().post([address = entry.address, key, record](store::VersionStore& store) {
        store.saveJournal(address, key, record);
    });
    return true;
}

std::optional<NoteJournal::Entry> NoteJournal::find(const QString& address,
                                                    const QJsonValue& noteId) const {
    const QString key = noteKey(noteId);
    const std::optional<store::JournalRecord> record =
        host().call<std::optional<store::JournalRecord>>(
            [&](store::VersionStore& store) { return store.findJournal(address, key); });
    if (!record)
        return std::nullopt;
    return Entry{address, noteId, record->base, record->text,
                 QDateTime::fromMSecsSinceEpoch(record->savedAtMs)};
}

void NoteJournal::remove(const QString& address, const QJsonValue& noteId) {
    host().post([address, key = noteKey(noteId)](store::VersionStore& store) {
        store.removeJournal(address, key);
    });
}

} // namespace tavrin
