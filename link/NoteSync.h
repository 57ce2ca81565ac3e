// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/LinkState.h"
#include "link/NoteJournal.h"
#include "link/PushQueue.h"
#include "link/protocol/ContentBody.h"
#include "tools/NoteText.h"

#include <QDateTime>
#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QTimer;

namespace tavrin {

class Attrs;

// Keeps the phone's copy of the note in step with the editor: content,
// selection and save pushes; the base (the text the phone last confirmed);
// resend after a lost push and back-off after a refused one; the edits kept
// while the phone is away, on disk too, and brought back when the note
// returns (fast-forward, or a three-way merge).
//
// Whether the editor's text goes is decided from the present state alone, at
// every edit, heartbeat answer, push answer and arrival: a note is loaded and
// its phone answers, no content push is on its way, no wait is running, and
// the phone has not confirmed the editor's text. A save goes once the phone
// holds the text it was asked for with.
class NoteSync : public QObject {
    Q_OBJECT

public:
    enum class Status {
        Idle,       // no note
        InSync,     // the phone has the editor's text
        Sending,    // pushes on their way
        Offline,    // the phone is away; edits are kept
        Refused,    // the phone refused the last content push
        Saved,      // the phone confirmed the last save request
        SaveFailed, // a save request failed; it goes again once the phone is back
        Unsent,     // the editor's text differs from the phone's and nothing can carry it
    };
    Q_ENUM(Status)

    // What the editor shows once a note arrived.
    struct Arrival {
        QString text;
        // Both sides changed the same place: the editor shows the phone's
        // text and the local text is offered.
        bool conflict = false;
        QString localText;
    };

    explicit NoteSync(transport::Transport* transport, QObject* parent = nullptr);

    void setAttrs(Attrs* attrs);
    void setTimings(const link::Timings& timings);
    void setJournalDirectory(const QString& directory) { m_journal = NoteJournal(directory); }
    const NoteJournal& journal() const { return m_journal; }
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    PushQueue* pushQueue() const { return m_pushes; }

    // The editor's whole text after a change notification; false when it is
    // the text already known (the editor notifies without a change when selecting).
    // With the change it made, the comparison (the note's length) is skipped,
    // and the next content push is encoded for the change only.
    bool takeEditorText(const QString& text, std::optional<NoteChange> change = std::nullopt);
    // The editor text goes to the phone, if a note is loaded to take it.
    void pushContent();
    void pushSelection(int start, int end);
    void pushSave();

    // A heartbeat answered for the note held: what failed for want of an
    // answer goes again (the newest text, then a failed save).
    void linkAlive();
    // Sends what the present state calls for: the editor's text, a save. (Also
    // once an arrival is in the editor: a text the phone does not have goes to it.)
    void settle();
    // The phone opened a note; `resuming`: the one held before a drop.
    void noteSwitched(bool resuming);
    // The link lets go of the note `noteId`: a loaded note's edits are kept.
    void keepUnconfirmedEdits(const QJsonValue& noteId);
    // The phone sent `content` for `noteId`; the base is now that text.
    Arrival noteArrived(const QJsonValue& noteId, const QString& content);

    QString editorText() const { return m_editorText; }
    // Content pushes sent or waiting whose answer has not come (each holds its text).
    int contentPushesOnTheirWay() const { return int(m_sent.size()); }
    QString confirmedText() const { return m_base; }
    bool keepsEdits() const { return m_kept.has_value(); }

    Status status() const { return m_status; }
    QString statusText() const;
    int unsentChanges() const { return m_changesSinceConfirmed; }
    QDateTime offlineSince() const { return m_kept ? m_kept->since : QDateTime(); }
    int refusedStatus() const { return m_refusedStatus; }
    // The current wait before a refused push goes again (0 while none waits).
    int retryDelayMs() const;

signals:
    void statusChanged();

private:
    struct Kept {
        QJsonValue noteId;
        QString address;
        QString local; // the editor's text, hints left out
        QDateTime since;
    };
    // A content push not yet answered.
    struct Sent {
        quint64 token;
        QString text;
        quint64 revision; // of the editor's text it carries
        quint64 arrival;  // the note's arrival it was sent after
    };

    bool loaded() const;
    bool namesNote() const;
    // The note the base belongs to is the one the phone has open, at this address.
    bool holdsBaseNote() const;
    bool contentDue() const;
    bool phoneMayLackEditorText() const;
    bool saveDue() const;
    void sendContent(const QString& content);
    // The text at `revision` is with the phone or on its way ahead of the save.
    void sendSave(quint64 revision);
    void onPushFinished(PushQueue::Kind kind, bool ok, int status, quint64 token);
    void onContentFinished(bool ok, int status, quint64 token);
    void onSaveFinished(bool ok, quint64 revision);
    void onSaveDropped();
    void onContentRefused(int status);
    void stashSentTexts();
    void scheduleJournal();
    void writeJournal();
    void updateStatus();

    QPointer<Attrs> m_attrs;
    link::Timings m_timings;
    PushQueue* m_pushes;
    NoteJournal m_journal;
    QTimer* m_journalTimer;
    QTimer* m_retryTimer;
    QTimer* m_showSendingTimer;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };

    QString m_editorText;
    // Counts the editor's changes: which text a push or a save stands for.
    quint64 m_revision = 0;
    // The body of the next content push, kept in step with the editor text.
    protocol::ContentBodyCache m_contentBody;
    // The note the base belongs to, and where it lives.
    QString m_base;
    quint64 m_baseRevision = 0; // 0: the phone's own text, as it arrived
    QJsonValue m_baseNoteId{QJsonValue::Undefined};
    QString m_baseAddress;
    quint64 m_arrival = 0;
    // Content pushes on their way, oldest first.
    QList<Sent> m_sent;
    // Texts pushed since the base whose answer never came: a phone that comes
    // back with one of them has only ours. (Shared copies, the newest few.)
    QStringList m_sentSinceBase;
    // The same, for notes left behind for another (address and id as key).
    QHash<QString, QStringList> m_sentByNote;
    int m_changesSinceConfirmed = 0;

    quint64 m_contentSeq = 0;
    // A content push got no answer: the next try waits for a heartbeat's.
    bool m_awaitingHeartbeat = false;
    int m_refusedStatus = 0;
    int m_retryDelayMs = 0;
    // Ctrl+S was pressed for this note at this revision, and not yet saved.
    bool m_saveWanted = false;
    quint64 m_saveRevision = 0;
    QJsonValue m_saveNoteId;
    QString m_saveAddress;
    int m_savesInFlight = 0;
    // A save went without an answer: the next waits for a heartbeat's.
    bool m_saveFailed = false;
    QDateTime m_lastConfirmedAt;
    QDateTime m_savedAt;
    quint64 m_savedRevision = 0;
    // Edits of a note whose phone went away, until the note is back.
    std::optional<Kept> m_kept;
    Status m_status = Status::Idle;
    // While a push is young, the line still reads as this settled status did.
    std::optional<Status> m_quietSending;
};

} // namespace tavrin
