// SPDX-License-Identifier: GPL-3.0-or-later
// The store of versions on a temporary database: the keeping rules, thinning
// with a clock turned by hand, the records' exactness, and the faults (a
// crash in the middle of writes, a corrupt file, a full disk, a second program).

#include "link/LinkState.h"
#include "link/NoteJournal.h"
#include "link/VersionKeeper.h"
#include "link/store/StoreHost.h"
#include "link/store/Thinning.h"
#include "link/store/VersionDelta.h"
#include "link/store/VersionStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

using tavrin::VersionKeeper;
using tavrin::store::Fault;
using tavrin::store::VersionStore;
using namespace tavrin::store;

namespace {

// Every note in these tests is filed under this one address, so only the key tells notes apart.
const QString kAddress = QStringLiteral("127.0.0.1");
const QString kKey = QStringLiteral("[7]");
// Versions are stamped with times counted up from this value, so each time in the tests is an
// offset from it.
constexpr qint64 kStart = 1'800'000'000'000; // a fixed day, in ms since the epoch

// Gives the database file that the store would use inside the temporary directory, so a second
// store or a raw SQLite connection can open the same file.
QString dbIn(const QTemporaryDir& dir) {
    return StoreHost::fileIn(dir.path());
}

// The note's texts as kept, oldest first.
QStringList keptTexts(VersionStore& store, const QString& key = kKey) {
    // versions() lists the newest first, so the loop walks it backwards. A version that does not
    // read back becomes a placeholder, so a comparison fails instead of the version being silently
    // dropped.
    QStringList texts;
    const QVector<VersionInfo> versions = store.versions(kAddress, key);
    for (auto it = versions.crbegin(); it != versions.crend(); ++it)
        texts.append(store.versionText(it->id).value_or(QStringLiteral("<unreadable>")));
    return texts;
}

// Same walk as keptTexts, so the i-th reason belongs to the i-th text when the two lists are
// zipped together.
QStringList keptReasons(VersionStore& store) {
    QStringList reasons;
    const QVector<VersionInfo> versions = store.versions(kAddress, kKey);
    for (auto it = versions.crbegin(); it != versions.crend(); ++it)
        reasons.append(it->reason);
    return reasons;
}

// A text that changes the way a note does while written: lines typed, a few edited or removed.
// The same `seed` and `step` give the same text.
QString evolvingText(quint32 seed, int step) {
    // The generator is seeded again on each call and draws the same values in the same order. So
    // the text for step N is the text for step N-1 with exactly one more edit, which is what the
    // delta records are meant to exploit.
    QRandomGenerator random(seed);
    QStringList lines;
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("第%1行 line %1 of the note, with some words.\n").arg(i);
    for (int s = 0; s < step; ++s) {
        // Every step changes the text.
        const int at = random.bounded(lines.size());
        // Two of the four cases (0 and 1) remove or prefix a line; cases 2 and 3 both insert, so
        // insertions are half the edits and the text tends to grow. Inserted lines end in "\r\n"
        // while the first 200 end in "\n", so both line endings get exercised.
        switch (random.bounded(4)) {
        case 0:
            lines.removeAt(at);
            break;
        case 1:
            lines[at].insert(0, QStringLiteral("改"));
            break;
        default:
            // The random number makes each inserted line unique, so no two steps produce the same
            // text.
            lines.insert(at, QStringLiteral("新的一行 %1 %2\r\n").arg(s).arg(random.generate()));
        }
    }
    return lines.join(QString());
}

// Characters that compress badly, the same for the same step.
QString randomWords(int step) {
    // 3000 characters drawn from 5000 ideographs starting at U+4E00 leave little for compression
    // to find. The seed depends only on the step, so a parent can rebuild the child's text
    // exactly.
    QRandomGenerator random(quint32(step) * 7919u);
    QString words;
    for (int i = 0; i < 3000; ++i)
        words += QChar(0x4e00 + random.bounded(5000));
    return words;
}

// ---- Child processes: the test binary run again with an argument ----------------

// Keeps evolving versions of one note, printing each committed step, until killed.
int runWriterChild(const QString& directory, quint32 seed, const QString& key, int steps) {
    // Exit codes 3, 4 and 5 tell the parent where the child gave up: opening, keeping or saving
    // the journal. Exit code 0 means every step was written.
    VersionStore store(StoreHost::fileIn(directory));
    if (!store.isOpen())
        return 3;
    QTextStream out(stdout);
    for (int step = 1; step <= steps; ++step) {
        const QString text = evolvingText(seed, step);
        // Step N is stamped kStart + N, so the stored time alone identifies the step.
        if (store.keep(kAddress, key, text, QStringLiteral("typing"), kStart + step) !=
            VersionStore::Keep::Added)
            return 4;
        // The journal of the same note, written between the versions.
        if (!store.saveJournal(kAddress, key, {evolvingText(seed, step - 1), text, step}))
            return 5;
        // Thinning runs every seventh step, so a kill can also land in the middle of a thinning
        // pass.
        if (step % 7 == 0)
            store.thin(kStart + step);
        // The line is printed only after both writes of the step returned, and Qt::endl flushes
        // it. So each "committed" the parent reads means that step's version and journal record
        // had already been written.
        out << "committed " << step << Qt::endl;
    }
    return 0;
}

// Keeps versions in a process whose files may not grow past `limitBytes` (as on a full
// disk), printing each committed step, then the fault that stopped it.
int runLimitedChild(const QString& directory, qint64 limitBytes) {
    std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails instead of ending the process
    // RLIMIT_FSIZE caps how far any file written by this process may grow, so the store's own
    // files, WAL included, hit the cap like a full disk.
    const rlimit limit{rlim_t(limitBytes), rlim_t(limitBytes)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        return 6;
    VersionStore store(StoreHost::fileIn(directory));
    QTextStream out(stdout);
    // Exit code 0 is returned only after a fault has been printed. Exit code 7 means 2000 steps
    // passed without one, which the parent treats as failure by expecting 0.
    for (int step = 1; step <= 2000; ++step) {
        if (store.keep(kAddress, kKey, evolvingText(9, step) + randomWords(step),
                       QStringLiteral("typing"), kStart + step) != VersionStore::Keep::Added) {
            // The fault is printed as its enum number, so the parent can compare it with
            // int(Fault::WriteFailed).
            out << "fault " << int(store.fault()) << " " << store.faultDetail() << Qt::endl;
            return 0;
        }
        out << "committed " << step << Qt::endl;
    }
    return 7;
}

} // namespace

// Each private slot is a test case that QTest runs in order. A slot whose name ends in _data
// supplies rows for the slot of the same name without that suffix.
class StoreTest : public QObject {
    Q_OBJECT

private slots:
    // ---- Records -----------------------------------------------------------------

    void differencesGiveTheTextBackExactly() {
        // The seed is printed so a failing run can be repeated by hard-coding it.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        // Lone carriage returns, a NUL, a line separator, a no-break space, a valid surrogate pair
        // and a lone low surrogate all have to survive splitting, diffing and encoding untouched.
        const QString alphabet = QStringLiteral("ab \n\r\t中文\u00a0\u2028") + QChar(0) +
                                 QChar(0xd83d) + QChar(0xde00) + QChar(0xdc00);
        for (int round = 0; round < 200; ++round) {
            QString base;
            for (int i = random.bounded(400); i > 0; --i)
                base += alphabet.at(random.bounded(alphabet.size()));
            QString target = base;
            // Up to five edits, each removing up to 19 characters at a random position and
            // inserting some tail of the alphabet there.
            for (int edits = random.bounded(6); edits > 0; --edits) {
                const int at = random.bounded(target.size() + 1);
                target.remove(at, random.bounded(20));
                target.insert(std::min(at, int(target.size())),
                              alphabet.mid(random.bounded(alphabet.size())));
            }
            // splitLines must keep each line's terminator, because joining the lines with nothing
            // between them has to give the original text back byte for byte.
            const QStringList baseLines = splitLines(base);
            QCOMPARE(baseLines.join(QString()), base);
            // encodeDelta may decline to give a delta, so it is checked only when present. The
            // whole-text encoding below must always round-trip.
            const std::optional<QByteArray> delta = encodeDelta(baseLines, splitLines(target));
            if (delta)
                QCOMPARE(applyDelta(baseLines, *delta).value_or(QStringLiteral("<x>")), target);
            QCOMPARE(decodeWhole(encodeWhole(target)).value_or(QStringLiteral("<x>")), target);
        }
        // Bytes that are not a record make applyDelta return an empty optional rather than a wrong
        // text.
        QVERIFY(!applyDelta({}, QByteArray("not a record")));
    }

    void versionsComeBackExactlyAndCompactly() {
        QTemporaryDir dir;
        VersionStore store(dbIn(dir));
        QVERIFY(store.isOpen());
        QStringList written;
        // Step 0 is the unedited 200-line text, and each later step adds one edit.
        for (int step = 0; step < 40; ++step) {
            written << evolvingText(11, step);
            QCOMPARE(
                store.keep(kAddress, kKey, written.last(), QStringLiteral("typing"), kStart + step),
                VersionStore::Keep::Added);
        }
        QCOMPARE(keptTexts(store), written);
        // Mostly differences: far less than the texts compressed one by one.
        qint64 whole = 0;
        // The baseline is what storing every version whole would cost. The store must beat it by
        // more than a factor of three, which only holds if most versions are kept as differences.
        for (const QString& text : written)
            whole += encodeWhole(text).size();
        QVERIFY2(store.storedBytes() * 3 < whole,
                 qPrintable(QStringLiteral("%1 of %2").arg(store.storedBytes()).arg(whole)));
        // A second connection (the next start) reads the same.
        VersionStore again(dbIn(dir));
        // A fresh store on the same file must rebuild every text from disk, not from anything
        // cached by the first store.
        QCOMPARE(keptTexts(again), written);
    }

    void storeIsTheUsersAlone() {
        QTemporaryDir dir;
        // The folder does not exist yet, so opening the store has to create both levels.
        const QString folder = dir.path() + QStringLiteral("/deeper/history");
        VersionStore store(StoreHost::fileIn(folder));
        QVERIFY(store.isOpen());
        QCOMPARE(store.keep(kAddress, kKey, QStringLiteral("x"), QStringLiteral("load"), kStart),
                 VersionStore::Keep::Added);
        // Qt's permission flags put the owner bits in 0x7000 and the user, group and other bits in
        // 0x0777. The mask keeps the latter, and 0x0700 means read, write and execute for the user
        // only, with nothing for group or other.
        QCOMPARE(QFileInfo(folder).permissions() & 0x0777, QFile::Permissions(0x0700));
        // The WAL and shared-memory files exist beside the database once a write has happened in
        // WAL mode, and they hold note text too, so they need the same mode.
        for (const QString suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            const QFileInfo file(store.file() + suffix);
            QVERIFY2(file.exists(), qPrintable(file.filePath()));
            QCOMPARE(file.permissions() & 0x0777, QFile::Permissions(0x0600));
        }
        // A named connection keeps this raw check apart from any connection the store opens.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "perm");
        db.setDatabaseName(store.file());
        QVERIFY(db.open());
        QSqlQuery mode(db);
        QVERIFY(mode.exec(QStringLiteral("PRAGMA journal_mode")) && mode.next());
        QCOMPARE(mode.value(0).toString(), QStringLiteral("wal"));
        // Pages of thinned versions go back bit by bit.
        QVERIFY(mode.exec(QStringLiteral("PRAGMA auto_vacuum")) && mode.next());
        // In SQLite, auto_vacuum 2 is incremental mode, so freed pages can be handed back without
        // rewriting the whole file.
        QCOMPARE(mode.value(0).toInt(), 2);
        // The query is finished, the handle closed and released before removeDatabase, because Qt
        // warns when a connection is removed while still in use.
        mode.finish();
        db.close();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase("perm");
    }

    // ---- Keeping rules -------------------------------------------------------------

    // A script of what happens to the open note, and the versions kept:
    // "load:T" the phone sends T; "type:T" the editor's text becomes T (one
    // keystroke); "wait:N" N ms pass (then the timer looks); "whole:R" a
    // whole-text change of kind R follows; "keys:N" N keystrokes 5 s apart.
    void keepingRules_data() {
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("kept"); // "reason:text", oldest first
        // Loading a note always keeps its text, with the reason "load".
        QTest::newRow("the load") << QStringList{"load:A"} << QStringList{"load:A"};
        QTest::newRow("a pause of 10 s")
            << QStringList{"load:A", "type:AB", "wait:10000"} << QStringList{"load:A", "typing:AB"};
        QTest::newRow("a shorter pause keeps nothing")
            << QStringList{"load:A", "type:AB", "wait:9999"} << QStringList{"load:A"};
        // The 3000 ms pause keeps nothing, so ABC is never kept. The later 10 s pause keeps ABCD.
        QTest::newRow("each pause after typing")
            << QStringList{"load:A",    "type:AB",   "wait:10000", "type:ABC",
                           "wait:3000", "type:ABCD", "wait:10000"}
            << QStringList{"load:A", "typing:AB", "typing:ABCD"};
        // Keystrokes come 5 s apart, so no pause ever reaches 10 s. With 61 keys the last one
        // lands 300 s after the first and the text A61 is kept; with 60 keys the span is 295 s and
        // nothing is.
        QTest::newRow("5 minutes of typing without a pause")
            << QStringList{"load:A", "keys:61"} << QStringList{"load:A", "typing:A61"};
        QTest::newRow("4 min 55 s of typing keeps nothing yet")
            << QStringList{"load:A", "keys:60"} << QStringList{"load:A"};
        // A whole-text change keeps the text as it stands before the change, AB, under the
        // change's kind. The reformatted text is then kept by the later pause as ordinary typing.
        QTest::newRow("before a reformat")
            << QStringList{"load:A", "type:AB", "whole:reformat", "type:  AB", "wait:10000"}
            << QStringList{"load:A", "reformat:AB", "typing:  AB"};
        QTest::newRow("before Replace all, a merge, a conflict, a restore")
            << QStringList{"load:A",         "type:B",      "whole:replaceAll",
                           "type:C",         "whole:merge", "type:D",
                           "whole:conflict", "type:E",      "whole:restore"}
            << QStringList{"load:A", "replaceAll:B", "merge:C", "conflict:D", "restore:E"};
        // The reformat and restore find text equal to the newest version (A, then AB), and so does
        // the reload of AB. Only the typed AB is added.
        QTest::newRow("a text equal to the one before is not kept again")
            << QStringList{"load:A",     "whole:reformat", "type:AB",
                           "wait:10000", "whole:restore",  "load:AB"}
            << QStringList{"load:A", "typing:AB"};
        QTest::newRow("the same note loaded again with another text")
            << QStringList{"load:A", "load:B"} << QStringList{"load:A", "load:B"};
        // The unreachable hint is placed in the editor, but neither the pause nor the reformat may
        // keep it as a note version.
        QTest::newRow("hints are no versions")
            << QStringList{"load:A", "hint", "wait:10000", "whole:reformat"}
            << QStringList{"load:A"};
    }

    void keepingRules() {
        QFETCH(QStringList, script);
        QFETCH(QStringList, kept);
        QTemporaryDir dir;
        qint64 now = kStart;
        QString text;
        // The keeper reads time and text only through these two callbacks, so the script drives
        // both by changing now and text.
        VersionKeeper keeper;
        keeper.setDirectory(dir.path());
        keeper.setClock([&now] { return now; });
        keeper.setTextSource([&text] { return text; });
        int keys = 0;
        for (const QString& step : script) {
            // section(':', 1) takes everything after the first colon, so texts such as "  AB" or
            // colon-bearing text arrive whole.
            const QString verb = step.section(QLatin1Char(':'), 0, 0);
            const QString arg = step.section(QLatin1Char(':'), 1);
            if (verb == QLatin1String("load")) {
                text = arg;
                // The results are read under kKey, "[7]", so the keeper has to file the numeric
                // note id 7 under that key.
                keeper.noteLoaded(kAddress, QJsonValue(7), arg);
            } else if (verb == QLatin1String("type")) {
                text = arg;
                keeper.edited();
            } else if (verb == QLatin1String("wait")) {
                now += arg.toInt();
                keeper.checkTyping();
            } else if (verb == QLatin1String("whole")) {
                keeper.keepNow(arg);
            } else if (verb == QLatin1String("hint")) {
                text = tavrin::link::unreachableHint();
                keeper.edited();
            } else if (verb == QLatin1String("keys")) {
                // The keystroke counter carries over between "keys" steps, so each keystroke
                // yields a new text A1, A2 and so on. After each one the timer looks once, as it
                // would every 5 s.
                for (int i = arg.toInt(); i > 0; --i) {
                    now += 5000;
                    text = QStringLiteral("A%1").arg(++keys);
                    keeper.edited();
                    keeper.checkTyping();
                }
            }
        }
        // Pending writes are pushed out before a separate store opens the file and reads it back.
        keeper.flush();
        VersionStore store(dbIn(dir));
        QStringList found;
        const QStringList texts = keptTexts(store);
        const QStringList reasons = keptReasons(store);
        // Reasons and texts come from the same ordering of versions, so index i pairs each reason
        // with its own text.
        for (int i = 0; i < texts.size(); ++i)
            found << reasons.at(i) + QLatin1Char(':') + texts.at(i);
        QCOMPARE(found, kept);
    }

    // ---- Thinning ------------------------------------------------------------------

    void thinningByAge_data() {
        QTest::addColumn<QList<qint64>>("ages"); // ms before now, one per version
        QTest::addColumn<QList<qint64>>("kept");
        // kHourMs and kDayMs are the same constants the thinning code uses, so the rows follow the
        // store's own bucket sizes.
        const qint64 h = kHourMs;
        const qint64 d = kDayMs;
        QTest::newRow("the last day stays whole")
            << QList<qint64>{0, 1000, h, 23 * h, d} << QList<qint64>{0, 1000, h, 23 * h, d};
        // Now is the last millisecond of a day, so d + 10 and d + 20 both fall in the last hour of
        // the day before and only the newer, d + 10, stays. In the same way d + h + 10 stays over
        // d + h + 20.
        QTest::newRow("one per hour after a day")
            << QList<qint64>{0, d + 10, d + 20, d + h + 10, d + h + 20}
            << QList<qint64>{0, d + 10, d + h + 10};
        // 31 d + h and 31 d + 2 h land on the same calendar day, and the newer of the two stays.
        // 33 d + h has a day to itself.
        QTest::newRow("one per day after a month")
            << QList<qint64>{0, 31 * d + h, 31 * d + 2 * h, 33 * d + h}
            << QList<qint64>{0, 31 * d + h, 33 * d + h};
        // Both times fall on the same day, so only the younger, 400 d, stays.
        QTest::newRow("the newest stays, however old")
            << QList<qint64>{400 * d, 400 * d + 1} << QList<qint64>{400 * d};
    }

    void thinningByAge() {
        QFETCH(QList<qint64>, ages);
        QFETCH(QList<qint64>, kept);
        // Whole hours and days: the buckets start at the epoch.
        const qint64 now = (kStart / kDayMs) * kDayMs + kDayMs - 1;
        QVector<VersionStamp> stamps;
        // Ids are 1-based positions in the row, so the ids handed back by versionsToThin point
        // straight at the ages to drop.
        for (int i = 0; i < ages.size(); ++i)
            stamps.append({i + 1, now - ages.at(i)});
        const QVector<qint64> thinned = versionsToThin(stamps, now);
        QList<qint64> left;
        for (int i = 0; i < ages.size(); ++i) {
            if (!thinned.contains(i + 1))
                left.append(ages.at(i));
        }
        QCOMPARE(left, kept);
    }

    // Two months of writing, a version every 10 minutes for 2 hours a day, thinned as it goes.
    void thinningOverTwoMonths() {
        QTemporaryDir dir;
        VersionStore store(dbIn(dir));
        // firstDay is midnight of kStart's day in UTC, aligned to the same epoch buckets the
        // thinning uses.
        const qint64 firstDay = (kStart / kDayMs) * kDayMs;
        QStringList written;
        qint64 now = firstDay;
        for (int day = 0; day < 60; ++day) {
            for (int v = 0; v < 12; ++v) {
                // Versions fall at 09:00, 09:10 and so on up to 10:50 each day, so every hour
                // holds six of them and every day twelve.
                now = firstDay + day * kDayMs + 9 * kHourMs + v * 10 * 60 * 1000;
                // Step numbers start at 1, so written.at(i) is the text of step i + 1.
                written << evolvingText(5, int(written.size()) + 1);
                QCOMPARE(store.keep(kAddress, kKey, written.last(), QStringLiteral("typing"), now),
                         VersionStore::Keep::Added);
                // Thinning after every keep means the result depends on repeated passes at growing
                // times, not on a single pass at the end.
                store.thin(now);
            }
        }
        const QVector<VersionInfo> versions = store.versions(kAddress, kKey);
        // What the rules leave, from the times written.
        int lastDay = 0;
        QSet<qint64> hours;
        QSet<qint64> days;
        for (int day = 0; day < 60; ++day) {
            for (int v = 0; v < 12; ++v) {
                const qint64 at = firstDay + day * kDayMs + 9 * kHourMs + v * 10 * 60 * 1000;
                // The expected sets are rebuilt from the write times measured against the final
                // now (day 59, 10:50). There are three groups: everything within a day, one entry
                // per hour up to kMonthMs, and one entry per day beyond that.
                if (now - at <= kDayMs)
                    ++lastDay;
                else if (now - at <= kMonthMs)
                    hours.insert(at / kHourMs);
                else
                    days.insert(at / kDayMs);
            }
        }
        QSet<qint64> keptHours;
        QSet<qint64> keptDays;
        int keptLastDay = 0;
        // A second kept version in the same hour or day bucket fails the check at once. The set
        // comparisons below then demand exactly the expected buckets.
        for (const VersionInfo& v : versions) {
            const qint64 age = now - v.savedAtMs;
            if (age <= kDayMs) {
                ++keptLastDay;
            } else if (age <= kMonthMs) {
                QVERIFY(!keptHours.contains(v.savedAtMs / kHourMs));
                keptHours.insert(v.savedAtMs / kHourMs);
            } else {
                QVERIFY(!keptDays.contains(v.savedAtMs / kDayMs));
                keptDays.insert(v.savedAtMs / kDayMs);
            }
        }
        qInfo("kept %d of %d: %d from the last day, %d hourly, %d daily", int(versions.size()),
              int(written.size()), keptLastDay, int(keptHours.size()), int(keptDays.size()));
        QCOMPARE(keptLastDay, lastDay);
        QCOMPARE(keptHours, hours);
        QCOMPARE(keptDays, days);
        // Every version left reads back as written at its time.
        for (const VersionInfo& v : versions) {
            // The write time is mapped back to its position in written. For example, a version of
            // day 3 at 09:30 is 3 × 12 + (30 min / 10 min) = 39, which is the text of step 40.
            const int index = int((v.savedAtMs - firstDay) / kDayMs) * 12 +
                              int((v.savedAtMs - firstDay) % kDayMs - 9 * kHourMs) / 600000;
            QCOMPARE(store.versionText(v.id).value_or(QString()), written.at(index));
        }
    }

    void sizeLimitLetsTheOldestGo() {
        QTemporaryDir dir;
        VersionStore store(dbIn(dir));
        // Odd i go to kKey and even i go to "[8]". Each text is 20 000 random ideographs, so every
        // version costs roughly the same amount of space.
        for (int i = 0; i < 30; ++i) {
            QString text;
            QRandomGenerator random{quint32(i)};
            for (int c = 0; c < 20000; ++c)
                text += QChar(0x4e00 + random.bounded(2000)); // compresses badly: whole texts
            store.keep(kAddress, i % 2 ? kKey : QStringLiteral("[8]"), text,
                       QStringLiteral("typing"), kStart + i * 1000);
        }
        const qint64 before = store.storedBytes();
        // The limit is a third of what is stored, so most versions have to go in a single thinning
        // pass.
        store.setSizeLimit(before / 3);
        store.thin(kStart + 30 * 1000);
        QVERIFY(store.storedBytes() <= before / 3);
        // The newest of both notes stayed; what went were the oldest.
        const QVector<VersionInfo> odd = store.versions(kAddress, kKey);
        const QVector<VersionInfo> even = store.versions(kAddress, QStringLiteral("[8]"));
        QVERIFY(!odd.isEmpty() && !even.isEmpty());
        // versions() lists the newest first: i = 29 is the newest odd step and i = 28 the newest
        // even one.
        QCOMPARE(odd.first().savedAtMs, kStart + 29 * 1000);
        QCOMPARE(even.first().savedAtMs, kStart + 28 * 1000);
        qint64 oldestLeft = std::min(odd.last().savedAtMs, even.last().savedAtMs);
        // What remains must all come from the newer part of the run: nothing at or before step 10
        // survived.
        QVERIFY(oldestLeft > kStart + 10 * 1000);
        // Each survivor must still decode, so removing older versions cannot have broken a record
        // that depended on them.
        for (const VersionInfo& v : odd + even)
            QVERIFY(store.versionText(v.id).has_value());
    }

    void clearAllLeavesNothing() {
        QTemporaryDir dir;
        VersionStore store(dbIn(dir));
        store.keep(kAddress, kKey, QStringLiteral("a secret text"), QStringLiteral("load"), kStart);
        store.saveJournal(kAddress, kKey, {QStringLiteral("b"), QStringLiteral("secret edit"), 1});
        // Both the kept version and the journal record contain the word "secret", and both have to
        // be gone.
        QVERIFY(store.clearAll());
        QVERIFY(store.notes().isEmpty());
        QVERIFY(!store.findJournal(kAddress, kKey));
        // u"secret" is six UTF-16 code units, 12 bytes with no terminator. The check scans the
        // main file and the WAL for those raw bytes and skips any file that cannot be opened.
        for (const QString suffix : {QString(), QStringLiteral("-wal")}) {
            QFile file(store.file() + suffix);
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = file.readAll();
                QVERIFY(!bytes.contains(
                    QByteArray::fromRawData(reinterpret_cast<const char*>(u"secret"), 12)));
            }
        }
    }

    // ---- Faults ----------------------------------------------------------------------

    // A child keeps versions and is killed at a random point; the database opens and
    // holds every version the child reported committed, exactly.
    void crashKeepsEveryCommittedVersion() {
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        QTemporaryDir dir;
        int checked = 0;
        int kills = 0;
        // All rounds share one directory. Each round writes its own key, so each kill lands on a
        // database already holding the earlier rounds' data.
        const int rounds = 8;
        for (int round = 0; round < rounds; ++round) {
            const QString key = QStringLiteral("[%1]").arg(round);
            const quint32 textSeed = random.generate();
            QProcess child;
            // With no step count given, the child would write a million steps, so it is always
            // still running when killed.
            child.start(
                QCoreApplication::applicationFilePath(),
                {QStringLiteral("--write-versions"), dir.path(), QString::number(textSeed), key});
            QVERIFY(child.waitForStarted());
            // Between 3 and 42 steps are allowed to be reported before the kill.
            const int killAfter = 3 + random.bounded(40);
            QByteArray output;
            int committed = 0;
            // Output is gathered until enough commits are seen. A child that exits early also ends
            // the wait, and the state check below then fails the test.
            QVERIFY(QTest::qWaitFor(
                [&] {
                    output += child.readAllStandardOutput();
                    committed = output.count("committed");
                    return committed >= killAfter || child.state() != QProcess::Running;
                },
                60000));
            // A random moment inside the next writes.
            QThread::usleep(random.bounded(20000));
            QCOMPARE(child.state(), QProcess::Running); // never ended by itself
            // QProcess::kill sends SIGKILL on Unix, so the child gets no chance to close or flush
            // the store.
            child.kill();
            QVERIFY(child.waitForFinished());
            ++kills;
            // Lines printed just before the kill may still be in the pipe, so they are read and
            // counted again.
            output += child.readAllStandardOutput();
            committed = output.count("committed");

            // The damaged-file path must not trigger: movedAsideTo stays empty and the database
            // opens as it is.
            VersionStore store(dbIn(dir));
            QVERIFY2(store.isOpen(), qPrintable(store.faultDetail()));
            QVERIFY(store.movedAsideTo().isEmpty());
            const QStringList texts = keptTexts(store, key);
            // Versions can outnumber the reported commits, because a step may be written to disk
            // while its "committed" line was never printed. Versions can never be fewer.
            QVERIFY2(texts.size() >= committed,
                     qPrintable(QStringLiteral("%1 < %2").arg(texts.size()).arg(committed)));
            // Each surviving version must match its step's text exactly, in order, with none
            // missing in between.
            for (int step = 1; step <= texts.size(); ++step)
                QCOMPARE(texts.at(step - 1), evolvingText(textSeed, step));
            // The journal holds one whole record: of the last step committed, or the one after.
            const std::optional<JournalRecord> journal = store.findJournal(kAddress, key);
            QVERIFY(journal);
            // The step number held in the journal's time field must lie between the last reported
            // commit and the newest stored version.
            QVERIFY(journal->savedAtMs >= committed && journal->savedAtMs <= texts.size());
            QCOMPARE(journal->text, evolvingText(textSeed, int(journal->savedAtMs)));
            QCOMPARE(journal->base, evolvingText(textSeed, int(journal->savedAtMs) - 1));
            checked += texts.size();
        }
        qInfo("%d kills, %d versions read back exactly", kills, checked);
    }

    void corruptFileIsMovedAsideAndANewOneStarted_data() {
        QTest::addColumn<bool>("wholeFile"); // garbage in place of the file, or damaged pages
        QTest::newRow("not a database") << true;
        QTest::newRow("damaged pages") << false;
    }

    void corruptFileIsMovedAsideAndANewOneStarted() {
        QFETCH(bool, wholeFile);
        QTemporaryDir dir;
        const QString file = dbIn(dir);
        {
            VersionStore store(file);
            for (int i = 0; i < 20; ++i)
                store.keep(kAddress, QStringLiteral("[%1]").arg(i), evolvingText(3, i),
                           QStringLiteral("load"), kStart);
        }
        {
            // Checkpointed into the file, which is then damaged.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "ckpt");
            db.setDatabaseName(file);
            QVERIFY(db.open());
            // TRUNCATE moves all WAL content into the main file and empties the WAL, so the damage
            // below hits the actual data. The braces end the connection before removeDatabase is
            // called.
            QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
            db.close();
        }
        QSqlDatabase::removeDatabase("ckpt");
        QFile damaged(file);
        QVERIFY(damaged.open(QIODevice::ReadWrite));
        const qint64 size = damaged.size();
        // The first row replaces the whole file with 5000 'x' bytes. The second overwrites every
        // other 4096-byte block from offset 4096, leaving the first block as it was.
        if (wholeFile) {
            damaged.resize(0);
            damaged.write(QByteArray(5000, 'x'));
        } else {
            for (qint64 at = 4096; at < size; at += 4096 * 2) {
                damaged.seek(at);
                damaged.write(QByteArray(4096, char(0x5a)));
            }
        }
        damaged.close();
        QFile original(file);
        QVERIFY(original.open(QIODevice::ReadOnly));
        // The damaged bytes are recorded so the moved-aside copy can be compared with them byte
        // for byte.
        const QByteArray damagedBytes = original.readAll();
        original.close();

        // Opening must still succeed: the unreadable file is renamed aside and a fresh database is
        // created in its place.
        VersionStore store(file);
        QVERIFY2(store.isOpen(), qPrintable(store.faultDetail()));
        QVERIFY(!store.movedAsideTo().isEmpty());
        QFile aside(store.movedAsideTo());
        QVERIFY(aside.open(QIODevice::ReadOnly));
        QCOMPARE(aside.readAll(), damagedBytes); // never deleted, not touched
        QCOMPARE(
            store.keep(kAddress, kKey, QStringLiteral("again"), QStringLiteral("load"), kStart),
            VersionStore::Keep::Added);
        // The new database holds only the version just kept, none of the 20 notes from before the
        // damage.
        QCOMPARE(keptTexts(store), QStringList{QStringLiteral("again")});
    }

    // The disk fills up: keeping fails with the reason, the keeper says so, and it
    // keeps again once there is room.
    void fullDisk() {
        QTemporaryDir dir;
        VersionStore store(dbIn(dir));
        // Capping the page count makes the database behave as though the disk were full, without
        // touching the real disk.
        store.setMaxPageCount(40);
        QRandomGenerator random(1);
        VersionStore::Keep result = VersionStore::Keep::Added;
        int added = 0;
        // Each text is 8000 random ideographs, so within 50 keeps the cap is reached. The loop
        // stops at the first keep that does not report Added.
        for (int i = 0; i < 50 && result == VersionStore::Keep::Added; ++i) {
            QString text;
            for (int c = 0; c < 8000; ++c)
                text += QChar(0x4e00 + random.bounded(5000));
            result = store.keep(kAddress, kKey, text, QStringLiteral("typing"), kStart + i);
            added += result == VersionStore::Keep::Added;
        }
        QCOMPARE(result, VersionStore::Keep::Failed);
        QCOMPARE(store.fault(), Fault::Full);
        // What was kept before is all there, and the journal of a short text still fits or fails
        // cleanly.
        QCOMPARE(int(store.versions(kAddress, kKey).size()), added);
        // Once the cap is raised, the next keep succeeds and the fault goes back to None.
        store.setMaxPageCount(100000);
        QCOMPARE(store.keep(kAddress, kKey, QStringLiteral("room again"), QStringLiteral("typing"),
                            kStart + 100),
                 VersionStore::Keep::Added);
        QCOMPARE(store.fault(), Fault::None);
    }

    // A real write failure: the child's files may not grow past 300 KiB. Keeping stops with the
    // reason; the file opens afterwards and holds every version committed before.
    void fileSizeLimitStopsKeepingCleanly() {
        QTemporaryDir dir;
        QProcess child;
        // 307200 bytes is 300 KiB. The child stops on its own at the first failed keep.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--write-limited"), dir.path(), QStringLiteral("307200")});
        QVERIFY(child.waitForStarted());
        QVERIFY(child.waitForFinished(60000));
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        // Exit code 0 from the child means it met a fault before 2000 steps and printed it.
        QCOMPARE(child.exitCode(), 0);
        const int committed = output.count(QStringLiteral("committed"));
        QVERIFY2(committed > 0, qPrintable(output));
        QVERIFY2(output.contains(QStringLiteral("fault ")), qPrintable(output));
        // A write past the limit fails with EFBIG, which SQLite reports as an I/O error.
        QVERIFY2(output.contains(QStringLiteral("fault %1").arg(int(Fault::WriteFailed))),
                 qPrintable(output));
        qInfo("%d versions kept before: %s", committed,
              qPrintable(output.section(QStringLiteral("fault "), 1).trimmed()));

        VersionStore store(dbIn(dir));
        QVERIFY2(store.isOpen(), qPrintable(store.faultDetail()));
        QVERIFY(store.movedAsideTo().isEmpty());
        const QStringList texts = keptTexts(store);
        // Exactly the reported steps are stored: the keep that failed added nothing.
        QCOMPARE(texts.size(), committed);
        for (int step = 1; step <= committed; ++step)
            QCOMPARE(texts.at(step - 1), evolvingText(9, step) + randomWords(step));
        // And it goes on where there is room.
        QCOMPARE(store.keep(kAddress, kKey, QStringLiteral("room"), QStringLiteral("typing"),
                            kStart + 5000),
                 VersionStore::Keep::Added);
    }

    void keeperSaysWhyNothingIsKept() {
        QTemporaryDir dir;
        // A file where the store's folder should be: it cannot be opened.
        QFile blocker(dir.path() + QStringLiteral("/history"));
        // An ordinary file named "history" means the folder "history/inner" can never be created.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        VersionKeeper keeper;
        // No clock is set here; only the failure to open the store is being checked.
        keeper.setDirectory(dir.path() + QStringLiteral("/history/inner"));
        QString text = QStringLiteral("A");
        keeper.setTextSource([&text] { return text; });
        QSignalSpy problem(&keeper, &VersionKeeper::problemChanged);
        keeper.noteLoaded(kAddress, QJsonValue(7), text);
        keeper.flush();
        // The problem text may be set after flush returns, so QTRY_VERIFY polls until it appears.
        QTRY_VERIFY(!keeper.problemText().isEmpty());
        QVERIFY2(keeper.problemText().startsWith(QStringLiteral("历史版本未保存：无法打开历史库")),
                 qPrintable(keeper.problemText()));
        QVERIFY(keeper.versionList().isEmpty());
    }

    // A second program on the same file: both keep their versions, in turns.
    void twoProgramsShareTheStore() {
        QTemporaryDir dir;
        QProcess child;
        // The child writes 60 versions under "[other]" from seed 77 while this process writes 60
        // under kKey from seed 78, both in the same file at the same time.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--write-versions"), dir.path(), QStringLiteral("77"),
                     QStringLiteral("[other]"), QStringLiteral("60")});
        QVERIFY(child.waitForStarted());
        VersionStore store(dbIn(dir));
        QStringList mine;
        for (int step = 1; step <= 60; ++step) {
            mine << evolvingText(78, step);
            // Every keep must succeed even while the child holds the write lock between its own
            // transactions, so the store has to wait its turn rather than fail.
            QCOMPARE(
                store.keep(kAddress, kKey, mine.last(), QStringLiteral("typing"), kStart + step),
                VersionStore::Keep::Added);
        }
        QVERIFY(child.waitForFinished(60000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(keptTexts(store), mine);
        const QStringList theirs = keptTexts(store, QStringLiteral("[other]"));
        // The child thins every seventh step, but its 60 versions are only milliseconds apart, all
        // within the last day that thinning leaves whole. So all 60 are expected to remain.
        QCOMPARE(theirs.size(), 60);
        QCOMPARE(theirs.last(), evolvingText(77, 60));
    }

    // Another program holds the write lock for longer than the store waits: keeping
    // fails with that reason, and works once the lock is let go.
    void lockedByAnotherProgram() {
        QTemporaryDir dir;
        VersionStore store(dbIn(dir));
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "other");
        other.setDatabaseName(store.file());
        QVERIFY(other.open());
        {
            QSqlQuery lock(other);
            // BEGIN IMMEDIATE takes SQLite's write lock at once and holds it until ROLLBACK,
            // longer than the store's keep waits.
            QVERIFY(lock.exec(QStringLiteral("BEGIN IMMEDIATE")));
            QCOMPARE(
                store.keep(kAddress, kKey, QStringLiteral("A"), QStringLiteral("load"), kStart),
                VersionStore::Keep::Failed);
            QCOMPARE(store.fault(), Fault::Locked);
            // The query object is still in scope here, so the rollback runs before the connection
            // is closed and removed.
            QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        }
        other.close();
        other = QSqlDatabase();
        QSqlDatabase::removeDatabase("other");
        // With the lock released, the same keep now succeeds and clears the Locked fault.
        QCOMPARE(store.keep(kAddress, kKey, QStringLiteral("A"), QStringLiteral("load"), kStart),
                 VersionStore::Keep::Added);
        QCOMPARE(store.fault(), Fault::None);
    }

    // Unconfirmed edits an earlier version of the program left in a JSON file are found,
    // and moved into the store.
    void journalTakesEditsLeftByEarlierVersions() {
        QTemporaryDir dir;
        // On Linux, AppDataLocation follows XDG_DATA_HOME, so the journal folder ends up inside
        // the temporary directory.
        qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
        const QString folder =
            QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/journal";
        QVERIFY(QDir().mkpath(folder));
        // The old file is named by the SHA-1 hex of the address, a newline and the bracketed note
        // id.
        const QByteArray key = kAddress.toUtf8() + "\n[70]";
        QFile legacy(folder + QLatin1Char('/') +
                     QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex() + ".json");
        QVERIFY(legacy.open(QIODevice::WriteOnly));
        legacy.write(QJsonDocument(QJsonObject{{"address", kAddress},
                                               {"noteId", QJsonArray{70}},
                                               {"base", "kept"},
                                               {"text", "kept safe"},
                                               {"savedAt", "2026-01-01T10:00:00.000"}})
                         .toJson());
        legacy.close();
        tavrin::NoteJournal journal;
        // The string "70" is a different id from the number 70, so looking it up must not pick up
        // the file.
        QVERIFY(!journal.find(kAddress, QJsonValue(QStringLiteral("70"))));
        const auto entry = journal.find(kAddress, QJsonValue(70));
        QVERIFY(entry);
        QCOMPARE(entry->text, QStringLiteral("kept safe"));
        QCOMPARE(entry->base, QStringLiteral("kept"));
        // Finding the entry also deletes the JSON file, so the record now lives only in the store.
        QVERIFY(!legacy.exists());
        // Now in the store, where the next start finds it.
        const auto again = tavrin::NoteJournal().find(kAddress, QJsonValue(70));
        // A new NoteJournal, with the JSON file gone, still finds the entry, so it was written to
        // the store.
        QVERIFY(again);
        QCOMPARE(again->text, QStringLiteral("kept safe"));
        qunsetenv("XDG_DATA_HOME");
    }

    // The journal keeps every character exactly.
    void journalIsExact() {
        QTemporaryDir dir;
        tavrin::NoteJournal journal(dir.path());
        // CRLF, a lone CR, a line separator, a no-break space, a NUL, a lone high surrogate and a
        // byte-order mark all have to come back as they were saved.
        const QString odd = QStringLiteral("a\r\nb\rc\u2028d\u00a0") + QChar(0) + QChar(0xd800) +
                            QStringLiteral("\ufeffz");
        journal.save({kAddress, QJsonValue(7), QStringLiteral("base"), odd, QDateTime()});
        const auto entry = journal.find(kAddress, QJsonValue(7));
        QVERIFY(entry);
        QCOMPARE(entry->text, odd);
        QCOMPARE(entry->base, QStringLiteral("base"));
        // The string "7" must not find the entry saved under the number 7.
        QVERIFY(!journal.find(kAddress, QJsonValue(QStringLiteral("7"))));
        journal.remove(kAddress, QJsonValue(7));
        QVERIFY(!journal.find(kAddress, QJsonValue(7)));
    }
};

// The test binary doubles as its own child process: the flags below select a writer role instead
// of running the tests.
int main(int argc, char** argv) {
    // "--write-limited" takes a directory and a byte limit.
    if (argc >= 4 && std::strcmp(argv[1], "--write-limited") == 0) {
        QCoreApplication app(argc, argv);
        return runLimitedChild(QString::fromLocal8Bit(argv[2]), std::atoll(argv[3]));
    }
    // "--write-versions" takes a directory, a seed and a key, plus an optional step count that
    // defaults to a million when left out.
    if (argc >= 5 && std::strcmp(argv[1], "--write-versions") == 0) {
        QCoreApplication app(argc, argv);
        return runWriterChild(QString::fromLocal8Bit(argv[2]), quint32(std::stoul(argv[3])),
                              QString::fromLocal8Bit(argv[4]),
                              argc > 5 ? std::atoi(argv[5]) : 1000000);
    }
    // With no child flag, all arguments go to QTest, so the usual test-selection options still
    // work.
    QCoreApplication app(argc, argv);
    StoreTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_store.moc"
