// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the typing benchmarks share: clocks, keys sent to a window, the event loop run to a
// deadline, the phone's record of when each typed key arrived, and the editors typed into
// (a scene file of the benchmark, or Tavrin's scene loaded from the simulator).

#include "support/SceneFixture.h"

#include "link/LinkState.h"
#include "link/PhoneLink.h"
#include "link/PushQueue.h"
#include "state/Attrs.h"
#include "tools/History.h"

#include "sim/NoteServer.h"
#include "sim/Sockets.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace typingrig {

using Clock = std::chrono::steady_clock;
using tavrin::sim::NoteServer;
using tavrin::sim::Request;

inline const QString kModifyContentPath = QStringLiteral("/desktop/modifyNoteContent/");
constexpr int kNoteId = 1;

inline qint64 steadyNs(Clock::time_point at = Clock::now()) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

inline double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The note of bench_typing: Chinese and ASCII lines in turn.
// The letters typed by key 0, 1, 2...: a to z, again and again.
inline QChar letterOfKey(int key) {
    return QChar('a' + key % 26);
}

inline QString typedLetters(int keys) {
    QString letters;
    for (int i = 0; i < keys; ++i)
        letters += letterOfKey(i);
    return letters;
}

inline double median(std::vector<double> values) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Nearest rank.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return NAN;
    std::sort(values.begin(), values.end());
    const auto rank = static_cast<size_t>(std::ceil(p / 100.0 * values.size()));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// The event loop runs, blocked in poll between events (QTest::qWait and qWaitFor sleep in
// 10 ms steps, which would hold back the client's network work), until the deadline.
inline void runEventLoopUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() > 1) {
        QEventLoop loop;
        QTimer timer;
        timer.setTimerType(Qt::PreciseTimer);
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        // A millisecond early: the rest is slept exactly below.
        timer.start(int(left.count()) - 1);
        loop.exec();
    } else {
        // Late: what waits is still handled first, as a key from the window system would be
        // taken only after the events queued before it.
        QCoreApplication::processEvents();
    }
    std::this_thread::sleep_until(deadline);
}

// The event loop runs until `done` holds (looked at every millisecond) or the time is up.
inline bool runEventLoopUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setTimerType(Qt::PreciseTimer);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start(1);
    loop.exec();
    return done();
}

inline void sendKey(QQuickWindow* window, int key) {
    const QString letter(letterOfKey(key));
    const auto code = Qt::Key(Qt::Key_A + key % 26);
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, letter);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, letter);
    QCoreApplication::sendEvent(window, &press);
    QCoreApplication::sendEvent(window, &release);
}

inline void putCursorAtEnd(QObject* textEdit) {
    QMetaObject::invokeMethod(textEdit, "forceActiveFocus");
    textEdit->setProperty("cursorPosition", textEdit->property("length"));
}

// The phone's side of the latency: for each key of a run, when the first content push whose
// text holds it arrived. The server calls note() on its threads for every request, before any
// delay; the time is the server's own stamp of the arrival (the whole body read).
class Arrivals {
public:
    explicit Arrivals(NoteServer& server)
        : m_server(server) {}

    // From now on, pushes of the note `baseLength` characters long followed by up to `keys`
    // typed letters are looked for.
    void arm(int baseLength, int keys) {
        std::lock_guard lock(m_mutex);
        m_baseLength = baseLength;
        m_typed = typedLetters(keys);
        m_arrivedNs.assign(keys, 0);
        m_socketChecksLeft = kSocketChecksPerRun;
    }
    void disarm() {
        std::lock_guard lock(m_mutex);
        m_typed.clear();
        m_arrivedNs.clear();
    }
    int arrivedCount() const {
        std::lock_guard lock(m_mutex);
        return int(std::count_if(m_arrivedNs.cbegin(), m_arrivedNs.cend(),
                                 [](qint64 ns) { return ns != 0; }));
    }
    // From each key's due time to the arrival of the first push holding it, in ms,
    // for the keys that arrived.
    std::vector<double> latenciesMs(const std::vector<Clock::time_point>& due) const {
        const std::vector<qint64> arrived = arrivedNs();
        std::vector<double> latencies;
        for (size_t i = 0; i < arrived.size() && i < due.size(); ++i) {
            if (arrived[i] != 0)
                latencies.push_back((arrived[i] - steadyNs(due[i])) / 1e6);
        }
        return latencies;
    }
    std::vector<qint64> arrivedNs() const {
        std::lock_guard lock(m_mutex);
        return m_arrivedNs;
    }
    int socketsChecked() const { return m_socketsChecked; }
    int socketsWithNoDelay() const { return m_socketsWithNoDelay; }

    void note(const Request& request) {
        std::lock_guard lock(m_mutex);
        if (m_socketChecksLeft > 0) {
            --m_socketChecksLeft;
            checkNoDelay();
        }
        if (m_typed.isEmpty() || request.path != kModifyContentPath)
            return;
        const QString content = request.form.value(QStringLiteral("content"));
        const int typed = content.size() - m_baseLength;
        if (typed < 1 || typed > m_typed.size() || !content.endsWith(m_typed.left(typed)))
            return;
        for (int key = 0; key < typed; ++key) {
            qint64& at = m_arrivedNs[key];
            if (at == 0 || request.receivedAtSteadyNs < at)
                at = request.receivedAtSteadyNs;
        }
    }

private:
    static constexpr int kSocketChecksPerRun = 6;

    // Every connection the phone holds at this moment, the one being served among them.
    void checkNoDelay() {
        const tavrin::sim::sockets::Endpoint phone{m_server.host(), m_server.port()};
        for (const int fd : tavrin::sim::sockets::acceptedConnections(phone)) {
            int noDelay = 0;
            socklen_t length = sizeof noDelay;
            ++m_socketsChecked;
            if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length) == 0 && noDelay)
                ++m_socketsWithNoDelay;
        }
    }

    NoteServer& m_server;
    mutable std::mutex m_mutex;
    int m_baseLength = 0;
    QString m_typed;
    std::vector<qint64> m_arrivedNs;
    int m_socketChecksLeft = 0;
    std::atomic<int> m_socketsChecked{0};
    std::atomic<int> m_socketsWithNoDelay{0};
};

// One of the three editors, loaded with the note and ready for keys.
class Scene {
public:
    virtual ~Scene() = default;
    virtual QQuickWindow* window() const = 0;
    virtual QObject* textEdit() const = 0;
    // Nothing is left to send or waits for its answer.
    virtual bool idle() const { return true; }
    bool settle() {
        return runEventLoopUntil([this] { return idle(); }, 60000);
    }
    // Settled, and the main thread has run the event loop for 200 ms with next to no work: the
    // first layout and painting of a long note are over (they take seconds at 1 M).
    bool quiet() {
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(120);
        while (settle() && Clock::now() < giveUp) {
            const double cpuStart = threadCpuMs();
            runEventLoopUntil(Clock::now() + std::chrono::milliseconds(200));
            if (threadCpuMs() - cpuStart < 10)
                return true;
        }
        return false;
    }
    int length() const { return textEdit()->property("length").toInt(); }
    // A hidden window keeps the keys (it stays the active one) but paints nothing.
    void hide() { window()->hide(); }
};

// (a) and (b): a scene file of the benchmark, the note set as the editor's text.
class BenchScene : public Scene {
public:
    // An empty address: no phone (the bare scene). Not painted: hidden before the note comes.
    // `beforeNote` sees the window just before the note is given to the editor.
    BenchScene(const QString& file, const QString& note, const QString& phoneAddress, bool painted,
               const std::function<void(QQuickWindow*)>& beforeNote = {}) {
        m_engine.rootContext()->setContextProperty(QStringLiteral("phoneAddress"), phoneAddress);
        m_engine.rootContext()->setContextProperty(QStringLiteral("noteId"), kNoteId);
        m_engine.load(QUrl::fromLocalFile(QStringLiteral(TAVRIN_BENCH_DIR "/") + file));
        m_window = qobject_cast<QQuickWindow*>(m_engine.rootObjects().value(0));
        if (!m_window)
            return;
        m_textEdit = m_window->findChild<QObject*>(QStringLiteral("textEdit"));
        m_window->requestActivate();
        if (!QTest::qWaitForWindowActive(m_window)) {
            m_window = nullptr;
            return;
        }
        if (!painted)
            hide();
        if (beforeNote)
            beforeNote(m_window);
        m_textEdit->setProperty("text", note);
    }
    bool isReady() const { return m_window && m_textEdit; }
    QQuickWindow* window() const override { return m_window; }
    QObject* textEdit() const override { return m_textEdit; }
    bool idle() const override { return m_window->property("outstanding").toInt() <= 0; }

private:
    QQmlApplicationEngine m_engine;
    QQuickWindow* m_window = nullptr;
    QObject* m_textEdit = nullptr;
};

// (c): Tavrin's scene, the note loaded from the phone through the link's own transport.
class TavrinScene : public Scene {
public:
    // `beforeNote` sees the window just before the link is pointed at the phone.
    TavrinScene(const QString& phoneAddress, int noteChars, bool painted,
                const std::function<void(QQuickWindow*)>& beforeNote = {})
        : m_scene(m_dir.path()) {
        if (!m_scene.isLoaded())
            return;
        // The product's timings; the benchmark's notes may be longer than the editor takes.
        tavrin::link::Timings timings;
        timings.maxNoteChars = std::max(timings.maxNoteChars, noteChars);
        m_scene.link()->setTimings(timings);
        if (!m_scene.activate())
            return;
        if (!painted)
            hide();
        if (beforeNote)
            beforeNote(window());
        m_scene.link()->updateIp(phoneAddress);
        m_ready =
            runEventLoopUntil([&] { return m_scene.attrs()->isLoadOk() && length() > 0; }, 30000);
    }
    bool isReady() const { return m_ready; }
    QQuickWindow* window() const override { return m_scene.window(); }
    QObject* textEdit() const override { return m_scene.textEdit(); }
    bool idle() const override {
        const tavrin::PushQueue* pushes = m_scene.link()->pushQueue();
        return !pushes->isBusy() && pushes->waitingCount() == 0;
    }
    int historySize() const { return m_scene.history()->inStackSize(); }

private:
    QTemporaryDir m_dir;
    SceneFixture m_scene;
    bool m_ready = false;
};

inline bool startPhone(NoteServer& server, const QString& address) {
    // Megabytes per push: served, never kept.
    server.setRecordingRequests(false);
    if (!address.isEmpty())
        return server.start(address, 8080);
    for (int n = 80; n < 100; ++n) {
        if (server.start(QStringLiteral("127.0.0.%1").arg(n), 8080))
            return true;
    }
    return false;
}

} // namespace typingrig
