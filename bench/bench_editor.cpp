// SPDX-License-Identifier: GPL-3.0-or-later
// The editor table: what typing costs as the note grows, for the bare TextEdit and Tavrin side
// by side, in notes of mixed CJK and ASCII lines. The phone is the simulator's NoteServer in
// this process, over real HTTP; its threads are left out of the CPU figures.
//   load        the note given to the editor (Tavrin: the link pointed at the phone) to the
//               swap of the first frame that shows it
//   CPU/key     the whole process's CPU over the typing window (one key every 150 ms) per key;
//               of it the rendering's (sync, render, swap; the render thread, or the main
//               thread where it renders), the main thread's other work, the GL driver's threads
//   key->frame  a key's due time to the swap of the first frame synchronised after it
//               (QQuickWindow::frameSwapped), p50 / p95
//   key->phone  a key's due time to the arrival at the phone of the first push holding it
// Run under X with GL (Xvfb + llvmpipe, the threaded render loop) and offscreen:
//   QT_QPA_PLATFORM=xcb bench_editor [--sizes 1000,100000,700000,N] [--keys 40]
//       [--editors bare,tavrin] [--editor stock]   (stock: Qt Quick's TextEdit in Tavrin's scene)
//   QT_QPA_PLATFORM=offscreen bench_editor      (software rendering)

#include "MixedNote.h"
#include "TypingRig.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QQuickItem>
#include <QSet>
#include <QtQuick/private/qquicktextedit_p.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace typingrig;

constexpr int kKeyIntervalMs = 150;
constexpr int kLoadMark = -1;
constexpr int kFrameWaitMs = 60000;

// The CPU time of each of the process's threads, nanoseconds, and the thread's name.
struct ThreadTimes {
    QHash<int, qint64> ns;
    QHash<int, QByteArray> names;
};

ThreadTimes threadTimes() {
    ThreadTimes times;
    const QStringList tasks =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& task : tasks) {
        QFile schedstat(QStringLiteral("/proc/self/task/%1/schedstat").arg(task));
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (!schedstat.open(QIODevice::ReadOnly))
            continue;
        const int tid = task.toInt();
        times.ns.insert(tid, schedstat.readAll().split(' ').value(0).toLongLong());
        if (comm.open(QIODevice::ReadOnly))
            times.names.insert(tid, comm.readAll().trimmed());
    }
    return times;
}

int currentTid() {
    return int(::syscall(SYS_gettid));
}

// When each marked moment reached the screen: a mark made on the main thread goes with the next
// synchronisation (the main thread waits during it, so that frame holds what was marked) and is
// stamped when that frame is swapped. Also the render thread's id.
class FrameClock {
public:
    explicit FrameClock(QQuickWindow* window) {
        m_connections << QObject::connect(
            window, &QQuickWindow::beforeSynchronizing, window,
            [this] {
                m_renderTid = currentTid();
                m_frameStartMs = threadCpuMs();
            },
            Qt::DirectConnection);
        m_connections << QObject::connect(
            window, &QQuickWindow::afterSynchronizing, window,
            [this] {
                std::lock_guard lock(m_mutex);
                m_synced.append(m_marked);
                m_marked.clear();
            },
            Qt::DirectConnection);
        m_connections << QObject::connect(
            window, &QQuickWindow::frameSwapped, window,
            [this] {
                const qint64 now = steadyNs();
                std::lock_guard lock(m_mutex);
                if (m_counting && m_frameStartMs >= 0)
                    m_frameCpuMs += threadCpuMs() - m_frameStartMs;
                m_frameStartMs = -1;
                for (const int mark : qAsConst(m_synced))
                    m_swappedNs.insert(mark, now);
                m_synced.clear();
            },
            Qt::DirectConnection);
    }
    ~FrameClock() {
        for (const QMetaObject::Connection& connection : qAsConst(m_connections))
            QObject::disconnect(connection);
    }
    void mark(int id) {
        std::lock_guard lock(m_mutex);
        m_marked.append(id);
    }
    qint64 swappedNs(int id) const {
        std::lock_guard lock(m_mutex);
        return m_swappedNs.value(id, 0);
    }
    int renderTid() const { return m_renderTid; }
    // The CPU of the thread that renders, from each frame's synchronisation to its swap.
    void countFrames(bool counting) {
        std::lock_guard lock(m_mutex);
        m_counting = counting;
    }
    double frameCpuMs() const {
        std::lock_guard lock(m_mutex);
        return m_frameCpuMs;
    }

private:
    QList<QMetaObject::Connection> m_connections;
    mutable std::mutex m_mutex;
    QList<int> m_marked;
    QList<int> m_synced;
    QHash<int, qint64> m_swappedNs;
    std::atomic<int> m_renderTid{0};
    double m_frameStartMs = -1; // the rendering thread's own
    bool m_counting = false;
    double m_frameCpuMs = 0;
};

struct Run {
    bool ran = false;
    double loadMs = NAN;
    double cpuPerKeyMs = NAN;
    double mainPerKeyMs = NAN;
    double renderPerKeyMs = NAN; // the render thread (the main thread where it renders there)
    double glPerKeyMs = NAN;     // the GL driver's own threads (llvmpipe)
    double frameP50 = NAN, frameP95 = NAN;
    double phoneP50 = NAN, phoneP95 = NAN;
    int framed = 0, arrived = 0, keys = 0;
};

// The editor's first change of text from now on is the load's mark.
void markLoad(QQuickWindow* window, FrameClock* clock) {
    auto* textEdit = window->findChild<QQuickTextEdit*>(QStringLiteral("textEdit"));
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(textEdit, &QQuickTextEdit::textChanged, window, [=] {
        clock->mark(kLoadMark);
        QObject::disconnect(*connection);
    });
}

void typeAndTime(Scene& scene, FrameClock& clock, const QSet<int>& phoneTids, NoteServer* server,
                 Arrivals* arrivals, int keys, Run& run) {
    run.keys = keys;
    putCursorAtEnd(scene.textEdit());
    if (!scene.quiet())
        return;
    if (server) {
        server->setDelay([arrivals](const Request& request) {
            arrivals->note(request);
            return 0;
        });
        arrivals->arm(scene.length(), keys);
    }
    std::vector<Clock::time_point> due(keys);
    const Clock::time_point start = Clock::now() + std::chrono::milliseconds(50);
    runEventLoopUntil(start);
    const ThreadTimes before = threadTimes();
    const double framesBefore = clock.frameCpuMs();
    clock.countFrames(true);
    for (int i = 0; i < keys; ++i) {
        due[i] = start + std::chrono::milliseconds(i * kKeyIntervalMs);
        runEventLoopUntil(due[i]);
        sendKey(scene.window(), i);
        clock.mark(i);
    }
    runEventLoopUntil(start + std::chrono::milliseconds(keys * kKeyIntervalMs));
    clock.countFrames(false);
    const ThreadTimes after = threadTimes();
    const double renderMs = clock.frameCpuMs() - framesBefore;
    qint64 all = 0, main = 0, gl = 0;
    for (auto it = after.ns.cbegin(); it != after.ns.cend(); ++it) {
        if (phoneTids.contains(it.key()))
            continue;
        const qint64 spent = it.value() - before.ns.value(it.key(), 0);
        all += spent;
        if (qEnvironmentVariableIsSet("BENCH_EDITOR_THREADS") && spent > 0)
            std::fprintf(stderr, "  thread %d %s: %.1f ms\n", it.key(),
                         after.names.value(it.key()).constData(), spent / 1e6);
        if (it.key() == currentTid())
            main += spent;
        else if (after.names.value(it.key()).startsWith("llvmpipe"))
            gl += spent;
    }
    run.cpuPerKeyMs = all / 1e6 / keys;
    // Where the main thread renders (the software render loop), rendering is not in its figure.
    const bool mainRenders = clock.renderTid() == currentTid();
    run.mainPerKeyMs = (main / 1e6 - (mainRenders ? renderMs : 0)) / keys;
    run.renderPerKeyMs = renderMs / keys;
    run.glPerKeyMs = gl / 1e6 / keys;
    run.ran = true;

    runEventLoopUntil([&] { return clock.swappedNs(keys - 1) != 0; }, kFrameWaitMs);
    std::vector<double> frames;
    for (int i = 0; i < keys; ++i) {
        if (const qint64 swapped = clock.swappedNs(i))
            frames.push_back((swapped - steadyNs(due[i])) / 1e6);
    }
    run.framed = int(frames.size());
    run.frameP50 = percentile(frames, 50);
    run.frameP95 = percentile(frames, 95);
    if (!server)
        return;
    runEventLoopUntil([&] { return arrivals->arrivedCount() == keys; }, kFrameWaitMs);
    scene.settle();
    const std::vector<double> latencies = arrivals->latenciesMs(due);
    arrivals->disarm();
    server->setDelay(nullptr);
    run.arrived = int(latencies.size());
    run.phoneP50 = percentile(latencies, 50);
    run.phoneP95 = percentile(latencies, 95);
}

double loadMs(FrameClock& clock, Clock::time_point given) {
    runEventLoopUntil([&] { return clock.swappedNs(kLoadMark) != 0; }, kFrameWaitMs);
    const qint64 swapped = clock.swappedNs(kLoadMark);
    return swapped ? (swapped - steadyNs(given)) / 1e6 : NAN;
}

struct Options {
    std::vector<int> sizes;
    int keys = 40;
    QString address;
    bool bare = true;
    bool tavrin = true;
    // Tavrin's scene with Qt Quick's own TextEdit as its editor: as it was before it drew only
    // what shows.
    bool stockEditor = false;
};

std::optional<Options> parseOptions(const QStringList& args, int limit) {
    Options options;
    options.sizes = {1000, 100000, 700000, limit};
    for (int i = 1; i + 1 < args.size(); i += 2) {
        bool ok = true;
        if (args[i] == QLatin1String("--sizes")) {
            options.sizes.clear();
            for (const QString& size : args[i + 1].split(QLatin1Char(','))) {
                options.sizes.push_back(size.toInt(&ok));
                if (!ok || options.sizes.back() <= 0)
                    return std::nullopt;
            }
        } else if (args[i] == QLatin1String("--keys")) {
            options.keys = args[i + 1].toInt(&ok);
            if (!ok || options.keys < 3)
                return std::nullopt;
        } else if (args[i] == QLatin1String("--editors")) {
            const QStringList editors = args[i + 1].split(QLatin1Char(','));
            options.bare = editors.contains(QLatin1String("bare"));
            options.tavrin = editors.contains(QLatin1String("tavrin"));
        } else if (args[i] == QLatin1String("--editor")) {
            options.stockEditor = args[i + 1] == QLatin1String("stock");
            if (!options.stockEditor && args[i + 1] != QLatin1String("tavrin"))
                return std::nullopt;
        } else if (args[i] == QLatin1String("--address")) {
            options.address = args[i + 1];
        } else {
            return std::nullopt;
        }
    }
    if (args.size() % 2 == 0)
        return std::nullopt;
    return options;
}

QString ms(double value, int decimals = 1) {
    return std::isnan(value) ? QStringLiteral("-") : QString::number(value, 'f', decimals);
}

struct SizeRuns {
    int size = 0;
    Run bare, tavrin;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qgetenv("QT_QPA_PLATFORM") == "offscreen" &&
        qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    initSceneTestProcess();
    const int limit = tavrin::link::Timings{}.maxNoteChars;
    const std::optional<Options> parsed = parseOptions(QCoreApplication::arguments(), limit);
    if (!parsed) {
        std::fprintf(stderr,
                     "usage: bench_editor [--sizes N,N,...] [--keys N] [--editors bare,tavrin] "
                     "[--editor stock|tavrin] "
                     "[--address A]\n");
        return 2;
    }
    const Options& options = *parsed;
    if (options.stockEditor)
        qmlRegisterType<QQuickTextEdit, 10>("Tavrin", 1, 0, "NoteTextEdit");

    QElapsedTimer wall;
    wall.start();
    NoteServer server;
    if (!startPhone(server, options.address)) {
        std::fprintf(stderr, "bench_editor: no free 127.0.0.N:8080 for the phone\n");
        return 1;
    }
    // The phone's threads (its pool starts a moment after it listens; no Qt thread is running
    // yet): left out of the process's CPU.
    for (int same = 0, count = 0; same < 20;) {
        const int now = threadTimes().ns.size();
        same = now == count ? same + 1 : 0;
        count = now;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    QSet<int> phoneTids;
    for (const int tid : threadTimes().ns.keys()) {
        if (tid != currentTid())
            phoneTids.insert(tid);
    }
    Arrivals arrivals(server);

    std::vector<SizeRuns> results;
    for (const int size : options.sizes) {
        SizeRuns runs;
        runs.size = size;
        const QString note = mixedNote(size);
        std::fprintf(stderr, "[%6.1f s] %d characters\n", wall.elapsed() / 1e3, size);
        if (options.bare) {
            std::unique_ptr<FrameClock> clock;
            Clock::time_point given;
            BenchScene bare(QStringLiteral("bare_typing.qml"), note, QString(), true,
                            [&](QQuickWindow* window) {
                                clock = std::make_unique<FrameClock>(window);
                                markLoad(window, clock.get());
                                given = Clock::now();
                            });
            if (bare.isReady()) {
                runs.bare.loadMs = loadMs(*clock, given);
                typeAndTime(bare, *clock, phoneTids, nullptr, nullptr, options.keys, runs.bare);
            }
        }
        server.openNote(kNoteId, note);
        if (options.tavrin) {
            std::unique_ptr<FrameClock> clock;
            Clock::time_point given;
            TavrinScene tavrin(server.host(), size, true, [&](QQuickWindow* window) {
                clock = std::make_unique<FrameClock>(window);
                markLoad(window, clock.get());
                given = Clock::now();
            });
            if (tavrin.isReady()) {
                runs.tavrin.loadMs = loadMs(*clock, given);
                typeAndTime(tavrin, *clock, phoneTids, &server, &arrivals, options.keys,
                            runs.tavrin);
            } else {
                std::fprintf(stderr, "bench_editor: Tavrin did not load the note\n");
            }
        }
        results.push_back(runs);
    }
    server.stop();

    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray backend = qgetenv("QT_QUICK_BACKEND");
    std::printf(
        "Editor benchmark (%s%s%s): %d keys typed at the end of the note, one every %d ms; "
        "the phone answers at once.\nCPU/key: the whole process's CPU over the typing "
        "window per key (the phone's threads left out); of it the main thread's other than\n"
        "rendering, the rendering's (sync, render and swap on the thread that renders; share: of "
        "the whole) and the GL\ndriver's threads'. Times in ms. Tavrin's longest note: %d "
        "characters.\n",
        platform.constData(), backend.isEmpty() ? "" : ", QT_QUICK_BACKEND=", backend.constData(),
        options.keys, kKeyIntervalMs, limit);
    std::printf("%9s %-7s %8s %8s %6s %7s %6s %6s %9s %9s %9s %9s\n", "chars", "editor", "load",
                "CPU/key", "main", "render", "GL", "share", "frame p50", "frame p95", "phone p50",
                "phone p95");
    for (const SizeRuns& runs : results) {
        for (const Run* run : {&runs.bare, &runs.tavrin}) {
            const bool tavrin = run == &runs.tavrin;
            const double share = run->renderPerKeyMs / run->cpuPerKeyMs * 100;
            std::printf("%9d %-7s %8s %8s %6s %7s %6s %5s%% %9s %9s %9s %9s%s\n", runs.size,
                        !tavrin               ? "bare"
                        : options.stockEditor ? "T-stock"
                                              : "Tavrin",
                        qPrintable(ms(run->loadMs, 0)), qPrintable(ms(run->cpuPerKeyMs)),
                        qPrintable(ms(run->mainPerKeyMs)), qPrintable(ms(run->renderPerKeyMs)),
                        qPrintable(ms(run->glPerKeyMs)), qPrintable(ms(share, 0)),
                        qPrintable(ms(run->frameP50)), qPrintable(ms(run->frameP95)),
                        qPrintable(tavrin ? ms(run->phoneP50) : QStringLiteral("")),
                        qPrintable(tavrin ? ms(run->phoneP95) : QStringLiteral("")),
                        run->framed < run->keys || (tavrin && run->arrived < run->keys)
                            ? qPrintable(QStringLiteral("  (%1 of %2 keys shown, %3 at the phone)")
                                             .arg(run->framed)
                                             .arg(run->keys)
                                             .arg(run->arrived))
                            : "");
        }
    }

    if (options.stockEditor)
        std::printf("T-stock: Tavrin's scene with Qt Quick's own TextEdit as its editor (as it was "
                    "before it drew only what shows).\n");
    // The targets, for Tavrin.
    const auto find = [&](int size) -> const SizeRuns* {
        for (const SizeRuns& runs : results) {
            if (runs.size == size)
                return &runs;
        }
        return nullptr;
    };
    int met = 0, missed = 0;
    const auto verdict = [&](bool ok) {
        ++(ok ? met : missed);
        return ok ? "met" : "MISSED";
    };
    const SizeRuns* small = find(1000);
    std::printf("\nTargets (Tavrin):\n");
    if (small) {
        std::printf("  1 K: CPU/key %s <= the bare editor's %s x 1.1: %s\n",
                    qPrintable(ms(small->tavrin.cpuPerKeyMs)),
                    qPrintable(ms(small->bare.cpuPerKeyMs)),
                    verdict(small->tavrin.cpuPerKeyMs <= small->bare.cpuPerKeyMs * 1.1));
    }
    for (const SizeRuns& runs : results) {
        if (runs.size < 700000)
            continue;
        const Run& t = runs.tavrin;
        if (small) {
            const double ratio = t.cpuPerKeyMs / small->tavrin.cpuPerKeyMs;
            std::printf("  %d: CPU/key %s = %s x that at 1 K (<= 2): %s\n", runs.size,
                        qPrintable(ms(t.cpuPerKeyMs)), qPrintable(ms(ratio, 2)),
                        verdict(ratio <= 2));
        }
        std::printf("  %d: key->frame p95 %s < 50 ms: %s; key->phone p95 %s < 50 ms: %s\n",
                    runs.size, qPrintable(ms(t.frameP95)),
                    verdict(t.framed == t.keys && t.frameP95 < 50), qPrintable(ms(t.phoneP95)),
                    verdict(t.arrived == t.keys && t.phoneP95 < 50));
    }
    std::printf("targets met: %d of %d; the run took %.0f s\n", met, met + missed,
                wall.elapsed() / 1e3);
    return 0;
}
