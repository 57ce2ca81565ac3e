// SPDX-License-Identifier: GPL-3.0-or-later
// The writer's tools in the real scene, driven with real keys: the find bar,
// replace, the counts in the status line, zoom, full screen and the window's
// remembered geometry, and the strips above the text.

#include "app/Translations.h"
#include "editor/NoteCounter.h"
#include "editor/NoteDocument.h"
#include "editor/NoteFinder.h"
#include "link/PhoneLink.h"
#include "state/Attrs.h"
#include "support/FakeTransport.h"
#include "support/SceneFixture.h"
#include "tools/History.h"
#include "tools/TextCounts.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QJsonValue>
#include <QQmlProperty>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QSyntaxHighlighter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QWheelEvent>

using tavrin::NoteCounter;
using tavrin::NoteDocument;
using tavrin::NoteFinder;

namespace {

// Milliseconds allowed for each wait in this file, whether a qWaitFor, a QTRY macro or a signal
// spy: ten seconds, so a slow machine passes and a hang still fails.
constexpr int kWait = 10000;

// Request paths counted on the fake phone link: pushes() counts requests to the content path as
// note pushes, and settle() counts requests to the heartbeat path to measure time on the link.
const QString kContentPath = QStringLiteral("/desktop/modifyNoteContent/");
const QString kHeartbeatPath = QStringLiteral("/desktop/heartBeat/");

// The shared fixture with typed accessors for the scene's objects, looked up by object name.
// qobject_cast yields null if the named object has another type.
class Scene : public SceneFixture {
public:
    using SceneFixture::SceneFixture;

    NoteDocument* note() const { return qobject_cast<NoteDocument*>(find("noteDocument")); }
    NoteFinder* finder() const { return qobject_cast<NoteFinder*>(find("noteFinder")); }
    NoteCounter* counter() const { return qobject_cast<NoteCounter*>(find("noteCounter")); }
    QQuickItem* editor() const { return item(QStringLiteral("textEdit")); }
    // The text the editor item holds. It can differ from note()->text(): matchesTheExactNote
    // expects offsets into it to be one smaller for each CR LF before them.
    QString shown() const { return textEdit()->property("text").toString(); }
    int selectionStart() const { return textEdit()->property("selectionStart").toInt(); }
    int selectionEnd() const { return textEdit()->property("selectionEnd").toInt(); }
    QString selectedText() const { return textEdit()->property("selectedText").toString(); }
    bool barOpen() const { return find(QStringLiteral("findBar"))->property("visible").toBool(); }
    // An empty name means no item in the window has active focus.
    QString focusName() const {
        QQuickItem* focus = window()->activeFocusItem();
        return focus ? focus->objectName() : QString();
    }
    QString text(const char* name) const {
        return find(QLatin1String(name))->property("text").toString();
    }
    // Each push of the note is one request to the content path, so the difference between two
    // counts is the number of pushes in between.
    int pushes() const { return phone()->sentCount(kContentPath); }
    // Everything queued before now has gone out once two more heartbeats have.
    bool settle() {
        // Two heartbeats after the current count, e.g. 5 sent so far means waiting for 7. Returns
        // false if they do not come within kWait.
        const int target = phone()->sentCount(kHeartbeatPath) + 2;
        return QTest::qWaitFor([&] { return phone()->sentCount(kHeartbeatPath) >= target; }, kWait);
    }
    // Writes the property, so the cursor moves without any key or mouse event and the selection is
    // cleared.
    void placeCursor(int position) { textEdit()->setProperty("cursorPosition", position); }
    void select(int start, int end) {
        // Calls the item's select(int, int) by name, because textEdit() is used only through
        // properties and invokable methods here. invokeMethod returns false and does nothing if no
        // such method exists.
        QMetaObject::invokeMethod(textEdit(), "select", Q_ARG(int, start), Q_ARG(int, end));
    }
    bool searched() {
        // True once the finder is idle and reports all its matches; false after kWait. Tests call
        // it before reading matchCount() or the count label.
        return QTest::qWaitFor(
            [&] { return !finder()->isSearching() && finder()->hasAllMatches(); }, kWait);
    }
    // Ctrl+F or Ctrl+H, and the bar laid out (its rows are placed before the next frame).
    void openBar(Qt::Key key) {
        // `this->` is needed because the parameter named key hides the member function key().
        this->key(key, Qt::ControlModifier);
        // The close button's x stays 0 until the bar has been laid out. The result is not checked,
        // so a timeout here fails only the checks that follow.
        QTest::qWaitFor([&] { return item(QStringLiteral("btnCloseFind"))->x() > 0; }, kWait);
        // With Ctrl+F, or with no editable note, the replace row stays hidden. Otherwise the wait
        // goes on until it is placed below the find row.
        QTest::qWaitFor(
            [&] {
                QQuickItem* row = item(QStringLiteral("replaceRow"));
                return !row->isVisible() || row->y() > 0;
            },
            kWait);
    }

    // Text as an input method commits it, after a preedit.
    void commitThroughInputMethod(const QString& preedit, const QString& commit) {
        // Both events go to whatever has focus when this is called, so the find field receives
        // them once the bar has taken the keys.
        QObject* target = QGuiApplication::focusObject();
        // A preedit with no attributes. The field shows it but does not take it as text.
        QInputMethodEvent composing(preedit, {});
        QCoreApplication::sendEvent(target, &composing);
        // An empty preedit with a commit string: the preedit ends and the commit string is
        // inserted.
        QInputMethodEvent committed;
        committed.setCommitString(commit);
        QCoreApplication::sendEvent(target, &committed);
    }
};

// A field of a form-encoded body.
QString formValue(const QByteArray& body, const QByteArray& key) {
    // Each pair is a copy, so it can be rewritten in place. Matching on key + '=' keeps a key such
    // as "contentX" from matching "content".
    for (QByteArray pair : body.split('&')) {
        if (pair.startsWith(key + '=')) {
            // '+' becomes a space before percent decoding, so a plus the body sent as %2B stays a
            // plus. For example "content=a+b%2Bc" gives "a b+c". An absent key gives an empty
            // QString.
            pair = pair.mid(key.size() + 1).replace('+', ' ');
            return QUrl::fromPercentEncoding(pair);
        }
    }
    return QString();
}

// Concatenates piece `times` times, e.g. ("ab ", 3) gives "ab ab ab ". A count of zero or less
// gives an empty string.
QString repeated(const QString& piece, int times) {
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

} // namespace

class SceneFindTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initSceneTestProcess(); }

    // ---- Find --------------------------------------------------------------

    void findGoesFromMatchToMatchAndWraps() {
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(scene.openNote(QJsonValue(1), QStringLiteral("fox one\nFox two\nfox three")));
        scene.editor()->forceActiveFocus();
        scene.placeCursor(3);
        // Settling first lets pushes already queued by opening the note go out, so the baseline
        // below does not move on its own.
        scene.settle();
        // Baselines for the end of the test, which expects finding to leave both counts unchanged.
        const int pushes = scene.pushes();
        const int history = scene.history()->inStackSize();
        QSignalSpy noteChanges(scene.note(), &NoteDocument::noteChanged);

        scene.openBar(Qt::Key_F);
        QVERIFY(scene.barOpen());
        QCOMPARE(scene.focusName(), QStringLiteral("findField"));
        // The search is case-insensitive by default. The note has "fox" at 0, "Fox" at 8 and "fox"
        // at 16, and with the cursor at 3 the first match from the cursor onwards is "Fox" at 8,
        // the second of three.
        scene.typeText(QStringLiteral("fox"));
        // Incremental: the first match from the cursor, then the count.
        QTRY_COMPARE_WITH_TIMEOUT(scene.selectionStart(), 8, kWait);
        QVERIFY(scene.searched());
        QCOMPARE(scene.selectionEnd(), 11);
        QCOMPARE(scene.text("tvMatchCount"), QStringLiteral("2 / 3"));
        QCOMPARE(scene.focusName(), QStringLiteral("findField"));

        // Each key starts from the previous row's selection. Return and F3 go forward, Shift goes
        // back, and keypad Enter acts like Return. Passing an end wraps around and sets the
        // message, and the message is empty again on a move that does not wrap.
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            int start;
            QString count;
            QString message;
        } steps[] = {
            {Qt::Key_Return, Qt::NoModifier, 16, "3 / 3", ""},
            {Qt::Key_Return, Qt::NoModifier, 0, "1 / 3", "已从头继续查找"},
            {Qt::Key_Return, Qt::ShiftModifier, 16, "3 / 3", "已从末尾继续查找"},
            {Qt::Key_F3, Qt::ShiftModifier, 8, "2 / 3", ""},
            {Qt::Key_F3, Qt::NoModifier, 16, "3 / 3", ""},
            {Qt::Key_Enter, Qt::NoModifier, 0, "1 / 3", "已从头继续查找"},
        };
        // No QTRY here: once all matches are known, each step's selection, count and message must
        // be in place as soon as its key has been handled.
        for (const auto& step : steps) {
            scene.key(step.key, step.modifiers);
            QCOMPARE(scene.selectionStart(), step.start);
            QCOMPARE(scene.selectionEnd(), step.start + 3);
            QCOMPARE(scene.text("tvMatchCount"), step.count);
            QCOMPARE(scene.text("tvFindMessage"), step.message);
        }
        // From "fox" at 0, Next goes to 8 and Previous then goes back to 0.
        scene.click(scene.item(QStringLiteral("btnFindNext")));
        QCOMPARE(scene.selectionStart(), 8);
        scene.click(scene.item(QStringLiteral("btnFindPrevious")));
        QCOMPARE(scene.selectionStart(), 0);

        // Case counts when asked.
        scene.click(scene.item(QStringLiteral("btnMatchCase")));
        // With case counted, "Fox" at 8 drops out, which leaves the matches at 0 and 16.
        QVERIFY(scene.searched());
        QCOMPARE(scene.finder()->matchCount(), 2);

        // Escape: the bar goes, the keys and the selection stay with the editor.
        scene.key(Qt::Key_Escape);
        QVERIFY(!scene.barOpen());
        QCOMPARE(scene.focusName(), QStringLiteral("textEdit"));
        QCOMPARE(scene.selectedText(), QStringLiteral("fox"));

        // Finding moved the selection only: nothing recorded, pushed or journalled.
        QCOMPARE(noteChanges.count(), 0);
        // Settling before comparing gives any push that finding might have caused time to appear
        // in the count.
        QVERIFY(scene.settle());
        QCOMPARE(scene.pushes(), pushes);
        QCOMPARE(scene.history()->inStackSize(), history);
        QCOMPARE(scene.note()->text(), QStringLiteral("fox one\nFox two\nfox three"));
    }

    void findStartsWithTheSelection() {
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(scene.openNote(QJsonValue(1), QStringLiteral("one two three two")));
        scene.editor()->forceActiveFocus();
        // Selects "two" at 4..7. The other "two" is at 14.
        scene.select(4, 7);
        scene.openBar(Qt::Key_F);
        // Opening the bar fills the field with the editor's selection and starts from that match,
        // the first of two.
        QCOMPARE(scene.text("findField"), QStringLiteral("two"));
        QVERIFY(scene.searched());
        QCOMPARE(scene.finder()->matchCount(), 2);
        QCOMPARE(scene.selectionStart(), 4);
        QCOMPARE(scene.text("tvMatchCount"), QStringLiteral("1 / 2"));
        // Typing replaces the field's text, selected when the bar opens.
        scene.typeText(QStringLiteral("thr"));
        // "thr" first matches in "three", at 8, and becomes the editor's selection.
        QTRY_COMPARE_WITH_TIMEOUT(scene.selectedText(), QStringLiteral("thr"), kWait);
    }

    // A Chinese term typed through an input method, as a user types one.
    void chineseTermThroughAnInputMethod() {
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(scene.openNote(QJsonValue(1),
                               QStringLiteral("这是中文内容。\nEnglish 中文 words\n中文结尾")));
        scene.editor()->forceActiveFocus();
        scene.placeCursor(0);
        scene.openBar(Qt::Key_F);
        // The field ends up with only the committed text: the preedit "zhongwen" is never part of
        // it.
        scene.commitThroughInputMethod(QStringLiteral("zhongwen"), QStringLiteral("中文"));
        QCOMPARE(scene.text("findField"), QStringLiteral("中文"));
        QVERIFY(scene.searched());
        QCOMPARE(scene.finder()->matchCount(), 3);
        // The matches are at 2, at 16 (after "English " on the second line) and at 25 (the start
        // of the last line). The cursor was placed at 0, so the first one is selected.
        QCOMPARE(scene.selectionStart(), 2);
        QCOMPARE(scene.selectedText(), QStringLiteral("中文"));
        // Whole words: each Han character is one, so all three stay.
        scene.click(scene.item(QStringLiteral("btnWholeWords")));
        QVERIFY(scene.searched());
        QCOMPARE(scene.finder()->matchCount(), 3);
        scene.key(Qt::Key_Return);
        // The whole-words search keeps the selection at 2, so Return moves to the second match.
        QCOMPARE(scene.selectionStart(), 16);
        QCOMPARE(scene.text("tvMatchCount"), QStringLiteral("2 / 3"));
    }

    // Matching runs on the exact note: a CR LF, a line separator and a
    // no-break space are found as what they are, at the places they show.
    void matchesTheExactNote_data() {
        QTest::addColumn<bool>("regex");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("noteStart");
        QTest::addColumn<int>("noteEnd");
        QTest::addColumn<int>("shownStart");
        QTest::addColumn<int>("shownEnd");
        // The note's offsets are a0 \r1 \n2 b3 \r4 \n5 c6 \n7 d8 U+2028 at 9, e10, no-break space
        // at 11, f12. In the editor each CR LF is one character, so b is at 2, the line separator
        // at 7, the no-break space at 9 and f at 10. The regex patterns reach the engine as
        // backslash escapes, not as raw characters.
        QTest::newRow("CR LF") << true << "b\\r\\nc" << 3 << 7 << 2 << 5;
        QTest::newRow("line separator") << true << "\\x{2028}" << 9 << 10 << 7 << 8;
        QTest::newRow("no-break space") << false << QStringLiteral("\u00a0") << 11 << 12 << 9 << 10;
        QTest::newRow("after them") << false << "f" << 12 << 13 << 10 << 11;
    }

    void matchesTheExactNote() {
        QFETCH(bool, regex);
        QFETCH(QString, pattern);
        QFETCH(int, noteStart);
        QFETCH(int, noteEnd);
        QFETCH(int, shownStart);
        QFETCH(int, shownEnd);
        const QString note = QStringLiteral("a\r\nb\r\nc\nd\u2028e\u00a0f");
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(scene.openNote(QJsonValue(1), note));
        scene.editor()->forceActiveFocus();
        scene.placeCursor(0);
        scene.openBar(Qt::Key_F);
        if (regex)
            scene.click(scene.item(QStringLiteral("btnRegex")));
        // Setting the property, rather than typing, puts control characters in the pattern without
        // sending key events.
        scene.find(QStringLiteral("findField"))->setProperty("text", pattern);
        QVERIFY(scene.searched());
        QCOMPARE(scene.finder()->matches().size(), 1);
        // The finder reports offsets into the note, while the selection below is in the editor's
        // offsets. The selection follows the search asynchronously, hence the QTRY.
        QCOMPARE(scene.finder()->matches().first().start, noteStart);
        QCOMPARE(scene.finder()->matches().first().end(), noteEnd);
        QTRY_COMPARE_WITH_TIMEOUT(scene.selectionStart(), shownStart, kWait);
        QCOMPARE(scene.selectionEnd(), shownEnd);
        QCOMPARE(scene.note()->text(), note);
    }

    void badPatternTurnsTheFieldRed() {
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(scene.openNote(QJsonValue(1), QStringLiteral("(ab) ab")));
        scene.editor()->forceActiveFocus();
        scene.openBar(Qt::Key_F);
        scene.click(scene.item(QStringLiteral("btnRegex")));
        scene.item(QStringLiteral("findField"))->forceActiveFocus();
        scene.typeText(QStringLiteral("(ab"));
        // The expected message is QRegularExpression's error for the same unbalanced group, with
        // the (*ANY) newline verb in front.
        const QString error = QRegularExpression(QStringLiteral("(*ANY)(ab")).errorString();
        QCOMPARE(scene.finder()->errorText(), error);
        QCOMPARE(scene.text("tvFindMessage"), error);
        QVERIFY(!scene.item(QStringLiteral("tvMatchCount"))->isVisible());
        QCOMPARE(scene.finder()->matchCount(), 0);
        QVERIFY(!scene.finder()->isSearching());
        // Taken literally, the same text is found.
        scene.click(scene.item(QStringLiteral("btnRegex")));
        QVERIFY(scene.searched());
        QCOMPARE(scene.finder()->errorText(), QString());
        QCOMPARE(scene.finder()->matchCount(), 1);
        // No match at all says so.
        scene.item(QStringLiteral("findField"))->forceActiveFocus();
        // The typed text is added to what the field holds, and the result has no match in the
        // note.
        scene.typeText(QStringLiteral("zz"));
        QVERIFY(scene.searched());
        QCOMPARE(scene.text("tvMatchCount"), QStringLiteral("无结果"));
    }

    // A pattern that backtracks for ages runs on the search's own thread:
    // typing goes on meanwhile, and a newer search overtakes it.
    void catastrophicPatternNeverBlocksTyping() {
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        // The nested quantifier of "(a+)+$" against 100000 'a's followed by 'X' backtracks heavily
        // before it fails at that run.
        const QString note = QString(100000, QLatin1Char('a')) + QStringLiteral("X\nbXb");
        QVERIFY(scene.openNote(QJsonValue(1), note));
        scene.editor()->forceActiveFocus();
        scene.openBar(Qt::Key_F);
        scene.click(scene.item(QStringLiteral("btnRegex")));
        scene.find(QStringLiteral("findField"))->setProperty("text", QStringLiteral("(a+)+$"));
        // Right after the pattern is set, the search must still be running. This shows it does not
        // finish inside the property write.
        QVERIFY(scene.finder()->isSearching());

        // The editor takes keys while the search runs.
        scene.editor()->forceActiveFocus();
        QCOMPARE(scene.focusName(), QStringLiteral("textEdit"));
        // Captured before the keys are sent, so the check below shows the editor took the keys
        // while the search ran.
        const bool searchingWhileTyping = scene.finder()->isSearching();
        scene.key(Qt::Key_Home, Qt::ControlModifier);
        scene.typeText(QStringLiteral("zz"));
        QVERIFY(searchingWhileTyping);
        QVERIFY(scene.shown().startsWith(QStringLiteral("zzaaa")));

        // A newer pattern gives its own answer, whatever the old one does.
        scene.find(QStringLiteral("findField"))->setProperty("text", QStringLiteral("X"));
        QVERIFY(scene.searched());
        // One 'X' follows the run of a's and one is in "bXb". pattern() shows the answer belongs
        // to the newer search, not the old one.
        QCOMPARE(scene.finder()->matchCount(), 2);
        QCOMPARE(scene.finder()->pattern(), QStringLiteral("X"));
    }

    // A search that outruns its time stops with what it found, and says so;
    // Replace all does not replace on half a search.
    void overlongSearchStopsWithAMessage() {
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        // 300000 characters with 100000 matches of "(a)(b)". A 1 ms budget stops the search long
        // before it reaches the end.
        const QString note = repeated(QStringLiteral("ab "), 100000);
        QVERIFY(scene.openNote(QJsonValue(1), note));
        scene.finder()->setSearchBudgetMs(1);
        scene.editor()->forceActiveFocus();
        scene.openBar(Qt::Key_H);
        // Ctrl+H gives the keys to the replacement field, so "x" is the replacement. The click on
        // the find field then moves typing there.
        scene.typeText(QStringLiteral("x"));
        scene.click(scene.item(QStringLiteral("btnRegex")));
        scene.click(scene.item(QStringLiteral("findField")));
        scene.typeText(QStringLiteral("(a)(b)"));
        QVERIFY(scene.searched());
        QCOMPARE(scene.text("tvFindMessage"), QStringLiteral("搜索用时过长，已停止"));
        QVERIFY(scene.finder()->messageWarns());
        QVERIFY(scene.finder()->matchCount() > 0);
        QVERIFY(scene.finder()->matchCount() < 100000);
        // Ctrl+Alt+Return is Replace all. With the search cut short, the note must stay exactly as
        // it was and the warning must remain.
        scene.key(Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!scene.finder()->isSearching(), kWait);
        QCOMPARE(scene.text("tvFindMessage"), QStringLiteral("搜索用时过长，已停止"));
        QCOMPARE(scene.note()->text(), note);
        // With time enough, the same search is whole.
        scene.finder()->setSearchBudgetMs(60000);
        // Toggling case runs the search again, this time within the new budget.
        scene.click(scene.item(QStringLiteral("btnMatchCase")));
        QVERIFY(scene.searched());
        QCOMPARE(scene.finder()->matchCount(), 100000);
    }

    // ---- Replace -----------------------------------------------------------

    void replaceAllIsOneChange() {
        // The four cats sit next to CR LF, a line separator and a no-break space, and the replaced
        // text must keep each of these as it is.
        const QString note = QStringLiteral("cat\r\ndog cat\r\n\u2028cat\u00a0cat");
        const QString replaced = QStringLiteral("lion\r\ndog lion\r\n\u2028lion\u00a0lion");
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(scene.openNote(QJsonValue(1), note));
        scene.editor()->forceActiveFocus();
        scene.placeCursor(0);
        QVERIFY(scene.settle());
        const int pushes = scene.pushes();
        const int history = scene.history()->inStackSize();

        scene.openBar(Qt::Key_H);
        QVERIFY(scene.barOpen());
        // Ctrl+H gives the keys to the replacement field, so "lion" is typed there first and the
        // search term afterwards.
        QCOMPARE(scene.focusName(), QStringLiteral("replaceField"));
        scene.typeText(QStringLiteral("lion"));
        scene.click(scene.item(QStringLiteral("findField")));
        scene.typeText(QStringLiteral("cat"));
        QVERIFY(scene.searched());
        QCOMPARE(scene.finder()->matchCount(), 4);
        // The spy is created only after the search, so it counts the replacement alone.
        QSignalSpy noteChanges(scene.note(), &NoteDocument::noteChanged);
        scene.key(Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(scene.text("tvFindMessage"), QStringLiteral("已替换 4 处"),
                                  kWait);

        // One change of the exact note, one history entry, one push.
        QCOMPARE(noteChanges.count(), 1);
        QCOMPARE(scene.note()->text(), replaced);
        QCOMPARE(scene.history()->inStackSize(), history + 1);
        // The history's newest entry is the whole replaced text.
        QCOMPARE(scene.attrs()->inStack().last(), replaced);
        QVERIFY(scene.settle());
        QCOMPARE(scene.pushes(), pushes + 1);
        // The last push carries the exact replaced text, CR LF and all, in its form-encoded
        // "content" field.
        QCOMPARE(formValue(scene.phone()->sent(kContentPath).last().body, "content"), replaced);
        QVERIFY(scene.searched());
        // "lion" contains no "cat", so the fresh search finds nothing.
        QCOMPARE(scene.finder()->matchCount(), 0);

        // One step of the editor's undo gives the whole text back, exactly; redo again.
        scene.key(Qt::Key_Escape);
        QCOMPARE(scene.focusName(), QStringLiteral("textEdit"));
        scene.key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(scene.note()->text(), note);
        scene.key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(scene.note()->text(), replaced);
        QVERIFY(scene.settle());
        // Replace, undo and redo each cause one push: three in all.
        QCOMPARE(scene.pushes(), pushes + 3);
    }

    void replaceGoesMatchByMatch() {
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(scene.openNote(QJsonValue(1), QStringLiteral("a1 b2 c3")));
        scene.editor()->forceActiveFocus();
        scene.placeCursor(0);
        scene.openBar(Qt::Key_H);
        // The C++ literal gives "<\2:$1>", with the second group as a backslash reference and the
        // first as a dollar reference. So "a1" becomes "<1:a>". It is typed before regex mode is
        // on.
        scene.typeText(QStringLiteral("<\\2:$1>"));
        scene.click(scene.item(QStringLiteral("btnRegex")));
        scene.click(scene.item(QStringLiteral("findField")));
        scene.typeText(QStringLiteral("([a-z])(\\d)"));
        QVERIFY(scene.searched());
        QCOMPARE(scene.selectedText(), QStringLiteral("a1"));
        const int history = scene.history()->inStackSize();

        // Enter in the replacement field: this match, then on to the next.
        scene.click(scene.item(QStringLiteral("replaceField")));
        // The cursor goes to the end of the replacement field before Return, which replaces the
        // current match and selects the next.
        scene.key(Qt::Key_End);
        scene.key(Qt::Key_Return);
        QCOMPARE(scene.note()->text(), QStringLiteral("<1:a> b2 c3"));
        QCOMPARE(scene.selectedText(), QStringLiteral("b2"));
        scene.click(scene.item(QStringLiteral("btnReplace")));
        QCOMPARE(scene.note()->text(), QStringLiteral("<1:a> <2:b> c3"));
        QCOMPARE(scene.selectedText(), QStringLiteral("c3"));
        // Each single replacement adds its own history entry.
        QCOMPARE(scene.history()->inStackSize(), history + 2);
        scene.click(scene.item(QStringLiteral("btnReplaceAll")));
        // Only "c3" is left to replace, so the message counts one.
        QTRY_COMPARE_WITH_TIMEOUT(scene.note()->text(), QStringLiteral("<1:a> <2:b> <3:c>"), kWait);
        QCOMPARE(scene.text("tvFindMessage"), QStringLiteral("已替换 1 处"));
    }

    // A replacement that contains what it replaces is put in once.
    void replaceAllNeverLoops() {
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(scene.openNote(QJsonValue(1), repeated(QStringLiteral("a "), 500)));
        scene.editor()->forceActiveFocus();
        scene.openBar(Qt::Key_H);
        // Typed into the replacement field that Ctrl+H focuses. The search term is set directly
        // below.
        scene.typeText(QStringLiteral("aa"));
        scene.find(QStringLiteral("findField"))->setProperty("text", QStringLiteral("a"));
        QVERIFY(scene.searched());
        scene.item(QStringLiteral("replaceField"))->forceActiveFocus();
        scene.key(Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier);
        // 500 replacements, one per original "a". The "a"s in the inserted "aa" are not matched
        // again.
        QTRY_COMPARE_WITH_TIMEOUT(scene.text("tvFindMessage"), QStringLiteral("已替换 500 处"),
                                  kWait);
        QCOMPARE(scene.note()->text(), repeated(QStringLiteral("aa "), 500));
    }

    void noReplaceWithoutAnEditableNote() {
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        // Id 0 with an empty text: no note is open, so the link turns not editable, and the
        // editor's text then is a hint.
        scene.openNote(QJsonValue(0), QString()); // no note open on the phone
        QTRY_VERIFY_WITH_TIMEOUT(!scene.link()->property("editable").toBool(), kWait);
        const QString hint = scene.shown();
        scene.call("showIpInputView", {false});
        scene.editor()->forceActiveFocus();
        scene.openBar(Qt::Key_H);
        QVERIFY(scene.barOpen());
        QVERIFY(!scene.item(QStringLiteral("replaceRow"))->isVisible());
        // With nothing to edit, the replace row stays hidden and Ctrl+H gives the keys to the find
        // field instead.
        QCOMPARE(scene.focusName(), QStringLiteral("findField"));
        scene.key(Qt::Key_Return, Qt::ControlModifier | Qt::AltModifier);
        // Replace all leaves the hint untouched.
        QCOMPARE(scene.shown(), hint);
    }

    // ---- Highlights ----------------------------------------------------------

    // Matches in view carry a format of the layout; the text, the history and
    // the phone see nothing of it, and typing afterwards is one edit as ever.
    void highlightsChangeNoText() {
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        const QString note = repeated(QStringLiteral("one fox here\n"), 200);
        QVERIFY(scene.openNote(QJsonValue(1), note));
        scene.editor()->forceActiveFocus();
        scene.placeCursor(0);
        QVERIFY(scene.settle());
        const int pushes = scene.pushes();
        const int history = scene.history()->inStackSize();
        QSignalSpy noteChanges(scene.note(), &NoteDocument::noteChanged);
        // The highlights are read from the layouts of this document's blocks.
        QTextDocument* doc = scene.note()->document();

        scene.openBar(Qt::Key_F);
        scene.typeText(QStringLiteral("fox"));
        QVERIFY(scene.searched());
        QCOMPARE(scene.finder()->matchCount(), 200);
        // A block counts as highlighted when its layout has exactly one format range, over "fox"
        // at 4..7. Blocks 0 and 3 are checked because they are in view.
        const auto highlighted = [&](int blockNumber) {
            const QVector<QTextLayout::FormatRange> formats =
                doc->findBlockByNumber(blockNumber).layout()->formats();
            return formats.size() == 1 && formats.first().start == 4 && formats.first().length == 3;
        };
        QTRY_VERIFY_WITH_TIMEOUT(highlighted(0) && highlighted(3), kWait);
        QCOMPARE(noteChanges.count(), 0);

        // Typing in a highlighted paragraph is one edit, its match gone.
        scene.editor()->forceActiveFocus();
        scene.key(Qt::Key_Home, Qt::ControlModifier);
        // Block 0 becomes "xone fox here" and its match moves to 5, so the check afterwards uses
        // block 1, which is unchanged.
        scene.typeText(QStringLiteral("x"));
        QCOMPARE(noteChanges.count(), 1);
        QCOMPARE(scene.note()->text(), QStringLiteral("x") + note);
        QCOMPARE(scene.history()->inStackSize(), history + 1);
        QVERIFY(scene.settle());
        QCOMPARE(scene.pushes(), pushes + 1);
        QVERIFY(highlighted(1));

        // Closed, the bar leaves no highlight behind in view.
        scene.item(QStringLiteral("findField"))->forceActiveFocus();
        // Escape is sent from the find field, so it closes the bar rather than acting in the
        // editor.
        scene.key(Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(doc->findBlockByNumber(1).layout()->formats().isEmpty(), kWait);
        QCOMPARE(noteChanges.count(), 1);
        QCOMPARE(scene.history()->inStackSize(), history + 1);
    }

    // ---- Counts --------------------------------------------------------------

    void statusLineCountsTheNoteAndTheSelection() {
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(scene.openNote(QJsonValue(1), QStringLiteral("这是中文。\r\nTwo words\n\nend")));
        // Words are 这, 是, 中, 文, Two, words and end: 7. Characters, with line breaks left out, are
        // 5 + 9 + 3 = 17. The empty paragraph is not counted, which leaves 3.
        QTRY_COMPARE_WITH_TIMEOUT(scene.text("tvCounts"), QStringLiteral("7 字 · 17 字符 · 3 段"),
                                  kWait);
        scene.editor()->forceActiveFocus();
        scene.key(Qt::Key_End, Qt::ControlModifier);
        scene.typeText(QStringLiteral(" 好"));
        // " 好" adds one word and two characters, the space included.
        QCOMPARE(scene.counter()->counts().words, 8);
        QTRY_COMPARE_WITH_TIMEOUT(scene.text("tvCounts"), QStringLiteral("8 字 · 19 字符 · 3 段"),
                                  kWait);
        // In the editor's text, where CR LF is one character, 2..9 is "中文。\nTwo": 3 words, 6
        // characters without the line break, over 2 paragraphs.
        scene.select(2, 9);
        QCOMPARE(scene.text("tvCounts"), QStringLiteral("选中 3 字 · 6 字符 · 2 段（全文 8 字）"));
    }

    // Counts kept per paragraph agree with a count of the whole text after
    // every one of many random edits.
    void countsFollowRandomEdits() {
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.openNote(QJsonValue(1), QStringLiteral("start\r\n中文 text\n\nmore")));
        // The seed is logged so that a failing run can be repeated with the same edits.
        const quint32 seed = QRandomGenerator::global()->generate();
        qInfo("seed %u", seed);
        QRandomGenerator random(seed);
        // The empty piece makes a plain deletion, and the line separator and the double newline
        // exercise paragraph splits.
        const QStringList pieces{QStringLiteral("a"),      QStringLiteral("\n"),
                                 QStringLiteral("中文"),   QStringLiteral(" "),
                                 QStringLiteral("x y\nz"), QString(),
                                 QStringLiteral("\u2028"), QStringLiteral("\n\n")};
        QTextDocument* doc = scene.note()->document();
        for (int i = 0; i < 300; ++i) {
            QTextCursor cursor(doc);
            // characterCount() includes the final paragraph separator, so the last valid position
            // is one less.
            const int length = doc->characterCount() - 1;
            const int start = random.bounded(length + 1);
            // Replaces up to five characters, clamped at the end of the text.
            const int end = std::min(length, start + int(random.bounded(6)));
            cursor.setPosition(start);
            cursor.setPosition(end, QTextCursor::KeepAnchor);
            cursor.insertText(pieces[random.bounded(pieces.size())]);
            // The per-paragraph counts, kept as edits arrive, must equal a fresh count of the
            // whole text after every edit.
            QVERIFY2(scene.counter()->counts() == tavrin::countText(scene.note()->text()),
                     qPrintable(QStringLiteral("edit %1").arg(i)));
        }
    }

    // ---- Zoom, full screen, the window ---------------------------------------

    void zoomKeysAndWheel() {
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(scene.openNote(QJsonValue(1), QStringLiteral("text")));
        scene.editor()->forceActiveFocus();
        QObject* settings = scene.settings();
        const auto size = [&] { return settings->property("fontSize").toInt(); };
        // The size a new scene starts with.
        QCOMPARE(size(), 15);
        // The size each zoom key is expected to give, starting from the previous row. Ctrl+0
        // returns to 15.
        const struct {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            int size;
        } steps[] = {
            {Qt::Key_Equal, Qt::ControlModifier, 16},
            {Qt::Key_Plus, Qt::ControlModifier, 18},
            {Qt::Key_Minus, Qt::ControlModifier, 16},
            {Qt::Key_0, Qt::ControlModifier, 15},
        };
        for (const auto& step : steps) {
            scene.key(step.key, step.modifiers);
            QCOMPARE(size(), step.size);
        }
        // The editor's font follows the setting in pixels, and zooming leaves the text alone.
        QCOMPARE(scene.editor()->property("font").value<QFont>().pixelSize(), 15);
        QCOMPARE(scene.shown(), QStringLiteral("text"));

        // The range holds: 96 at most, 8 at least.
        for (int i = 0; i < 40; ++i)
            scene.key(Qt::Key_Equal, Qt::ControlModifier);
        // Forty steps are enough to reach either limit from any size in range, so these checks
        // show the clamping.
        QCOMPARE(size(), 96);
        for (int i = 0; i < 40; ++i)
            scene.key(Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(size(), 8);
        scene.key(Qt::Key_0, Qt::ControlModifier);

        // Ctrl+wheel zooms a step per notch; the wheel alone scrolls.
        QQuickItem* view = scene.item(QStringLiteral("scrollView"));
        const QPointF at = view->mapToScene(QPointF(view->width() / 2, view->height() / 2));
        const auto wheel = [&](int delta, Qt::KeyboardModifiers modifiers) {
            // One notch is a delta of 120, so -240 is two notches down: 16 to 14. The event goes
            // to the window at the centre of the scroll view.
            QWheelEvent event(at, at, QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(scene.window(), &event);
        };
        wheel(120, Qt::ControlModifier);
        QCOMPARE(size(), 16);
        wheel(-240, Qt::ControlModifier);
        QCOMPARE(size(), 14);
        wheel(-120, Qt::NoModifier);
        QCOMPARE(size(), 14);

        // The size dialog shows the size zoomed to.
        scene.key(Qt::Key_T, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(
            scene.find(QStringLiteral("fontSizeDialog"))->property("visible").toBool(), kWait);
        // The dialog's title carries the current size.
        QCOMPARE(scene.find(QStringLiteral("fontSizeDialog"))->property("title").toString(),
                 QStringLiteral("设置字体大小14"));
    }

    void fullScreenAndEscape() {
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(scene.openNote(QJsonValue(1), QStringLiteral("text")));
        scene.editor()->forceActiveFocus();
        QCOMPARE(scene.window()->visibility(), QWindow::Windowed);
        scene.key(Qt::Key_F11);
        QTRY_COMPARE_WITH_TIMEOUT(scene.window()->visibility(), QWindow::FullScreen, kWait);
        // Escape closes the bar first, then leaves full screen.
        scene.openBar(Qt::Key_F);
        QVERIFY(scene.barOpen());
        // The first Escape only closes the bar. Full screen ends with the second.
        scene.key(Qt::Key_Escape);
        QVERIFY(!scene.barOpen());
        QCOMPARE(scene.window()->visibility(), QWindow::FullScreen);
        scene.key(Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(scene.window()->visibility(), QWindow::Windowed, kWait);
        scene.key(Qt::Key_F11);
        QTRY_COMPARE_WITH_TIMEOUT(scene.window()->visibility(), QWindow::FullScreen, kWait);
        scene.key(Qt::Key_F11);
        QTRY_COMPARE_WITH_TIMEOUT(scene.window()->visibility(), QWindow::Windowed, kWait);
        QCOMPARE(scene.shown(), QStringLiteral("text"));
    }

    void windowGeometryIsRemembered() {
        QTemporaryDir dir;
        {
            Scene first(dir.path());
            QVERIFY(first.activate());
            // The size of a first window, with no stored geometry.
            QCOMPARE(first.window()->size(), QSize(480, 640));
            first.window()->setGeometry(QRect(30, 40, 600, 700));
            // Waits until the settings have recorded the new geometry, so that closing writes it.
            QTRY_COMPARE_WITH_TIMEOUT(first.settings()->property("windowGeometry").toRect().size(),
                                      QSize(600, 700), kWait);
            first.settings()->setProperty("fontSize", 20);
            first.close();
        }
        // The six keys stay at the top level; the window has a group of its own.
        QSettings stored(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Tavrin"),
                         QCoreApplication::applicationName());
        QSettings native;
        // Reads the native settings store if its file exists, else the INI file for the same
        // application.
        QSettings& file = QFile::exists(native.fileName()) ? native : stored;
        QCOMPARE(file.childGroups(), QStringList{QStringLiteral("window")});
        QCOMPARE(file.value(QStringLiteral("fontSize")).toInt(), 20);
        QCOMPARE(file.value(QStringLiteral("window/width")).toInt(), 600);
        QCOMPARE(file.value(QStringLiteral("window/height")).toInt(), 700);
        const QStringList sixKeys{"fontSize", "padding", "fontFamily", "bgColor", "color", "input"};
        // Every top-level key must be one of the six. The window's size is checked inside its own
        // group.
        for (const QString& key : file.childKeys())
            QVERIFY2(sixKeys.contains(key), qPrintable(key));

        Scene second(dir.path());
        QVERIFY(second.activate());
        // A new scene on the same directory opens at the stored size.
        QCOMPARE(second.window()->size(), QSize(600, 700));
    }

    // ---- The strips above the text -----------------------------------------

    void stripsStackAboveTheText_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("English") << QLocale(QLocale::English, QLocale::UnitedStates);
        QTest::newRow("Chinese") << QLocale(QLocale::Chinese, QLocale::China);
    }

    void stripsStackAboveTheText() {
        QFETCH(QLocale, locale);
        // Each row runs with its own locale. The last line sets Chinese again, as the other tests
        // compare Chinese strings.
        setSceneTestLocale(locale);
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(
            scene.openNote(QJsonValue(1), repeated(QStringLiteral("a line of the note\n"), 80)));
        scene.editor()->forceActiveFocus();
        scene.key(Qt::Key_End, Qt::ControlModifier);
        QQuickItem* page = scene.item(QStringLiteral("editorPage"));
        QQuickItem* banner = scene.item(QStringLiteral("conflictBanner"));
        QQuickItem* bar = scene.item(QStringLiteral("findBar"));
        QQuickItem* view = scene.item(QStringLiteral("scrollView"));
        // A conflict text makes the banner appear above the find bar.
        page->setProperty("conflictText", QStringLiteral("the local text"));
        scene.openBar(Qt::Key_F);
        QVERIFY(banner->isVisible() && bar->isVisible());
        QVERIFY(view->clip());
        // One below the other, the text below both.
        const QRectF bannerRect = banner->mapRectToScene(banner->boundingRect());
        const QRectF barRect = bar->mapRectToScene(bar->boundingRect());
        const QRectF viewRect = view->mapRectToScene(view->boundingRect());
        // Exact edges: the bar starts where the banner ends, and the text view starts where the
        // bar ends.
        QCOMPARE(barRect.top(), bannerRect.bottom());
        QCOMPARE(viewRect.top(), barRect.bottom());
        // The message wraps on a line of its own above its buttons when it does not fit beside
        // them.
        QQuickItem* message = scene.item(QStringLiteral("tvConflict"));
        QQuickItem* keep = scene.item(QStringLiteral("btnKeepLocal"));
        const QRectF messageRect = message->mapRectToScene(message->boundingRect());
        const QRectF keepRect = keep->mapRectToScene(keep->boundingRect());
        QVERIFY(messageRect.bottom() <= keepRect.top());
        // More than half the page wide, so the message has a line of its own rather than a narrow
        // column beside the buttons.
        QVERIFY(messageRect.width() > page->width() / 2);
        QVERIFY(bannerRect.contains(keepRect));
        // The cursor, at the end of the note, is still in view.
        QObject* flick = scene.find(QStringLiteral("flickView"));
        // The cursor rectangle is in the editor's coordinates and is compared with the flickable's
        // content position.
        const QRectF cursor = scene.textEdit()->property("cursorRectangle").toRectF();
        const qreal contentY = flick->property("contentY").toReal();
        QVERIFY(cursor.top() >= contentY);
        QVERIFY(cursor.bottom() <= contentY + flick->property("height").toReal());
        setSceneTestLocale(QLocale(QLocale::Chinese, QLocale::China));
    }

    void findBarControlsAreNamedAndInTabOrder() {
        QTemporaryDir dir;
        Scene scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(scene.openNote(QJsonValue(1), QStringLiteral("text")));
        scene.editor()->forceActiveFocus();
        scene.openBar(Qt::Key_H);
        scene.item(QStringLiteral("findField"))->forceActiveFocus();
        // The order Tab must visit, starting from the find field.
        const QStringList order{"findField",     "btnFindPrevious", "btnFindNext",  "btnMatchCase",
                                "btnWholeWords", "btnRegex",        "btnCloseFind", "replaceField",
                                "btnReplace",    "btnReplaceAll"};
        for (int i = 0; i < order.size(); ++i) {
            QQuickItem* control = scene.item(order[i]);
            // Accessible.name is an attached property, so it is read through QQmlProperty in the
            // item's own QML context.
            const QString name =
                QQmlProperty(control, QStringLiteral("Accessible.name"), qmlContext(control))
                    .read()
                    .toString();
            QVERIFY2(!name.isEmpty(), qPrintable(order[i]));
            QCOMPARE(scene.focusName(), order[i]);
            // One Tab after each control except the last, so that the next control is checked with
            // focus on it.
            if (i + 1 < order.size())
                QTest::keyClick(scene.window(), Qt::Key_Tab);
        }
    }
};

QTEST_MAIN(SceneFindTest)
#include "tst_scene_find.moc"
