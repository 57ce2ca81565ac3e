// SPDX-License-Identifier: GPL-3.0-or-later
// The editor in the real scene, looked at in the frames it draws: a long note is painted only
// around the viewport, and what the document holds shows there (typed text, the selection made
// by mouse, keys or the scene, formats set on the document and a highlighter's, an input
// method's preedit, the cursor while focused and blinking, the chosen colours, tabs and
// padding); the clipboard, Page Up / Page Down and the accessible text work through it; and
// the private state of Qt Quick's TextEdit that the view reads matches what the item shows.

#include "editor/NoteDocument.h"
#include "editor/NoteTextEdit.h"
#include "support/SceneFixture.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QJsonValue>
#include <QQuickItemGrabResult>
#include <QQuickTextDocument>
#include <QSignalSpy>
#include <QSyntaxHighlighter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <functional>

namespace {

constexpr int kWait = 10000;

QString numberedLines(int count) {
    QString note;
    for (int line = 0; line < count; ++line)
        note += QStringLiteral("第%1行 some text on the line\n").arg(line);
    return note;
}

// Pixels of the window's image within `sceneRect` no farther than `tolerance` from `colour`
// in any channel.
int pixelsNear(const QImage& image, const QRectF& sceneRect, const QColor& colour,
               int tolerance = 40) {
    const QRect area = sceneRect.toAlignedRect().intersected(image.rect());
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (qAbs(pixel.red() - colour.red()) <= tolerance &&
                qAbs(pixel.green() - colour.green()) <= tolerance &&
                qAbs(pixel.blue() - colour.blue()) <= tolerance)
                ++count;
        }
    }
    return count;
}

// Marks every "key" in the text with a background.
class KeyHighlighter : public QSyntaxHighlighter {
public:
    KeyHighlighter(QTextDocument* document, const QColor& colour)
        : QSyntaxHighlighter(document)
        , m_colour(colour) {}

protected:
    void highlightBlock(const QString& text) override {
        QTextCharFormat format;
        format.setBackground(m_colour);
        for (int at = text.indexOf(QLatin1String("key")); at >= 0;
             at = text.indexOf(QLatin1String("key"), at + 1))
            setFormat(at, 3, format);
    }

private:
    QColor m_colour;
};

} // namespace

class SceneEditorTest : public QObject {
    Q_OBJECT

    static tavrin::NoteTextEdit* editor(SceneFixture& scene) {
        return qobject_cast<tavrin::NoteTextEdit*>(scene.item(QStringLiteral("textEdit")));
    }
    static QTextDocument* document(SceneFixture& scene) {
        return editor(scene)->textDocument()->textDocument();
    }
    static QString noteText(SceneFixture& scene) {
        return qobject_cast<tavrin::NoteDocument*>(scene.find(QStringLiteral("noteDocument")))
            ->text();
    }
    // The rectangle of the characters [from, to) of one line, in the window.
    static QRectF sceneRectOf(SceneFixture& scene, int from, int to) {
        tavrin::NoteTextEdit* edit = editor(scene);
        const QRectF first = edit->positionToRectangle(from);
        const QRectF last = edit->positionToRectangle(to);
        return edit->mapRectToScene(QRectF(first.topLeft(), QPointF(last.x(), first.bottom())));
    }
    // A frame drawn now (the offscreen platform's window gives no image of its own).
    static QImage frame(SceneFixture& scene) {
        const QSharedPointer<QQuickItemGrabResult> grab =
            scene.window()->contentItem()->grabToImage();
        if (!grab)
            return QImage();
        QSignalSpy ready(grab.data(), &QQuickItemGrabResult::ready);
        if (!ready.wait(kWait))
            return QImage();
        return grab->image();
    }
    // A scene with a note loaded, the editor focused, the cursor at the end.
    static bool openAndFocus(SceneFixture& scene, const QString& note) {
        if (!scene.isLoaded() || !scene.activate() || !scene.openNote(QJsonValue(1), note))
            return false;
        editor(scene)->forceActiveFocus();
        editor(scene)->setCursorPosition(editor(scene)->length());
        return QTest::qWaitFor([&] { return editor(scene)->hasActiveFocus(); }, kWait);
    }

private slots:
    void initTestCase() { initSceneTestProcess(); }

    // The work of a frame follows the viewport, not the note.
    void longNoteIsDrawnOnlyAroundTheViewport() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(openAndFocus(scene, numberedLines(3000)));
        tavrin::NoteTextEdit* edit = editor(scene);
        QObject* flick = scene.find(QStringLiteral("flickView"));
        frame(scene);
        const QRectF viewport = edit->viewport();
        const qreal viewHeight = flick->property("height").toReal();
        QCOMPARE(viewport.height(), viewHeight);
        QVERIFY2(edit->height() > 50 * viewHeight, qPrintable(QString::number(edit->height())));
        // The viewport and a margin of at most half a viewport above and below.
        QRectF drawn = edit->drawnArea();
        QVERIFY(drawn.contains(viewport));
        QVERIFY2(drawn.height() <= 2 * viewHeight, qPrintable(QString::number(drawn.height())));

        // A key paints once; the frames after it (the cursor blinking) paint nothing more.
        int painted = edit->paintCount();
        scene.typeText(QStringLiteral("x"));
        frame(scene);
        QCOMPARE(edit->paintCount(), painted + 1);
        painted = edit->paintCount();
        const bool cursorWas = edit->cursorDrawn();
        QTRY_VERIFY_WITH_TIMEOUT((frame(scene), edit->cursorDrawn() != cursorWas), kWait);
        QCOMPARE(edit->paintCount(), painted);

        // Scrolling within the margin paints nothing; beyond it, the new viewport.
        flick->setProperty("contentY", flick->property("contentY").toReal() - viewHeight / 8);
        frame(scene);
        QCOMPARE(edit->paintCount(), painted);
        scene.call("scrollToTop");
        const QImage top = frame(scene);
        QCOMPARE(edit->paintCount(), painted + 1);
        QVERIFY(edit->drawnArea().contains(edit->viewport()));
        QCOMPARE(edit->viewport().top(), 0.0);
        // The first line shows, in the text's colour.
        const QColor ink = edit->color();
        QVERIFY(pixelsNear(top, sceneRectOf(scene, 0, 5), ink) > 10);
    }

    // A change repaints only where the layout says the text changed: after each kind of edit
    // the frame is the one a whole repaint gives.
    void partialRepaintsMatchAWholeOne() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(openAndFocus(scene, numberedLines(60)));
        tavrin::NoteTextEdit* edit = editor(scene);
        edit->setCursorVisible(false); // the cursor is no part of the painted text
        const auto line = [&](int number) {
            return document(scene)->findBlockByNumber(number).position();
        };
        const QList<std::function<void()>> edits{
            [&] { edit->setCursorPosition(line(3) + 2), scene.typeText(QStringLiteral("abc")); },
            [&] { edit->setCursorPosition(line(5)), scene.key(Qt::Key_Return); },
            [&] { edit->setCursorPosition(line(8)), scene.key(Qt::Key_Backspace); },
            [&] {
                QGuiApplication::clipboard()->setText(QStringLiteral("one\ntwo\nthree"));
                edit->setCursorPosition(line(2));
                scene.key(Qt::Key_V, Qt::ControlModifier);
            },
            [&] { scene.key(Qt::Key_Z, Qt::ControlModifier); },
            [&] {
                edit->select(line(10), line(14));
                scene.key(Qt::Key_Delete);
            },
        };
        for (int i = 0; i < edits.size(); ++i) {
            const int painted = edit->paintCount();
            edits[i]();
            const QImage partly = frame(scene);
            QVERIFY2(edit->paintCount() > painted, qPrintable(QString::number(i)));
            // A change of colour repaints the whole; the colour back, again.
            const QColor selection = edit->selectionColor();
            edit->setSelectionColor(Qt::red);
            frame(scene);
            edit->setSelectionColor(selection);
            const QImage whole = frame(scene);
            QVERIFY2(partly == whole, qPrintable(QStringLiteral("edit %1").arg(i)));
        }
    }

    void typedTextShows() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(openAndFocus(scene, QStringLiteral("first line\n")));
        scene.settings()->setProperty("fontSize", 40);
        tavrin::NoteTextEdit* edit = editor(scene);
        edit->setCursorPosition(edit->length());
        const QColor ink = edit->color();
        const int at = edit->length();
        QCOMPARE(pixelsNear(frame(scene), sceneRectOf(scene, at, at).adjusted(2, 0, 60, 0), ink),
                 0);
        scene.typeText(QStringLiteral("WM"));
        QVERIFY(pixelsNear(frame(scene), sceneRectOf(scene, at, at + 2), ink) > 50);
        // Deleted, it is gone again.
        scene.key(Qt::Key_Backspace);
        scene.key(Qt::Key_Backspace);
        QCOMPARE(noteText(scene), QStringLiteral("first line\n"));
        QCOMPARE(pixelsNear(frame(scene), sceneRectOf(scene, at, at).adjusted(2, 0, 60, 0), ink),
                 0);
    }

    void selectionShowsInItsColours_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("mouse") << "mouse";
        QTest::newRow("keys") << "keys";
        QTest::newRow("scene") << "scene";
    }
    void selectionShowsInItsColours() {
        QFETCH(QString, how);
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(openAndFocus(scene, QStringLiteral("select some words here\nsecond line")));
        scene.settings()->setProperty("fontSize", 30);
        tavrin::NoteTextEdit* edit = editor(scene);
        const QColor selection = edit->selectionColor();
        QCOMPARE(pixelsNear(frame(scene), edit->mapRectToScene(edit->boundingRect()), selection, 8),
                 0);
        // "some words" (from 7 to 17).
        if (how == QLatin1String("mouse")) {
            const QRectF from = edit->positionToRectangle(7);
            const QRectF to = edit->positionToRectangle(17);
            scene.drag(edit, from.center() + QPointF(1, 0), to.center() + QPointF(1, 0));
        } else if (how == QLatin1String("keys")) {
            edit->setCursorPosition(7);
            for (int i = 0; i < 10; ++i)
                scene.key(Qt::Key_Right, Qt::ShiftModifier);
        } else {
            edit->select(7, 17);
        }
        QCOMPARE(edit->selectedText(), QStringLiteral("some words"));
        const QImage selected = frame(scene);
        const QRectF words = sceneRectOf(scene, 7, 17);
        QVERIFY(pixelsNear(selected, words, selection, 8) > words.width() * words.height() / 3);
        // Not beyond it, and gone once the selection is.
        QCOMPARE(pixelsNear(selected, sceneRectOf(scene, 0, 6), selection, 8), 0);
        edit->deselect();
        QCOMPARE(pixelsNear(frame(scene), words, selection, 8), 0);
    }

    // What a find bar or a highlighter sets on the document shows as well.
    void documentFormatsShow() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(openAndFocus(scene, QStringLiteral("a key and a mark\n") + numberedLines(20)));
        scene.settings()->setProperty("fontSize", 30);
        QTextDocument* doc = document(scene);
        const QColor highlight(0, 200, 0);
        KeyHighlighter highlighter(doc, highlight);
        const QRectF key = sceneRectOf(scene, 2, 5);
        QVERIFY(pixelsNear(frame(scene), key, highlight, 8) > key.width() * key.height() / 3);
        // A format set on the text itself ("mark", 12 to 16).
        const QColor marked(200, 0, 200);
        QTextCursor cursor(doc);
        cursor.setPosition(12);
        cursor.setPosition(16, QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setBackground(marked);
        cursor.mergeCharFormat(format);
        const QRectF mark = sceneRectOf(scene, 12, 16);
        QVERIFY(pixelsNear(frame(scene), mark, marked, 8) > mark.width() * mark.height() / 3);
        QCOMPARE(noteText(scene), QStringLiteral("a key and a mark\n") + numberedLines(20));
    }

    // The cursor shows only while the editor has the keys, and blinks there.
    void cursorShowsOnlyWhileFocusedAndBlinks() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        // Away from the letters, whose pixels have the cursor's colour.
        QVERIFY(openAndFocus(scene, QStringLiteral("cursor    ")));
        scene.settings()->setProperty("color", QStringLiteral("#0000ff"));
        tavrin::NoteTextEdit* edit = editor(scene);
        edit->setCursorPosition(8);
        const auto cursorPixels = [&] {
            const QImage image = frame(scene);
            // A line a pixel wide between pixels: half covered, half the blue.
            return pixelsNear(image, edit->mapRectToScene(edit->cursorRectangle()), Qt::blue, 130);
        };
        // Seen on and off.
        QTRY_VERIFY_WITH_TIMEOUT((cursorPixels(), edit->cursorDrawn()), kWait);
        QVERIFY(cursorPixels() > 0 || !edit->cursorDrawn());
        QTRY_VERIFY_WITH_TIMEOUT((cursorPixels(), !edit->cursorDrawn()), kWait);
        QTRY_VERIFY_WITH_TIMEOUT((cursorPixels(), edit->cursorDrawn()), kWait);

        // Another window has the keys: no cursor, however long one waits for a blink.
        QWindow other;
        other.show();
        other.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QTRY_VERIFY(!edit->hasActiveFocus());
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(cursorPixels(), 0);
            QVERIFY(!edit->cursorDrawn());
            QTest::qWait(300);
        }
    }

    // An input method's preedit shows in place and is no text of the note; the commit is.
    void inputMethodPreeditShowsAndCommits() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(openAndFocus(scene, QStringLiteral("你好")));
        scene.settings()->setProperty("fontSize", 40);
        tavrin::NoteTextEdit* edit = editor(scene);
        const QColor ink = edit->color();
        const QRectF after = sceneRectOf(scene, 2, 2).adjusted(2, 0, 80, 0);
        QCOMPARE(pixelsNear(frame(scene), after, ink), 0);

        QInputMethodEvent preedit(QStringLiteral("shi"), {});
        QCoreApplication::sendEvent(edit, &preedit);
        QCOMPARE(document(scene)->lastBlock().layout()->preeditAreaText(), QStringLiteral("shi"));
        QVERIFY(pixelsNear(frame(scene), after, ink) > 20);
        QCOMPARE(noteText(scene), QStringLiteral("你好"));

        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("世"));
        QCoreApplication::sendEvent(edit, &commit);
        QVERIFY(document(scene)->lastBlock().layout()->preeditAreaText().isEmpty());
        QCOMPARE(noteText(scene), QStringLiteral("你好世"));
        const QRectF committed = sceneRectOf(scene, 2, 3);
        QVERIFY(pixelsNear(frame(scene), committed, ink) > 20);
        QCOMPARE(pixelsNear(frame(scene), sceneRectOf(scene, 3, 3).adjusted(2, 0, 60, 0), ink), 0);
    }

    void clipboardCopiesCutsAndPastes() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(openAndFocus(scene, QStringLiteral("one two three")));
        tavrin::NoteTextEdit* edit = editor(scene);
        edit->select(4, 7);
        scene.key(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("two"));
        scene.key(Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(noteText(scene), QStringLiteral("one  three"));
        scene.key(Qt::Key_End, Qt::ControlModifier);
        scene.key(Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(noteText(scene), QStringLiteral("one  threetwo"));
        QCOMPARE(edit->cursorPosition(), edit->length());
    }

    // The text's colour, tab stops, padding and wrapping as the settings give them.
    void layoutAndColoursFollowTheSettings() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(openAndFocus(scene,
                             QStringLiteral("\tafter a tab\n") + QString(300, QLatin1Char('w'))));
        scene.settings()->setProperty("fontSize", 20);
        scene.settings()->setProperty("padding", 24);
        scene.settings()->setProperty("color", QStringLiteral("#c00000"));
        tavrin::NoteTextEdit* edit = editor(scene);
        // The first character after the padding, the one after the tab at the tab stop.
        QCOMPARE(edit->positionToRectangle(0).x(), 24.0);
        QCOMPARE(edit->positionToRectangle(1).x(), 24.0 + 40.0);
        const QImage image = frame(scene);
        QVERIFY(pixelsNear(image, sceneRectOf(scene, 1, 6), QColor(0xc0, 0, 0)) > 20);
        // Nothing painted in the padding or where the tab stands.
        QCOMPARE(
            pixelsNear(image, sceneRectOf(scene, 0, 1).adjusted(2, 0, -2, 0), QColor(0xc0, 0, 0)),
            0);
        QCOMPARE(pixelsNear(image, edit->mapRectToScene(QRectF(0, 0, 23, edit->height())),
                            QColor(0xc0, 0, 0)),
                 0);
        // The long word wraps within the width: its last letter is on a later line, inside.
        const QRectF last = edit->positionToRectangle(edit->length());
        QVERIFY(last.y() > edit->positionToRectangle(13).y() + 40);
        QVERIFY(last.x() < edit->width());
        QVERIFY(pixelsNear(image,
                           edit->mapRectToScene(QRectF(edit->width() - 24, 0, 24, edit->height())),
                           QColor(0xc0, 0, 0)) == 0);
    }

    // Page Up and Page Down, pressed in the editor, scroll to either end, and it shows there.
    void pageKeysScrollAndShow() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(openAndFocus(scene, numberedLines(2000)));
        tavrin::NoteTextEdit* edit = editor(scene);
        QObject* flick = scene.find(QStringLiteral("flickView"));
        const qreal bottom =
            flick->property("contentHeight").toReal() - flick->property("height").toReal();
        scene.key(Qt::Key_PageUp);
        QCOMPARE(flick->property("contentY").toReal(), 0.0);
        QVERIFY(pixelsNear(frame(scene), sceneRectOf(scene, 0, 4), edit->color()) > 10);
        scene.key(Qt::Key_PageDown);
        QCOMPARE(flick->property("contentY").toReal(), bottom);
        const QImage image = frame(scene);
        QVERIFY(edit->drawnArea().contains(edit->viewport()));
        const int lastLine =
            edit->length() - 1 - QStringLiteral("第1999行 some text on the line").size();
        QVERIFY(pixelsNear(image, sceneRectOf(scene, lastLine, lastLine + 4), edit->color()) > 10);
    }

    // Assistive technology reads the note through the editor's text interface.
    void accessibleTextIsTheNote() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(openAndFocus(scene, QStringLiteral("读这一段 aloud")));
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(editor(scene));
        QVERIFY(face);
        QCOMPARE(face->role(), QAccessible::EditableText);
        QAccessibleTextInterface* text = face->textInterface();
        QVERIFY(text);
        QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("读这一段 aloud"));
        QCOMPARE(text->cursorPosition(), editor(scene)->cursorPosition());
    }

    // Pins what the view reads of Qt Quick's private state: where the item puts the text and
    // the phase of the cursor's blinking.
    void privateStateMatchesTheItem() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(openAndFocus(scene, QStringLiteral("pinned")));
        tavrin::NoteTextEdit* edit = editor(scene);
        QCOMPARE(edit->textOffset(), QPointF(0, 0));
        edit->setLeftPadding(7);
        edit->setTopPadding(5);
        QCOMPARE(edit->textOffset(), QPointF(7, 5));
        edit->setCursorPosition(0);
        QCOMPARE(edit->cursorRectangle().topLeft(),
                 QPointF(7 + edit->textMargin(), 5 + edit->textMargin()));
        // The blink's phase turns while the cursor shows; without it, it rests on "on" (the
        // cursor's visibility is the item's own) and no cursor is drawn.
        const bool phase = edit->cursorBlinkOn();
        QTRY_VERIFY_WITH_TIMEOUT(edit->cursorBlinkOn() != phase, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(edit->cursorBlinkOn() == phase, kWait);
        edit->setCursorVisible(false);
        QVERIFY(edit->cursorBlinkOn());
        frame(scene);
        QVERIFY(!edit->cursorDrawn());
        edit->setCursorVisible(true);
        QVERIFY(edit->cursorBlinkOn());
        frame(scene);
        QVERIFY(edit->cursorDrawn());
    }
};

QTEST_MAIN(SceneEditorTest)
#include "tst_scene_editor.moc"
