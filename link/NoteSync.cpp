// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/NoteSync.h"

#include "link/protocol/Protocol.h"
#include "state/Attrs.h"
#include "tools/Merge.h"

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>

namespace tavrin {

NoteSync::NoteSync(transport::Transport* transport, QObject* parent)
    : QObject(parent)
    , m_pushes(new PushQueue(transport, m_timings.pushTimeoutMs, this))
    , m_journalTimer(new QTimer(this))
    , m_retryTimer(new QTimer(this))
    , m_showSendingTimer(new QTimer(this)) {
    connect(m_pushes, &PushQueue::pushFinished, this, &NoteSync::onPushFinished);
    connect(m_pushes, &PushQueue::saveDropped, this, &NoteSync::onSaveDropped);
    m_journalTimer->setSingleShot(true);
    m_journalTimer->setInterval(m_timings.journalDelayMs);
    connect(m_journalTimer, &QTimer::timeout, this, &NoteSync::writeJournal);
    m_retryTimer->setSingleShot(true);
    m_showSendingTimer->setSingleShot(true);
    m_showSendingTimer->setInterval(m_timings.showSendingAfterMs);
    connect(m_showSendingTimer, &QTimer::timeout, this, [this] {
        m_quietSending.reset();
        emit statusChanged();
    });
    // The wait is over: what is due goes.
    connect(m_retryTimer, &QTimer::timeout, this, &NoteSync::settle);
}

void NoteSync::setAttrs(Attrs* attrs) {
    m_attrs = attrs;
}

void NoteSync::setTimings(const link::Timings& timings) {
    m_timings = timings;
    m_pushes->setTimeout(timings.pushTimeoutMs);
    m_journalTimer->setInterval(timings.journalDelayMs);
    m_showSendingTimer->setInterval(timings.showSendingAfterMs);
}

bool NoteSync::loaded() const {
    return m_attrs && !m_attrs->noteIdIsZero() && m_attrs->isLoadOk();
}

bool NoteSync::holdsBaseNote() const {
    return loaded() && sameNoteId(m_baseNoteId, m_attrs->noteId()) && m_attrs->ip() &&
           *m_attrs->ip() == m_baseAddress;
}

bool NoteSync::contentDue() const {
    // The comparison of the texts comes last: it is the one that costs.
    return m_sent.isEmpty() && !m_retryTimer->isActive() && !m_awaitingHeartbeat &&
           holdsBaseNote() && phoneMayLackEditorText() && !link::isHintText(m_editorText);
}

bool NoteSync::phoneMayLackEditorText() const {
    // A text whose answer never came may be what the phone holds, even when
    // the editor is back at the confirmed one.
    return !m_sentSinceBase.isEmpty() || m_editorText != m_base;
}

bool NoteSync::saveDue() const {
    if (!m_saveWanted || m_savesInFlight > 0 || m_saveFailed || !holdsBaseNote() ||
        !sameNoteId(m_saveNoteId, m_baseNoteId) || m_saveAddress != m_baseAddress)
        return false;
    // Never before the text it was asked for with: the phone holds that one, or a newer.
    return (m_baseRevision != 0 && m_baseRevision >= m_saveRevision) || m_editorText == m_base;
}

bool NoteSync::takeEditorText(const QString& text, std::optional<NoteChange> change) {
    // Every real change differs from the text before it (the editor starts empty).
    if (!change && text == m_editorText)
        return false;
    // (Texts shared with the body's compare at once.)
    if (change && loaded() && m_contentBody.text() == m_editorText)
        m_contentBody.apply(text, change->position, change->removed, change->added);
    m_editorText = text;
    ++m_revision;
    if (m_kept && !link::isHintText(text))
        m_kept->local = text;
    if (loaded() || m_kept) {
        ++m_changesSinceConfirmed;
        scheduleJournal();
        // A loaded note's push follows, and says where the text stands.
        if (m_kept)
            updateStatus();
    }
    return true;
}

void NoteSync::pushContent() {
    // The edit goes at once, behind (or in place of) what waits in the queue,
    // so that a save asked for later never overtakes it; while the phone
    // refuses or does not answer, the newest text waits for the next try.
    if (!loaded() || m_retryTimer->isActive() || m_awaitingHeartbeat) {
        updateStatus();
        return;
    }
    sendContent(m_editorText);
}

void NoteSync::settle() {
    if (contentDue())
        sendContent(m_editorText);
    if (saveDue())
        sendSave(m_saveRevision);
    updateStatus();
}

void NoteSync::sendContent(const QString& content) {
    // The link's own status texts are never the note's content.
    if (!m_attrs->ip() || link::isHintText(content))
        return;
    if (m_contentBody.id() != m_attrs->noteId() || m_contentBody.text() != content)
        m_contentBody.reset(m_attrs->noteId(), content);
    const std::optional<QByteArray> body = m_contentBody.body();
    if (!body)
        return; // a lone surrogate cannot be encoded; the next change goes as usual
    m_sent.append({++m_contentSeq, content, m_revision, m_arrival});
    quint64 replaced = 0;
    const bool queued = m_pushes->enqueue(
        PushQueue::Kind::Content, link::noteServerUrl(*m_attrs, protocol::kModifyContentPath),
        *body, m_contentSeq, int(content.size()), &replaced);
    // It took the place of the one waiting, which will never go: no need to hold its text.
    if (!queued) {
        m_sent.erase(
            std::remove_if(m_sent.begin(), m_sent.end(),
                           [replaced](const Sent& sent) { return sent.token == replaced; }),
            m_sent.end());
    }
    updateStatus();
}

bool NoteSync::namesNote() const {
    // Before the first heartbeat answer the id has no value: nothing to name in a push.
    return m_attrs && !m_attrs->noteId().isUndefined() && !m_attrs->noteIdIsZero() && m_attrs->ip();
}

void NoteSync::pushSelection(int start, int end) {
    if (!namesNote())
        return;
    m_pushes->enqueue(PushQueue::Kind::Selection,
                      link::noteServerUrl(*m_attrs, protocol::kUpdateSelectionPath),
                      protocol::selectionBody(m_attrs->noteId(), start, end), 0, qMax(start, end));
}

void NoteSync::pushSave() {
    if (!namesNote())
        return;
    m_saveWanted = true;
    m_saveRevision = m_revision;
    m_saveNoteId = m_attrs->noteId();
    m_saveAddress = *m_attrs->ip();
    // Each Ctrl+S goes at once, right behind the text it was pressed at, while
    // that text can go; else it waits for the text to get through.
    const bool textQueued =
        m_editorText == m_base || (!m_sent.isEmpty() && m_sent.constLast().revision == m_revision);
    if (textQueued && !m_saveFailed && holdsBaseNote())
        sendSave(m_revision);
    settle();
}

void NoteSync::sendSave(quint64 revision) {
    // A save already waiting with nothing typed since stands for this one.
    if (m_pushes->enqueue(PushQueue::Kind::Save,
                          link::noteServerUrl(*m_attrs, protocol::kSaveNowPath),
                          protocol::saveBody(m_attrs->noteId()), revision))
        ++m_savesInFlight;
}

void NoteSync::onPushFinished(PushQueue::Kind kind, bool ok, int status, quint64 token) {
    if (kind == PushQueue::Kind::Save)
        onSaveFinished(ok, token);
    else if (kind == PushQueue::Kind::Content)
        onContentFinished(ok, status, token);
    settle();
}

void NoteSync::onSaveFinished(bool ok, quint64 revision) {
    --m_savesInFlight;
    if (!ok) {
        // Again once a heartbeat says the phone is there.
        m_saveFailed = true;
        return;
    }
    m_saveFailed = false;
    m_savedAt = m_clock();
    m_savedRevision = qMax(m_savedRevision, revision);
    // A newer Ctrl+S while this one was on its way goes too.
    if (revision >= m_saveRevision)
        m_saveWanted = false;
}

void NoteSync::onSaveDropped() {
    // Asked again once the text before it is through.
    --m_savesInFlight;
}

void NoteSync::onContentFinished(bool ok, int status, quint64 token) {
    // The queue answers in order; a push it replaced before sending never is.
    std::optional<Sent> sent;
    while (!m_sent.isEmpty() && m_sent.constFirst().token <= token) {
        if (m_sent.constFirst().token == token)
            sent = m_sent.constFirst();
        m_sent.removeFirst();
    }
    if (!ok) {
        if (sent && sent->arrival == m_arrival && sent->text != m_base &&
            (m_sentSinceBase.isEmpty() || m_sentSinceBase.constLast() != sent->text)) {
            // It may have arrived all the same: a phone back with it has only ours.
            m_sentSinceBase.append(sent->text);
            if (m_sentSinceBase.size() > 8)
                m_sentSinceBase.removeFirst();
        }
        if (status != 0) {
            onContentRefused(status);
        } else {
            m_refusedStatus = 0;
            m_awaitingHeartbeat = true;
        }
        return;
    }
    m_refusedStatus = 0;
    m_retryDelayMs = 0;
    m_retryTimer->stop();
    m_awaitingHeartbeat = false;
    // An answer to a push sent before the note last arrived says nothing of the phone's copy now.
    if (!sent || sent->arrival != m_arrival)
        return;
    m_base = sent->text;
    m_baseRevision = sent->revision;
    m_sentSinceBase.clear();
    m_lastConfirmedAt = m_clock();
    if (m_base == m_editorText)
        m_changesSinceConfirmed = 0;
    scheduleJournal();
}

void NoteSync::onContentRefused(int status) {
    // The phone is there and says no: not once per heartbeat, but after a
    // wait that doubles with every refusal.
    m_refusedStatus = status;
    m_awaitingHeartbeat = false;
    m_retryDelayMs = m_retryDelayMs == 0 ? m_timings.pushRetryMinMs
                                         : qMin(m_retryDelayMs * 2, m_timings.pushRetryMaxMs);
    m_retryTimer->start(m_retryDelayMs);
}

int NoteSync::retryDelayMs() const {
    return m_retryTimer->isActive() ? m_retryDelayMs : 0;
}

void NoteSync::linkAlive() {
    m_awaitingHeartbeat = false;
    m_saveFailed = false;
    settle();
}

void NoteSync::noteSwitched(bool resuming) {
    m_awaitingHeartbeat = false;
    m_retryTimer->stop();
    m_refusedStatus = 0;
    m_retryDelayMs = 0;
    if (!resuming)
        m_saveWanted = false;
    updateStatus();
}

void NoteSync::keepUnconfirmedEdits(const QJsonValue& noteId) {
    // Only a loaded note has edits to keep; they stay editable and are
    // counted until the note is back.
    // (The record may already hold the next id: the loaded flag tells.)
    if (!m_attrs || !m_attrs->isLoadOk() || m_kept || !sameNoteId(noteId, m_baseNoteId))
        return;
    m_kept = Kept{noteId, m_baseAddress, m_editorText, m_clock()};
    writeJournal();
    updateStatus();
}

namespace {
QString noteKey(const QString& address, const QJsonValue& noteId) {
    return address + QLatin1Char('\n') + NoteJournal::noteKey(noteId);
}
} // namespace

void NoteSync::stashSentTexts() {
    // Kept for a few notes left behind: the phone may come back with one of these texts.
    if (m_sentSinceBase.isEmpty() || m_baseNoteId.isUndefined())
        return;
    // (Whole texts of long notes: only a few notes' worth.)
    if (m_sentByNote.size() >= 4)
        m_sentByNote.clear();
    m_sentByNote.insert(noteKey(m_baseAddress, m_baseNoteId), m_sentSinceBase);
}

NoteSync::Arrival NoteSync::noteArrived(const QJsonValue& noteId, const QString& content) {
    const QString address = m_attrs && m_attrs->ip() ? *m_attrs->ip() : QString();
    const bool sameNote = m_baseAddress == address && sameNoteId(m_baseNoteId, noteId);
    std::optional<QString> local;
    QString base;
    QStringList sent;
    if (m_kept && m_kept->address == address && sameNoteId(m_kept->noteId, noteId)) {
        local = m_kept->local;
        base = m_base;
    } else if (const std::optional<NoteJournal::Entry> entry = m_journal.find(address, noteId)) {
        // Left by an earlier run, or by a drop followed by another note.
        local = entry->text;
        base = entry->base;
    }
    if (sameNote) {
        sent = m_sentSinceBase;
    } else {
        stashSentTexts();
        sent = m_sentByNote.take(noteKey(address, noteId));
    }
    // A save asked for another note is not this one's, nor is "saved".
    if (!sameNoteId(m_saveNoteId, noteId) || m_saveAddress != address)
        m_saveWanted = false;
    if (!sameNote)
        m_savedAt = QDateTime();
    // What is on its way was sent before this arrival: its answer says nothing of this text.
    for (const Sent& inFlight : qAsConst(m_sent))
        sent.append(inFlight.text);
    m_kept.reset();
    ++m_arrival;
    m_base = content;
    m_baseRevision = 0;
    m_baseNoteId = noteId;
    m_baseAddress = address;
    m_sentSinceBase.clear();
    m_changesSinceConfirmed = 0;
    // The entry kept for this note goes once the editor holds what the phone has.
    scheduleJournal();
    updateStatus();

    if (!local || *local == content)
        return {content};
    // The phone holds the base, or a text we sent it: nothing new there, ours goes on.
    if (content == base || sent.contains(content))
        return {*local};
    if (*local == base)
        return {content};
    if (const std::optional<QString> merged = mergeThreeWays(base, *local, content))
        return {*merged};
    return {content, true, *local};
}

void NoteSync::scheduleJournal() {
    // Within about a second of a change, and not for every keystroke.
    if (!m_journalTimer->isActive())
        m_journalTimer->start();
}

void NoteSync::writeJournal() {
    m_journalTimer->stop();
    if (m_baseNoteId.isUndefined() || m_baseAddress.isEmpty())
        return;
    const bool holdsNote = m_kept || (loaded() && sameNoteId(m_baseNoteId, m_attrs->noteId()));
    const QString local = m_kept ? m_kept->local : m_editorText;
    if (holdsNote && local != m_base && !link::isHintText(local)) {
        m_journal.save({m_baseAddress, m_baseNoteId, m_base, local, m_clock()});
    } else if (local == m_base) {
        m_journal.remove(m_baseAddress, m_baseNoteId);
    }
}

void NoteSync::updateStatus() {
    Status status = Status::Idle;
    if (m_kept)
        status = Status::Offline;
    else if (!loaded())
        status = Status::Idle;
    else if (m_refusedStatus != 0 && phoneMayLackEditorText())
        status = Status::Refused; // (a refused echo of the text the phone has refuses nothing)
    else if (m_saveFailed && m_saveWanted)
        status = Status::SaveFailed;
    else if (!m_sent.isEmpty() || m_savesInFlight > 0 || m_awaitingHeartbeat ||
             m_pushes->waitingCount() > 0 || m_saveWanted) // (a wanted save waits for its text)
        status = Status::Sending;
    else if (phoneMayLackEditorText())
        status = Status::Unsent;
    else if (m_savedAt.isValid() && m_savedRevision >= m_revision)
        status = Status::Saved;
    else
        status = Status::InSync;
    if (status != Status::Sending) {
        m_quietSending.reset();
        m_showSendingTimer->stop();
    } else if (m_status == Status::InSync || m_status == Status::Saved) {
        m_quietSending = m_status;
        m_showSendingTimer->start();
    }
    // The texts carry counts and times: every change may change them.
    m_status = status;
    emit statusChanged();
}

QString NoteSync::statusText() const {
    const QString timeFormat = QStringLiteral("HH:mm:ss");
    switch (m_quietSending.value_or(m_status)) {
    case Status::Idle:
        return {};
    case Status::InSync:
        return m_lastConfirmedAt.isValid() ? QCoreApplication::translate("Link", "已同步 %1")
                                                 .arg(m_lastConfirmedAt.toString(timeFormat))
                                           : QCoreApplication::translate("Link", "已同步");
    case Status::Sending:
        return QCoreApplication::translate("Link", "正在发送…");
    case Status::Offline:
        return QCoreApplication::translate("Link", "离线：%n 处修改未发送，自 %1 起", nullptr,
                                           m_changesSinceConfirmed)
            .arg(m_kept->since.toString(timeFormat));
    case Status::Refused:
        return QCoreApplication::translate("Link", "手机拒绝了修改（HTTP %1），稍后重试")
            .arg(m_refusedStatus);
    case Status::Saved:
        return QCoreApplication::translate("Link", "已保存 %1").arg(m_savedAt.toString(timeFormat));
    case Status::SaveFailed:
        return QCoreApplication::translate("Link", "保存失败，连接恢复后重试");
    case Status::Unsent:
        return QCoreApplication::translate("Link", "有修改尚未发送");
    }
    return {};
}

} // namespace tavrin
