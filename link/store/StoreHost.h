// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "link/store/VersionStore.h"

#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>
#include <QThread>
#include <QVector>
#include <functional>
#include <memory>

namespace tavrin::store {

// What the store thread reports, delivered in the thread that made the host.
class StoreEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    // The store's fault changed (Fault::None: it keeps versions again).
    void faultChanged(int fault, const QString& detail);
    // A version of this note was added, or versions went.
    void versionsChanged(const QString& address, const QString& noteKey);
    // A search over every version ended: the finds as {note row, version id} pairs.
    void searchFinished(const QString& query, const QVector<QPair<qint64, qint64>>& found);
};

// One database file with its own thread and connection. Writes are queued and
// never wait; reads wait for the writes queued before them, so they see them.
// Everyone using one file in a process shares its host.
class StoreHost {
public:
    // The database in `directory` (empty: the application's data location).
    static std::shared_ptr<StoreHost> forDirectory(const QString& directory);
    static QString defaultDirectory();
    static QString fileIn(const QString& directory);
    // Deletes the database in `directory` (with its log and any damaged copies moved aside);
    // the files that could not be deleted are listed in `failed`.
    static bool forget(const QString& directory, QStringList* failed = nullptr);

    explicit StoreHost(const QString& file);
    ~StoreHost(); // after every queued write
    StoreHost(const StoreHost&) = delete;
    StoreHost& operator=(const StoreHost&) = delete;

    QString file() const { return m_file; }
    StoreEvents* events() const { return m_events.get(); }
    // As the store thread last reported it.
    Fault fault() const;
    QString faultDetail() const;

    // Runs `job` on the store thread, later.
    void post(std::function<void(VersionStore&)> job);
    // Runs `job` on the store thread and waits for its result.
    template <typename T> T call(std::function<T(VersionStore&)> job) {
        T result{};
        run([&](VersionStore& store) { result = job(store); }, true);
        return result;
    }
    // Waits until every job queued so far has run.
    void flush();

private:
    class Thread;
    void run(std::function<void(VersionStore&)> job, bool wait);

    QString m_file;
    std::unique_ptr<StoreEvents> m_events;
    std::unique_ptr<Thread> m_thread;
};

} // namespace tavrin::store
