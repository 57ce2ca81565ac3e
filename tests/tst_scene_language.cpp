// SPDX-License-Identifier: GPL-3.0-or-later
// The real scene in the user's language: English where the locale asks for it,
// the Chinese source texts for Chinese and for languages without a translation,
// and Qt's own texts (the platform dialogs) in the same language as the scene.

#include "app/Translations.h"
#include "link/PhoneLink.h"
#include "state/Attrs.h"
#include "support/FakeTransport.h"
#include "support/SceneFixture.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Timeout in milliseconds for each QTRY wait below; a dialog's opened or visible flag changes only
// on a later turn of the event loop.
constexpr int kWait = 10000;

// What the user reads, in one language.
struct Texts {
    // One field for each text the test reads off the scene. kEnglish and kChinese fill these
    // fields by position, so a field added here needs its text at the same place in both lists, or
    // every later text moves to the wrong field.
    QString title;
    QString titleWithCount; // 5 characters
    QString version;        // 1.0.6
    QString placeholder;
    QString addressName; // for screen readers
    QString shortcuts;
    QString checkUpdate;
    QString helpFirstLine;
    QString helpLastLine;
    QString fontSizeTitle; // 15
    QString paddingTitle;  // 10
    QString colorTitle;
    QString fontTitlePrefix;
    QString newVersion;
    QString newVersionText;
    QString cancel;
    QString ok;
    QString networkFailure;
    QString noNoteHint;
    QString unreachableHint;
    QString editorName;
    QString qtSelectColor; // Qt's own colour dialog
};

// Expected when the locale loads the "en" translation.
const Texts kEnglish{
    QStringLiteral("Tavrin"),
    QStringLiteral("Tavrin (5 characters)"),
    QStringLiteral("Version 1.0.6"),
    QStringLiteral("Long-press Scan to get the IP"),
    QStringLiteral("Phone's IP address"),
    QStringLiteral("Keyboard shortcuts"),
    QStringLiteral("Check for updates"),
    QStringLiteral("Ctrl+S: Save"),
    QStringLiteral("F11: Full screen (Esc leaves it)"),
    QStringLiteral("Font size: 15"),
    QStringLiteral("Inner margin: 10"),
    QStringLiteral("Text color"),
    QStringLiteral("Font: "),
    QStringLiteral("New version available"),
    QStringLiteral("Go to the website and download it now?"),
    QStringLiteral("Cancel"),
    QStringLiteral("OK"),
    QStringLiteral("Network error. Please check your connection."),
    QStringLiteral("Please open a plain-text note"),
    QStringLiteral("Press and hold the scan button in the note app to start its service"),
    QStringLiteral("Note"),
    QStringLiteral("Select Color"),
};

// The source texts, expected for Chinese and also for a locale with no translation, such as the
// German row below.
const Texts kChinese{
    QStringLiteral("Tavrin"),
    QStringLiteral("Tavrin ( 5 字)"),
    QStringLiteral("V:1.0.6"),
    QStringLiteral("长按便签的扫码按钮获取IP地址"),
    QStringLiteral("手机的IP地址"),
    QStringLiteral("快捷键说明"),
    QStringLiteral("检查更新"),
    QStringLiteral("Ctrl+S:保存"),
    QStringLiteral("F11:全屏（Esc 退出）"),
    QStringLiteral("设置字体大小15"),
    QStringLiteral("设置内边距：10"),
    QStringLiteral("设置文字颜色"),
    QStringLiteral("设置字体:"),
    QStringLiteral("发现新版"),
    QStringLiteral("现在去官网下载新版吗？"),
    QStringLiteral("取消"),
    QStringLiteral("确定"),
    QStringLiteral("网络异常，请检查网络是否畅通～"),
    QStringLiteral("请打开一篇纯文本便签"),
    QStringLiteral("请长按便签APP的扫码按钮启动服务"),
    QStringLiteral("便签"),
    QStringLiteral("选择颜色"),
};

// The content goes into the JSON as it is, with no escaping, so it must hold no quote, backslash
// or newline; noteAnswer(7, "hello") gives
// {"code":1,"data":{"noteId":7,"markdown":false,"content":"hello"}}.
QByteArray noteAnswer(int id, const QString& content) {
    return QStringLiteral(R"({"code":1,"data":{"noteId":%1,"markdown":false,"content":"%2"}})")
        .arg(id)
        .arg(content)
        .toUtf8();
}

// Finds the object by its objectName and reads one property as a string, "text" unless another is
// named (title, placeholderText).
QString text(SceneFixture& scene, const char* name, const char* property = "text") {
    return scene.find(QString::fromLatin1(name))->property(property).toString();
}

} // namespace

class SceneLanguageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initSceneTestProcess(); }
    // Leaves the process on the Chinese locale whichever row ran last.
    void cleanupTestCase() { setSceneTestLocale(QLocale(QLocale::Chinese, QLocale::China)); }

    // Only English has a translation, so German must fall back to the same Chinese source texts as
    // Chinese itself.
    void sceneSpeaksTheLocalesLanguage_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<bool>("english");
        QTest::newRow("English (UK): the English translation")
            << QLocale(QLocale::English, QLocale::UnitedKingdom) << true;
        QTest::newRow("Chinese: the source texts")
            << QLocale(QLocale::Chinese, QLocale::China) << false;
        QTest::newRow("German, untranslated: the source texts")
            << QLocale(QLocale::German, QLocale::Germany) << false;
    }

    void sceneSpeaksTheLocalesLanguage() {
        QFETCH(QLocale, locale);
        QFETCH(bool, english);
        const Texts& expected = english ? kEnglish : kChinese;
        // The returned choice names the translation that was loaded: "en" for English, and empty
        // for Chinese and for German, where none is.
        const tavrin::LanguageChoice choice = setSceneTestLocale(locale);
        QCOMPARE(choice.translation, english ? QStringLiteral("en") : QString());

        // A fresh directory for each row, so each scene starts from no stored settings.
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        // Set on the link before any heartbeat, so every request of the last section reaches this
        // fake and waits there for its answer.
        FakeTransport phone;
        scene.link()->setTransport(&phone);

        // The connection screen.
        QCOMPARE(scene.window()->title(), expected.title);
        QCOMPARE(text(scene, "tvVersion"), expected.version);
        QCOMPARE(text(scene, "ipInput", "placeholderText"), expected.placeholder);
        QCOMPARE(text(scene, "btnShortcut"), expected.shortcuts);
        QCOMPARE(text(scene, "btnCheckUpdate"), expected.checkUpdate);
        // The name a screen reader announces for the address field, which has no visible label of
        // its own.
        QCOMPARE(
            QAccessible::queryAccessibleInterface(scene.find("ipInput"))->text(QAccessible::Name),
            expected.addressName);
        QCOMPARE(
            QAccessible::queryAccessibleInterface(scene.find("textEdit"))->text(QAccessible::Name),
            expected.editorName);

        // The help, from the button.
        scene.click(scene.item("btnShortcut"));
        // The dialog opens on a later turn of the event loop, so its state is polled rather than
        // read at once.
        QTRY_VERIFY_WITH_TIMEOUT(scene.find("msgDialog")->property("opened").toBool(), kWait);
        QCOMPARE(text(scene, "msgDialog", "title"), expected.shortcuts);
        // The help is one label with lines separated by '\n'; both languages have 24 lines, and
        // only the first and the last are compared.
        const QStringList help = text(scene, "msgLabel").split(QLatin1Char('\n'));
        QCOMPARE(help.size(), 24);
        QCOMPARE(help.first(), expected.helpFirstLine);
        QCOMPARE(help.last(), expected.helpLastLine);
        // Escape closes the dialog; the test waits until it is hidden before it sends the next
        // shortcut.
        scene.key(Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!scene.find("msgDialog")->property("visible").toBool(), kWait);

        // The appearance dialogs.
        scene.key(Qt::Key_T, Qt::ControlModifier);
        QTRY_VERIFY_WITH_TIMEOUT(scene.find("fontSizeDialog")->property("opened").toBool(), kWait);
        QCOMPARE(text(scene, "fontSizeDialog", "title"), expected.fontSizeTitle);
        scene.key(Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!scene.find("fontSizeDialog")->property("visible").toBool(),
                                 kWait);
        // These dialogs are never opened; their titles are bound already, so they are read while
        // the dialogs stay closed.
        QCOMPARE(text(scene, "paddingDialog", "title"), expected.paddingTitle);
        QCOMPARE(text(scene, "colorDialog", "title"), expected.colorTitle);
        // The font dialog's title is its prefix followed by the editor's current family, so the
        // expected text is built from the family that textEdit reports.
        const QString family = scene.textEdit()->property("font").value<QFont>().family();
        QCOMPARE(text(scene, "fontDialog", "title"), expected.fontTitlePrefix + family);
        // Qt's own texts, in the QColorDialog context, must come out in the scene's language:
        // English for English, and the Chinese text for both Chinese and German.
        QCOMPARE(QCoreApplication::translate("QColorDialog", "Select Color"),
                 expected.qtSelectColor);

        // The new-version dialog.
        QCOMPARE(text(scene, "updateDialog", "title"), expected.newVersion);
        QCOMPARE(text(scene, "updateLabel"), expected.newVersionText);
        QCOMPARE(text(scene, "updateCancelBtn"), expected.cancel);
        QCOMPARE(text(scene, "msgOkBtn"), expected.ok);

        // The manual update check's message, from the core (the site is a closed port).
        scene.click(scene.item("btnCheckUpdate"));
        QTRY_VERIFY_WITH_TIMEOUT(scene.find("msgDialog")->property("opened").toBool(), kWait);
        QCOMPARE(text(scene, "msgDialog", "title"), expected.checkUpdate);
        QCOMPARE(text(scene, "msgLabel"), expected.networkFailure);
        scene.key(Qt::Key_Escape);

        // The link's hints and the title with the note's character count.
        tavrin::PhoneLink* link = scene.link();
        // Gives the link an address; each heartBeat() then leaves a request pending on the fake
        // phone until answerJson or fail settles it.
        link->updateIp(QStringLiteral("127.0.12.50"));
        link->heartBeat();
        // Note id 0 means no note is open on the phone, so the editor shows the open-a-note hint.
        QVERIFY(phone.answerJson(paths::heartBeat, R"({"editingNoteId":0})"));
        QCOMPARE(text(scene, "textEdit"), expected.noNoteHint);
        link->heartBeat();
        // A failed heartbeat replaces that text with the hint to start the phone app's service.
        QVERIFY(phone.fail(paths::heartBeat));
        QCOMPARE(text(scene, "textEdit"), expected.unreachableHint);
        link->heartBeat();
        // With note 7 open the link asks for the note, and that request is answered with the
        // content "hello".
        QVERIFY(phone.answerJson(paths::heartBeat, R"({"editingNoteId":7})"));
        QVERIFY(phone.answerJson(paths::getNote, noteAnswer(7, QStringLiteral("hello"))));
        link->heartBeat();
        // The count the phone reports, 5 here, goes into the window title.
        QVERIFY(phone.answerJson(paths::heartBeat, R"({"editingNoteId":7,"editingCharCount":5})"));
        QCOMPARE(scene.window()->title(), expected.titleWithCount);
    }
};

QTEST_MAIN(SceneLanguageTest)
#include "tst_scene_language.moc"
