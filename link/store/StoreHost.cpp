// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/store/StoreHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QSemaphore>
#include <QStandardPaths>

namespace tavrin::store {

// Thread owns the store and a context object, both made on run()'s stack. Each job is posted to
// that context, so it runs on this thread with the store's connection. Qt requires an SQL
// connection to be used from the thread that opened it.
class StoreHost::Thread : public QThread {
public:
    Thread(const QString& file, StoreEvents* events)
        : m_file(file)
        , m_events(events) {}

    QObject* context() const { return m_context; }
    // Blocks until run() has set m_context and m_store and released m_ready. Without it, a job
    // posted right after construction would target a null context.
    void start() {
        QThread::start(QThread::LowPriority);
        m_ready.acquire();
    }
    // After each job: the fault as it now stands, if it changed.
    void report() {
        // Read without the lock: only this thread writes m_reported and m_reportedDetail. The lock
        // orders those writes against reported() called from other threads.
        if (m_store->fault() == m_reported && m_store->faultDetail() == m_reportedDetail)
            return;
        {
            QMutexLocker lock(&m_reportMutex);
            m_reported = m_store->fault();
            m_reportedDetail = m_store->faultDetail();
        }
        // Emitted on the store thread. StoreEvents belongs to the thread that made the host, so
        // receivers there get the signal queued under the default connection type.
        emit m_events->faultChanged(int(m_reported), m_reportedDetail);
    }
    VersionStore& store() { return *m_store; }
    std::pair<Fault, QString> reported() const {
        QMutexLocker lock(&m_reportMutex);
        return {m_reported, m_reportedDetail};
    }

protected:
    void run() override {
        // Context and store are locals, made and destroyed on this thread. m_store is set to null
        // once the event loop has ended.
        QObject context;
        m_context = &context;
        VersionStore store(m_file);
        m_store = &store;
        m_ready.release();
        // The first report comes before any job, so a fault met while opening, such as Corrupt or
        // CannotOpen, reaches the listeners at once.
        report();
        exec();
        m_store = nullptr;
    }

private:
    QString m_file;
    StoreEvents* m_events;
    QObject* m_context = nullptr;
    VersionStore* m_store = nullptr;
    QSemaphore m_ready;
    mutable QMutex m_reportMutex;
    Fault m_reported = Fault::None;
    QString m_reportedDetail;
};

Fault StoreHost::fault() const {
    return m_thread->reported().first;
}

QString StoreHost::faultDetail() const {
    return m_thread->reported().second;
}

QString StoreHost::defaultDirectory() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/history");
}

QString StoreHost::fileIn(const QString& directory) {
    return QDir(directory.isEmpty() ? defaultDirectory() : directory)
        .absoluteFilePath(QStringLiteral("versions.sqlite"));
}

// The patterns match the database itself, its "-wal" and "-shm" companions through "-*", and the
// ".corrupt-" copies that VersionStore::moveAside leaves. Removal goes on after a failure, so as
// many files go as possible; the result is false if any one stayed.
bool StoreHost::forget(const QString& directory, QStringList* failed) {
    const QFileInfo file(fileIn(directory));
    const QStringList names =
        file.dir().entryList({file.fileName(), file.fileName() + QStringLiteral("-*"),
                              file.fileName() + QStringLiteral(".corrupt-*")},
                             QDir::Files | QDir::Hidden);
    bool ok = true;
    for (const QString& name : names) {
        if (!QFile::remove(file.dir().absoluteFilePath(name))) {
            ok = false;
            if (failed)
                failed->append(file.dir().absoluteFilePath(name));
        }
    }
    return ok;
}

// One host per absolute file path, held weakly. A host lives while some caller holds its
// shared_ptr; after the last one drops it, the next call makes a new host and a new thread. The
// mutex orders lookup and creation across threads.
std::shared_ptr<StoreHost> StoreHost::forDirectory(const QString& directory) {
    static QMutex mutex;
    static QHash<QString, std::weak_ptr<StoreHost>> hosts;
    const QString file = fileIn(directory);
    QMutexLocker lock(&mutex);
    std::shared_ptr<StoreHost> host = hosts.value(file).lock();
    if (!host) {
        host = std::make_shared<StoreHost>(file);
        hosts.insert(file, host);
    }
    return host;
}

StoreHost::StoreHost(const QString& file)
    : m_file(file)
    , m_events(std::make_unique<StoreEvents>())
    , m_thread(std::make_unique<Thread>(file, m_events.get())) {
    // Under the name the signal spells it with.
    qRegisterMetaType<QVector<QPair<qint64, qint64>>>("QVector<QPair<qint64,qint64> >");
    m_thread->start();
}

StoreHost::~StoreHost() {
    // Queued after every write: they all run before the thread ends.
    Thread* thread = m_thread.get();
    // quit is queued behind every job posted so far, so the event loop runs them all before it
    // exits. wait then blocks until run() has returned and the store is closed.
    QMetaObject::invokeMethod(
        thread->context(), [thread] { thread->quit(); }, Qt::QueuedConnection);
    m_thread->wait();
}

void StoreHost::run(std::function<void(VersionStore&)> job, bool wait) {
    Thread* thread = m_thread.get();
    // With wait, BlockingQueuedConnection holds the caller until the job and its report have run.
    // Calling it from the store thread itself would deadlock.
    QMetaObject::invokeMethod(
        thread->context(),
        [thread, job = std::move(job)] {
            job(thread->store());
            thread->report();
        },
        wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}

void StoreHost::post(std::function<void(VersionStore&)> job) {
    run(std::move(job), false);
}

// Jobs run in the order they were queued, so the return of this empty blocking job means every
// earlier one has run.
void StoreHost::flush() {
    run([](VersionStore&) {}, true);
}

} // namespace tavrin::store
