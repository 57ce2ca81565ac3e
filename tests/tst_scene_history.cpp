// SPDX-License-Identifier: GPL-3.0-or-later
// The history panel in the real scene, driven with keys: versions kept while
// typing and before a reformat, the panel opened, one version back, restored
// as one undoable change that the phone gets.

#include "link/PhoneLink.h"
#include "link/VersionKeeper.h"
#include "support/FakeTransport.h"
#include "support/SceneFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QJsonValue>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

using tavrin::VersionKeeper;

namespace {

constexpr int kWait = 5000;

QString text(const SceneFixture& scene) {
    return scene.textEdit()->property("text").toString();
}

QStringList pushedContents(const SceneFixture& scene) {
    QStringList contents;
    for (const FakeTransport::Sent& sent : scene.phone()->sent(paths::content))
        contents << sent.formValue(QStringLiteral("content"));
    return contents;
}

int versionCount(SceneFixture& scene) {
    return scene.link()->versions()->versionList().size();
}

QVariant panel(SceneFixture& scene, const char* property) {
    return scene.find(QStringLiteral("historyPanel"))->property(property);
}

} // namespace

class SceneHistoryTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initSceneTestProcess(); }

    void typePauseReformatThenRestoreOneVersionBack() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        VersionKeeper* keeper = scene.link()->versions();
        // A clock turned by hand; the timer looks every 20 ms and keeps once it says 20 ms passed.
        qint64 now = 1'800'000'000'000;
        keeper->setClock([&now] { return now; });
        keeper->setTimings({20, 60 * 1000});
        QVERIFY(scene.openNote(QJsonValue(7), QStringLiteral("first text")));
        QTRY_COMPARE_WITH_TIMEOUT(versionCount(scene), 1, kWait);

        QQuickItem* editor = scene.item(QStringLiteral("textEdit"));
        editor->forceActiveFocus();
        scene.key(Qt::Key_End, Qt::ControlModifier);
        scene.typeText(QStringLiteral(" typed"));
        QCOMPARE(text(scene), QStringLiteral("first text typed"));
        now += 20; // the pause
        QTRY_COMPARE_WITH_TIMEOUT(versionCount(scene), 2, kWait);
        scene.typeText(QStringLiteral(" more"));
        scene.key(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier);
        const QString reformatted = text(scene);
        QVERIFY(reformatted != QStringLiteral("first text typed more"));
        QTRY_COMPARE_WITH_TIMEOUT(versionCount(scene), 3, kWait);

        // The panel: newest first, the text before the reformat at the top.
        scene.key(Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY_WITH_TIMEOUT(panel(scene, "visible").toBool(), kWait);
        QQuickItem* list = scene.item(QStringLiteral("versionList"));
        QTRY_VERIFY(list->hasActiveFocus());
        const QVariantList versions = panel(scene, "versions").toList();
        QCOMPARE(versions.size(), 3);
        QCOMPARE(versions.at(0).toMap().value(QStringLiteral("reason")).toString(),
                 VersionKeeper::reasonText(QStringLiteral("reformat")));
        QCOMPARE(versions.at(1).toMap().value(QStringLiteral("reason")).toString(),
                 VersionKeeper::reasonText(QStringLiteral("typing")));
        QCOMPARE(panel(scene, "shownText").toString(), QStringLiteral("first text typed more"));

        // One version back: shown read-only, its differences from the editor's text marked.
        scene.key(Qt::Key_Down);
        QCOMPARE(list->property("currentIndex").toInt(), 1);
        QCOMPARE(panel(scene, "shownText").toString(), QStringLiteral("first text typed"));
        QObject* view = scene.find(QStringLiteral("versionView"));
        QVERIFY(view->property("readOnly").toBool());
        QVERIFY(view->property("text").toString().contains(QStringLiteral("background-color")));
        QCOMPARE(text(scene), reformatted); // nothing changed yet

        // Enter: into the editor as one change, pushed; the panel closes.
        const int pushesBefore = pushedContents(scene).size();
        scene.key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!panel(scene, "visible").toBool(), kWait);
        QCOMPARE(text(scene), QStringLiteral("first text typed"));
        QTRY_COMPARE_WITH_TIMEOUT(pushedContents(scene).size(), pushesBefore + 1, kWait);
        QCOMPARE(pushedContents(scene).last(), QStringLiteral("first text typed"));
        QVERIFY(editor->hasActiveFocus());
        // The text before the restore was kept too.
        QTRY_COMPARE_WITH_TIMEOUT(versionCount(scene), 4, kWait);
        QCOMPARE(keeper->versionList().first().toMap().value(QStringLiteral("reason")).toString(),
                 VersionKeeper::reasonText(QStringLiteral("restore")));

        // Ctrl+Z takes the whole restore back, and that goes to the phone too.
        scene.key(Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(text(scene), reformatted);
        QTRY_COMPARE_WITH_TIMEOUT(pushedContents(scene).last(), reformatted, kWait);
    }

    void escapeClosesCopyCopiesAndClearingAsksFirst() {
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        QVERIFY(scene.openNote(QJsonValue(8), QStringLiteral("kept text")));
        QTRY_COMPARE_WITH_TIMEOUT(versionCount(scene), 1, kWait);
        // The status line's button opens it too.
        scene.click(scene.item(QStringLiteral("btnHistory")));
        QTRY_VERIFY_WITH_TIMEOUT(panel(scene, "visible").toBool(), kWait);
        scene.click(scene.item(QStringLiteral("btnCopyVersion")));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept text"));
        // The notes written here are listed, this one among them.
        QCOMPARE(panel(scene, "notes").toList().size(), 1);
        QCOMPARE(panel(scene, "notes").toList().first().toMap().value("firstLine").toString(),
                 QStringLiteral("kept text"));

        // The search over every version: found in this note, not for a word it never held.
        QQuickItem* search = scene.item(QStringLiteral("searchField"));
        search->forceActiveFocus();
        scene.typeText(QStringLiteral("nowhere"));
        scene.key(Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(panel(scene, "notes").toList().isEmpty(), kWait);
        search->setProperty("text", QString());
        scene.typeText(QStringLiteral("KEPT"));
        scene.key(Qt::Key_Return);
        QTRY_COMPARE_WITH_TIMEOUT(panel(scene, "notes").toList().size(), 1, kWait);
        QCOMPARE(panel(scene, "notes").toList().first().toMap().value("firstLine").toString(),
                 QStringLiteral("kept text"));

        scene.click(scene.item(QStringLiteral("btnClearHistory")));
        QObject* dialog = scene.find(QStringLiteral("clearDialog"));
        QTRY_VERIFY_WITH_TIMEOUT(dialog->property("opened").toBool(), kWait);
        QCOMPARE(versionCount(scene), 1); // nothing gone before the answer
        QVERIFY(QMetaObject::invokeMethod(dialog, "accept"));
        QTRY_COMPARE_WITH_TIMEOUT(versionCount(scene), 0, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->property("visible").toBool(), kWait);

        scene.item(QStringLiteral("versionList"))->forceActiveFocus();
        scene.key(Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!panel(scene, "visible").toBool(), kWait);
        QCOMPARE(text(scene), QStringLiteral("kept text"));
    }

    // The store cannot be opened: editing and pushing go on, the status line says why.
    void storeThatCannotOpenStopsNothing() {
        QTemporaryDir dir;
        // A file where the data location's folder for the history should be.
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        const QString blocked = dir.path() + QStringLiteral("/blocked");
        QFile blocker(blocked);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        scene.link()->setJournalDirectory(blocked + QStringLiteral("/history"));
        QVERIFY(scene.openNote(QJsonValue(9), QStringLiteral("note")));
        QObject* status = scene.find(QStringLiteral("tvSyncStatus"));
        QTRY_VERIFY_WITH_TIMEOUT(
            status->property("text").toString().contains(QStringLiteral("历史版本未保存")), kWait);
        scene.item(QStringLiteral("textEdit"))->forceActiveFocus();
        scene.key(Qt::Key_End, Qt::ControlModifier);
        scene.typeText(QStringLiteral("!"));
        QTRY_COMPARE_WITH_TIMEOUT(pushedContents(scene).last(), QStringLiteral("note!"), kWait);
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SceneHistoryTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_scene_history.moc"
