// SPDX-License-Identifier: GPL-3.0-or-later
// Reformatting, the message and appearance dialogs and the key
// bindings of the real scene: real key and mouse events where the user gives
// them, the fake phone where a push must be seen.

#include "link/PhoneLink.h"
#include "sim/NoteServer.h"
#include "state/Attrs.h"
#include "support/FakeTransport.h"
#include "support/SceneFixture.h"
#include "tools/History.h"

#include <QApplication>
#include <QColor>
#include <QFont>
#include <QFontDialog>
#include <QJsonValue>
#include <QKeySequence>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using tavrin::PhoneLink;
using tavrin::sim::NoteServer;
using tavrin::sim::Request;

namespace {

// Exercises the scene's reformatting operations, key bindings and dialogs, mostly by calling QML
// methods and setting QML properties by name on a SceneFixture over a temporary directory. The
// helpers below read and write the editor, the scroll position, dialogs and settings through those
// properties. Tests take a snapshot of the history (inStack) before acting, so that each change
// shows up as exactly one new entry or none. Where a push or save must be seen on the wire, a
// NoteServer on a 127.0.2.x address takes the requests and counts heartbeats; otherwise the
// scene's in-process FakeTransport reports what was sent or is still pending.
constexpr int kWait = 10000;

// Heartbeats are the clock the tests wait on when they must show that nothing more was sent.
QString heartBeatPath() {
    return QStringLiteral("/desktop/heartBeat/");
}

// Path of content pushes; pushedContents reads the content form field of each one.
QString contentPath() {
    return QStringLiteral("/desktop/modifyNoteContent/");
}

// Path of save requests; their body names the note as noteId=<id>.
QString savePath() {
    return QStringLiteral("/desktop/saveNow/");
}

// Two ideographic spaces before `text`: the indent of a plain paragraph.
QString indented(const QString& text) {
    return QStringLiteral("\u3000\u3000") + text;
}

// The exact text of the shortcut help: 24 lines, each made of keys, a colon and a description.
// shortcutButtonShowsTheHelp parses the part before the colon and matches it against the window's
// bound actions.
QString shortcutHelp() {
    return QStringLiteral(
        "Ctrl+S:保存\nCtrl+T:字体大小\nCtrl+O:文字颜色\nCtrl+B:背景颜色\nCtrl+P:内边距\n"
        "Ctrl+Z:撤回\nPage Up:聚焦到文首\nPage Down:聚焦到文末\nCtrl+Shift+T:修改字体\n"
        "Ctrl+Shift+F:段首缩进+插入空行\nCtrl+Shift+L:移除空行\n"
        "Shift+Tab:移除段首缩进\nCtrl+Shift+H:历史版本\nCtrl+Shift+Z:反撤回\n"
        "Ctrl+F:查找（Esc 关闭查找栏）\nCtrl+H:替换\nF3:查找下一个（或 Enter）\n"
        "Shift+F3:查找上一个（或 Shift+Enter）\nCtrl+Alt+Return:全部替换\n"
        "Ctrl+=:放大字体（或 Ctrl+滚轮）\nCtrl++:放大字体\nCtrl+-:缩小字体\n"
        "Ctrl+0:恢复默认字体大小\nF11:全屏（Esc 退出）");
}

// Many screens long, and every reformatting finds something to change in it.
QString longNote() {
    // 120 lines of "\tline N", each ending in three newlines, then "end" with no newline. The
    // leading tabs give removeIndent work and the extra newlines give removeBlankLines work.
    QString text;
    for (int i = 0; i < 120; ++i)
        text += QStringLiteral("\tline %1\n\n\n").arg(i);
    return text + QStringLiteral("end");
}

QString text(const SceneFixture& scene) {
    return scene.textEdit()->property("text").toString();
}

void setText(const SceneFixture& scene, const QString& text) {
    // The history records each assignment, which the Undo rows and editorKeepsItsOwnUndo use to
    // build inStack.
    scene.textEdit()->setProperty("text", text);
}

// TextEdit.select() raises a text change of its own, recorded like any other;
// the checks below compare the history with its state after the selection.
void select(const SceneFixture& scene, int start, int end) {
    QMetaObject::invokeMethod(scene.textEdit(), "select", Q_ARG(int, start), Q_ARG(int, end));
}

void placeCursor(const SceneFixture& scene, int position) {
    // Moves the caret without selecting, so selectionStart and selectionEnd both equal position.
    scene.textEdit()->setProperty("cursorPosition", position);
}

int selectionStart(const SceneFixture& scene) {
    return scene.textEdit()->property("selectionStart").toInt();
}

int selectionEnd(const SceneFixture& scene) {
    return scene.textEdit()->property("selectionEnd").toInt();
}

// Vertical scroll offset of the flickable that holds the editor.
qreal contentY(const SceneFixture& scene) {
    return scene.find(QStringLiteral("flickView"))->property("contentY").toReal();
}

void setContentY(const SceneFixture& scene, qreal y) {
    scene.find(QStringLiteral("flickView"))->setProperty("contentY", y);
}

QString titleOf(const SceneFixture& scene, const QString& dialog) {
    return scene.find(dialog)->property("title").toString();
}

// Reads visible rather than opened, so it turns true as soon as showing starts; tests that need
// the opening finished read opened instead.
bool isOpen(const SceneFixture& scene, const QString& dialog) {
    return scene.find(dialog)->property("visible").toBool();
}

qreal sliderValue(const SceneFixture& scene, const QString& slider) {
    return scene.find(slider)->property("value").toReal();
}

// Integer settings such as fontSize and padding, read from the settings object by property name.
int setting(const SceneFixture& scene, const QByteArray& name) {
    return scene.settings()->property(name.constData()).toInt();
}

QString settingText(const SceneFixture& scene, const QByteArray& name) {
    return scene.settings()->property(name.constData()).toString();
}

// A slider move as the slider reports it: the new value, then `moved`.
void moveSlider(const SceneFixture& scene, const QString& slider, qreal value) {
    QObject* target = scene.find(slider);
    // Setting value alone does not raise the slider's moved signal, which only user interaction
    // emits; invoking moved by hand reproduces a user move.
    target->setProperty("value", value);
    QMetaObject::invokeMethod(target, "moved");
}

QStringList pushedContents(const NoteServer& phone) {
    // Content pushes, in the order the phone received them.
    QStringList contents;
    for (const Request& r : phone.requests(contentPath()))
        contents << r.form.value(QStringLiteral("content"));
    return contents;
}

// Enters the phone's address as the user does and waits until its note is
// loaded and the loaded text has gone back to the phone once.
bool connectToPhone(SceneFixture& scene, const NoteServer& phone) {
    // phone.host() goes into the address field as if typed. The wait also needs the first content
    // push, so that later counts start after it.
    scene.item(QStringLiteral("ipInput"))->setProperty("text", phone.host());
    return QTest::qWaitFor(
        [&] { return scene.attrs()->isLoadOk() && phone.requestCount(contentPath()) >= 1; }, kWait);
}

// Anything the link had queued before now has been sent once the phone has
// seen `count` more heartbeats.
bool waitForHeartbeats(const NoteServer& phone, int count) {
    // The target is fixed before waiting, so heartbeats already counted can't satisfy it.
    const int target = phone.requestCount(heartBeatPath()) + count;
    return QTest::qWaitFor([&] { return phone.requestCount(heartBeatPath()) >= target; }, kWait);
}

// Every dialog the window owns; the shortcut test checks that only the expected one is open.
const QStringList kDialogs{QStringLiteral("msgDialog"),     QStringLiteral("fontSizeDialog"),
                           QStringLiteral("paddingDialog"), QStringLiteral("colorDialog"),
                           QStringLiteral("bgColorDialog"), QStringLiteral("fontDialog")};

// The colour and font dialogs are platform dialogs, which are closed through close() rather than
// by hiding them.
bool isPlatformDialog(const QString& dialog) {
    return dialog == QLatin1String("colorDialog") || dialog == QLatin1String("bgColorDialog") ||
           dialog == QLatin1String("fontDialog");
}

// Popups close by hiding them; platform dialogs through their close method.
void closeDialog(const SceneFixture& scene, const QString& dialog) {
    if (isPlatformDialog(dialog))
        QMetaObject::invokeMethod(scene.find(dialog), "close");
    else
        scene.find(dialog)->setProperty("visible", false);
}

// Which view fills the window when a shortcut is pressed: the note editor or the address entry.
enum class Screen { Editor, Connection };

// One value per key binding under test; dialogOpenedBy and the checks in
// shortcutsStartTheirOperation switch on it.
enum class Operation {
    AutoFormat,
    ScrollToTop,
    ScrollToBottom,
    FontSizeDialog,
    RemoveIndent,
    RemoveBlankLines,
    FontDialog,
    PaddingDialog,
    ColorDialog,
    BgColorDialog,
    Save,
    Undo,
    Redo,
};

// The dialog a binding should open, or an empty name for bindings that open none.
QString dialogOpenedBy(Operation op) {
    switch (op) {
    case Operation::FontSizeDialog:
        return QStringLiteral("fontSizeDialog");
    case Operation::FontDialog:
        return QStringLiteral("fontDialog");
    case Operation::PaddingDialog:
        return QStringLiteral("paddingDialog");
    case Operation::ColorDialog:
        return QStringLiteral("colorDialog");
    case Operation::BgColorDialog:
        return QStringLiteral("bgColorDialog");
    default:
        return QString();
    }
}

} // namespace

// Registered so that the enums can be table columns read with QFETCH.
Q_DECLARE_METATYPE(Screen)
Q_DECLARE_METATYPE(Operation)

class SceneToolsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initSceneTestProcess(); }

    // ---- Reformatting ------------------------------------------------------

    void autoFormatReshapesTheWholeNote_data() {
        // Each row gives a note, a selection and the expected result. In plain mode "\ta\n\n\nb"
        // loses its tab, each paragraph gets two ideographic spaces, and one blank line stays
        // between them. Markdown mode keeps the three trailing spaces and only adds the blank
        // line. An already formatted note comes back unchanged.
        QTest::addColumn<bool>("markdown");
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("after");
        QTest::newRow("plain") << false << QStringLiteral("\ta\n\n\nb") << 2 << 4
                               << indented(QStringLiteral("a\n\n") + indented(QStringLiteral("b")));
        QTest::newRow("markdown, three spaces")
            << true << QStringLiteral("a   \nb") << 3 << 5 << QStringLiteral("a   \n\nb");
        const QString formatted = indented(QStringLiteral("a\n\n") + indented(QStringLiteral("b")));
        QTest::newRow("plain, already formatted") << false << formatted << 1 << 6 << formatted;
    }

    void autoFormatReshapesTheWholeNote() {
        QFETCH(bool, markdown);
        QFETCH(QString, before);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, after);
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        scene.attrs()->setMarkdown(markdown);
        setText(scene, before);
        select(scene, start, end);
        // Snapshot taken after the selection, so only autoFormat's own change is compared.
        const QStringList history = scene.attrs()->inStack();
        // Counts editor text changes from here on; with an unchanged text autoFormat must raise
        // none.
        QSignalSpy changes(scene.textEdit(), SIGNAL(textChanged()));

        scene.call("autoFormat");
        QCOMPARE(text(scene), after);
        // A new text is recorded once; the same text raises nothing and records nothing.
        QCOMPARE(changes.count(), after == before ? 0 : 1);
        QCOMPARE(scene.attrs()->inStack(),
                 after == before ? history : history + QStringList{after});
        // The selection collapses to its old start.
        QCOMPARE(selectionStart(scene), start);
        // In the plain row, 2..4 becomes 2..2 even though the text around position 2 has changed.
        QCOMPARE(selectionEnd(scene), start);
    }

    // Removals work on the selection when there is one and on the whole text when it is empty. In
    // "a\n\n\nb\n\n\nc" the span 4..9 runs from b to the end, so only the blank lines after b go.
    // With the caret at 7 in "a\n\n\nbcdef", the blank lines before it go and the caret keeps the
    // number 7, now the end. The last row removes the ideographic indent and every tab, even
    // inside the line.
    void removalsWorkOnTheSelection_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("cursor"); // -1: where assigning `after` puts it
        QTest::newRow("blank lines, selection from b to the end")
            << "removeBlankLines" << QStringLiteral("a\n\n\nb\n\n\nc") << 4 << 9
            << QStringLiteral("a\n\n\nb\nc") << 4;
        QTest::newRow("indent, second line selected")
            << "removeIndent" << QStringLiteral("\ta\n\tb") << 3 << 5 << QStringLiteral("\ta\nb")
            << 3;
        QTest::newRow("cursor keeps its number")
            << "removeBlankLines" << QStringLiteral("a\n\n\nbcdef") << 7 << 7
            << QStringLiteral("a\nbcdef") << 7;
        QTest::newRow("cursor beyond the new end")
            << "removeBlankLines" << QStringLiteral("a\n\n\nb") << 5 << 5 << QStringLiteral("a\nb")
            << -1;
        QTest::newRow("indent, whole text")
            << "removeIndent" << QStringLiteral("\u3000\u3000a\tb\t\tc") << 1 << 1
            << QStringLiteral("abc") << 1;
    }

    void removalsWorkOnTheSelection() {
        QFETCH(QString, operation);
        QFETCH(QString, before);
        QFETCH(int, start);
        QFETCH(int, end);
        QFETCH(QString, after);
        QFETCH(int, cursor);
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        // For -1, a first run assigns after over the same selection and takes the caret from it.
        // In "a\n\n\nb" with the caret at 5, the new text has only 3 characters.
        if (cursor < 0) {
            // Where the editor itself puts the cursor when it is given the new text.
            setText(scene, before);
            select(scene, start, end);
            setText(scene, after);
            cursor = selectionStart(scene);
            QVERIFY(cursor <= after.size());
        }
        // The real run starts again from before; the snapshot below is taken after the probe, so
        // the probe leaves no trace in the comparison.
        setText(scene, before);
        select(scene, start, end);
        QCOMPARE(selectionStart(scene), start);
        const QStringList history = scene.attrs()->inStack();

        // The row's operation name is the QML method that is called.
        scene.call(operation.toLatin1().constData());
        QCOMPARE(text(scene), after);
        QCOMPARE(selectionStart(scene), cursor);
        QCOMPARE(selectionEnd(scene), cursor);
        // Exactly one new history entry: the new text.
        QCOMPARE(scene.attrs()->inStack(), history + QStringList{after});
    }

    // With note id 0 the operations change nothing; with id 7 they apply. On "\ta\n\n\nb",
    // removeIndent drops only the tab and removeBlankLines only the two extra newlines. Both cases
    // print the same debug line.
    void removalsLogAndObeyTheNoteGuard_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<int>("noteId");
        QTest::addColumn<QString>("after");
        const QString before = QStringLiteral("\ta\n\n\nb");
        QTest::newRow("indent, no note") << "removeIndent"
                                         << "shift + Tab" << 0 << before;
        QTest::newRow("blank lines, no note") << "removeBlankLines"
                                              << "shift + Shift + L" << 0 << before;
        QTest::newRow("indent, note 7") << "removeIndent"
                                        << "shift + Tab" << 7 << QStringLiteral("a\n\n\nb");
        QTest::newRow("blank lines, note 7")
            << "removeBlankLines"
            << "shift + Shift + L" << 7 << QStringLiteral("\ta\nb");
    }

    void removalsLogAndObeyTheNoteGuard() {
        QFETCH(QString, operation);
        QFETCH(QString, logLine);
        QFETCH(int, noteId);
        QFETCH(QString, after);
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        scene.attrs()->setNoteId(QJsonValue(noteId));
        setText(scene, QStringLiteral("\ta\n\n\nb"));
        const QStringList history = scene.attrs()->inStack();

        // ignoreMessage makes the debug line required: QtTest fails the test if it is not printed,
        // even in the guarded no-note rows.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(logLine));
        scene.call(operation.toLatin1().constData());
        QCOMPARE(text(scene), after);
        // A guarded call records nothing in the history either.
        if (noteId == 0)
            QCOMPARE(scene.attrs()->inStack(), history);
        else
            QCOMPARE(scene.attrs()->inStack(), history + QStringList{after});
    }

    void hintIsIndentedRecordedAndNotSent() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        NoteServer phone;
        QVERIFY(phone.start(QStringLiteral("127.0.2.1"), 8080));
        // With no note open on the phone, the scene shows the no-note hint and the note id is
        // zero.
        phone.closeNote();
        scene.item(QStringLiteral("ipInput"))->setProperty("text", phone.host());
        QTRY_COMPARE_WITH_TIMEOUT(text(scene), tavrin::link::noNoteHint(), kWait);
        QVERIFY(scene.attrs()->noteIdIsZero());
        QVERIFY(scene.item(QStringLiteral("scrollView"))->isVisible());

        // autoFormat still indents the hint and records it in the history.
        scene.call("autoFormat");
        QCOMPARE(text(scene), indented(QStringLiteral("请打开一篇纯文本便签")));
        QCOMPARE(scene.attrs()->inStack().last(), indented(QStringLiteral("请打开一篇纯文本便签")));
        // Two heartbeats give any push time to leave, and none did: reformatting the hint never
        // reaches the phone.
        QVERIFY(waitForHeartbeats(phone, 2));
        QCOMPARE(phone.requestCount(contentPath()), 0);
    }

    void scrollPositionIsRestored_data() {
        QTest::addColumn<QString>("operation");
        QTest::newRow("autoFormat") << "autoFormat";
        QTest::newRow("removeIndent") << "removeIndent";
        QTest::newRow("removeBlankLines") << "removeBlankLines";
    }

    void scrollPositionIsRestored() {
        QFETCH(QString, operation);
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        // false shows the editor rather than the address entry, so the flickable has something to
        // scroll.
        scene.call("showIpInputView", {false});
        setText(scene, longNote());
        placeCursor(scene, 3);
        // Scrolled far below the caret, which sits at position 3 on the first line.
        setContentY(scene, 2000);
        // Fires each time the operation moves the caret while it works.
        QSignalSpy cursorMoves(scene.textEdit(), SIGNAL(cursorRectangleChanged()));

        scene.call(operation.toLatin1().constData());
        QVERIFY(text(scene) != longNote());
        QCOMPARE(selectionStart(scene), 3);
        // The cursor went back to the first line, which scrolled the view to it
        // on the way; the old position is put back last.
        QVERIFY(cursorMoves.count() > 0);
        // The caret lies above y = 2000, so a contentY of 2000 afterwards cannot come from
        // following the caret.
        QVERIFY(scene.textEdit()->property("cursorRectangle").toRectF().bottom() < 2000);
        QCOMPARE(contentY(scene), 2000.0);
    }

    void reformattingIsRecordedAndPushedOnce() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        NoteServer phone;
        QVERIFY(phone.start(QStringLiteral("127.0.2.2"), 8080));
        const QString loaded = QStringLiteral("\ta\n\n\n\tb");
        phone.openNote(QJsonValue(41), loaded);
        QVERIFY(connectToPhone(scene, phone));
        QCOMPARE(text(scene), loaded);
        // Loading pushes the loaded text back once.
        QTRY_COMPARE_WITH_TIMEOUT(pushedContents(phone), QStringList{loaded}, kWait);

        // Each step works on the previous result. The blank lines go first, then the tabs, and
        // then autoFormat indents the two lines and puts a blank line between them.
        const QStringList steps{QStringLiteral("removeBlankLines"), QStringLiteral("removeIndent"),
                                QStringLiteral("autoFormat")};
        const QStringList results{
            QStringLiteral("\ta\n\tb"), QStringLiteral("a\nb"),
            indented(QStringLiteral("a\n\n") + indented(QStringLiteral("b")))};
        for (int i = 0; i < steps.size(); ++i) {
            scene.call(steps[i].toLatin1().constData());
            QCOMPARE(text(scene), results[i]);
            QCOMPARE(scene.attrs()->inStack().last(), results[i]);
            // Waiting for each result on the phone before the next step keeps the pushes in step
            // order.
            QTRY_COMPARE_WITH_TIMEOUT(phone.content(), results[i], kWait);
        }
        // Two more heartbeats bring no extra push. That leaves four pushes, one per text, matching
        // the four history entries.
        QVERIFY(waitForHeartbeats(phone, 2));
        QCOMPARE(pushedContents(phone), QStringList{loaded} + results);
        QCOMPARE(scene.attrs()->inStack(), QStringList{loaded} + results);
    }

    // ---- Key bindings ------------------------------------------------------

    void shortcutsStartTheirOperation_data() {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<Screen>("screen");
        // Of a phone over HTTP with a note open; empty: the in-process phone's note.
        QTest::addColumn<QString>("address");
        struct Binding {
            const char* keys;
            Operation operation;
        };
        const QList<Binding> bindings{
            {"Ctrl+Shift+F", Operation::AutoFormat},
            {"Page Up", Operation::ScrollToTop},
            {"Page Down", Operation::ScrollToBottom},
            {"Ctrl+T", Operation::FontSizeDialog},
            {"Shift+Tab", Operation::RemoveIndent},
            {"Ctrl+Shift+L", Operation::RemoveBlankLines},
            {"Ctrl+Shift+T", Operation::FontDialog},
            {"Ctrl+P", Operation::PaddingDialog},
            {"Ctrl+O", Operation::ColorDialog},
            {"Ctrl+B", Operation::BgColorDialog},
            {"Ctrl+S", Operation::Save},
            {"Ctrl+Z", Operation::Undo},
            {"Ctrl+Shift+Z", Operation::Redo},
        };
        // Thirteen bindings, each added once for the editor screen and once for the address
        // screen: 26 rows.
        for (const Binding& b : bindings) {
            // Only Save needs a real phone, since its request is checked over HTTP; its two rows
            // use separate addresses.
            const bool needsPhone = b.operation == Operation::Save;
            QTest::addRow("%s, editor screen", b.keys)
                << QString::fromLatin1(b.keys) << b.operation << Screen::Editor
                << (needsPhone ? QStringLiteral("127.0.2.10") : QString());
            QTest::addRow("%s, connection screen", b.keys)
                << QString::fromLatin1(b.keys) << b.operation << Screen::Connection
                << (needsPhone ? QStringLiteral("127.0.2.11") : QString());
        }
    }

    void shortcutsStartTheirOperation() {
        QFETCH(QString, keys);
        QFETCH(Operation, operation);
        QFETCH(Screen, screen);
        QFETCH(QString, address);
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        // Every row has a note open, so that a binding that saved by mistake would reach a phone.
        NoteServer phone;
        if (!address.isEmpty()) {
            QVERIFY(phone.start(address, 8080));
            phone.openNote(QJsonValue(41), QStringLiteral("on the phone"));
            QVERIFY(connectToPhone(scene, phone));
        } else {
            QVERIFY(scene.openNote(QJsonValue(41), QStringLiteral("on the phone")));
        }

        // What the operation works on.
        QString before = text(scene);
        QString after = before;
        switch (operation) {
        case Operation::AutoFormat:
            before = QStringLiteral("a\nb");
            after = indented(QStringLiteral("a\n\n") + indented(QStringLiteral("b")));
            break;
        case Operation::RemoveIndent:
            before = QStringLiteral("\ta\n\tb");
            after = QStringLiteral("a\nb");
            break;
        case Operation::RemoveBlankLines:
            before = QStringLiteral("a\n\n\nb");
            after = QStringLiteral("a\nb");
            break;
        case Operation::Undo:
            // "one" here and "two" from setText below become history entries after the loaded
            // text, so Ctrl+Z has "two" to move to outStack.
            setText(scene, QStringLiteral("one"));
            before = after = QStringLiteral("two");
            break;
        case Operation::Redo:
            before = QStringLiteral("two");
            after = QStringLiteral("three");
            break;
        case Operation::Save:
            break;
        default:
            // Dialogs, scrolling and Save work on the long note, which they must leave as it is.
            before = after = longNote();
            break;
        }
        setText(scene, before);
        // "three" is put on outStack after the text is set, so a redo brings it back.
        if (operation == Operation::Redo)
            scene.history()->addToOutStack(QStringLiteral("three"));
        // Every operation except Redo must leave the caret at 1.
        placeCursor(scene, 1);
        // ScrollToBottom starts from the top and every other row from 300, so a move either way
        // shows.
        setContentY(scene, operation == Operation::ScrollToBottom ? 0 : 300);

        scene.call("showIpInputView", {screen == Screen::Connection});
        QQuickItem* field = scene.item(screen == Screen::Editor ? QStringLiteral("textEdit")
                                                                : QStringLiteral("ipInput"));
        field->forceActiveFocus();
        // Ctrl+Z and Ctrl+Shift+Z belong to a focused text field (see editorKeepsItsOwnUndo).
        if (operation == Operation::Undo || operation == Operation::Redo) {
            // With the field unfocused, the active focus must still rest on some item, checked
            // non-null below, and the key goes to the window's binding.
            field->setFocus(false);
            QVERIFY(!scene.item(QStringLiteral("textEdit"))->hasActiveFocus());
            QVERIFY(!scene.item(QStringLiteral("ipInput"))->hasActiveFocus());
        }
        // Remembered to prove that a binding without a dialog leaves the focus where it was.
        QQuickItem* focused = scene.window()->activeFocusItem();
        QVERIFY(focused);
        // The address text and the phone's save count are snapshots to compare after the key.
        const QString addressText =
            scene.item(QStringLiteral("ipInput"))->property("text").toString();
        const int saves = phone.saveCount();

        // Shift+Tab reaches the window as the back-tab key with Shift.
        const QKeySequence sequence(keys);
        // Only the first key of the sequence is used, split into modifier bits and key bits for
        // scene.key: Ctrl+Shift+Z gives Control|Shift and Key_Z.
        const auto modifiers = Qt::KeyboardModifiers(sequence[0] & Qt::KeyboardModifierMask);
        Qt::Key key = Qt::Key(sequence[0] & ~Qt::KeyboardModifierMask);
        if (key == Qt::Key_Tab && modifiers == Qt::ShiftModifier)
            key = Qt::Key_Backtab;
        scene.key(key, modifiers);

        const QString dialog = dialogOpenedBy(operation);
        // Only the expected dialog is open, or none is; a failure prints the dialog's name.
        for (const QString& name : kDialogs)
            QVERIFY2(isOpen(scene, name) == (name == dialog), qPrintable(name));
        if (!dialog.isEmpty()) {
            // The dialog the key opened is closed again before the text and the caret are checked.
            closeDialog(scene, dialog);
            QTRY_VERIFY_WITH_TIMEOUT(!isOpen(scene, dialog), kWait);
        } else {
            // The key went to the binding only: nothing typed, the focus where it was.
            QCOMPARE(scene.window()->activeFocusItem(), focused);
        }
        // No binding typed into a field: the note holds exactly after and the address field is
        // unchanged.
        QCOMPARE(text(scene), after);
        QCOMPARE(scene.item(QStringLiteral("ipInput"))->property("text").toString(), addressText);
        // Redo replaces the text, so the caret is not compared for it.
        if (operation != Operation::Redo)
            QCOMPARE(selectionStart(scene), 1);

        switch (operation) {
        case Operation::ScrollToTop:
            QCOMPARE(contentY(scene), 0.0);
            break;
        case Operation::ScrollToBottom: {
            QObject* flick = scene.find(QStringLiteral("flickView"));
            // The largest scroll offset; it must exceed 300 for the check to show a real scroll.
            const qreal bottom =
                flick->property("contentHeight").toReal() - flick->property("height").toReal();
            QVERIFY(bottom > 300);
            QCOMPARE(contentY(scene), bottom);
            break;
        }
        case Operation::AutoFormat:
        case Operation::RemoveIndent:
        case Operation::RemoveBlankLines:
            // Reformatting keeps the scroll offset and records its result in the history.
            QCOMPARE(contentY(scene), 300.0);
            QCOMPARE(scene.attrs()->inStack().last(), after);
            break;
        case Operation::Save:
            QTRY_COMPARE_WITH_TIMEOUT(phone.saveCount(), saves + 1, kWait);
            // The save names note 41, the note the phone opened.
            QCOMPARE(phone.requests(savePath()).last().body, QByteArray("noteId=41"));
            break;
        case Operation::Undo:
            // The history moved "two" to outStack and kept the loaded text and "one", while the
            // editor still shows "two".
            QCOMPARE(scene.attrs()->inStack(),
                     (QStringList{QStringLiteral("on the phone"), QStringLiteral("one")}));
            QCOMPARE(scene.attrs()->outStack(), QStringList{QStringLiteral("two")});
            break;
        case Operation::Redo:
            QVERIFY(scene.attrs()->outStack().isEmpty());
            QCOMPARE(scene.attrs()->inStack().last(), QStringLiteral("three"));
            break;
        default:
            QCOMPARE(contentY(scene), 300.0);
            break;
        }
        if (operation != Operation::Save) {
            // Content pushes and saves go one at a time and in order: once none waits for its
            // answer, a save these keys had asked for has been sent.
            const FakeTransport* inProcess = scene.phone();
            QTRY_COMPARE_WITH_TIMEOUT(inProcess->pendingCount(contentPath()) +
                                          inProcess->pendingCount(savePath()),
                                      0, kWait);
            // The in-process phone received no save from these keys.
            QCOMPARE(inProcess->sentCount(savePath()), 0);
        }
    }

    void saveWithNoNoteSendsNothing() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        NoteServer phone;
        QVERIFY(phone.start(QStringLiteral("127.0.2.3"), 8080));
        phone.closeNote();
        scene.item(QStringLiteral("ipInput"))->setProperty("text", phone.host());
        QTRY_COMPARE_WITH_TIMEOUT(text(scene), tavrin::link::noNoteHint(), kWait);
        QVERIFY(scene.attrs()->noteIdIsZero());
        scene.item(QStringLiteral("textEdit"))->forceActiveFocus();

        // With no note open, Ctrl+S sends nothing within two heartbeats.
        scene.key(Qt::Key_S, Qt::ControlModifier);
        QVERIFY(waitForHeartbeats(phone, 2));
        QCOMPARE(phone.requestCount(savePath()), 0);

        // The same press with a note open does reach the phone.
        phone.openNote(QJsonValue(QStringLiteral("n-9")), QStringLiteral("note"));
        // The link picks up the newly opened note without a new address being entered.
        QTRY_VERIFY_WITH_TIMEOUT(scene.attrs()->isLoadOk(), kWait);
        scene.key(Qt::Key_S, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(phone.requestCount(savePath()), 1, kWait);
        // A string id is sent as it is: the body is noteId=n-9.
        QCOMPARE(phone.requests(savePath()).first().body, QByteArray("noteId=n-9"));
    }

    void editorKeepsItsOwnUndo_data() {
        QTest::addColumn<QString>("field");
        QTest::newRow("editor") << "textEdit";
        QTest::newRow("address field") << "ipInput";
    }

    // While a text field has the focus, Ctrl+Z and Ctrl+Shift+Z are that
    // field's own undo and redo of typing, as the toolkit gives precedence.
    void editorKeepsItsOwnUndo() {
        QFETCH(QString, field);
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        const bool inEditor = field == QLatin1String("textEdit");
        if (inEditor)
            QVERIFY(scene.openNote(QJsonValue(1), QString())); // typing needs a note
        else
            scene.call("showIpInputView", {true});
        // Two assignments put "one" and "two" in the history before any typing.
        setText(scene, QStringLiteral("one"));
        setText(scene, QStringLiteral("two"));
        QQuickItem* target = scene.item(field);
        target->forceActiveFocus();
        QTRY_VERIFY(target->hasActiveFocus());
        // Ctrl+End, then "xy": the editor holds "twoxy", while the address field started empty and
        // holds "xy".
        scene.key(Qt::Key_End, Qt::ControlModifier);
        scene.typeText(QStringLiteral("xy"));
        const QString typed = target->property("text").toString();
        QCOMPARE(typed, inEditor ? QStringLiteral("twoxy") : QStringLiteral("xy"));
        // Gives the history something to redo, so that a redo reaching the history would show.
        scene.history()->addToOutStack(QStringLiteral("kept"));
        const QStringList undoHistory = scene.attrs()->inStack();

        // The field undoes its own typing, leaving a prefix of what was typed, and the history's
        // redo stack still holds "kept".
        scene.key(Qt::Key_Z, Qt::ControlModifier);
        QVERIFY(target->property("text").toString() != typed);
        QVERIFY(typed.startsWith(target->property("text").toString()));
        QCOMPARE(scene.attrs()->outStack(), QStringList{QStringLiteral("kept")});

        scene.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(target->property("text").toString(), typed);
        QCOMPARE(scene.attrs()->outStack(), QStringList{QStringLiteral("kept")});
        // For the address field, the note and its history are untouched by either key.
        if (!inEditor) {
            QCOMPARE(text(scene), QStringLiteral("two"));
            QCOMPARE(scene.attrs()->inStack(), undoHistory);
        } else {
            // With nothing left to redo in the editor, redo is the history's.
            scene.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
            QCOMPARE(target->property("text").toString(), QStringLiteral("kept"));
            QVERIFY(scene.attrs()->outStack().isEmpty());
        }
    }

    // ---- Dialogs -----------------------------------------------------------

    void freshSliderDialogs() {
        // A new scene opens both dialogs on their defaults, font size 15 and padding 10, shown in
        // the title and on the slider.
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        scene.key(Qt::Key_T, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(isOpen(scene, "fontSizeDialog"), kWait);
        QCOMPARE(titleOf(scene, "fontSizeDialog"), QStringLiteral("设置字体大小15"));
        QCOMPARE(sliderValue(scene, "fontSizeSlider"), 15.0);
        // Escape closes the first dialog before the second one opens.
        scene.key(Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!isOpen(scene, "fontSizeDialog"), kWait);

        scene.key(Qt::Key_P, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(isOpen(scene, "paddingDialog"), kWait);
        QCOMPARE(titleOf(scene, "paddingDialog"), QStringLiteral("设置内边距：10"));
        QCOMPARE(sliderValue(scene, "paddingSlider"), 10.0);
    }

    void sliderMoveStoresTheCeiling_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("slider");
        QTest::addColumn<QString>("key"); // the setting
        QTest::addColumn<QString>("titleText");
        QTest::newRow("font size") << "fontSizeDialog"
                                   << "fontSizeSlider"
                                   << "fontSize" << QStringLiteral("设置字体大小");
        QTest::newRow("padding") << "paddingDialog"
                                 << "paddingSlider"
                                 << "padding" << QStringLiteral("设置内边距：");
    }

    void sliderMoveStoresTheCeiling() {
        QFETCH(QString, dialog);
        QFETCH(QString, slider);
        QFETCH(QString, key);
        QFETCH(QString, titleText);
        const QByteArray name = key.toLatin1();
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        // Opened by setting visible; shortcutsStartTheirOperation checks the key bindings.
        scene.find(dialog)->setProperty("visible", true);
        QTRY_VERIFY_WITH_TIMEOUT(scene.find(dialog)->property("opened").toBool(), kWait);

        // A move to 20.2 stores the ceiling, 21, and the slider snaps to it; the title shows 21
        // and the editor's font size or margin follows.
        moveSlider(scene, slider, 20.2);
        QCOMPARE(setting(scene, name), 21);
        QCOMPARE(titleOf(scene, dialog), titleText + QLatin1String("21"));
        QCOMPARE(sliderValue(scene, slider), 21.0);
        QObject* edit = scene.textEdit();
        if (key == QLatin1String("fontSize"))
            QCOMPARE(edit->property("font").value<QFont>().pixelSize(), 21);
        else
            QCOMPARE(edit->property("textMargin").toReal(), 21.0);

        // From the first move on the title is fixed; the slider keeps following.
        scene.settings()->setProperty(name.constData(), 30);
        QCOMPARE(sliderValue(scene, slider), 30.0);
        QCOMPARE(titleOf(scene, dialog), titleText + QLatin1String("21"));

        // Real drags of the handle past either end of the track.
        QQuickItem* track = scene.item(slider);
        QQuickItem* handle = track->property("handle").value<QQuickItem*>();
        QVERIFY(handle);
        // Points one pixel in from the window's left and right edges, in the track's coordinates;
        // the check below requires both to lie beyond the track's ends.
        const QPointF window0 = track->mapFromScene(QPointF(1, 0));
        const QPointF windowEnd = track->mapFromScene(QPointF(scene.window()->width() - 1, 0));
        const qreal middle = track->height() / 2;
        QVERIFY(window0.x() < 0 && windowEnd.x() > track->width());
        // Dragging the handle's centre to the left point is a move, so the value stops at 0 and
        // the title changes to 0, while the dialog stays open.
        scene.drag(track, handle->position() + QPointF(handle->width(), handle->height()) / 2,
                   QPointF(window0.x(), middle));
        QCOMPARE(setting(scene, name), 0);
        QCOMPARE(sliderValue(scene, slider), 0.0);
        QCOMPARE(titleOf(scene, dialog), titleText + QLatin1String("0"));
        QVERIFY(isOpen(scene, dialog));

        // Past the right end the value stops at 40, the slider's maximum.
        scene.drag(track, handle->position() + QPointF(handle->width(), handle->height()) / 2,
                   QPointF(windowEnd.x(), middle));
        QCOMPARE(setting(scene, name), 40);
        QCOMPARE(sliderValue(scene, slider), 40.0);
        QCOMPARE(titleOf(scene, dialog), titleText + QLatin1String("40"));
    }

    void sliderShowsAnOutOfRangeSettingAtTheEnd_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("slider");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("value");
        QTest::addColumn<int>("held"); // what the store takes of it
        QTest::addColumn<qreal>("handle");
        QTest::addColumn<QString>("title");
        // The font dialog picks sizes beyond the slider's 40, up to 96 pixels.
        QTest::newRow("font size 55")
            << "fontSizeDialog"
            << "fontSizeSlider"
            << "fontSize" << 55 << 55 << 40.0 << QStringLiteral("设置字体大小55");
        // 500 is held as 96, the store's upper limit for font sizes, while the handle sits at 40.
        QTest::newRow("font size 500")
            << "fontSizeDialog"
            << "fontSizeSlider"
            << "fontSize" << 500 << 96 << 40.0 << QStringLiteral("设置字体大小96");
        // Below zero the store holds 0 and the handle sits at the slider's lower end.
        QTest::newRow("font size -5") << "fontSizeDialog"
                                      << "fontSizeSlider"
                                      << "fontSize" << -5 << 0 << 0.0
                                      << QStringLiteral("设置字体大小0");
        // A margin goes from 0 to 40, like its slider.
        QTest::newRow("padding 41") << "paddingDialog"
                                    << "paddingSlider"
                                    << "padding" << 41 << 40 << 40.0
                                    << QStringLiteral("设置内边距：40");
        QTest::newRow("padding -3") << "paddingDialog"
                                    << "paddingSlider"
                                    << "padding" << -3 << 0 << 0.0 << QStringLiteral("设置内边距：0");
    }

    void sliderShowsAnOutOfRangeSettingAtTheEnd() {
        QFETCH(QString, dialog);
        QFETCH(QString, slider);
        QFETCH(QString, key);
        QFETCH(int, value);
        QFETCH(int, held);
        QFETCH(qreal, handle);
        QFETCH(QString, title);
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        // Set before the dialog is shown, without activate.
        scene.settings()->setProperty(key.toLatin1().constData(), value);
        scene.find(dialog)->setProperty("visible", true);
        // The handle is limited to the slider's range, while the title shows the held value.
        QCOMPARE(sliderValue(scene, slider), handle);
        QCOMPARE(titleOf(scene, dialog), title);
        QCOMPARE(setting(scene, key.toLatin1()), held); // shown, not written back
    }

    void showMsgReplacesAndRecentres() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        QObject* dialog = scene.find("msgDialog");
        QObject* label = scene.find("msgLabel");
        QCOMPARE(dialog->property("title").toString(), QString());
        QCOMPARE(label->property("text").toString(), QString());
        // Centred means centred on the point (240, 320), computed from the dialog's own width and
        // height.
        auto centred = [&] {
            const qreal width = dialog->property("width").toReal();
            const qreal height = dialog->property("height").toReal();
            return dialog->property("x").toReal() == 240 - width / 2 &&
                   dialog->property("y").toReal() == 320 - height / 2;
        };

        scene.call("showMsg", {QStringLiteral("第一"), QStringLiteral("短")});
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), kWait);
        // The dialog is 280 pixels wide.
        QCOMPARE(dialog->property("width").toReal(), 280.0);
        QTRY_VERIFY_WITH_TIMEOUT(centred(), kWait);
        const qreal shortHeight = dialog->property("height").toReal();
        // Any close between the two messages would show up here.
        QSignalSpy closings(dialog, SIGNAL(aboutToHide()));

        // One long run of Chinese text and one long word: both wrap inside 280 pixels.
        const QString longText =
            QString(60, QChar(0x5b57)) + QLatin1Char('\n') + QString(80, QLatin1Char('w'));
        // A second message while the first is open replaces the title and text in place, without
        // closing, and the taller dialog is centred again.
        scene.call("showMsg", {QStringLiteral("第二"), longText});
        QCOMPARE(dialog->property("title").toString(), QStringLiteral("第二"));
        QCOMPARE(label->property("text").toString(), longText);
        QVERIFY(dialog->property("visible").toBool());
        QCOMPARE(closings.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("height").toReal() > shortHeight, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(centred(), kWait);
        QVERIFY(label->property("lineCount").toInt() > 4);
        QCOMPARE(label->property("width").toReal(), 280.0);
    }

    void shortcutButtonShowsTheHelp() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        // An old message is shown and hidden first, so the button has to replace its title and
        // text.
        scene.call("showMsg", {QStringLiteral("旧"), QStringLiteral("旧的文字")});
        scene.find("msgDialog")->setProperty("visible", false);
        QTRY_VERIFY_WITH_TIMEOUT(!isOpen(scene, "msgDialog"), kWait);

        scene.click(scene.item("btnShortcut"));
        QTRY_VERIFY_WITH_TIMEOUT(isOpen(scene, "msgDialog"), kWait);
        QCOMPARE(titleOf(scene, "msgDialog"), QStringLiteral("快捷键说明"));
        const QString help = scene.find("msgLabel")->property("text").toString();
        QCOMPARE(help, shortcutHelp());
        // Every line names the keys of one of the window's shortcuts, and each shortcut has a line.
        QStringList helpKeys;
        // The part before the first colon is parsed as a key sequence and written back, so both
        // lists use QKeySequence's spelling.
        for (const QString& line : help.split(QLatin1Char('\n')))
            helpKeys << QKeySequence(line.section(QLatin1Char(':'), 0, 0)).toString();
        QStringList boundKeys;
        // Every action in the window adds its shortcut, normalised the same way.
        for (QObject* object : scene.window()->findChildren<QObject*>())
            if (object->inherits("QQuickAction"))
                boundKeys << QKeySequence(object->property("shortcut").toString()).toString();
        // Sorted, so the order of the help lines doesn't matter.
        helpKeys.sort();
        boundKeys.sort();
        QCOMPARE(helpKeys, boundKeys);
        // 24 help lines, matching the 24 bound actions.
        QCOMPARE(helpKeys.size(), 24);
    }

    // Each of the three popups, closed once by Escape and once by a press outside: six rows.
    void popupDialogsClose_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("byEscape"); // otherwise by a press outside
        for (const char* dialog : {"msgDialog", "fontSizeDialog", "paddingDialog"}) {
            QTest::addRow("%s, Escape", dialog) << QString::fromLatin1(dialog) << true;
            QTest::addRow("%s, press outside", dialog) << QString::fromLatin1(dialog) << false;
        }
    }

    void popupDialogsClose() {
        QFETCH(QString, dialog);
        QFETCH(bool, byEscape);
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        // showShortcuts opens the message dialog with the help text.
        if (dialog == QLatin1String("msgDialog"))
            scene.call("showShortcuts");
        else
            scene.key(dialog == QLatin1String("fontSizeDialog") ? Qt::Key_T : Qt::Key_P,
                      Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(scene.find(dialog)->property("opened").toBool(), kWait);

        // The alternative is a left click near the window's top-left corner.
        if (byEscape)
            scene.key(Qt::Key_Escape);
        else
            QTest::mouseClick(scene.window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
        QTRY_VERIFY_WITH_TIMEOUT(!isOpen(scene, dialog), kWait);
    }

    void openingAnOpenDialogChangesNothing_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("slider");
        QTest::addColumn<int>("key");
        QTest::newRow("font size") << "fontSizeDialog"
                                   << "fontSizeSlider" << int(Qt::Key_T);
        QTest::newRow("padding") << "paddingDialog"
                                 << "paddingSlider" << int(Qt::Key_P);
    }

    void openingAnOpenDialogChangesNothing() {
        QFETCH(QString, dialog);
        QFETCH(QString, slider);
        QFETCH(int, key);
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        QObject* popup = scene.find(dialog);
        QSignalSpy shows(popup, SIGNAL(aboutToShow()));
        QSignalSpy hides(popup, SIGNAL(aboutToHide()));
        scene.key(Qt::Key(key), Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(popup->property("opened").toBool(), kWait);
        // 7.5 is stored as its ceiling, 8.
        moveSlider(scene, slider, 7.5);
        const QString title = titleOf(scene, dialog);

        // The open popup holds the key back; what the binding does, once more, changes nothing.
        scene.key(Qt::Key(key), Qt::ControlModifier);
        // Neither the key nor a second visible assignment may change the popup: one show, no hide,
        // same title and value.
        popup->setProperty("visible", true);
        QVERIFY(isOpen(scene, dialog));
        QCOMPARE(shows.count(), 1);
        QCOMPARE(hides.count(), 0);
        QCOMPARE(titleOf(scene, dialog), title);
        QCOMPARE(sliderValue(scene, slider), 8.0);
    }

    // The platform dialogs are driven through accept() and reject(), without
    // their platform window.
    void colourDialogsStoreTheChosenColour_data() {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QColor>("chosen");
        QTest::addColumn<QString>("stored");
        QTest::newRow("text colour, red")
            << "colorDialog"
            << "color" << QColor(Qt::red) << QStringLiteral("#ff0000");
        QTest::newRow("background, half transparent")
            << "bgColorDialog"
            << "bgColor" << QColor(0x11, 0x22, 0x33, 0x80) << QStringLiteral("#80112233");
        QTest::newRow("background, opaque")
            << "bgColorDialog"
            << "bgColor" << QColor(0xab, 0xcd, 0xef) << QStringLiteral("#abcdef");
    }

    void colourDialogsStoreTheChosenColour() {
        QFETCH(QString, dialog);
        QFETCH(QString, key);
        QFETCH(QColor, chosen);
        QFETCH(QString, stored);
        const QByteArray name = key.toLatin1();
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QObject* colours = scene.find(dialog);
        // The dialog opens on the colour stored in the setting.
        const QString initial = settingText(scene, name);
        QCOMPARE(colours->property("currentColor").value<QColor>(), QColor(initial));

        // Reject discards a changed colour.
        colours->setProperty("currentColor", QColor(Qt::blue));
        QMetaObject::invokeMethod(colours, "reject");
        QCOMPARE(settingText(scene, name), initial);

        colours->setProperty("currentColor", chosen);
        QMetaObject::invokeMethod(colours, "accept");
        // Accepted colours are stored by name: "#ff0000" for opaque red, and with the alpha first,
        // "#80112233", when the colour is not opaque.
        QCOMPARE(settingText(scene, name), stored);
        // The text colour also reaches the editor.
        if (key == QLatin1String("color"))
            QCOMPARE(scene.textEdit()->property("color").value<QColor>(), chosen);
    }

    void fontDialogStoresSizeAndFamily_data() {
        QTest::addColumn<QFont>("chosen");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("family");
        // A bold font sized in pixels: the size is stored as 30, and the bold flag does not reach
        // the editor.
        QFont pixels(QStringLiteral("DejaVu Serif"));
        pixels.setPixelSize(30);
        pixels.setBold(true);
        QTest::newRow("30 pixels") << pixels << 30 << QStringLiteral("DejaVu Serif");
        // Converted at 96 dpi: 12 pt are 16 pixels.
        QTest::newRow("12 points") << QFont(QStringLiteral("DejaVu Sans Mono"), 12) << 16
                                   << QStringLiteral("DejaVu Sans Mono");
    }

    void fontDialogStoresSizeAndFamily() {
        QFETCH(QFont, chosen);
        QFETCH(int, size);
        QFETCH(QString, family);
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QObject* fonts = scene.find("fontDialog");
        // It opens on the editor's 15 pixels, in points, with a real family.
        const QFont opening = fonts->property("currentFont").value<QFont>();
        // 15 pixels at 96 dpi are 15 × 72 / 96 = 11.25 points.
        QCOMPARE(opening.pointSizeF(), 11.25);
        QVERIFY(!opening.family().isEmpty());
        // Accepting the opening font keeps the size at 15.
        QMetaObject::invokeMethod(fonts, "accept");
        QCOMPARE(setting(scene, "fontSize"), 15);
        // The family is cleared, so a family written by reject would show below.
        scene.settings()->setProperty("fontFamily", QString());

        QFont other(QStringLiteral("DejaVu Sans"));
        other.setPixelSize(33);
        fonts->setProperty("currentFont", other);
        QMetaObject::invokeMethod(fonts, "reject");
        QCOMPARE(setting(scene, "fontSize"), 15);
        QCOMPARE(settingText(scene, "fontFamily"), QString());

        fonts->setProperty("currentFont", chosen);
        QMetaObject::invokeMethod(fonts, "accept");
        QCOMPARE(setting(scene, "fontSize"), size);
        QCOMPARE(settingText(scene, "fontFamily"), family);
        const QFont editorFont = scene.textEdit()->property("font").value<QFont>();
        QCOMPARE(editorFont.pixelSize(), size);
        QCOMPARE(editorFont.family(), family);
        // Bold from the dialog is not applied to the editor.
        QVERIFY(!editorFont.bold());
        // The font size dialog has not been moved: its title still follows.
        QCOMPARE(titleOf(scene, "fontSizeDialog"), QStringLiteral("设置字体大小%1").arg(size));
    }

    void fontDialogOpensOnTheEditorsFont() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        // Both settings change before the dialog opens, and it must open on them.
        scene.settings()->setProperty("fontFamily", QStringLiteral("DejaVu Sans"));
        scene.settings()->setProperty("fontSize", 20);
        QObject* fonts = scene.find("fontDialog");
        scene.key(Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(fonts->property("visible").toBool(), kWait);
        const QFont opening = fonts->property("currentFont").value<QFont>();
        QCOMPARE(opening.family(), QStringLiteral("DejaVu Sans"));
        QCOMPARE(opening.pointSizeF(), 15.0); // 20 pixels at 96 dpi
        // Where the platform has no dialog of its own, the widget dialog shows that font.
        int shown = 0;
        // Exactly one widget font dialog must be visible, showing the same family and size.
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFontDialog*>(widget); dialog && dialog->isVisible()) {
                ++shown;
                QCOMPARE(dialog->currentFont().family(), QStringLiteral("DejaVu Sans"));
                QCOMPARE(dialog->currentFont().pointSizeF(), 15.0);
            }
        }
        QCOMPARE(shown, 1);
        // Rejecting leaves the font size at 20.
        QMetaObject::invokeMethod(fonts, "reject");
        QTRY_VERIFY_WITH_TIMEOUT(!fonts->property("visible").toBool(), kWait);
        QCOMPARE(setting(scene, "fontSize"), 20);
    }

    void fontDialogAfterASliderMove() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        // No activate here; the slider move fixes the title at 21.
        moveSlider(scene, "fontSizeSlider", 20.2);
        QCOMPARE(titleOf(scene, "fontSizeDialog"), QStringLiteral("设置字体大小21"));

        QFont chosen(QStringLiteral("DejaVu Sans"));
        chosen.setPixelSize(30);
        QObject* fonts = scene.find("fontDialog");
        fonts->setProperty("currentFont", chosen);
        // The font dialog sets the size to 30 and the slider follows, while the title keeps the 21
        // from the move.
        QMetaObject::invokeMethod(fonts, "accept");
        QCOMPARE(setting(scene, "fontSize"), 30);
        QCOMPARE(sliderValue(scene, "fontSizeSlider"), 30.0);
        QCOMPARE(titleOf(scene, "fontSizeDialog"), QStringLiteral("设置字体大小21"));
    }
};

// Expands to a main that creates the application object and runs the test slots.
QTEST_MAIN(SceneToolsTest)
#include "tst_scene_tools.moc"
