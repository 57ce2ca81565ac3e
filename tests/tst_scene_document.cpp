// SPDX-License-Identifier: GPL-3.0-or-later
// The note document in the real scene: the phone gets back exactly the text it
// sent plus what was typed, for every character a text document alters; a
// seeded run of random edits through the real editor (keys, selections,
// pastes, cursor edits, input-method commits, the editor's own undo and redo)
// keeps the exact note equal to a model of what each edit does; and a
// heartbeat that changes nothing draws nothing.

#include "editor/NoteDocument.h"
#include "link/PhoneLink.h"
#include "link/PushQueue.h"
#include "state/Attrs.h"
#include "support/FakeTransport.h"
#include "support/SceneFixture.h"
#include "tools/History.h"
#include "tools/NoteText.h"

#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextCodec>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

namespace {

constexpr int kWait = 10000;
const QChar kPs{0x2029};

QString hex(const QString& text) {
    QStringList units;
    for (const QChar c : text)
        units << QString::asprintf("%04X", c.unicode());
    return units.join(QLatin1Char(' '));
}

// The content of a push, decoded by hand so that nothing is normalised on the way.
QString pushedContent(const FakeTransport::Sent& sent) {
    for (const QByteArray& pair : sent.body.split('&')) {
        if (pair.startsWith("content="))
            {
            // With its size (a NUL is text), and a leading U+FEFF kept.
            const QByteArray bytes = QByteArray::fromPercentEncoding(pair.mid(8));
            QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
            return QTextCodec::codecForMib(106)->toUnicode(bytes.constData(), bytes.size(), &state);
        }
    }
    return QString();
}

bool isLowSurrogateAt(const QString& shown, int position) {
    return position > 0 && position < shown.size() && shown[position].isLowSurrogate() &&
           shown[position - 1].isHighSurrogate();
}

// What the document makes of a text given to it (typed, pasted, inserted):
// every line break, CR LF as one, becomes a paragraph separator.
QString documentForm(const QString& text) {
    QString form;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('\r') && i + 1 < text.size() && text[i + 1] == QLatin1Char('\n'))
            continue;
        form.append(tavrin::notetext::breaksParagraph(text[i]) ? kPs : text[i]);
    }
    return form;
}

// The model the note document is checked against: the note as one exact piece
// per character of the document (two units for a CR LF it holds as one break).
struct NoteModel {
    QStringList pieces;

    static QChar shownOf(const QString& piece) {
        return tavrin::notetext::breaksParagraph(piece[0]) ? kPs : piece[0];
    }

    void load(const QString& note) {
        pieces.clear();
        for (int i = 0; i < note.size(); ++i) {
            if (note[i] == QLatin1Char('\r') && i + 1 < note.size() &&
                note[i + 1] == QLatin1Char('\n')) {
                pieces << note.mid(i, 2);
                ++i;
            } else {
                pieces << QString(note[i]);
            }
        }
    }
    QString exact() const { return pieces.join(QString()); }
    QString shown() const {
        QString s;
        for (const QString& piece : pieces)
            s.append(shownOf(piece));
        return s;
    }
    // The document's [from, to) became `inserted`: where it shows the same at
    // either end the exact characters stay, the rest is as typed (a break is LF).
    void replace(int from, int to, const QString& inserted) {
        int removed = to - from;
        int added = inserted.size();
        int front = 0;
        while (front < removed && front < added && shownOf(pieces[from + front]) == inserted[front])
            ++front;
        int back = 0;
        while (back < removed - front && back < added - front &&
               shownOf(pieces[to - 1 - back]) == inserted[added - 1 - back])
            ++back;
        QStringList typed;
        for (int i = front; i < added - back; ++i)
            typed << (inserted[i] == kPs ? QStringLiteral("\n") : QString(inserted[i]));
        pieces = pieces.mid(0, from + front) + typed + pieces.mid(to - back);
    }
    // The document became `shownAfter` by a change the editor chose (its own
    // undo and redo): every text that one smallest change can give.
    QList<NoteModel> candidates(const QString& shownAfter) const {
        const QString before = shown();
        const int shortest = qMin(before.size(), shownAfter.size());
        int prefix = 0;
        while (prefix < shortest && before[prefix] == shownAfter[prefix])
            ++prefix;
        int suffix = 0;
        while (suffix < shortest && before[before.size() - 1 - suffix] ==
                                        shownAfter[shownAfter.size() - 1 - suffix])
            ++suffix;
        const int kept = qMin(shortest, prefix + suffix);
        QList<NoteModel> all;
        for (int p = 0; p <= qMin(prefix, kept); ++p) {
            const int s = kept - p;
            if (s > suffix)
                continue;
            NoteModel next;
            next.pieces = pieces.mid(0, p);
            for (int i = p; i < shownAfter.size() - s; ++i)
                next.pieces << (shownAfter[i] == kPs ? QStringLiteral("\n") : QString(shownAfter[i]));
            next.pieces += pieces.mid(pieces.size() - s);
            all << next;
        }
        return all;
    }
};

} // namespace

class TestSceneDocument : public QObject {
    Q_OBJECT

private:
    QTextDocument* document(SceneFixture& scene) {
        return scene.textEdit()->property("textDocument").value<QQuickTextDocument*>()->textDocument();
    }
    tavrin::NoteDocument* noteDocument(SceneFixture& scene) {
        return qobject_cast<tavrin::NoteDocument*>(scene.find(QStringLiteral("noteDocument")));
    }
    // Waits until the phone has answered every push.
    bool pushesSettled(SceneFixture& scene) {
        return QTest::qWaitFor(
            [&] {
                const tavrin::PushQueue* queue = scene.link()->pushQueue();
                return !queue->isBusy() && queue->waitingCount() == 0;
            },
            kWait);
    }
    QString lastPushed(SceneFixture& scene) {
        const QList<FakeTransport::Sent> pushes = scene.phone()->sent(paths::content);
        return pushes.isEmpty() ? QStringLiteral("<none>") : pushedContent(pushes.last());
    }

private slots:
    void initTestCase() { initSceneTestProcess(); }

    void loadedNoteGoesBackUnchanged_data() {
        QTest::addColumn<QString>("special");
        QTest::addColumn<bool>("encodable");
        QTest::newRow("lf") << "\n" << true;
        QTest::newRow("cr") << "\r" << true;
        QTest::newRow("crlf") << "\r\n" << true;
        QTest::newRow("cr cr lf") << "\r\r\n" << true;
        QTest::newRow("line separator") << QString(QChar(0x2028)) << true;
        QTest::newRow("paragraph separator") << QString(kPs) << true;
        QTest::newRow("nbsp") << QString(QChar(0xA0)) << true;
        QTest::newRow("fdd0") << QString(QChar(0xFDD0)) << true;
        QTest::newRow("fdd1") << QString(QChar(0xFDD1)) << true;
        QTest::newRow("bom") << QString(QChar(0xFEFF)) << true;
        QTest::newRow("nul") << QString(QChar(0)) << true;
        QTest::newRow("surrogate pair") << QString::fromUtf8("😀") << true;
        // Cannot be sent back exactly: refused, never shown as the note.
        QTest::newRow("lone surrogate") << QString(QChar(0xD800)) << false;
    }
    void loadedNoteGoesBackUnchanged() {
        QFETCH(QString, special);
        QFETCH(bool, encodable);
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.isLoaded());
        QVERIFY(scene.activate());
        // At the start, at the end, and between other text.
        const QString note = special + QStringLiteral("第一行") + special + QStringLiteral("two") +
                             special + special + QStringLiteral("end") + special;
        if (!encodable) {
            QVERIFY(!scene.openNote(7, note));
            QCOMPARE(scene.link()->state(), tavrin::link::State::Refused);
            QVERIFY(!scene.link()->editable());
            QVERIFY(noteDocument(scene)->text() != note);
            QVERIFY(scene.phone()->sent(paths::content).isEmpty());
            return;
        }
        QVERIFY(scene.openNote(7, note));
        QVERIFY(pushesSettled(scene));
        QCOMPARE(hex(scene.link()->sync()->confirmedText()), hex(note));
        QCOMPARE(hex(noteDocument(scene)->text()), hex(note));
        const QList<FakeTransport::Sent> pushes = scene.phone()->sent(paths::content);
        for (const FakeTransport::Sent& push : pushes)
            QCOMPARE(hex(pushedContent(push)), hex(note));
        QCOMPARE(scene.history()->inStack().last(), note);

        // Typing at the end changes only the end; a typed break is LF.
        QMetaObject::invokeMethod(scene.textEdit(), "forceActiveFocus");
        scene.textEdit()->setProperty("cursorPosition", scene.textEdit()->property("length"));
        scene.typeText(QStringLiteral("x\n"));
        QCOMPARE(hex(noteDocument(scene)->text()), hex(note + QStringLiteral("x\n")));
        QCOMPARE(scene.history()->inStack().last(), note + QStringLiteral("x\n"));
        QVERIFY(pushesSettled(scene));
        QCOMPARE(hex(lastPushed(scene)), hex(note + QStringLiteral("x\n")));
        // Note positions go to the phone with the selection.
        scene.textEdit()->setProperty("cursorPosition", scene.textEdit()->property("length").toInt() - 1);
        QVERIFY(pushesSettled(scene));
        const QList<FakeTransport::Sent> selections = scene.phone()->sent(paths::selection);
        QVERIFY(!selections.isEmpty());
        QCOMPARE(selections.last().formValue(QStringLiteral("start")).toInt(), note.size() + 1);
    }

    // Qt's JSON parser drops a raw U+FEFF that starts a string value, so the
    // note arrives without it; the load answer's parsing is to keep it.
    // With nothing changing, heartbeats draw nothing (the editor without
    // focus has no cursor blinking).
    void idleHeartbeatsDrawNothing() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.isLoaded());
        QVERIFY(scene.activate());
        QString note;
        for (int line = 0; line < 2000; ++line)
            note += QStringLiteral("第%1行 some ASCII text on the line\n").arg(line);
        QVERIFY(scene.openNote(5, note));
        QVERIFY(pushesSettled(scene));
        // A phone that also counts the note's characters, the same count each time.
        const QByteArray heartbeat = QByteArrayLiteral("{\"editingNoteId\":5,\"editingCharCount\":") +
                                     QByteArray::number(note.size()) + '}';
        scene.phone()->setResponder([=](const FakeTransport::Sent& sent) {
            if (sent.path() == paths::heartBeat)
                return FakeTransport::json(heartbeat);
            return FakeTransport::json("{\"code\":1}");
        });
        // Another window has the focus.
        QWindow other;
        other.show();
        other.requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QVERIFY(!scene.textEdit()->property("activeFocus").toBool());
        int frames = 0;
        connect(scene.window(), &QQuickWindow::frameSwapped, this, [&] { ++frames; });
        // Let what the load and the focus change draw settle: two quiet heartbeats.
        const auto heartbeatsAnswered = [&](int count) {
            const int from = scene.phone()->sentCount(paths::heartBeat);
            return QTest::qWaitFor([&] {
                return scene.phone()->sentCount(paths::heartBeat) >= from + count &&
                       scene.phone()->pendingCount() == 0;
            }, kWait);
        };
        QVERIFY(heartbeatsAnswered(2));
        // The status line's counts follow a load within a quarter of a second.
        QTRY_VERIFY_WITH_TIMEOUT(scene.find(QStringLiteral("editorPage"))
                                     ->property("countsText")
                                     .toString()
                                     .contains(QStringLiteral("2000")),
                                 kWait);
        QVERIFY(heartbeatsAnswered(1));
        const int settled = frames;
        QVERIFY(heartbeatsAnswered(4));
        // The frame a heartbeat would cause comes right after it: one more answered makes sure.
        QVERIFY(heartbeatsAnswered(1));
        qInfo("%d frames before, %d over five idle heartbeats", settled, frames - settled);
        QCOMPARE(frames - settled, 0);
        // The count sees a change that shows.
        QMetaObject::invokeMethod(scene.find(QStringLiteral("editorPage")), "replaceTextKeepingCursor",
                                  Q_ARG(QVariant, QVariant(note + QStringLiteral("more"))));
        QTRY_VERIFY_WITH_TIMEOUT(frames > settled, kWait);
    }

    void randomEditsKeepTheNoteExact() {
        bool seedGiven = false;
        const quint32 given = qEnvironmentVariable("TAVRIN_TEST_SEED").toUInt(&seedGiven);
        const quint32 seed = seedGiven ? given : 20240917u;
        qInfo("seed %u (TAVRIN_TEST_SEED replays another)", seed);
        QRandomGenerator random(seed);

        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.isLoaded());
        QVERIFY(scene.activate());
        QVERIFY(scene.openNote(3, QStringLiteral("start")));
        QVERIFY(pushesSettled(scene));
        QObject* textEdit = scene.textEdit();
        QQuickItem* editorItem = qobject_cast<QQuickItem*>(textEdit);
        QTextDocument* doc = document(scene);
        tavrin::NoteDocument* note = noteDocument(scene);
        QMetaObject::invokeMethod(textEdit, "forceActiveFocus");

        const QStringList specials{QStringLiteral("\r\n"), QStringLiteral("\r"), QStringLiteral("\n"),
                                   QString(QChar(0x2028)), QString(kPs), QString(QChar(0xA0)),
                                   QString(QChar(0xFDD0)), QString(QChar(0xFDD1)),
                                   QString(QChar(0xFEFF)), QString(QChar(0)),
                                   QString::fromUtf8("😀"), QStringLiteral("字")};
        const auto piece = [&]() -> QString {
            if (random.bounded(3) == 0)
                return specials[random.bounded(specials.size())];
            return QString(QChar('a' + random.bounded(4)));
        };
        const auto pieces = [&](int most) {
            QString text;
            for (int n = random.bounded(1, most + 1); n > 0; --n)
                text += piece();
            return text;
        };
        // A position between characters (never inside a surrogate pair).
        const auto position = [&] {
            const QString shown = doc->toRawText();
            int p = random.bounded(shown.size() + 1);
            if (isLowSurrogateAt(shown, p))
                --p;
            return p;
        };

        constexpr int kRounds = 6;
        constexpr int kEditsPerRound = 400;
        int edits = 0;
        for (int round = 0; round < kRounds; ++round) {
            const QString start = pieces(60);
            QMetaObject::invokeMethod(scene.find(QStringLiteral("editorPage")),
                                      "replaceTextKeepingCursor", Q_ARG(QVariant, start));
            NoteModel model;
            model.load(start);
            QCOMPARE(hex(note->text()), hex(start));

            for (int e = 0; e < kEditsPerRound; ++e, ++edits) {
                const int kind = random.bounded(9);
                QString what;
                const QString shownBefore = doc->toRawText();
                int a = position();
                int b = position();
                if (a > b)
                    std::swap(a, b);
                bool editorChose = false;
                switch (kind) {
                case 0: { // typed keys at the cursor
                    textEdit->setProperty("cursorPosition", a);
                    const QString typed = pieces(3);
                    QString shownTyped;
                    for (const QChar c : typed) {
                        if (c.isLowSurrogate())
                            continue;
                        const QString one = c.isHighSurrogate() ? typed.mid(typed.indexOf(c), 2) : QString(c);
                        if (tavrin::notetext::breaksParagraph(c) || c == QChar(0x2028)) {
                            QTest::keyClick(scene.window(), Qt::Key_Return);
                            shownTyped += kPs;
                        } else if (c.unicode() == 0 || c.unicode() == 0xFEFF ||
                                   c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1) {
                            continue; // not typed with a key
                        } else {
                            QTest::sendKeyEvent(QTest::Click, scene.window(), Qt::Key_unknown, one,
                                                Qt::NoModifier);
                            shownTyped += one;
                        }
                    }
                    what = QStringLiteral("type %1 at %2").arg(hex(shownTyped)).arg(a);
                    model.replace(a, a, shownTyped);
                    break;
                }
                case 1: { // Delete or Backspace
                    const bool backspace = random.bounded(2) == 0;
                    textEdit->setProperty("cursorPosition", a);
                    QTest::keyClick(scene.window(), backspace ? Qt::Key_Backspace : Qt::Key_Delete);
                    what = QStringLiteral("%1 at %2").arg(backspace ? "backspace" : "delete").arg(a);
                    editorChose = true; // one character or a pair: the document says which
                    break;
                }
                case 2: { // a selection replaced by a typed key
                    QMetaObject::invokeMethod(textEdit, "select", Q_ARG(int, a), Q_ARG(int, b));
                    const bool enter = random.bounded(3) == 0;
                    if (enter)
                        QTest::keyClick(scene.window(), Qt::Key_Return);
                    else
                        QTest::keyClick(scene.window(), 'q');
                    what = QStringLiteral("replace [%1,%2) by a key").arg(a).arg(b);
                    model.replace(a, b, enter ? QString(kPs) : QStringLiteral("q"));
                    break;
                }
                case 3: { // a multi-line paste over a selection
                    const QString pasted = pieces(8) + QStringLiteral("\r\n") + pieces(8);
                    QGuiApplication::clipboard()->setText(pasted);
                    QMetaObject::invokeMethod(textEdit, "select", Q_ARG(int, a), Q_ARG(int, b));
                    QTest::keyClick(scene.window(), Qt::Key_V, Qt::ControlModifier);
                    what = QStringLiteral("paste %1 over [%2,%3)").arg(hex(pasted)).arg(a).arg(b);
                    model.replace(a, b, documentForm(pasted));
                    break;
                }
                case 4: { // a cursor edit of the document itself
                    const QString inserted = pieces(6);
                    QTextCursor cursor(doc);
                    cursor.setPosition(a);
                    cursor.setPosition(b, QTextCursor::KeepAnchor);
                    cursor.insertText(inserted);
                    what = QStringLiteral("cursor edit [%1,%2) to %3").arg(a).arg(b).arg(hex(inserted));
                    model.replace(a, b, documentForm(inserted));
                    break;
                }
                case 5: { // an input method: a preedit, then a commit replacing text before the cursor
                    textEdit->setProperty("cursorPosition", b);
                    QInputMethodEvent preedit(QStringLiteral("ni"), {});
                    QCoreApplication::sendEvent(editorItem, &preedit);
                    const QString commit = random.bounded(2) == 0 ? QStringLiteral("你") : pieces(3);
                    QInputMethodEvent event(QString(), {});
                    event.setCommitString(commit, a - b, b - a);
                    QCoreApplication::sendEvent(editorItem, &event);
                    what = QStringLiteral("input method [%1,%2) to %3").arg(a).arg(b).arg(hex(commit));
                    model.replace(a, b, documentForm(commit));
                    break;
                }
                case 6:
                case 7: { // the editor's own undo and redo
                    const bool undo = kind == 6;
                    if (!textEdit->property(undo ? "canUndo" : "canRedo").toBool()) {
                        --e, --edits;
                        continue;
                    }
                    if (undo)
                        QTest::keyClick(scene.window(), Qt::Key_Z, Qt::ControlModifier);
                    else
                        QTest::keyClick(scene.window(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
                    what = undo ? QStringLiteral("undo") : QStringLiteral("redo");
                    editorChose = true;
                    break;
                }
                default: { // a plain selection change: nothing changes
                    QMetaObject::invokeMethod(textEdit, "select", Q_ARG(int, a), Q_ARG(int, b));
                    what = QStringLiteral("select [%1,%2)").arg(a).arg(b);
                    break;
                }
                }
                const QString shownAfter = doc->toRawText();
                const QString context = QStringLiteral("edit %1 (round %2): %3; shown before %4")
                                            .arg(edits).arg(round).arg(what, hex(shownBefore));
                if (editorChose) {
                    bool matched = false;
                    for (const NoteModel& candidate : model.candidates(shownAfter)) {
                        if (candidate.exact() == note->text()) {
                            model = candidate;
                            matched = true;
                            break;
                        }
                    }
                    if (!matched)
                        QFAIL(qPrintable(context + QStringLiteral("; note %1").arg(hex(note->text()))));
                }
                // The model knows what the document shows, and the note is the model's.
                QVERIFY2(model.shown() == shownAfter,
                         qPrintable(context + QStringLiteral("; model shows %1, the document %2")
                                                  .arg(hex(model.shown()), hex(shownAfter))));
                QVERIFY2(note->text() == model.exact(),
                         qPrintable(context + QStringLiteral("; note %1, expected %2")
                                                  .arg(hex(note->text()), hex(model.exact()))));
            }
            // The history's newest text and the phone's are the note, exactly.
            QVERIFY(pushesSettled(scene));
            QCOMPARE(hex(lastPushed(scene)), hex(model.exact()));
            QCOMPARE(hex(scene.history()->inStack().last()), hex(model.exact()));
        }
        qInfo("%d edits checked", edits);
    }
};

QTEST_MAIN(TestSceneDocument)
#include "tst_scene_document.moc"
