// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/PhoneLink.h"

#include "link/NoteSync.h"
#include "link/protocol/Protocol.h"
#include "link/transport/Transport.h"
#include "state/Attrs.h"
#include "tools/History.h"

#include <QCoreApplication>

namespace tavrin {

// The monitor drives the note's life through the signals wired here: leaving a note keeps its
// edits, a switch resets the retry state, a heartbeat answer resumes pushes, and a loaded note
// goes through the merge in onNoteLoaded. The monitor and the sync's push queue start on the one
// HTTP transport this object owns.
PhoneLink::PhoneLink(QObject* parent)
    : QObject(parent)
    , m_ownTransport(new transport::HttpTransport(this))
    , m_monitor(new ConnectionMonitor(m_ownTransport, this))
    , m_sync(new NoteSync(m_ownTransport, this))
    , m_versions(new VersionKeeper(this)) {
    // Versions are taken from the text the sync last accepted, not read back from the editor.
    m_versions->setTextSource([this] { return m_sync->editorText(); });
    connect(m_versions, &VersionKeeper::problemChanged, this, &PhoneLink::syncStatusChanged);

    connect(m_monitor, &ConnectionMonitor::stateChanged, this, [this] {
        emit stateChanged();
        // connectionScreen() is derived from the state; the cached value makes the signal fire
        // only when that derived value actually changes.
        if (m_connectionScreen != connectionScreen()) {
            m_connectionScreen = connectionScreen();
            emit connectionScreenChanged();
        }
    });
    connect(m_monitor, &ConnectionMonitor::charCountTextChanged, this,
            &PhoneLink::charCountTextChanged);
    connect(m_monitor, &ConnectionMonitor::backgroundSourceChanged, this,
            &PhoneLink::backgroundSourceChanged);
    connect(m_monitor, &ConnectionMonitor::leavingNote, m_sync, &NoteSync::keepUnconfirmedEdits);
    connect(m_monitor, &ConnectionMonitor::noteSwitched, this, [this](bool resuming) {
        m_sync->noteSwitched(resuming);
        // Any conflict text still offered belongs to the note being left, so it is dropped on
        // every switch.
        setConflictText(QString());
        // The same note back after a drop keeps its history.
        if (!resuming)
            m_attrs->history()->clearStack();
    });
    connect(m_monitor, &ConnectionMonitor::noteStillOpen, m_sync, &NoteSync::linkAlive);
    connect(m_monitor, &ConnectionMonitor::stateChanged, this, &PhoneLink::syncStatusChanged);
    connect(m_sync, &NoteSync::statusChanged, this, &PhoneLink::syncStatusChanged);
    // Hint texts reach the editor through the same signal as note texts; NoteSync leaves hint
    // texts out of pushes and the journal.
    connect(m_monitor, &ConnectionMonitor::hintRequested, this, &PhoneLink::assignEditorText);
    connect(m_monitor, &ConnectionMonitor::noteLoaded, this, &PhoneLink::onNoteLoaded);
}

// Setting the same object again passes nothing on and emits nothing.
void PhoneLink::setAttrs(Attrs* attrs) {
    if (m_attrs == attrs)
        return;
    m_attrs = attrs;
    m_monitor->setAttrs(attrs);
    m_sync->setAttrs(attrs);
    emit attrsChanged();
}

link::State PhoneLink::state() const {
    return m_monitor->state();
}

QUrl PhoneLink::backgroundSource() const {
    return m_monitor->backgroundSource();
}

QVariant PhoneLink::charCountText() const {
    return m_monitor->charCountText();
}

// Heartbeats and pushes both move to the new transport.
void PhoneLink::setTransport(transport::Transport* transport) {
    m_monitor->setTransport(transport);
    m_sync->pushQueue()->setTransport(transport);
}

void PhoneLink::setTimings(const link::Timings& timings) {
    m_monitor->setTimings(timings);
    m_sync->setTimings(timings);
}

void PhoneLink::setJournalDirectory(const QString& directory) {
    m_sync->setJournalDirectory(directory);
    m_versions->setDirectory(directory);
}

// While offline, edits are kept for the note's return. While loading, typing goes on only if the
// note coming back is the one held before a drop.
bool PhoneLink::editable() const {
    switch (state()) {
    case link::State::Loaded:
    case link::State::Offline:
        return true;
    case link::State::Loading:
        return m_monitor->isResuming();
    default:
        return false;
    }
}

QString PhoneLink::reasonText() const {
    return link::reasonText(state(), m_monitor->refusal(), m_monitor->timings().maxNoteChars);
}

// The sync's status line is shown only while a note is held or being resumed. Every other state
// has its own fixed text or none.
QString PhoneLink::syncStatusText() const {
    QString text;
    switch (state()) {
    case link::State::NoNote:
        return QCoreApplication::translate("Link", "手机上没有打开纯文本便签");
    case link::State::Loading:
        text = m_monitor->isResuming() ? m_sync->statusText()
                                       : QCoreApplication::translate("Link", "正在载入便签…");
        break;
    case link::State::Loaded:
    case link::State::Offline:
        text = m_sync->statusText();
        break;
    default:
        return {};
    }
    // Editing and syncing go on; the line says that versions are not kept, and why.
    if (!m_versions->problemText().isEmpty()) {
        //: The status line, then why versions are not being kept.
        text = QCoreApplication::translate("Link", "%1 · %2").arg(text, m_versions->problemText());
    }
    return text;
}

void PhoneLink::setConflictText(const QString& text) {
    if (m_conflictText == text)
        return;
    m_conflictText = text;
    emit conflictTextChanged();
}

// The editor's current text is kept as a "conflict" version before the local text replaces it, so
// the phone's text can still be restored.
void PhoneLink::restoreLocalText() {
    if (m_conflictText.isEmpty())
        return;
    const QString local = m_conflictText;
    setConflictText(QString());
    m_versions->keepNow(QStringLiteral("conflict"));
    emit assignEditorText(local);
}

void PhoneLink::keepVersionBeforeWholeChange(const QString& reason) {
    m_versions->keepNow(reason);
}

// The result is true only if the sync's editor text equals `text` right after the emit, that is,
// if the editor's change reached justUpdateContent before the emit returned.
bool PhoneLink::restoreVersion(const QString& text) {
    if (!editable())
        return false;
    m_versions->keepNow(QStringLiteral("restore"));
    emit assignEditorText(text);
    return m_sync->editorText() == text;
}

void PhoneLink::dismissConflict() {
    setConflictText(QString());
}

const PushQueue* PhoneLink::pushQueue() const {
    return m_sync->pushQueue();
}

void PhoneLink::updateIp(const QString& ip) {
    if (!m_attrs)
        return;
    m_attrs->setIp(ip);
    // Only an address the monitor reports as changed asks for the update check.
    if (m_monitor->addressChanged())
        emit automaticUpdateCheckRequested();
}

void PhoneLink::onNoteLoaded(const QJsonValue& noteId, const QString& content) {
    const QString address = m_attrs && m_attrs->ip() ? *m_attrs->ip() : QString();
    // The editor's text before the arrival replaces it: what was typed into the note
    // before this one, or this note's own local text before a merge or the phone's text.
    const bool sameNote = m_versions->hasNote() && m_versions->address() == address &&
                          m_versions->noteKey() == NoteJournal::noteKey(noteId);
    if (!sameNote)
        m_versions->keepNow(QStringLiteral("typing"));
    const NoteSync::Arrival arrival = m_sync->noteArrived(noteId, content);
    // For the same note, a version is kept when the arrival replaces the local text, for example
    // when the phone's text won or a merge produced a new one.
    if (sameNote && arrival.text != m_sync->editorText())
        m_versions->keepNow(QStringLiteral("merge"));
    m_versions->noteLoaded(address, noteId, content);
    emit assignEditorText(arrival.text);
    // The editor may have held that text already: then no change notified the push.
    m_sync->settle();
    if (arrival.conflict) {
        // Never silently: the local text is offered, and one redo away.
        m_attrs->history()->addToOutStack(arrival.localText);
        setConflictText(arrival.localText);
    }
}

void PhoneLink::justUpdateContent(const QString& content) {
    // A false result means the text was already known (a notification from selecting), so nothing
    // is recorded or pushed.
    if (!m_sync->takeEditorText(content) || !m_attrs)
        return;
    m_versions->edited();
    m_attrs->history()->addToInStack(content);
    m_sync->pushContent();
}

void PhoneLink::justUpdateContent(const QString& content, int position, int charsRemoved,
                                  int charsAdded) {
    // The change's position and counts let the push body be patched and the history record only
    // the change.
    if (!m_sync->takeEditorText(content, NoteChange{position, charsRemoved, charsAdded}) ||
        !m_attrs)
        return;
    m_versions->edited();
    m_attrs->history()->addToInStack(content, position, charsRemoved, charsAdded);
    m_sync->pushContent();
}

void PhoneLink::postSelection(int start, int end) {
    m_sync->pushSelection(start, end);
}

void PhoneLink::postToSaveNow() {
    m_sync->pushSave();
}

QUrl PhoneLink::fontUrl(const QString& addressText) const {
    // Without an address there is no font URL to build.
    if (addressText.isEmpty())
        return {};
    return protocol::requestUrl(addressText, QLatin1String(protocol::kFontsPath));
}

} // namespace tavrin
