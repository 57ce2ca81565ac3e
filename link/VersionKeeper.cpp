// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/VersionKeeper.h"

#include "link/LinkState.h"
#include "link/NoteJournal.h"
#include "link/store/StoreHost.h"
#include "link/store/VersionDelta.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

namespace tavrin {

namespace {

// Formats an epoch-millisecond time as local year-month-day and 24-hour time for the note and
// search rows; versionList sends the raw number instead.
QString timeText(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Turns a store fault into the panel's problem line. None gives an empty text, which is what
// problemText shows while versions are kept. Faults with a variable cause put the store's detail
// in %1.
QString faultText(store::Fault fault, const QString& detail) {
    switch (fault) {
    case store::Fault::None:
        return {};
    case store::Fault::Locked:
        return QCoreApplication::translate("tavrin::VersionKeeper",
                                           "历史版本未保存：历史库被另一个程序锁住");
    case store::Fault::Full:
        return QCoreApplication::translate("tavrin::VersionKeeper", "历史版本未保存：磁盘已满");
    case store::Fault::CannotOpen:
        return QCoreApplication::translate("tavrin::VersionKeeper",
                                           "历史版本未保存：无法打开历史库（%1）")
            .arg(detail);
    case store::Fault::Corrupt:
        return QCoreApplication::translate("tavrin::VersionKeeper",
                                           "历史版本未保存：历史库已损坏（%1）")
            .arg(detail);
    case store::Fault::WriteFailed:
        return QCoreApplication::translate("tavrin::VersionKeeper",
                                           "历史版本未保存：无法写入磁盘（%1）")
            .arg(detail);
    case store::Fault::Failed:
        return QCoreApplication::translate("tavrin::VersionKeeper", "历史版本未保存：%1")
            .arg(detail);
    }
    // Reached only by a value outside the enum, since setFault casts any int into store::Fault.
    return {};
}

} // namespace

// The clock defaults to the wall clock. The timer is single-shot, so checkTyping re-arms it with
// the time still left.
VersionKeeper::VersionKeeper(QObject* parent)
    : QObject(parent)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); })
    , m_timer(new QTimer(this)) {
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &VersionKeeper::checkTyping);
}

VersionKeeper::~VersionKeeper() = default;

// Only releases the open host; the next host() call opens the store in the new directory. The same
// directory with a host open changes nothing, so the store is not reopened.
void VersionKeeper::setDirectory(const QString& directory) {
    if (m_host && directory == m_directory)
        return;
    m_directory = directory;
    if (m_host) {
        // Cut before release, so signals from the old host's events object no longer reach this
        // keeper.
        disconnect(m_host->events(), nullptr, this, nullptr);
        m_host.reset();
    }
}

// Opens the store lazily on first use; every read and write goes through here, so setDirectory
// must come before the first one. The size limit is posted ahead of any later write. The host's
// present fault is applied at once, since the connection only catches later signals.
store::StoreHost& VersionKeeper::host() {
    if (!m_host) {
        m_host = store::StoreHost::forDirectory(m_directory);
        connect(m_host->events(), &store::StoreEvents::faultChanged, this,
                &VersionKeeper::setFault);
        connect(m_host->events(), &store::StoreEvents::searchFinished, this,
                &VersionKeeper::onSearchFinished);
        // Bumps the revision for a change to any note, whatever address and key the signal
        // carries, so the panel rereads.
        connect(m_host->events(), &store::StoreEvents::versionsChanged, this, [this] {
            ++m_revision;
            emit versionsChanged();
        });
        // MiB to bytes in 64 bits: the default 200 gives 209,715,200, and the upper clamp of
        // 1,048,576 MiB would overflow an int.
        const qint64 limit = qint64(m_sizeLimitMiB) * 1024 * 1024;
        m_host->post([limit](store::VersionStore& store) { store.setSizeLimit(limit); });
        setFault(int(m_host->fault()), m_host->faultDetail());
    }
    return *m_host;
}

// Takes an int, as faultChanged delivers it; problemChanged fires only when the shown text
// changes.
void VersionKeeper::setFault(int fault, const QString& detail) {
    const QString text = faultText(store::Fault(fault), detail);
    if (text == m_problemText)
        return;
    m_problemText = text;
    emit problemChanged();
}

void VersionKeeper::setSizeLimitMiB(int mib) {
    // Clamped to 1 through 1,048,576 MiB; for example, 0 becomes 1.
    mib = qBound(1, mib, 1024 * 1024);
    if (mib == m_sizeLimitMiB)
        return;
    m_sizeLimitMiB = mib;
    // With no host yet, host() applies the limit when it opens. With one open, the store is
    // thinned at once, so a lowered limit takes effect without waiting for the next kept version.
    if (m_host) {
        const qint64 limit = qint64(mib) * 1024 * 1024;
        const qint64 now = m_clock();
        m_host->post([limit, now](store::VersionStore& store) {
            store.setSizeLimit(limit);
            store.thin(now);
        });
    }
    emit sizeLimitChanged();
}

// Resets the typing state so a pause measured on the previous note cannot trigger a keep of this
// one.
void VersionKeeper::noteLoaded(const QString& address, const QJsonValue& noteId,
                               const QString& text) {
    m_timer->stop();
    m_timerRunning = false;
    m_typingSinceMs = -1;
    m_noteOpen = true;
    m_address = address;
    m_noteKey = NoteJournal::noteKey(noteId);
    // Cleared so that later keeps compare against this note's text, not the last note's.
    m_lastKept.clear();
    // The phone's text, as it came.
    if (!link::isHintText(text)) {
        const QString reason = QStringLiteral("load");
        const QString key = m_noteKey;
        const qint64 now = m_clock();
        store::StoreEvents* events = host().events();
        // Set before the write lands, so a keepNow with the same text right after is skipped
        // without asking the store.
        m_lastKept = text;
        // Everything is captured by value because the lambda runs on the store's thread. It
        // reports through the events object, not through this keeper. Any result but Added (a
        // repeat, say) means no thinning and no signal.
        m_host->post([=](store::VersionStore& store) {
            if (store.keep(address, key, text, reason, now) == store::VersionStore::Keep::Added) {
                store.thin(now);
                emit events->versionsChanged(address, key);
            }
        });
    }
    // Bumped even when nothing was kept: the open note changed, so hasNote and versionList now
    // mean another note.
    ++m_revision;
    emit versionsChanged();
}

// Unkept typing is kept first, because keepNow does nothing once m_noteOpen is false.
void VersionKeeper::noteClosed() {
    if (m_timerRunning)
        keepNow(QStringLiteral("typing"));
    m_noteOpen = false;
    ++m_revision;
    emit versionsChanged();
}

// A negative wait is clamped to zero and fires on the next event loop turn.
void VersionKeeper::startTimer(int ms) {
    m_timerRunning = true;
    m_timer->start(std::max(0, ms));
}

// Two deadlines: one from the last edit and one from the first edit since the last version. With
// the defaults, typing starts at 0 s, the last edit is at 4 s and the timer fires at 10 s. Then
// pauseLeft = 4+10−10 = 4 s and typingLeft = 0+300−10 = 290 s, so it waits 4 s more and keeps at
// 14 s.
void VersionKeeper::checkTyping() {
    m_timerRunning = false;
    const qint64 now = m_clock();
    // A negative m_typingSinceMs means no edit since the last keep, such as a keepNow that ran
    // while the timer was pending.
    if (!m_noteOpen || m_typingSinceMs < 0)
        return;
    const qint64 pauseLeft = m_lastEditMs + m_timings.pauseMs - now;
    const qint64 typingLeft = m_typingSinceMs + m_timings.typingMs - now;
    if (pauseLeft <= 0 || typingLeft <= 0)
        keepNow(QStringLiteral("typing"));
    else
        startTimer(int(std::min(pauseLeft, typingLeft)));
}

// Ends the typing run and the pending timer on every call, even when nothing gets kept.
void VersionKeeper::keepNow(const QString& reason) {
    m_timer->stop();
    m_timerRunning = false;
    m_typingSinceMs = -1;
    // With no note open or no text source set, the editor is not read.
    if (!m_noteOpen || !m_text)
        return;
    const QString text = m_text();
    // Equal to the version before: nothing to keep (shared texts compare at once).
    if (link::isHintText(text) || text == m_lastKept)
        return;
    m_lastKept = text;
    const qint64 now = m_clock();
    const QString address = m_address;
    const QString key = m_noteKey;
    store::StoreEvents* events = host().events();
    // Posted like noteLoaded's write: only an Added version thins the store and signals.
    m_host->post([=](store::VersionStore& store) {
        if (store.keep(address, key, text, reason, now) == store::VersionStore::Keep::Added) {
            store.thin(now);
            emit events->versionsChanged(address, key);
        }
    });
}

// call hands back the store's answer, so the by-reference captures of locals are used only while
// they live.
QVariantList VersionKeeper::versionList() {
    if (!m_noteOpen)
        return {};
    const QString address = m_address;
    const QString key = m_noteKey;
    const QVector<store::VersionInfo> versions = host().call<QVector<store::VersionInfo>>(
        [&](store::VersionStore& store) { return store.versions(address, key); });
    QVariantList list;
    list.reserve(versions.size());
    // The time as a number: the panel formats only the rows it shows.
    for (const store::VersionInfo& v : versions)
        list.append(QVariantMap{{QStringLiteral("id"), v.id},
                                {QStringLiteral("time"), double(v.savedAtMs)},
                                {QStringLiteral("reason"), reasonText(v.reason)},
                                {QStringLiteral("changed"), v.changed},
                                {QStringLiteral("length"), v.length}});
    return list;
}

// Unlike versionList, this reads any note by its store row and works with no note open.
QVariantList VersionKeeper::versionsOfNote(qint64 noteRow) {
    const QVector<store::VersionInfo> versions = host().call<QVector<store::VersionInfo>>(
        [&](store::VersionStore& store) { return store.versions(noteRow); });
    QVariantList list;
    list.reserve(versions.size());
    for (const store::VersionInfo& v : versions)
        list.append(QVariantMap{{QStringLiteral("id"), v.id},
                                {QStringLiteral("time"), double(v.savedAtMs)},
                                {QStringLiteral("reason"), reasonText(v.reason)},
                                {QStringLiteral("changed"), v.changed},
                                {QStringLiteral("length"), v.length}});
    return list;
}

// current marks the note open in the editor, matched by both address and key.
QVariantList VersionKeeper::noteList() {
    const QVector<store::NoteInfo> notes = host().call<QVector<store::NoteInfo>>(
        [](store::VersionStore& store) { return store.notes(); });
    QVariantList list;
    for (const store::NoteInfo& n : notes)
        list.append(QVariantMap{{QStringLiteral("row"), n.row},
                                {QStringLiteral("firstLine"), n.firstLine},
                                {QStringLiteral("address"), n.address},
                                {QStringLiteral("time"), timeText(n.changedAtMs)},
                                {QStringLiteral("versions"), n.versions},
                                {QStringLiteral("current"),
                                 m_noteOpen && n.address == m_address && n.noteKey == m_noteKey}});
    return list;
}

// An unknown id gives an empty text.
QString VersionKeeper::versionText(qint64 versionId) {
    return host().call<QString>([versionId](store::VersionStore& store) {
        return store.versionText(versionId).value_or(QString());
    });
}

// Compares with the editor's current text, or with an empty text when no source is set.
QString VersionKeeper::markedText(const QString& versionText) const {
    //: Stands for unchanged lines left out of the differences shown; %1 is how many.
    const QString skipped = tr("⋯ %1 行未变 ⋯");
    //: Stands for the lines of differences not shown; %1 is how many.
    const QString more = tr("⋯ 另有 %1 行差异未显示，可复制全文查看 ⋯");
    return store::differenceHtml(versionText, m_text ? m_text() : QString(), skipped, more);
}

// Returns at once; the finds come back through the events object to onSearchFinished.
void VersionKeeper::search(const QString& query) {
    store::StoreEvents* events = host().events();
    m_host->post([query, events](store::VersionStore& store) {
        emit events->searchFinished(query, store.search(query));
    });
}

// Each hit pairs a note row with a version id. The hits are joined with the note list read now; a
// row absent from it gets default NoteInfo fields.
void VersionKeeper::onSearchFinished(const QString& query,
                                     const QVector<QPair<qint64, qint64>>& found) {
    QHash<qint64, store::NoteInfo> notes;
    for (const store::NoteInfo& n : host().call<QVector<store::NoteInfo>>(
             [](store::VersionStore& store) { return store.notes(); }))
        notes.insert(n.row, n);
    QVariantList list;
    for (const auto& hit : found) {
        const store::NoteInfo note = notes.value(hit.first);
        list.append(QVariantMap{{QStringLiteral("id"), hit.second},
                                {QStringLiteral("noteRow"), hit.first},
                                {QStringLiteral("firstLine"), note.firstLine},
                                {QStringLiteral("address"), note.address},
                                {QStringLiteral("time"), timeText(note.changedAtMs)}});
    }
    emit searchFinished(query, list);
}

// Cleared so the same text is stored again in the emptied store.
void VersionKeeper::clearAll() {
    m_lastKept.clear();
    store::StoreEvents* events = host().events();
    m_host->post([events](store::VersionStore& store) {
        store.clearAll();
        // An empty address and key stand for every note.
        emit events->versionsChanged(QString(), QString());
    });
}

// Bytes to MiB: 3,145,728 bytes gives 3.0.
double VersionKeeper::storedMiB() {
    const qint64 bytes =
        host().call<qint64>([](store::VersionStore& store) { return store.storedBytes(); });
    return double(bytes) / (1024.0 * 1024.0);
}

void VersionKeeper::flush() {
    host().flush();
}

// QT_TRANSLATE_NOOP only marks the texts for translation; they are translated here with the same
// context. An unknown reason comes back as it is.
QString VersionKeeper::reasonText(const QString& reason) {
    static const QHash<QString, const char*> texts{
        {QStringLiteral("load"), QT_TRANSLATE_NOOP("tavrin::VersionKeeper", "载入")},
        {QStringLiteral("typing"), QT_TRANSLATE_NOOP("tavrin::VersionKeeper", "输入")},
        {QStringLiteral("reformat"), QT_TRANSLATE_NOOP("tavrin::VersionKeeper", "重排之前")},
        {QStringLiteral("replaceAll"), QT_TRANSLATE_NOOP("tavrin::VersionKeeper", "全部替换之前")},
        {QStringLiteral("merge"), QT_TRANSLATE_NOOP("tavrin::VersionKeeper", "合并之前")},
        {QStringLiteral("conflict"), QT_TRANSLATE_NOOP("tavrin::VersionKeeper", "解决冲突之前")},
        {QStringLiteral("restore"), QT_TRANSLATE_NOOP("tavrin::VersionKeeper", "恢复之前")},
        {QStringLiteral("removeBlankLines"),
         QT_TRANSLATE_NOOP("tavrin::VersionKeeper", "移除空行之前")},
        {QStringLiteral("removeIndent"),
         QT_TRANSLATE_NOOP("tavrin::VersionKeeper", "移除缩进之前")},
    };
    const char* text = texts.value(reason);
    return text ? QCoreApplication::translate("tavrin::VersionKeeper", text) : reason;
}

} // namespace tavrin
