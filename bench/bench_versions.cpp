// SPDX-License-Identifier: GPL-3.0-or-later
// The cost of keeping versions: what typing pays on the main thread, the store
// thread's time to keep a version of a long note, the database after a month
// of daily writing, and opening the history panel on a note with 1000 versions.
//   QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software bench_versions

#include "MixedNote.h"
#include "support/FakeTransport.h"
#include "support/SceneFixture.h"

#include "link/NoteJournal.h"
#include "link/PhoneLink.h"
#include "link/VersionKeeper.h"
#include "link/store/StoreHost.h"
#include "link/store/Thinning.h"
#include "link/store/VersionStore.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QQuickItem>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace tavrin;

namespace {

const QString kAddress = QStringLiteral("127.0.0.1");

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void row(const char* what, const QString& figure, const char* target) {
    std::printf("%-58s %14s   %s\n", what, qPrintable(figure), target);
    std::fflush(stdout);
}

// A keystroke's main-thread work for the versions, on a keeper with a note open: the time
// stamp and the timer, then (amortized) the hand-over of a version to the store thread.
void keystrokeCost(int size) {
    QTemporaryDir dir;
    QString text = mixedNote(size);
    VersionKeeper keeper;
    keeper.setDirectory(dir.path());
    keeper.setTextSource([&text] { return text; });
    keeper.noteLoaded(kAddress, QJsonValue(1), text);
    keeper.flush();
    std::vector<double> perKey;
    for (int round = 0; round < 50; ++round) {
        const double start = threadCpuMs();
        for (int i = 0; i < 1000; ++i)
            keeper.edited();
        perKey.push_back((threadCpuMs() - start) / 1000);
    }
    std::vector<double> handOver;
    for (int round = 0; round < 20; ++round) {
        text.append(QLatin1Char('x'));
        const double start = threadCpuMs();
        keeper.keepNow(QStringLiteral("typing"));
        handOver.push_back(threadCpuMs() - start);
        keeper.flush();
    }
    const QString label = QStringLiteral("%1 K").arg(size / 1000);
    row(qPrintable(QStringLiteral("per keystroke, main thread, %1 (ms)").arg(label)),
        QString::number(median(perKey), 'f', 5), "< 0.05");
    row(qPrintable(
            QStringLiteral("handing a version to the store, main thread, %1 (ms)").arg(label)),
        QString::number(median(handOver), 'f', 4), "once per pause, < 0.05");
}

// The store thread's work for one version of a 700 K note: the first (whole, compressed)
// and the following ones (line differences).
void keepTime() {
    QTemporaryDir dir;
    store::VersionStore store(store::StoreHost::fileIn(dir.path()));
    QString text = mixedNote(700000);
    QElapsedTimer timer;
    timer.start();
    store.keep(kAddress, QStringLiteral("[1]"), text, QStringLiteral("load"), 1);
    const double first = timer.nsecsElapsed() / 1e6;
    std::vector<double> next;
    for (int i = 0; i < 10; ++i) {
        text.insert(text.size() / 2 + i * 1000, QStringLiteral("typed words %1 ").arg(i));
        timer.restart();
        store.keep(kAddress, QStringLiteral("[1]"), text, QStringLiteral("typing"), 2 + i);
        next.push_back(timer.nsecsElapsed() / 1e6);
    }
    row("keep a version of a 700 K note, whole (store thread, ms)", QString::number(first, 'f', 1),
        "off the GUI thread");
    row("keep a version of a 700 K note, typed change (ms)", QString::number(median(next), 'f', 1),
        "off the GUI thread");
}

// 30 days of writing on one 100 K note: 2 hours a day, a version at each pause (every
// 5 minutes, ~150 characters typed), a reformat of a part every day, thinned as it goes.
void monthOfWriting() {
    QTemporaryDir dir;
    store::VersionStore store(store::StoreHost::fileIn(dir.path()));
    QRandomGenerator random(42);
    QString text = mixedNote(100000);
    const qint64 start = (QDateTime::currentMSecsSinceEpoch() / store::kDayMs) * store::kDayMs;
    int kept = 0;
    qint64 now = start;
    for (int day = 0; day < 30; ++day) {
        now = start + day * store::kDayMs + 9 * store::kHourMs;
        store.keep(kAddress, QStringLiteral("[1]"), text, QStringLiteral("load"), now);
        for (int pause = 0; pause < 24; ++pause) {
            now += 5 * 60 * 1000;
            for (int edit = 0; edit < 3; ++edit) {
                const int at = random.bounded(text.size());
                text.insert(at, QStringLiteral("新写的句子，用来模拟每天的写作 typing %1. ")
                                    .arg(random.generate()));
                if (random.bounded(3) == 0)
                    text.remove(random.bounded(text.size() - 60), 40);
            }
            if (pause == 12) {
                // A reformat of a stretch: many lines change at once.
                const int from = random.bounded(text.size() - 20000);
                text.replace(from, 20000,
                             text.mid(from, 20000)
                                 .replace(QLatin1String("\n"), QLatin1String("\n\u3000\u3000")));
            }
            kept += store.keep(kAddress, QStringLiteral("[1]"), text, QStringLiteral("typing"),
                               now) == store::VersionStore::Keep::Added;
            store.thin(now);
        }
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "size");
        db.setDatabaseName(store.file());
        db.open();
        QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        db.close();
    }
    QSqlDatabase::removeDatabase("size");
    const qint64 bytes = store.fileBytes();
    const int left = store.versions(kAddress, QStringLiteral("[1]")).size();
    row(qPrintable(QStringLiteral("database after a month on a 100 K note (MiB; %1 of %2 kept)")
                       .arg(left)
                       .arg(kept)),
        QString::number(bytes / 1048576.0, 'f', 2), "< 20");
}

// The panel opened (Ctrl+Shift+H's function) on a 100 K note with 1000 versions.
void panelOpen() {
    QTemporaryDir dir;
    const QString note = mixedNote(100000);
    {
        // The scene's data location under the folder, as the fixture sets it.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
        store::VersionStore store(store::StoreHost::fileIn(QString()));
        QString text = note;
        const qint64 now = QDateTime::currentMSecsSinceEpoch() - 999 * 60 * 1000;
        for (int i = 0; i < 999; ++i) {
            text.insert((i * 7919) % text.size(), QStringLiteral("版本 %1 ").arg(i));
            store.keep(kAddress, NoteJournal::noteKey(QJsonValue(1)), text,
                       QStringLiteral("typing"), now + i * 60 * 1000);
        }
    }
    SceneFixture scene(dir.path());
    if (!scene.activate() || !scene.openNote(QJsonValue(1), note)) {
        row("open the panel, 1000 versions (ms)", QStringLiteral("failed"), "< 100");
        return;
    }
    scene.link()->versions()->flush();
    std::vector<double> times;
    int listed = 0;
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        scene.call("toggleHistoryPanel");
        QCoreApplication::processEvents(); // laid out and drawn once
        scene.window()->grabWindow();
        times.push_back(timer.nsecsElapsed() / 1e6);
        listed = scene.find(QStringLiteral("historyPanel"))->property("versions").toList().size();
        scene.call("toggleHistoryPanel");
        QCoreApplication::processEvents();
    }
    row(qPrintable(QStringLiteral("open the panel on a 100 K note, %1 versions (ms)").arg(listed)),
        QString::number(median(times), 'f', 1), "< 100");
    // One version back: 999 edits away from the editor's text, the differences shown.
    scene.call("toggleHistoryPanel");
    QCoreApplication::processEvents();
    QElapsedTimer down;
    down.start();
    scene.key(Qt::Key_Down);
    QCoreApplication::processEvents();
    scene.window()->grabWindow();
    row("select a version 999 edits from the editor's text (ms)",
        QString::number(down.nsecsElapsed() / 1e6, 'f', 1), "-");
    scene.call("toggleHistoryPanel");
    // Its parts: the list, the newest text, the marking.
    VersionKeeper* keeper = scene.link()->versions();
    QElapsedTimer part;
    part.start();
    const QVariantList list = keeper->versionList();
    const double listMs = part.nsecsElapsed() / 1e6;
    part.restart();
    const QString newest = keeper->versionText(list.value(1).toMap().value("id").toLongLong());
    const double textMs = part.nsecsElapsed() / 1e6;
    part.restart();
    const QString marked = keeper->markedText(newest);
    const double markMs = part.nsecsElapsed() / 1e6;
    std::printf("  (of which: list %.1f ms, a version's text %.1f ms, marking %.1f ms, %d chars)\n",
                listMs, textMs, markMs, int(marked.size()));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    qputenv("QT_QUICK_BACKEND", "software");
    QApplication app(argc, argv);
    initSceneTestProcess();
    std::printf("%-58s %14s   %s\n", "what", "measured", "target");
    keystrokeCost(1000);
    keystrokeCost(700000);
    keepTime();
    monthOfWriting();
    panelOpen();
    return 0;
}
