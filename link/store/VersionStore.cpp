// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/store/VersionStore.h"

#include "link/store/Thinning.h"
#include "link/store/VersionDelta.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace tavrin::store {

namespace {

// Stored in user_version. A file with any other value has the schema statements run and the value
// set, in one transaction.
constexpr int kSchemaVersion = 1;

// SQLite's result codes (the primary ones, which the driver reports).
constexpr int kBusy = 5;
constexpr int kLocked = 6;
constexpr int kIoError = 10;
constexpr int kCorrupt = 11;
constexpr int kFull = 13;
constexpr int kCantOpen = 14;
constexpr int kNotADatabase = 26;

// notes holds one row per address and note_key. Versions point to their note; journal holds at
// most one row per note, replaced on each save.
const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS notes ("
    " id INTEGER PRIMARY KEY,"
    " address TEXT NOT NULL,"
    " note_key TEXT NOT NULL,"
    " first_line TEXT NOT NULL DEFAULT '',"
    " changed_at INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE (address, note_key))",
    // `base` names the whole text a difference applies to; NULL: `data` is the whole text.
    // `hidden`: thinned, kept only while other versions are differences from it.
    "CREATE TABLE IF NOT EXISTS versions ("
    " id INTEGER PRIMARY KEY,"
    " note INTEGER NOT NULL REFERENCES notes(id),"
    " saved_at INTEGER NOT NULL,"
    " reason TEXT NOT NULL,"
    " length INTEGER NOT NULL,"
    " changed INTEGER NOT NULL,"
    " base INTEGER,"
    " size INTEGER NOT NULL,"
    " hidden INTEGER NOT NULL DEFAULT 0,"
    // Last: the other columns are read without going through the text's pages.
    " data BLOB NOT NULL)",
    "CREATE INDEX IF NOT EXISTS versions_by_note ON versions (note, hidden, saved_at)",
    "CREATE INDEX IF NOT EXISTS versions_by_base ON versions (base)",
    "CREATE TABLE IF NOT EXISTS journal ("
    " address TEXT NOT NULL,"
    " note_key TEXT NOT NULL,"
    " base BLOB NOT NULL,"
    " text BLOB NOT NULL,"
    " saved_at INTEGER NOT NULL,"
    " PRIMARY KEY (address, note_key))",
};

QByteArray unitsOf(const QString& text) {
    return QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
}

QString textOfUnits(const QByteArray& units) {
    return QString(reinterpret_cast<const QChar*>(units.constData()), units.size() / 2);
}

// Example: "  Title\nbody" gives "Title". With no newline, indexOf gives -1 and left(-1) keeps the
// whole text. The result is at most 80 UTF-16 units.
QString firstLineOf(const QString& text) {
    const QString trimmed = text.trimmed();
    return trimmed.left(trimmed.indexOf(QLatin1Char('\n'))).left(80).trimmed();
}

constexpr QFile::Permissions kOwnerFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kOwnerFolder = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

} // namespace

VersionStore::VersionStore(const QString& file)
    : m_file(file) {
    // Each store takes the next number, so two stores in one process never share a registered
    // connection name.
    static QAtomicInt counter;
    m_connection = QStringLiteral("tavrin-store-%1").arg(counter.fetchAndAddRelaxed(1));
    open();
}

VersionStore::~VersionStore() {
    close();
    QSqlDatabase::removeDatabase(m_connection);
}

// m_last is reset because after a reopen, possibly on a new file, its cached texts need not match
// the database.
void VersionStore::close() {
    m_open = false;
    m_last.reset();
    // The connection stays registered (queries of callers may still hold it) and opens again.
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::database(m_connection, false).close();
}

bool VersionStore::reopen() {
    close();
    return open();
}

bool VersionStore::open() {
    const QFileInfo info(m_file);
    // Readable by the user alone: the folder, and the file before SQLite
    // writes to it (its -wal and -shm files take the file's permissions).
    if (!QDir().mkpath(info.absolutePath()))
        return fail(QStringLiteral("cannot make the folder %1").arg(info.absolutePath()),
                    kCantOpen);
    // Permissions are set on every open, so they hold for a folder and file made earlier too.
    QFile::setPermissions(info.absolutePath(), kOwnerFolder);
    if (!info.exists()) {
        QFile create(m_file);
        if (!create.open(QIODevice::WriteOnly))
            return fail(create.errorString(), kCantOpen);
    }
    QFile::setPermissions(m_file, kOwnerFile);

    // On a reopen the connection registered before is reused and pointed at the file again.
    QSqlDatabase db = QSqlDatabase::contains(m_connection)
                          ? QSqlDatabase::database(m_connection, false)
                          : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(m_file);
    // A second Tavrin on the same file writes in turns with this one.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=3000"));
    if (!db.open()) {
        const QSqlError error = db.lastError();
        // A native code that reads as 0 or is not a number counts as CannotOpen.
        return fail(error.text(),
                    error.nativeErrorCode().toInt() ? error.nativeErrorCode().toInt() : kCantOpen);
    }
    m_open = true;
    if (prepareSchema()) {
        m_fault = Fault::None;
        m_faultDetail.clear();
        return true;
    }
    // A file that is no database, or a damaged one: moved aside, never deleted, and a new one.
    if (m_fault == Fault::Corrupt && moveAside())
        return open();
    return false;
}

bool VersionStore::prepareSchema() {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    if (!query.exec(QStringLiteral("PRAGMA page_count")) || !query.next())
        return fail(query);
    const bool empty = query.value(0).toInt() == 0;
    query.finish();
    // A new file reclaims the pages of thinned versions bit by bit (set before anything else).
    if (empty && !query.exec(QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL")))
        return fail(query);
    if (!query.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !query.next())
        return fail(query);
    if (query.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
        return fail(QStringLiteral("no write-ahead log: %1").arg(query.value(0).toString()),
                    kCantOpen);
    // Committed transactions survive a crash or a kill of the program.
    if (!query.exec(QStringLiteral("PRAGMA synchronous = NORMAL")))
        return fail(query);
    if (!query.exec(QStringLiteral("PRAGMA quick_check")) || !query.next())
        return fail(query);
    // quick_check answers "ok" for a sound file. Any other first row becomes a Corrupt fault
    // carrying that text, which makes open move the file aside.
    if (query.value(0).toString() != QLatin1String("ok"))
        return fail(query.value(0).toString(), kCorrupt);
    query.finish();
    // Nothing is written to a file made before until it is known to be sound.
    if (!query.exec(QStringLiteral("PRAGMA user_version")) || !query.next())
        return fail(query);
    const bool current = query.value(0).toInt() == kSchemaVersion;
    query.finish();
    // The page limit is applied on every open, so a reopened connection carries it again; a count
    // of 0 or less is not applied.
    if (m_maxPageCount > 0 &&
        !query.exec(QStringLiteral("PRAGMA max_page_count = %1").arg(m_maxPageCount)))
        return fail(query);
    if (current)
        return true;
    // BEGIN IMMEDIATE takes the write lock at the start, so two programs on one file cannot both
    // create the schema; the busy timeout makes the second wait.
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    bool ok = true;
    for (const char* statement : kSchema)
        ok = ok && exec(QLatin1String(statement));
    ok = ok && exec(QStringLiteral("PRAGMA user_version = %1").arg(kSchemaVersion));
    return commitOrRollBack(ok);
}

bool VersionStore::moveAside() {
    close();
    // The stamp has one-second resolution. A name already taken gets "-2", "-3" and so on after
    // the stamp.
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = m_file + QStringLiteral(".corrupt-") + stamp;
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = m_file + QStringLiteral(".corrupt-%1-%2").arg(stamp).arg(n);
    if (!QFile::rename(m_file, target))
        return false;
    // The -wal and -shm files go with the copy they belong to, under its new name. A failed rename
    // of these is not checked.
    for (const QString suffix : {QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        if (QFileInfo::exists(m_file + suffix))
            QFile::rename(m_file + suffix, target + suffix);
    }
    m_movedAside = target;
    return true;
}

bool VersionStore::fail(const QSqlQuery& query) {
    const QSqlError error = query.lastError();
    return fail(error.text(), error.nativeErrorCode().toInt());
}

// Always returns false, so callers can write "return fail(...)" or "exec() || fail(query)". The
// detail is kept as given.
bool VersionStore::fail(const QString& what, int nativeCode) {
    m_faultDetail = what;
    switch (nativeCode & 0xff) {
    case kBusy:
    case kLocked:
        m_fault = Fault::Locked;
        break;
    case kFull:
        m_fault = Fault::Full;
        break;
    case kIoError:
        m_fault = Fault::WriteFailed;
        break;
    case kCorrupt:
    case kNotADatabase:
        m_fault = Fault::Corrupt;
        break;
    case kCantOpen:
        m_fault = Fault::CannotOpen;
        break;
    default:
        m_fault = Fault::Failed;
    }
    return false;
}

bool VersionStore::exec(const QString& sql) {
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    return query.exec(sql) || fail(query);
}

// A failed COMMIT also rolls back. m_last is reset because the version it describes may never have
// reached the file.
bool VersionStore::commitOrRollBack(bool ok) {
    if (ok && exec(QStringLiteral("COMMIT")))
        return true;
    QSqlQuery(QSqlDatabase::database(m_connection, false)).exec(QStringLiteral("ROLLBACK"));
    m_last.reset();
    // Damage found while writing: the file goes aside and a new one starts.
    if (m_fault == Fault::Corrupt && moveAside())
        open();
    return false;
}

// Meant to run inside a caller's transaction. With create, a missing note is inserted and its new
// row id returned.
std::optional<qint64> VersionStore::noteRow(const QString& address, const QString& noteKey,
                                            bool create) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT id FROM notes WHERE address = ? AND note_key = ?"));
    query.addBindValue(address);
    query.addBindValue(noteKey);
    if (!query.exec()) {
        fail(query);
        return std::nullopt;
    }
    if (query.next())
        return query.value(0).toLongLong();
    if (!create)
        return std::nullopt;
    query.prepare(QStringLiteral("INSERT INTO notes (address, note_key) VALUES (?, ?)"));
    query.addBindValue(address);
    query.addBindValue(noteKey);
    if (!query.exec()) {
        fail(query);
        return std::nullopt;
    }
    return query.lastInsertId().toLongLong();
}

// A whole text is decoded directly; a difference is applied to the lines of its base. lines
// receives the lines of the text itself when it is whole, but the base's lines for a difference.
// finish releases this statement before the recursive query runs.
std::optional<QString> VersionStore::textOf(qint64 versionId, QStringList* lines) {
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("SELECT base, data FROM versions WHERE id = ?"));
    query.addBindValue(versionId);
    if (!query.exec() || !query.next())
        return std::nullopt;
    if (query.value(0).isNull()) {
        const std::optional<QString> text = decodeWhole(query.value(1).toByteArray());
        if (text && lines)
            *lines = splitLines(*text);
        return text;
    }
    const qint64 base = query.value(0).toLongLong();
    const QByteArray delta = query.value(1).toByteArray();
    query.finish();
    QStringList baseLines;
    if (!textOf(base, &baseLines))
        return std::nullopt;
    if (lines)
        *lines = baseLines;
    return applyDelta(baseLines, delta);
}

// The result is SameAsLast when the text equals the newest version, and nothing is written.
// Otherwise a difference from the key frame is written when small enough; else the whole text,
// which becomes the new key frame.
VersionStore::Keep VersionStore::keep(const QString& address, const QString& noteKey,
                                      const QString& text, const QString& reason,
                                      qint64 savedAtMs) {
    if (!m_open && !open())
        return Keep::Failed;
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return Keep::Failed;
    const std::optional<qint64> row = noteRow(address, noteKey, true);
    if (!row) {
        commitOrRollBack(false);
        return Keep::Failed;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // The newest version of the note, and the whole text it is a difference from
    // (held from the last keep unless another program added or thinned since).
    QSqlQuery newest(db);
    // COALESCE gives a whole text its own id as key frame, and a difference the id of its base.
    newest.prepare(QStringLiteral("SELECT id, COALESCE(base, id) FROM versions WHERE note = ? "
                                  "ORDER BY saved_at DESC, id DESC LIMIT 1"));
    newest.addBindValue(*row);
    if (!newest.exec()) {
        commitOrRollBack(fail(newest));
        return Keep::Failed;
    }
    const bool hasNewest = newest.next();
    const qint64 newestId = hasNewest ? newest.value(0).toLongLong() : 0;
    const qint64 keyId = hasNewest ? newest.value(1).toLongLong() : 0;
    newest.finish();
    // The cache is used only when it describes this note's newest row. Otherwise it is rebuilt
    // from the file, for instance after another program added a version, or after thinning or the
    // size limit reset it.
    if (!m_last || m_last->noteRow != *row || m_last->id != newestId) {
        m_last.reset();
        KeyFrame key{keyId, 0, {}};
        const std::optional<QString> lastText = hasNewest ? textOf(newestId) : std::nullopt;
        const std::optional<QString> keyText = hasNewest ? textOf(keyId) : std::nullopt;
        // If either text cannot be read, m_last stays empty. The new version is then stored whole,
        // and changed counts every unit.
        if (lastText && keyText) {
            key.lines = splitLines(*keyText);
            QSqlQuery size(db);
            size.prepare(QStringLiteral("SELECT size FROM versions WHERE id = ?"));
            size.addBindValue(keyId);
            if (size.exec() && size.next())
                key.compressedSize = size.value(0).toLongLong();
            m_last = LastKept{*row, newestId, *lastText, key};
        }
    }
    // An identical text ends the transaction with a commit. Since m_last exists only when the note
    // has versions, no row was created.
    if (m_last && m_last->noteRow == *row && m_last->text == text) {
        commitOrRollBack(true);
        return Keep::SameAsLast;
    }

    const QStringList lines = splitLines(text);
    QVariant base;
    QByteArray data;
    if (m_last && m_last->keyFrame) {
        const std::optional<QByteArray> delta = encodeDelta(m_last->keyFrame->lines, lines);
        // A difference worth keeping: much smaller than starting afresh with the whole text.
        if (delta && delta->size() * 4 <= m_last->keyFrame->compressedSize) {
            base = m_last->keyFrame->id;
            data = *delta;
        }
    }
    if (data.isNull())
        data = encodeWhole(text);
    // Measured against the newest text, not the key frame. For a first version, every unit counts
    // as changed.
    const int changed = m_last ? changedUnits(m_last->text, text) : text.size();

    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO versions (note, saved_at, reason, length, changed, "
                                  "base, data, size) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
    insert.addBindValue(*row);
    insert.addBindValue(savedAtMs);
    insert.addBindValue(reason);
    insert.addBindValue(text.size());
    insert.addBindValue(changed);
    // A null LongLong variant stores SQL NULL: the row holds the whole text.
    insert.addBindValue(base.isValid() ? base : QVariant(QVariant::LongLong));
    insert.addBindValue(data);
    insert.addBindValue(data.size());
    bool ok = insert.exec() || fail(insert);
    const qint64 id = ok ? insert.lastInsertId().toLongLong() : 0;
    insert.finish();
    if (ok) {
        QSqlQuery note(db);
        note.prepare(
            QStringLiteral("UPDATE notes SET first_line = ?, changed_at = ? WHERE id = ?"));
        note.addBindValue(firstLineOf(text));
        note.addBindValue(savedAtMs);
        note.addBindValue(*row);
        ok = note.exec() || fail(note);
    }
    if (!commitOrRollBack(ok))
        return Keep::Failed;
    // A successful write clears any earlier fault, so StoreHost::Thread::report announces
    // Fault::None.
    m_fault = Fault::None;
    m_faultDetail.clear();
    // A difference keeps the old key frame, so later differences all point at one whole text and
    // never at another difference. base is valid only when m_last had a key frame, so this
    // dereference has one.
    std::optional<KeyFrame> keyFrame =
        base.isValid() ? m_last->keyFrame : KeyFrame{id, data.size(), lines};
    m_last = LastKept{*row, id, text, std::move(keyFrame)};
    return Keep::Added;
}

QVector<VersionInfo> VersionStore::versions(const QString& address, const QString& noteKey) {
    if (!m_open && !open())
        return {};
    const std::optional<qint64> row = noteRow(address, noteKey, false);
    return row ? versions(*row) : QVector<VersionInfo>();
}

// Hidden versions are left out, newest first. This overload does not open a closed store.
QVector<VersionInfo> VersionStore::versions(qint64 noteRow) {
    QVector<VersionInfo> list;
    if (!m_open)
        return list;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT id, saved_at, reason, length, changed FROM versions "
                                 "WHERE note = ? AND hidden = 0 ORDER BY saved_at DESC, id DESC"));
    query.addBindValue(noteRow);
    if (!query.exec()) {
        fail(query);
        return list;
    }
    while (query.next())
        list.append({query.value(0).toLongLong(), query.value(1).toLongLong(),
                     query.value(2).toString(), query.value(3).toInt(), query.value(4).toInt()});
    return list;
}

std::optional<QString> VersionStore::versionText(qint64 versionId) {
    if (!m_open && !open())
        return std::nullopt;
    return textOf(versionId);
}

QVector<NoteInfo> VersionStore::notes() {
    QVector<NoteInfo> list;
    if (!m_open && !open())
        return list;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.setForwardOnly(true);
    // The inner join leaves out notes with no visible version.
    if (!query.exec(QStringLiteral(
            "SELECT n.id, n.address, n.note_key, n.first_line, n.changed_at, COUNT(v.id) "
            "FROM notes n JOIN versions v ON v.note = n.id AND v.hidden = 0 "
            "GROUP BY n.id ORDER BY n.changed_at DESC"))) {
        fail(query);
        return list;
    }
    while (query.next())
        list.append({query.value(0).toLongLong(), query.value(1).toString(),
                     query.value(2).toString(), query.value(3).toString(),
                     query.value(4).toLongLong(), query.value(5).toInt()});
    return list;
}

// Every visible version is decoded, newest first, and matched as a case-insensitive substring. A
// limit of 0 or less still returns the first find.
QVector<QPair<qint64, qint64>> VersionStore::search(const QString& query, int limit) {
    QVector<QPair<qint64, qint64>> found;
    if (query.isEmpty() || (!m_open && !open()))
        return found;
    QSqlQuery all(QSqlDatabase::database(m_connection, false));
    all.setForwardOnly(true);
    if (!all.exec(QStringLiteral(
            "SELECT id, note FROM versions WHERE hidden = 0 ORDER BY saved_at DESC, id DESC")))
        return found;
    // Ids are collected and the statement finished first, because textOf runs its own queries on
    // the same connection.
    QVector<QPair<qint64, qint64>> candidates;
    while (all.next())
        candidates.append({all.value(1).toLongLong(), all.value(0).toLongLong()});
    all.finish();
    for (const auto& candidate : candidates) {
        const std::optional<QString> text = textOf(candidate.second);
        if (text && text->contains(query, Qt::CaseInsensitive)) {
            found.append(candidate);
            if (found.size() >= limit)
                break;
        }
    }
    return found;
}

// Runs inside the caller's transaction. Rows are hidden first. The delete then removes only hidden
// rows that no other row names as its base; a hidden whole text still needed stays.
bool VersionStore::removeVersions(const QVector<qint64>& ids) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery hide(db);
    hide.prepare(QStringLiteral("UPDATE versions SET hidden = 1 WHERE id = ?"));
    for (const qint64 id : ids) {
        hide.addBindValue(id);
        if (!hide.exec())
            return fail(hide);
    }
    // A thinned whole text stays while a kept version is a difference from it.
    return exec(QStringLiteral("DELETE FROM versions WHERE hidden = 1 AND NOT EXISTS "
                               "(SELECT 1 FROM versions d WHERE d.base = versions.id)"));
}

void VersionStore::thin(qint64 nowMs) {
    if (!m_open && !open())
        return;
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // Every visible version, grouped by note, for versionsToThin to judge note by note.
    bool ok = query.exec(QStringLiteral(
                  "SELECT note, id, saved_at FROM versions WHERE hidden = 0 ORDER BY note")) ||
              fail(query);
    QHash<qint64, QVector<VersionStamp>> byNote;
    while (ok && query.next())
        byNote[query.value(0).toLongLong()].append(
            {query.value(1).toLongLong(), query.value(2).toLongLong()});
    query.finish();
    QVector<qint64> thinned;
    for (auto it = byNote.cbegin(); it != byNote.cend(); ++it)
        thinned += versionsToThin(it.value(), nowMs);
    if (ok && !thinned.isEmpty())
        ok = removeVersions(thinned);
    if (!commitOrRollBack(ok))
        return;
    // Runs after thinning has committed, in its own transaction.
    enforceLimit();
}

// Compressed sizes of all rows, hidden bases included, plus the journal's raw UTF-16 bytes.
// SQLite's page overhead is not counted.
qint64 VersionStore::storedBytes() {
    if (!m_open)
        return 0;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    qint64 bytes = 0;
    if (query.exec(QStringLiteral("SELECT COALESCE(SUM(size), 0) FROM versions")) && query.next())
        bytes += query.value(0).toLongLong();
    if (query.exec(
            QStringLiteral("SELECT COALESCE(SUM(LENGTH(base) + LENGTH(text)), 0) FROM journal")) &&
        query.next())
        bytes += query.value(0).toLongLong();
    return bytes;
}

qint64 VersionStore::fileBytes() const {
    return QFileInfo(m_file).size() + QFileInfo(m_file + QStringLiteral("-wal")).size();
}

void VersionStore::enforceLimit() {
    // Example: 120 MB stored against a 100 MB limit gives an excess of 20 MB. Oldest versions are
    // then taken until their sizes add up to at least 20 MB.
    qint64 excess = storedBytes() - m_sizeLimit;
    if (excess <= 0)
        return;
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    // The oldest first, across the notes; each note keeps its newest version.
    bool ok = query.exec(QStringLiteral(
                  "SELECT id, size FROM versions v WHERE hidden = 0 AND id <> "
                  "(SELECT id FROM versions w WHERE w.note = v.note AND w.hidden = 0 "
                  "ORDER BY saved_at DESC, id DESC LIMIT 1) ORDER BY saved_at, id")) ||
              fail(query);
    QVector<qint64> oldest;
    while (ok && excess > 0 && query.next()) {
        oldest.append(query.value(0).toLongLong());
        excess -= query.value(1).toLongLong();
    }
    query.finish();
    if (ok && !oldest.isEmpty())
        ok = removeVersions(oldest);
    if (commitOrRollBack(ok)) {
        // m_last is reset because the rows it describes may have gone. incremental_vacuum returns
        // freed pages to the file system only in a file made with auto_vacuum INCREMENTAL.
        m_last.reset();
        QSqlQuery(db).exec(QStringLiteral("PRAGMA incremental_vacuum"));
    }
}

bool VersionStore::clearAll() {
    if (!m_open && !open())
        return false;
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    // The deleted texts are overwritten, not only let go of.
    exec(QStringLiteral("PRAGMA secure_delete = ON"));
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    const bool ok = exec(QStringLiteral("DELETE FROM versions")) &&
                    exec(QStringLiteral("DELETE FROM notes")) &&
                    exec(QStringLiteral("DELETE FROM journal"));
    if (!commitOrRollBack(ok))
        return false;
    m_last.reset();
    // VACUUM rebuilds the file without the freed pages. The TRUNCATE checkpoint then empties the
    // -wal file, which may still hold the deleted texts.
    exec(QStringLiteral("VACUUM"));
    exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    return true;
}

// One row per note, replaced on each save. Both texts are stored as raw UTF-16 units,
// uncompressed, so every unit comes back exactly.
bool VersionStore::saveJournal(const QString& address, const QString& noteKey,
                               const JournalRecord& record) {
    if (!m_open && !open())
        return false;
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("INSERT OR REPLACE INTO journal (address, note_key, base, text, "
                                 "saved_at) VALUES (?, ?, ?, ?, ?)"));
    query.addBindValue(address);
    query.addBindValue(noteKey);
    query.addBindValue(unitsOf(record.base));
    query.addBindValue(unitsOf(record.text));
    query.addBindValue(record.savedAtMs);
    const bool ok = query.exec() || fail(query);
    query.finish();
    return commitOrRollBack(ok);
}

std::optional<JournalRecord> VersionStore::findJournal(const QString& address,
                                                       const QString& noteKey) {
    if (!m_open && !open())
        return std::nullopt;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral(
        "SELECT base, text, saved_at FROM journal WHERE address = ? AND note_key = ?"));
    query.addBindValue(address);
    query.addBindValue(noteKey);
    if (!query.exec()) {
        fail(query);
        return std::nullopt;
    }
    if (!query.next())
        return std::nullopt;
    // An odd blob length loses its last byte in textOfUnits.
    return JournalRecord{textOfUnits(query.value(0).toByteArray()),
                         textOfUnits(query.value(1).toByteArray()), query.value(2).toLongLong()};
}

bool VersionStore::removeJournal(const QString& address, const QString& noteKey) {
    if (!m_open && !open())
        return false;
    if (!exec(QStringLiteral("BEGIN IMMEDIATE")))
        return false;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.prepare(QStringLiteral("DELETE FROM journal WHERE address = ? AND note_key = ?"));
    query.addBindValue(address);
    query.addBindValue(noteKey);
    const bool ok = query.exec() || fail(query);
    query.finish();
    return commitOrRollBack(ok);
}

// Kept for later opens, and applied now when the store is open.
void VersionStore::setMaxPageCount(int pages) {
    m_maxPageCount = pages;
    if (m_open)
        exec(QStringLiteral("PRAGMA max_page_count = %1").arg(pages));
}

} // namespace tavrin::store
