// SPDX-License-Identifier: GPL-3.0-or-later
// The sync as the user meets it, in the real scene against the fake phone:
// nothing typed is lost when the phone flaps, edits on both sides merge, an
// overlap is offered, a broken load takes no typing, a refusing phone backs
// off and says so, a failed save is retried, a crash loses nothing, and the
// keyboard and the mouse go where the user means them.

#include "link/NoteJournal.h"
#include "link/PhoneLink.h"
#include "link/PushQueue.h"
#include "sim/NoteServer.h"
#include "state/Attrs.h"
#include "support/FakeTransport.h"
#include "support/SceneFixture.h"
#include "tools/History.h"

#include <QApplication>
#include <QJsonValue>
#include <QProcess>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <memory>
#include <cstring>

using tavrin::link::State;
using tavrin::sim::NoteServer;
using tavrin::sim::Reply;
using tavrin::sim::Request;

namespace {

// Drives the real scene against an in-process HTTP phone (NoteServer) on port 8080, each
// phone-backed test on its own loopback address so that no two servers share a socket. Each test
// loads a note, then changes how the phone behaves by stopping it, restarting it, editing its
// content or overriding one request path, and acts through real key and mouse events. It then
// waits, up to kWait milliseconds, until the editor text and the phone's content or counters
// settle. Session bundles the usual phone-plus-scene setup. The crash test runs this executable
// again with --type-and-wait, so main hands over to runTypingChild, and then kills that child.
constexpr int kWait = 10000;
// TextEdit.WrapMode values (QQuickTextEdit is not public API).
constexpr int QQuickTextEdit_WrapAnywhere = 3;
// Word-boundary wrapping, expected for every note in endlessWordsWrapAnywhere except those holding
// one very long word.
constexpr int QQuickTextEdit_Wrap = 4;
// Path of the requests that push the editor's text to the phone; overrides and request counts on
// it break or watch those pushes.
const QString kContentPath = QStringLiteral("/desktop/modifyNoteContent/");
// Path of the save requests that Ctrl+S sends.
const QString kSavePath = QStringLiteral("/desktop/saveNow/");

// Reads the editor's text through its QML property, the same value the user sees.
QString text(SceneFixture& scene) {
    return scene.textEdit()->property("text").toString();
}

// Text of the sync status label; tests check it by prefix or substring.
QString statusText(SceneFixture& scene) {
    return scene.find(QStringLiteral("tvSyncStatus"))->property("text").toString();
}

// Points the link at the address and waits up to kWait for the note to load. It returns false if
// the load never succeeds, so callers can wrap it in QVERIFY.
bool connectTo(SceneFixture& scene, const QString& address) {
    scene.link()->updateIp(address);
    return QTest::qWaitFor([&] { return scene.attrs()->isLoadOk(); }, kWait);
}

// True only when the push queue has nothing in flight and nothing waiting.
bool pushesIdle(SceneFixture& scene) {
    const tavrin::PushQueue* pushes = scene.link()->pushQueue();
    return !pushes->isBusy() && pushes->waitingCount() == 0;
}

// Puts the cursor at the end of the note, in the editor.
bool focusEnd(SceneFixture& scene) {
    scene.item(QStringLiteral("textEdit"))->forceActiveFocus();
    // Ctrl+End moves the cursor to the end of the whole text; the returned focus check lets the
    // caller fail early if the editor never took the focus.
    scene.key(Qt::Key_End, Qt::ControlModifier);
    return scene.item(QStringLiteral("textEdit"))->hasActiveFocus();
}

// The text the journal holds for note `id` at `address`, in the data location under `root`;
// null for none.
QString journalText(const QString& root, const QString& address, int id) {
    // Set before the journal is constructed below, so that the lookup happens under root; the
    // variable stays in this process's environment afterwards.
    qputenv("XDG_DATA_HOME", QFile::encodeName(root));
    const std::optional<tavrin::NoteJournal::Entry> entry =
        tavrin::NoteJournal().find(address, QJsonValue(id));
    return entry ? entry->text : QString();
}

// Child side of the crash test: load the note, type while the phone refuses, wait to be killed.
int runTypingChild(int argc, char** argv) {
    // The child needs an application object of its own; main creates none before calling here.
    QApplication app(argc, argv);
    initSceneTestProcess();
    // argv[2] is the data directory, argv[3] the phone's address and argv[4] the text to type, in
    // the order the parent passes them.
    SceneFixture scene(QString::fromLocal8Bit(argv[2]));
    // Exit code 2 marks a failed setup; the parent then sees the process stop without the typed
    // marker.
    if (!scene.activate() || !connectTo(scene, QString::fromLocal8Bit(argv[3])) ||
        !focusEnd(scene))
        return 2;
    scene.typeText(QString::fromUtf8(argv[4]));
    // The parent reads this marker from stdout to know that the typing has happened before it
    // looks at the journal.
    QTextStream(stdout) << "typed" << Qt::endl;
    return app.exec(); // until killed
}

// The fake phone with one note open, and the real scene with that note loaded.
struct Session {
    // Declared before scene, so it is destroyed after the scene that talks to it (members are
    // destroyed in reverse order).
    NoteServer phone;
    QString address;
    // Holds the scene's data; like phone, it is destroyed after scene.
    QTemporaryDir dir;
    std::unique_ptr<SceneFixture> scene;

    // Starts the phone at the given address, opens note id with content there, builds a scene on
    // dir, and waits for the load and for the first pushes to drain. A false return leaves the
    // session half built, for QVERIFY to report.
    bool open(const QString& loopbackAddress, int id, const QString& content) {
        address = loopbackAddress;
        if (!phone.start(address, 8080))
            return false;
        phone.openNote(QJsonValue(id), content);
        scene = std::make_unique<SceneFixture>(dir.path());
        return scene->activate() && connectTo(*scene, address) &&
               QTest::qWaitFor([this] { return pushesIdle(*scene); }, kWait);
    }

    // The phone goes away; the note stays, offline.
    bool dropPhone() {
        phone.stop();
        // Waits until the link itself has noticed the loss, so that the edits made next are
        // offline edits.
        return QTest::qWaitFor([this] { return scene->link()->state() == State::Offline; }, kWait);
    }

    // Restarts on the same address and port; the scene still points there, so it reconnects
    // without a new updateIp.
    bool phoneBack() { return phone.start(address, 8080); }
};

} // namespace

// QtTest runs the slots below in declaration order, each test on its own phone, directory and
// scene.
class SceneSyncTest : public QObject {
    Q_OBJECT

private slots:
    // Shared setup for scene tests, run once before the first test slot.
    void initTestCase() { initSceneTestProcess(); }

    // The phone answers, then refuses, over and over, while the user types on.
    void flappingPhoneLosesNothing() {
        NoteServer phone;
        const QString address = QStringLiteral("127.0.6.1");
        QVERIFY(phone.start(address, 8080));
        phone.openNote(QJsonValue(1), QStringLiteral("start:"));
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(connectTo(scene, address));
        QVERIFY(focusEnd(scene));

        QString typed;
        int drops = 0;
        // The forty keystrokes cycle through a..z and then a..n. With i % 8 the phone stops at i =
        // 3, 11, 19, 27 and 35 and restarts at 7, 15, 23, 31 and 39, so there are five drops and
        // the loop ends with the phone running.
        for (int i = 0; i < 40; ++i) {
            const QString c = QString(QChar(u'a' + i % 26));
            scene.typeText(c);
            typed += c;
            if (i % 8 == 3) {
                phone.stop();
                ++drops;
                // Waiting for Offline makes every drop one the link has seen, so the keys typed
                // during it really are typed offline.
                QTRY_COMPARE_WITH_TIMEOUT(scene.link()->state(), State::Offline, kWait);
            } else if (i % 8 == 7) {
                QVERIFY(phone.start(address, 8080));
            }
            QTest::qWait(30); // the user's pace, not a check
        }
        QVERIFY(phone.isRunning());
        QCOMPARE(drops, 5);
        // Locally every character is kept, in order, after the original text.
        QCOMPARE(text(scene), QStringLiteral("start:") + typed);
        // The phone catches up with every character, including those typed while it was down.
        QTRY_COMPARE_WITH_TIMEOUT(phone.content(), QStringLiteral("start:") + typed, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(statusText(scene).startsWith(QStringLiteral("已同步")), kWait);
        // The phone never changed the note itself, so no conflict may be offered.
        QVERIFY(scene.find(QStringLiteral("conflictBanner"))->property("visible").toBool() == false);
    }

    void editsOnBothSidesMerge() {
        Session session;
        // Offline, the user inserts at the start while the phone appends at the end. The two edits
        // don't overlap, so after the reconnect both sides hold the merged text and no conflict is
        // offered.
        QVERIFY(session.open(QStringLiteral("127.0.6.2"), 2, QStringLiteral("alpha beta gamma")));
        SceneFixture& scene = *session.scene;
        NoteServer& phone = session.phone;
        QVERIFY(session.dropPhone());
        scene.item(QStringLiteral("textEdit"))->forceActiveFocus();
        // Ctrl+Home moves to the very start, so "X " becomes a prefix of the note.
        scene.key(Qt::Key_Home, Qt::ControlModifier);
        scene.typeText(QStringLiteral("X "));
        phone.setContent(QStringLiteral("alpha beta gamma, from the phone")); // edited there meanwhile
        QVERIFY(session.phoneBack());
        QTRY_COMPARE_WITH_TIMEOUT(phone.content(), QStringLiteral("X alpha beta gamma, from the phone"),
                                  kWait);
        QCOMPARE(text(scene), QStringLiteral("X alpha beta gamma, from the phone"));
        QVERIFY(!scene.find(QStringLiteral("conflictBanner"))->property("visible").toBool());
    }

    void overlappingEditsAreOffered() {
        Session session;
        QVERIFY(session.open(QStringLiteral("127.0.6.3"), 3, QStringLiteral("one two")));
        SceneFixture& scene = *session.scene;
        NoteServer& phone = session.phone;
        QVERIFY(session.dropPhone());
        scene.item(QStringLiteral("textEdit"))->forceActiveFocus();
        // Ctrl+A selects everything, so typing replaces the whole note, which overlaps the phone's
        // full rewrite.
        scene.key(Qt::Key_A, Qt::ControlModifier);
        scene.typeText(QStringLiteral("mine"));
        phone.setContent(QStringLiteral("theirs"));
        QVERIFY(session.phoneBack());

        // The phone's text shows; the local one is offered, never dropped silently.
        QQuickItem* banner = scene.item(QStringLiteral("conflictBanner"));
        QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), kWait);
        QCOMPARE(text(scene), QStringLiteral("theirs"));
        // The offered local text is the last entry of outStack, the redo side of the history.
        QCOMPARE(scene.attrs()->outStack().last(), QStringLiteral("mine"));
        QVERIFY(scene.item(QStringLiteral("scrollView"))->y() >= banner->height()); // not covered
        // Choosing the local text puts it back in the editor, hides the banner and pushes it to
        // the phone.
        scene.click(scene.item(QStringLiteral("btnKeepLocal")));
        QCOMPARE(text(scene), QStringLiteral("mine"));
        QVERIFY(!banner->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(phone.content(), QStringLiteral("mine"), kWait);
    }

    // Three bad answers to the load request: a code of 0 with no data, a JSON array, and a note
    // object holding only an id. An empty reason means the reason label is not checked for that
    // row.
    void brokenLoadTakesNoTyping_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no note") << QByteArray(R"({"code":0})") << QStringLiteral("手机上没有打开纯文本便签");
        QTest::newRow("a top-level array") << QByteArray("[1]") << QString();
        QTest::newRow("not a note") << QByteArray(R"({"code":1,"data":{"noteId":4}})")
                                    << QStringLiteral("手机发来的便签无法使用");
    }

    void brokenLoadTakesNoTyping() {
        QFETCH(QByteArray, body);
        QFETCH(QString, reason);
        NoteServer phone;
        const QString address = QStringLiteral("127.0.6.4");
        QVERIFY(phone.start(address, 8080));
        phone.openNote(QJsonValue(4), QStringLiteral("never shown"));
        // Every load request gets the row's body, so the note opened above is never served.
        phone.setOverride(QStringLiteral("/desktop/getNote/"),
                          [body](const Request&) { return Reply::json(body); });
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        scene.link()->updateIp(address);
        // There is exactly one load attempt, and then the link settles non-editable with nothing
        // queued.
        QTRY_COMPARE_WITH_TIMEOUT(phone.requestCount(QStringLiteral("/desktop/getNote/")), 1, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(pushesIdle(scene) && !scene.link()->editable(), kWait);
        QVERIFY(scene.textEdit()->property("readOnly").toBool());
        scene.item(QStringLiteral("textEdit"))->forceActiveFocus();
        // Typing into the read-only editor changes neither the editor nor the phone: no content
        // push is ever sent.
        scene.typeText(QStringLiteral("typed into nothing"));
        QCOMPARE(text(scene), QString());
        QCOMPARE(phone.requestCount(kContentPath), 0);
        if (!reason.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(scene.item(QStringLiteral("tvReason"))->isVisible(), kWait);
            QCOMPARE(scene.item(QStringLiteral("tvReason"))->property("text").toString(), reason);
        }
    }

    void refusingPhoneBacksOffAndSaysSo() {
        Session session;
        QVERIFY(session.open(QStringLiteral("127.0.6.5"), 5, QStringLiteral("n")));
        SceneFixture& scene = *session.scene;
        NoteServer& phone = session.phone;
        // Every content push is answered with HTTP 500.
        phone.setOverride(kContentPath, [](const Request&) { return Reply::json("{}", 500); });
        // Counted after the override, so that only pushes caused by the typing below count.
        const int before = phone.requestCount(kContentPath);
        QVERIFY(focusEnd(scene));
        scene.typeText(QStringLiteral("!"));
        QTRY_VERIFY_WITH_TIMEOUT(statusText(scene).contains(QStringLiteral("HTTP 500")), kWait);
        // Ten heartbeats later: one retry at most (after a second), not one per heartbeat.
        const int heartbeats = phone.requestCount(QStringLiteral("/desktop/heartBeat/"));
        QTRY_VERIFY_WITH_TIMEOUT(
            phone.requestCount(QStringLiteral("/desktop/heartBeat/")) >= heartbeats + 10, kWait);
        // The failure message prints the actual number of pushes.
        QVERIFY2(phone.requestCount(kContentPath) - before <= 2,
                 qPrintable(QString::number(phone.requestCount(kContentPath) - before)));
        // Once the refusals stop, the pending "!" still arrives and the status goes back to the
        // prefix the flapping test waits for.
        phone.clearOverrides();
        QTRY_COMPARE_WITH_TIMEOUT(phone.content(), QStringLiteral("n!"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(statusText(scene).startsWith(QStringLiteral("已同步")), kWait);
    }

    void failedSaveIsRetriedAndReported() {
        Session session;
        QVERIFY(session.open(QStringLiteral("127.0.6.6"), 6, QStringLiteral("n")));
        SceneFixture& scene = *session.scene;
        NoteServer& phone = session.phone;
        // The phone drops save requests until the failure has been seen.
        std::atomic<bool> dropSaves{true};
        std::atomic<int> saves{0};
        // Every save request that reaches the phone is counted in saves. While dropSaves holds,
        // the request is dropped; nullopt leaves it to the phone's usual handling, which saveCount
        // counts.
        phone.setOverride(kSavePath, [&](const Request&) {
            ++saves;
            return dropSaves ? std::optional<Reply>(Reply::dropped()) : std::nullopt;
        });
        QVERIFY(focusEnd(scene));
        // Ctrl+S with the cursor in the editor asks for a save.
        scene.key(Qt::Key_S, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(statusText(scene).startsWith(QStringLiteral("保存失败")), kWait);
        // The flag is cleared only after the failure shows, so the save that succeeds is a retry,
        // not the first try.
        dropSaves = false;
        QTRY_COMPARE_WITH_TIMEOUT(phone.saveCount(), 1, kWait); // a retry, counted by the phone
        QTRY_VERIFY_WITH_TIMEOUT(statusText(scene).startsWith(QStringLiteral("已保存")), kWait);
        // At least one dropped request plus the accepted one: the phone's single save came from a
        // retry.
        QVERIFY(saves.load() >= 2);
    }

    void crashLosesNothing() {
        NoteServer phone;
        const QString address = QStringLiteral("127.0.6.7");
        QVERIFY(phone.start(address, 8080));
        phone.openNote(QJsonValue(7), QStringLiteral("kept "));
        // Every push is refused, so the typed text can reach only the local journal, never the
        // phone.
        phone.setOverride(kContentPath, [](const Request&) { return Reply::json("{}", 500); });
        QTemporaryDir dir;

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The child runs without a display and with the software scene-graph backend.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        child.setProcessEnvironment(env);
        // The child's errors appear in this test's output, while its stdout stays readable for the
        // marker.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Reruns this executable. main sees --type-and-wait with three more arguments and calls
        // runTypingChild.
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--type-and-wait"), dir.path(), address,
                     QStringLiteral("through a crash")});
        QVERIFY(child.waitForStarted());
        QByteArray output;
        // Output is accumulated because the marker may arrive split over several reads; the wait
        // also ends early if the child exits.
        QVERIFY(QTest::qWaitFor(
            [&] {
                output += child.readAllStandardOutput();
                return output.contains("typed") || child.state() != QProcess::Running;
            },
            kWait));
        // A child that stopped on its own has failed its setup.
        QCOMPARE(child.state(), QProcess::Running);
        // The typing is in the journal while the phone still holds only the original text.
        QTRY_COMPARE_WITH_TIMEOUT(journalText(dir.path(), address, 7),
                                  QStringLiteral("kept through a crash"), kWait);
        child.kill(); // SIGKILL: nothing of the program runs any more
        QVERIFY(child.waitForFinished());
        // Killed with no chance to retry, the child has left the phone untouched.
        QCOMPARE(phone.content(), QStringLiteral("kept "));

        phone.clearOverrides();
        // A new scene on the same directory shows the journal's text. Once connected, it pushes
        // that text and the journal entry is removed.
        SceneFixture again(dir.path());
        QVERIFY(again.activate());
        QVERIFY(connectTo(again, address));
        QCOMPARE(text(again), QStringLiteral("kept through a crash"));
        QTRY_COMPARE_WITH_TIMEOUT(phone.content(), QStringLiteral("kept through a crash"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(journalText(dir.path(), address, 7).isNull(), kWait);
    }

    // A note that is one endless word would take seconds to lay out word by
    // word: such a note wraps anywhere; every other note at word boundaries.
    void endlessWordsWrapAnywhere_data() {
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("anywhere");
        QTest::newRow("words") << QStringLiteral("some words\nand lines ").repeated(2000) << false;
        QTest::newRow("ideographs without spaces") << QStringLiteral("便签的一行").repeated(2000) << false;
        // These rows bracket the rule. A 1999-character word still wraps at words, a
        // 5000-character word after an intro wraps anywhere, and ideographs without spaces are not
        // taken as one word.
        QTest::newRow("a long word") << QString(1999, QLatin1Char('a')) + QStringLiteral(" b") << false;
        QTest::newRow("one endless word") << QString(300000, QLatin1Char('a')) << true;
        QTest::newRow("endless word after words")
            << QStringLiteral("intro ") + QString(5000, QLatin1Char('x')) << true;
    }

    void endlessWordsWrapAnywhere() {
        QFETCH(QString, note);
        QFETCH(bool, anywhere);
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        // The note is loaded directly, with no phone involved.
        QVERIFY(scene.openNote(QJsonValue(10), note));
        QCOMPARE(text(scene), note);
        QCOMPARE(scene.textEdit()->property("wrapMode").toInt(),
                 anywhere ? int(QQuickTextEdit_WrapAnywhere) : int(QQuickTextEdit_Wrap));
    }

    // ---- Keyboard and mouse ----------------------------------------------

    void openDialogKeepsKeysFromTheNote_data() {
        QTest::addColumn<int>("openKey");
        QTest::addColumn<QString>("dialog");
        // Ctrl+T opens the font size dialog and Ctrl+P the padding dialog.
        QTest::newRow("font size") << int(Qt::Key_T) << "fontSizeDialog";
        QTest::newRow("padding") << int(Qt::Key_P) << "paddingDialog";
    }

    void openDialogKeepsKeysFromTheNote() {
        QFETCH(int, openKey);
        QFETCH(QString, dialog);
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(scene.openNote(QJsonValue(8), QStringLiteral("note")));
        QVERIFY(focusEnd(scene));
        scene.key(Qt::Key(openKey), Qt::ControlModifier);
        QTRY_VERIFY(scene.find(dialog)->property("opened").toBool());
        // Pushes on the in-process phone, counted before the keys below; a character that reached
        // the note would add one.
        const int sent = scene.phone()->sentCount(kContentPath);
        // Tab, letters and Return go to the open dialog, not to the note behind it.
        scene.key(Qt::Key_Tab);
        scene.typeText(QStringLiteral("abc"));
        scene.key(Qt::Key_Return);
        QCOMPARE(text(scene), QStringLiteral("note"));
        QCOMPARE(scene.phone()->sentCount(kContentPath), sent);
        // The slider takes the arrow keys.
        const QString setting = dialog == QLatin1String("fontSizeDialog") ? QStringLiteral("fontSize")
                                                                         : QStringLiteral("padding");
        // The dialog's slider changes this setting, so a rise after Right shows that the arrow key
        // went to the slider.
        const int value = scene.settings()->property(setting.toLatin1()).toInt();
        scene.key(Qt::Key_Right);
        QVERIFY(scene.settings()->property(setting.toLatin1()).toInt() > value);
        // Closed, the note has the keys again.
        scene.key(Qt::Key_Escape);
        QTRY_VERIFY(!scene.find(dialog)->property("visible").toBool());
        QTRY_VERIFY(scene.item(QStringLiteral("textEdit"))->hasActiveFocus());
        scene.typeText(QStringLiteral("!"));
        QCOMPARE(text(scene), QStringLiteral("note!"));
    }

    void clickBelowAShortNoteFocusesTheEditorAtTheEnd() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(scene.openNote(QJsonValue(9), QStringLiteral("short\nnote")));
        // After a load the editor has the focus.
        QTRY_VERIFY(scene.item(QStringLiteral("textEdit"))->hasActiveFocus());
        // Moving the focus to the address field first makes the click below the one that brings
        // the editor back.
        scene.item(QStringLiteral("ipInput"))->forceActiveFocus();
        QQuickItem* page = scene.item(QStringLiteral("scrollView"));
        // A point inside the page, 60 pixels above its bottom edge, below the two short lines of
        // text.
        scene.click(page, QPointF(page->width() / 2, page->height() - 60));
        QTRY_VERIFY(scene.item(QStringLiteral("textEdit"))->hasActiveFocus());
        // 10 is the length of "short\nnote" (5 + 1 + 4), the position after its last character.
        QCOMPARE(scene.textEdit()->property("cursorPosition").toInt(), 10);
        scene.typeText(QStringLiteral("!"));
        QCOMPARE(text(scene), QStringLiteral("short\nnote!"));
    }
};

// Checked before any application object exists, because the child creates its own. The flag plus
// three arguments means argc is at least 5.
int main(int argc, char** argv) {
    if (argc > 4 && std::strcmp(argv[1], "--type-and-wait") == 0)
        return runTypingChild(argc, argv);
    QApplication app(argc, argv);
    SceneSyncTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scene_sync.moc"
