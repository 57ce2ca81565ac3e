// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

class QSqlQuery;

namespace tavrin::store {

// One kept version of a note, without its text.
struct VersionInfo {
    qint64 id = 0;
    qint64 savedAtMs = 0;
    QString reason; // what made it: "load", "typing", "reformat", "replaceAll", "merge", ...
    int length = 0;
    int changed = 0; // UTF-16 units changed since the version before it
};

// A note that has versions here.
struct NoteInfo {
    qint64 row = 0;
    QString address;
    QString noteKey;
    QString firstLine;
    qint64 changedAtMs = 0;
    int versions = 0;
};

struct JournalRecord {
    QString base;
    QString text;
    qint64 savedAtMs = 0;
};

// Why the store keeps nothing at the moment.
enum class Fault { None, CannotOpen, Locked, Full, Corrupt, WriteFailed, Failed };

// The database of versions and of unconfirmed edits: one SQLite file in WAL
// mode, every write one transaction, readable by the user alone. Versions are
// kept compactly (a whole compressed text now and then, the others as line
// differences from it) and thinned as they age. One connection, used from one
// thread: StoreHost runs it on a thread of its own.
class VersionStore {
public:
    static constexpr qint64 kDefaultSizeLimit = 200LL * 1024 * 1024;

    // `file`: the database; its folder is made if missing. Opens at once.
    explicit VersionStore(const QString& file);
    ~VersionStore();
    VersionStore(const VersionStore&) = delete;
    VersionStore& operator=(const VersionStore&) = delete;

    QString file() const { return m_file; }
    bool isOpen() const { return m_open; }
    Fault fault() const { return m_fault; }
    // The database's own words for the last fault.
    QString faultDetail() const { return m_faultDetail; }
    // Where a corrupt file was moved; empty when none was.
    QString movedAsideTo() const { return m_movedAside; }
    // Opens again after a fault (a freed disk, a lock let go).
    bool reopen();

    enum class Keep { Added, SameAsLast, Failed };
    Keep keep(const QString& address, const QString& noteKey, const QString& text,
              const QString& reason, qint64 savedAtMs);
    QVector<VersionInfo> versions(const QString& address, const QString& noteKey);
    QVector<VersionInfo> versions(qint64 noteRow);
    std::optional<QString> versionText(qint64 versionId);
    QVector<NoteInfo> notes();
    // Versions whose text holds `query` (case-insensitive), newest first, at most `limit`.
    QVector<QPair<qint64, qint64>> search(const QString& query, int limit = 200);

    // Thinning by age, then the oldest versions go until the store fits its limit.
    void thin(qint64 nowMs);
    void setSizeLimit(qint64 bytes) { m_sizeLimit = bytes; }
    qint64 sizeLimit() const { return m_sizeLimit; }
    // Bytes the versions and the journal take in the file.
    qint64 storedBytes();
    qint64 fileBytes() const;
    // Every version and journal entry gone, and the file made anew.
    bool clearAll();

    bool saveJournal(const QString& address, const QString& noteKey, const JournalRecord& record);
    std::optional<JournalRecord> findJournal(const QString& address, const QString& noteKey);
    bool removeJournal(const QString& address, const QString& noteKey);

    // For tests: the most pages the file may grow to (a full disk).
    void setMaxPageCount(int pages);

private:
    struct KeyFrame {
        qint64 id = 0;
        qint64 compressedSize = 0;
        QStringList lines;
    };
    struct LastKept {
        qint64 noteRow = 0;
        qint64 id = 0;
        QString text;
        std::optional<KeyFrame> keyFrame;
    };

    bool open();
    bool prepareSchema();
    void close();
    bool moveAside();
    bool fail(const QSqlQuery& query);
    bool fail(const QString& what, int nativeCode);
    bool exec(const QString& sql);
    bool commitOrRollBack(bool ok);
    std::optional<qint64> noteRow(const QString& address, const QString& noteKey, bool create);
    std::optional<QString> textOf(qint64 versionId, QStringList* lines = nullptr);
    bool removeVersions(const QVector<qint64>& ids);
    void enforceLimit();

    QString m_file;
    QString m_connection;
    bool m_open = false;
    Fault m_fault = Fault::None;
    QString m_faultDetail;
    QString m_movedAside;
    qint64 m_sizeLimit = kDefaultSizeLimit;
    int m_maxPageCount = 0;
    std::optional<LastKept> m_last;
};

} // namespace tavrin::store
