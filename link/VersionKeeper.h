// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <memory>

class QTimer;

namespace tavrin {

namespace store {
class StoreHost;
}

// Keeps versions of the open note in the store: the text the phone sent when
// the note loads, the text before every whole-text change, and the typed text
// when typing pauses or has gone on for a while. Typing costs a time stamp;
// the store writes on its own thread. Also what the history panel reads.
class VersionKeeper : public QObject {
    Q_OBJECT
    // Why versions are not being kept; empty while they are.
    Q_PROPERTY(QString problemText READ problemText NOTIFY problemChanged)
    // Goes up whenever the open note's versions (or any) changed.
    Q_PROPERTY(int revision READ revision NOTIFY versionsChanged)
    Q_PROPERTY(int sizeLimitMiB READ sizeLimitMiB WRITE setSizeLimitMiB NOTIFY sizeLimitChanged)
    // Whether a note is open whose versions the panel lists.
    Q_PROPERTY(bool hasNote READ hasNote NOTIFY versionsChanged)

public:
    struct Timings {
        int pauseMs = 10 * 1000;      // typing stood still this long
        int typingMs = 5 * 60 * 1000; // typing went on this long since the last version
    };
    static constexpr int kDefaultSizeLimitMiB = 200;

    explicit VersionKeeper(QObject* parent = nullptr);
    ~VersionKeeper() override;

    // Where the store is; empty: the application's data location.
    void setDirectory(const QString& directory);
    QString directory() const { return m_directory; }
    void setTimings(const Timings& timings) { m_timings = timings; }
    // Milliseconds since the epoch; tests turn it by hand.
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // The editor's text, read when a version is kept (a shared copy, no copying).
    void setTextSource(std::function<QString()> source) { m_text = std::move(source); }

    // The note `noteId` at `address` loaded with `text`: kept, and the note is the open one.
    void noteLoaded(const QString& address, const QJsonValue& noteId, const QString& text);
    // The note is gone from the editor: nothing more is kept for it.
    void noteClosed();
    // A keystroke's worth of change: only a time stamp, and a timer started once.
    void edited() {
        if (!m_noteOpen)
            return;
        m_lastEditMs = m_clock();
        if (m_typingSinceMs < 0)
            m_typingSinceMs = m_lastEditMs;
        if (!m_timerRunning)
            startTimer(m_timings.pauseMs);
    }
    // What the timer does: keeps the typed text when typing paused or went on long
    // enough by the clock, else waits for the rest. (Tests call it with the clock turned.)
    void checkTyping();
    // Keeps the editor's text now (a whole-text change follows), with what made it.
    void keepNow(const QString& reason);

    QString problemText() const { return m_problemText; }
    int revision() const { return m_revision; }
    int sizeLimitMiB() const { return m_sizeLimitMiB; }
    void setSizeLimitMiB(int mib);
    bool hasNote() const { return m_noteOpen; }
    QString address() const { return m_address; }
    QString noteKey() const { return m_noteKey; }

    // For the panel. Each version: {id, time (ms since the epoch), reason, changed, length},
    // newest first.
    Q_INVOKABLE QVariantList versionList();
    // The other notes here: {row, firstLine, address, time, versions, current}.
    Q_INVOKABLE QVariantList noteList();
    Q_INVOKABLE QVariantList versionsOfNote(qint64 noteRow);
    Q_INVOKABLE QString versionText(qint64 versionId);
    // `versionText`'s differences from the editor's text as rich text: the changed lines
    // marked, with a few unchanged ones around them.
    Q_INVOKABLE QString markedText(const QString& versionText) const;
    // Looks for `query` in every version of every note, on the store's thread;
    // searchFinished brings the finds: {id, noteRow, time, firstLine, address}.
    Q_INVOKABLE void search(const QString& query);
    // Deletes every version and journal record (on the store's thread; versionsChanged follows).
    Q_INVOKABLE void clearAll();
    // Bytes kept, for the panel's line on space.
    Q_INVOKABLE double storedMiB();
    // Every queued write done (tests, benchmarks).
    void flush();
    // The text a reason names, in the user's language.
    static QString reasonText(const QString& reason);

signals:
    void problemChanged();
    void versionsChanged();
    void sizeLimitChanged();
    void searchFinished(const QString& query, const QVariantList& found);

private:
    void startTimer(int ms);
    store::StoreHost& host();
    void setFault(int fault, const QString& detail);
    void onSearchFinished(const QString& query, const QVector<QPair<qint64, qint64>>& found);

    QString m_directory;
    std::shared_ptr<store::StoreHost> m_host;
    Timings m_timings;
    std::function<qint64()> m_clock;
    std::function<QString()> m_text;
    QTimer* m_timer;
    bool m_timerRunning = false;
    bool m_noteOpen = false;
    QString m_address;
    QString m_noteKey;
    qint64 m_lastEditMs = -1;
    qint64 m_typingSinceMs = -1;
    QString m_lastKept;
    QString m_problemText;
    int m_revision = 0;
    int m_sizeLimitMiB = kDefaultSizeLimitMiB;
};

} // namespace tavrin
