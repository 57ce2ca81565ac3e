// SPDX-License-Identifier: GPL-3.0-or-later
// The writer's tools in the real scene (run offscreen), for notes of mixed
// Chinese and English lines: find (time to the first match from the middle
// of the note, to the count of all, and the longest the GUI thread was busy
// at a time meanwhile), Replace all of 10 000 matches, and what the counts
// add to a keystroke.
//   QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software bench_find

#include "MixedNote.h"
#include "support/FakeTransport.h"
#include "support/SceneFixture.h"

#include "editor/NoteCounter.h"
#include "editor/NoteDocument.h"
#include "editor/NoteFinder.h"
#include "link/PhoneLink.h"
#include "link/PushQueue.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using tavrin::NoteCounter;
using tavrin::NoteDocument;
using tavrin::NoteFinder;

namespace {

constexpr int kWait = 60000;

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The longest the GUI thread was busy at a time while it ran: a 1 ms timer's
// ticks, the most CPU time the thread spent between two of them. (CPU time,
// not the wall clock: on a loaded machine the thread also waits for a core.)
class BusyMeter {
public:
    BusyMeter() {
        m_timer.setInterval(1);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        m_widest = 0;
        m_last = threadCpuMs();
        m_timer.start();
    }
    double stop() {
        tick();
        m_timer.stop();
        return m_widest;
    }

private:
    void tick() {
        const double now = threadCpuMs();
        m_widest = std::max(m_widest, now - m_last);
        m_last = now;
    }
    QTimer m_timer;
    double m_last = 0;
    double m_widest = 0;
};

struct Scene {
    QTemporaryDir dir;
    SceneFixture scene{dir.path()};
    NoteDocument* note = nullptr;
    NoteFinder* finder = nullptr;
    NoteCounter* counter = nullptr;

    bool open(const QString& text) {
        tavrin::link::Timings timings;
        timings.maxNoteChars = text.size() + 1000;
        scene.link()->setTimings(timings);
        if (!scene.activate() || !scene.openNote(1, text))
            return false;
        note = qobject_cast<NoteDocument*>(scene.find(QStringLiteral("noteDocument")));
        finder = qobject_cast<NoteFinder*>(scene.find(QStringLiteral("noteFinder")));
        counter = qobject_cast<NoteCounter*>(scene.find(QStringLiteral("noteCounter")));
        settle();
        return note && finder && counter;
    }
    void settle() {
        const tavrin::PushQueue* pushes = scene.link()->pushQueue();
        QTest::qWaitFor([&] { return !pushes->isBusy() && pushes->waitingCount() == 0; }, kWait);
    }
};

// Runs the event loop until `done` holds, checked at every `signal` of `sender` (no polling
// sleeps, which would add their own milliseconds to the figures).
template <typename Sender, typename Signal, typename Done>
void runUntil(Sender* sender, Signal signal, Done done) {
    if (done())
        return;
    QEventLoop loop;
    const auto connection = QObject::connect(sender, signal, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(kWait, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
}

struct FindFigures {
    double firstMs = -1;
    double countMs = -1;
    double stallMs = -1;
    int count = 0;
};

FindFigures find(Scene& s, const QString& pattern, bool wholeWords, bool regex) {
    FindFigures f;
    // No selection: opening the bar would search it.
    s.scene.textEdit()->setProperty("cursorPosition", 0);
    s.scene.call("openFind");
    s.finder->setPattern(QString());
    s.finder->setWholeWords(wholeWords);
    s.finder->setRegularExpression(regex);
    s.finder->setPattern(pattern);
    QCoreApplication::processEvents();
    bool first = false;
    QElapsedTimer clock;
    const auto connection = QObject::connect(s.finder, &NoteFinder::matchChosen, [&] {
        if (!first)
            f.firstMs = clock.nsecsElapsed() / 1e6;
        first = true;
    });
    BusyMeter stalls;
    stalls.start();
    clock.start();
    s.finder->searchFrom(s.note->document()->characterCount() / 2);
    runUntil(s.finder, &NoteFinder::resultsChanged,
             [&] { return s.finder->hasAllMatches() && !s.finder->isSearching(); });
    f.countMs = clock.nsecsElapsed() / 1e6;
    // The highlights and the selection of the first match are the GUI's share.
    QTest::qWait(50);
    f.stallMs = stalls.stop();
    QObject::disconnect(connection);
    f.count = s.finder->matchCount();
    return f;
}

// The longest GUI stall while a pathological pattern runs until it gives up.
double catastrophicStall(Scene& s) {
    s.scene.textEdit()->setProperty("cursorPosition", 0);
    s.scene.call("openFind");
    s.finder->setRegularExpression(true);
    s.finder->setWholeWords(false);
    s.finder->setPattern(QStringLiteral("(\\w+\\s?)+$"));
    BusyMeter stalls;
    stalls.start();
    s.finder->searchFrom(0);
    QTest::qWaitFor([&] { return !s.finder->isSearching(); }, kWait);
    QTest::qWait(50);
    return stalls.stop();
}

// `note` with a marker at the start of `count` lines spread over it.
QString withMarkers(QString note, int count, const QString& marker) {
    QVector<int> lineStarts{0};
    for (int i = 0; i < note.size(); ++i) {
        if (note[i] == QLatin1Char('\n') && i + 1 < note.size())
            lineStarts << i + 1;
    }
    const int step = std::max(1, int(lineStarts.size()) / count);
    int placed = 0;
    for (int i = int(lineStarts.size()) - 1; i >= 0 && placed < count; --i) {
        if (i % step != 0 && lineStarts.size() > count)
            continue;
        note.insert(lineStarts[i], marker);
        ++placed;
    }
    return note;
}

struct ReplaceFigures {
    double ms = -1;
    double stallMs = -1;
    int pushes = -1;
    int replaced = 0;
};

ReplaceFigures replaceAll(int size, int matches, bool shown) {
    ReplaceFigures r;
    const QString marker = QStringLiteral("TOKEN");
    QString text = withMarkers(mixedNote(size - matches * marker.size()), matches, marker);
    Scene s;
    if (!s.open(text))
        return r;
    s.scene.window()->setVisible(shown);
    s.scene.call("openFind");
    s.finder->setPattern(marker);
    s.finder->searchFrom(0);
    QTest::qWaitFor([&] { return s.finder->hasAllMatches() && !s.finder->isSearching(); }, kWait);
    r.replaced = s.finder->matchCount();
    s.scene.phone()->clearSent();
    const int before = 0;
    bool changed = false;
    QElapsedTimer clock;
    const auto connection = QObject::connect(s.note, &NoteDocument::noteChanged, [&] {
        if (!changed)
            r.ms = clock.nsecsElapsed() / 1e6;
        changed = true;
    });
    BusyMeter stalls;
    stalls.start();
    clock.start();
    s.finder->replaceAll(QStringLiteral("替换后"));
    runUntil(s.note, &NoteDocument::noteChanged, [&] { return changed; });
    s.settle();
    QTest::qWait(200);
    r.stallMs = stalls.stop();
    QObject::disconnect(connection);
    r.pushes = s.scene.phone()->sentCount(QStringLiteral("/desktop/modifyNoteContent/")) - before;
    return r;
}

// Per-keystroke main-thread CPU at the end of the note, mean of `keys`.
double perKeyMs(Scene& s, int keys) {
    QObject* textEdit = s.scene.textEdit();
    QMetaObject::invokeMethod(textEdit, "forceActiveFocus");
    textEdit->setProperty("cursorPosition", textEdit->property("length"));
    double total = 0;
    for (int i = 0; i < keys; ++i) {
        const QString letter(QChar('a' + i % 26));
        const auto key = Qt::Key(Qt::Key_A + i % 26);
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, letter);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, letter);
        const double start = threadCpuMs();
        QCoreApplication::sendEvent(s.scene.window(), &press);
        QCoreApplication::sendEvent(s.scene.window(), &release);
        total += threadCpuMs() - start;
        s.settle();
        s.scene.phone()->clearSent();
    }
    return total / keys;
}

// The counts' own cost per keystroke: the time inside the counter's handling
// of each key's change report (its recount and the status line's update),
// bracketed by two handlers connected just before and just after it.
double countsPerKeyMs(Scene& s, int keys) {
    QTextDocument* doc = s.note->document();
    double started = 0;
    double total = 0;
    s.counter->setNoteDocument(nullptr);
    const auto before =
        QObject::connect(doc, &QTextDocument::contentsChange, [&] { started = threadCpuMs(); });
    s.counter->setNoteDocument(s.note);
    const auto after = QObject::connect(doc, &QTextDocument::contentsChange,
                                        [&] { total += threadCpuMs() - started; });
    perKeyMs(s, keys);
    QObject::disconnect(before);
    QObject::disconnect(after);
    return total / keys;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    initSceneTestProcess();
    // An argument measures that one size only.
    std::vector<int> sizes{1000, 100000, 700000};
    if (argc > 1)
        sizes = {std::max(1000, atoi(argv[1]))};
    // A second argument runs one part: find, replace or counts.
    const QString part = argc > 2 ? QString::fromLatin1(argv[2]) : QString();

    std::printf(
        "Find in the scene, cursor in the middle of the note (wall ms; GUI stall = longest\n"
        "CPU time the GUI thread was busy at a time while the search ran)\n");
    std::printf("%9s %-24s %8s %10s %10s %10s %10s\n", "chars", "search", "matches", "first",
                "count all", "GUI busy", "drawn");
    struct Search {
        const char* name;
        QString pattern;
        bool wholeWords;
        bool regex;
    };
    const Search searches[] = {
        {"literal \"words\"", QStringLiteral("words"), false, false},
        {"whole word \"type\"", QStringLiteral("type"), true, false},
        {"regex \"line \\d+7 \"", QStringLiteral("line \\d+7 "), false, true},
        {"regex \"测.输\"", QStringLiteral("测.输"), false, true},
    };
    for (const int size :
         part.isEmpty() || part == QLatin1String("find") ? sizes : std::vector<int>{}) {
        Scene s;
        if (!s.open(mixedNote(size))) {
            std::printf("%9d could not load\n", size);
            continue;
        }
        {
            // The scene's own work while nothing is searched (heartbeats every 100 ms here).
            BusyMeter idle;
            idle.start();
            QTest::qWait(500);
            std::printf("%9d %-24s %8s %10s %10s %10.1f %10s\n", size, "(idle, no search)", "-",
                        "-", "-", idle.stop(), "no");
        }
        // Hidden, the window draws nothing: what the search itself costs the GUI
        // thread. Shown, the editor's drawing of the selected match and the highlights adds its
        // part.
        for (const bool shown : {false, true}) {
            s.scene.window()->setVisible(shown);
            if (shown)
                QTest::qWaitForWindowExposed(s.scene.window());
            for (const Search& search : searches) {
                const FindFigures f = find(s, search.pattern, search.wholeWords, search.regex);
                std::printf("%9d %-24s %8d %10.2f %10.2f %10.1f %10s\n", size, search.name, f.count,
                            f.firstMs, f.countMs, f.stallMs, shown ? "yes" : "no");
                std::fflush(stdout);
            }
            std::printf("%9d %-24s %8s %10s %10s %10.1f %10s\n", size, "regex \"(\\w+\\s?)+$\"",
                        "-", "-", "-", catastrophicStall(s), shown ? "yes" : "no");
            std::fflush(stdout);
        }
    }
    std::printf(
        "targets at 700 K: first < 20 ms, count all < 100 ms, GUI busy <= 16 ms at a time\n\n");

    std::printf("Replace all in the scene (wall ms to the changed note; pushes of the content)\n");
    std::printf("%9s %9s %10s %10s %8s %8s\n", "chars", "replaced", "replace", "GUI busy", "pushes",
                "drawn");
    const int replaceSize = std::max(700000, sizes.back());
    for (const bool shown : part.isEmpty() || part == QLatin1String("replace")
                                ? std::vector<bool>{false, true}
                                : std::vector<bool>{}) {
        const ReplaceFigures r = replaceAll(replaceSize, 10000, shown);
        std::printf("%9d %9d %10.2f %10.1f %8d %8s\n", replaceSize, r.replaced, r.ms, r.stallMs,
                    r.pushes, shown ? "yes" : "no");
        std::fflush(stdout);
    }
    std::printf("target: 10 000 replaced in 700 K under 200 ms, one push\n\n");

    std::printf("Counts per keystroke (main-thread CPU ms; recount: mean of 200 keys inside the\n"
                "counter's handling; keys with and without the counter: 100 each, by turns)\n");
    std::printf("%9s %14s %16s %16s %12s\n", "chars", "recount alone", "key with counts",
                "key w/o counts", "difference");
    for (const int size :
         part.isEmpty() || part == QLatin1String("counts") ? sizes : std::vector<int>{}) {
        Scene s;
        if (!s.open(mixedNote(size)))
            continue;
        const double recount = countsPerKeyMs(s, 200);
        // With and without the counter by turns, 20 keys at a time: the machine's drift
        // falls on both alike.
        double withCounts = 0;
        double without = 0;
        for (int round = 0; round < 5; ++round) {
            withCounts += perKeyMs(s, 20) / 5;
            s.counter->setNoteDocument(nullptr);
            without += perKeyMs(s, 20) / 5;
            s.counter->setNoteDocument(s.note);
        }
        std::printf("%9d %14.4f %16.4f %16.4f %12.4f\n", size, recount, withCounts, without,
                    withCounts - without);
        std::fflush(stdout);
    }
    std::printf("target at 700 K: counts add under 0.1 ms per keystroke\n");
    return 0;
}
