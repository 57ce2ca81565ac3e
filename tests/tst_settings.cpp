// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store against hand-edited settings files: every value out of range reads as
// the nearest one in range, every invalid one as the default, and the file is mended; files
// as earlier versions wrote them load unchanged; the scene shows what the store read.

#include "app/SettingsStore.h"
#include "state/Attrs.h"
#include "support/SceneFixture.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using tavrin::SettingsStore;
namespace settings = tavrin::settings;

namespace {

// Where QSettings keeps this program's settings once its path points at `dir`.
QString settingsFile(const QString& dir) {
    return dir + QStringLiteral("/Tavrin/") + QCoreApplication::applicationName() +
           QStringLiteral(".conf");
}

// Redirects user-scope settings, in both native and INI format, into `dir`, so a test never reads
// or writes the user's real file. The path is process-wide, so each test that calls this replaces
// the directory the previous test set.
void useSettingsIn(const QString& dir) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir);
}

// Creates the parent folder first, because QFile will not create directories. It returns false on
// a failed open or a short write, so a QVERIFY around it stops the test before a store reads a
// partial file.
bool writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// Returns an empty array when the file cannot be opened, so a comparison with expected text fails
// instead of passing on stale content.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The file an earlier version (the Qt Labs Settings element) wrote.
const QByteArray kEarlierFile = "[General]\n"
                                "bgColor=#80112233\n"
                                "color=#ff0000\n"
                                "fontFamily=\"Noto Sans, Bold\"\n"
                                "fontSize=21\n"
                                "input=127.0.0.1\n"
                                "padding=0\n";

} // namespace

// Data-driven checks of the pure readers in `settings`, then checks that run SettingsStore and the
// scene against files written into temporary directories.
class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test function, so the scene fixtures later in this class start
    // from whatever it prepares.
    void initTestCase() { initSceneTestProcess(); }

    // The rows fix the reader's rules. Numbers clamp to 8..96 and fractions round to nearest (15.6
    // reads 16). Surrounding spaces are ignored. Anything that is not a finite number reads as the
    // default 15; that covers trailing letters, empty text, a list and a bool.
    void fontSizeFromStore_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("read");
        QTest::newRow("15") << QVariant("15") << 15;
        QTest::newRow("an int") << QVariant(21) << 21;
        // 2 is a number, only below the smallest readable size, so it clamps up to 8 rather than
        // falling back to the default 15.
        QTest::newRow("2: unreadable") << QVariant("2") << 8;
        QTest::newRow("0 from the slider") << QVariant("0") << 8;
        QTest::newRow("negative") << QVariant("-5") << 8;
        QTest::newRow("8") << QVariant("8") << 8;
        QTest::newRow("96") << QVariant("96") << 96;
        QTest::newRow("97") << QVariant("97") << 96;
        // 2147483648 is one past the largest 32-bit int. Read into an int it would wrap negative
        // and clamp to 8, so the row requires it to read as too large, giving 96.
        QTest::newRow("2147483648 does not wrap") << QVariant("2147483648") << 96;
        QTest::newRow("-2147483649") << QVariant("-2147483649") << 8;
        // Twenty digits is far past 64-bit range too, and still counts as too large rather than
        // invalid.
        QTest::newRow("twenty digits") << QVariant("99999999999999999999") << 96;
        QTest::newRow("a fraction rounds") << QVariant("15.6") << 16;
        QTest::newRow("spaces around") << QVariant(" 20 ") << 20;
        QTest::newRow("letters") << QVariant("big") << 15;
        QTest::newRow("number then letters") << QVariant("12px") << 15;
        QTest::newRow("empty") << QVariant("") << 15;
        QTest::newRow("inf") << QVariant("inf") << 15;
        QTest::newRow("nan") << QVariant("nan") << 15;
        // 1e400 overflows a double to infinity, so it is rejected like "inf" and reads as the
        // default, not as the top of the range.
        QTest::newRow("1e400") << QVariant("1e400") << 15;
        QTest::newRow("a list") << QVariant(QStringList{"1", "2"}) << 15;
        // A bool is rejected even though QVariant could convert true to 1.
        QTest::newRow("true") << QVariant(true) << 15;
    }

    void fontSizeFromStore() {
        QFETCH(QVariant, stored);
        QFETCH(int, read);
        QCOMPARE(settings::fontSizeFromStore(stored), read);
    }

    // Padding clamps to 0..40, 3.5 rounds up to 4, and text that is not a number reads as the
    // default 10.
    void paddingFromStore_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("read");
        QTest::newRow("10") << QVariant("10") << 10;
        QTest::newRow("0") << QVariant("0") << 0;
        QTest::newRow("-100") << QVariant("-100") << 0;
        QTest::newRow("40") << QVariant("40") << 40;
        QTest::newRow("41") << QVariant("41") << 40;
        QTest::newRow("2147483648") << QVariant("2147483648") << 40;
        QTest::newRow("a fraction rounds") << QVariant("3.5") << 4;
        QTest::newRow("letters") << QVariant("wide") << 10;
        QTest::newRow("empty") << QVariant("") << 10;
    }

    void paddingFromStore() {
        QFETCH(QVariant, stored);
        QFETCH(int, read);
        QCOMPARE(settings::paddingFromStore(stored), read);
    }

    // The limit in MiB clamps to 1..1048576 with default 200. Zero is a number below the minimum,
    // so it reads as 1, not as the default.
    void historyLimitFromStore_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<int>("read");
        QTest::newRow("500") << QVariant("500") << 500;
        QTest::newRow("0") << QVariant("0") << 1;
        QTest::newRow("-5") << QVariant("-5") << 1;
        QTest::newRow("huge") << QVariant("99999999999") << 1048576;
        QTest::newRow("letters") << QVariant("lots") << 200;
        QTest::newRow("empty") << QVariant("") << 200;
    }

    void historyLimitFromStore() {
        QFETCH(QVariant, stored);
        QFETCH(int, read);
        QCOMPARE(settings::historyLimitFromStore(stored), read);
    }

    // The history's limit goes into a group of its own; the six top-level keys stay as they were.
    void historyLimitHasAGroupOfItsOwn() {
        // Each file test makes its own directory and points QSettings at it before constructing a
        // store, so no other test's store sees this file.
        QTemporaryDir dir;
        useSettingsIn(dir.path());
        const QString path = settingsFile(dir.path());
        QVERIFY(writeFile(path, kEarlierFile));
        {
            // The store lives in an inner scope so it is destroyed before the file is read back;
            // the comparison below relies on everything being on disk by then.
            SettingsStore store;
            store.load();
            // The earlier file has no history group, so the limit reads as the default 200.
            QCOMPARE(store.historyLimitMiB(), 200);
            // 0 is clamped to the minimum 1 at once, as the getter shows.
            store.setHistoryLimitMiB(0);
            QCOMPARE(store.historyLimitMiB(), 1);
            store.setHistoryLimitMiB(350);
        }
        // The earlier text must stay byte for byte. The new group comes after a blank line and
        // holds only the last value set, 350.
        QCOMPARE(readFile(path), kEarlierFile + "\n[history]\nsizeLimitMiB=350\n");
        SettingsStore again;
        again.load();
        QCOMPARE(again.historyLimitMiB(), 350);
        // A second store reads the new group and the untouched top-level keys alike.
        QCOMPARE(again.fontSize(), 21);
    }

    // Unlike fontSizeFromStore, chosenFontSize keeps the slider's 0 instead of raising it to 8:
    // only negatives go to 0 and values over 96 to 96. Padding choices clamp to 0..40.
    void chosenValues() {
        // What the user picks: the slider's 0..40 and the font dialog's sizes up to 96.
        QCOMPARE(settings::chosenFontSize(0), 0);
        QCOMPARE(settings::chosenFontSize(-3), 0);
        QCOMPARE(settings::chosenFontSize(40), 40);
        QCOMPARE(settings::chosenFontSize(72), 72);
        QCOMPARE(settings::chosenFontSize(500), 96);
        QCOMPARE(settings::chosenPadding(-1), 0);
        QCOMPARE(settings::chosenPadding(40), 40);
        QCOMPARE(settings::chosenPadding(41), 40);
    }

    // `colour` returns the text as given for #rrggbb, #aarrggbb in either case, or a name such as
    // red. Anything else returns the fallback passed in: a wrong digit count, non-hex digits, a
    // number or a list.
    void colour_data() {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("read");
        const QString fallback = QStringLiteral("#444444");
        QTest::newRow("rrggbb") << QVariant("#ff0000") << "#ff0000";
        QTest::newRow("aarrggbb") << QVariant("#80112233") << "#80112233";
        // Alpha 00 is still a valid colour and must come back as written.
        QTest::newRow("transparent black") << QVariant("#00000000") << "#00000000";
        QTest::newRow("upper case") << QVariant("#ABCDEF") << "#ABCDEF";
        QTest::newRow("a colour name") << QVariant("red") << "red";
        // Five digits fit neither the six- nor the eight-digit form.
        QTest::newRow("five digits") << QVariant("#12345") << fallback;
        QTest::newRow("not hex") << QVariant("#gggggg") << fallback;
        QTest::newRow("words") << QVariant("nonsense") << fallback;
        QTest::newRow("empty") << QVariant("") << fallback;
        QTest::newRow("a number") << QVariant(255) << fallback;
        QTest::newRow("a list") << QVariant(QStringList{"#ff0000", "#00ff00"}) << fallback;
    }

    void colour() {
        QFETCH(QVariant, value);
        QFETCH(QString, read);
        QCOMPARE(settings::colour(value, QStringLiteral("#444444")), read);
    }

    // addressFromStore trims surrounding spaces and keeps only a bare dotted address. A port or
    // path, a part over 255, digits run on past the address, or empty text all read as empty.
    void addressFromStore_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("read");
        QTest::newRow("address") << QVariant("127.0.0.1") << "127.0.0.1";
        QTest::newRow("spaces around: trimmed") << QVariant(" 127.0.0.1 ") << "127.0.0.1";
        QTest::newRow("port and path") << QVariant("127.0.0.76:8081/#") << "";
        QTest::newRow("999") << QVariant("999.1.1.1") << "";
        // 100 KiB of zeros appended make the value no address at all. The row also checks that a
        // very long value is rejected rather than truncated into one.
        QTest::newRow("100 KB of zeros after")
            << QVariant(QStringLiteral("127.0.0.77") + QString(100 * 1024, QLatin1Char('0'))) << "";
        QTest::newRow("empty") << QVariant("") << "";
    }

    void addressFromStore() {
        QFETCH(QVariant, stored);
        QFETCH(QString, read);
        QCOMPARE(settings::addressFromStore(stored), read);
    }

    // Zoom goes through the sizes of a font menu and stops at the ends.
    void zoomSteps_data() {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("zoomed");
        QTest::newRow("default, up") << 15 << 1 << 16;
        QTest::newRow("up past 16") << 16 << 1 << 18;
        // Three steps from 15 pass 16 and 18 to land on 20.
        QTest::newRow("three up") << 15 << 3 << 20;
        QTest::newRow("down") << 15 << -1 << 14;
        QTest::newRow("between steps, up") << 17 << 1 << 18;
        QTest::newRow("between steps, down") << 17 << -1 << 16;
        QTest::newRow("largest") << 96 << 1 << 96;
        QTest::newRow("smallest") << 8 << -1 << 8;
        QTest::newRow("slider's 0, up") << 0 << 1 << 8;
        QTest::newRow("slider's 0, down") << 0 << -1 << 8;
        QTest::newRow("none") << 15 << 0 << 15;
    }

    void zoomSteps() {
        QFETCH(int, size);
        QFETCH(int, steps);
        QFETCH(int, zoomed);
        QCOMPARE(settings::zoomedFontSize(size, steps), zoomed);
    }

    // Each row holds x, y, width and height as stored values; numbers written as text are read
    // with spaces trimmed, and 640.4 reads as 640. An invalid QRect is expected when a size is too
    // small, a part is missing or not a number, or a position is far off screen.
    void windowGeometryFromStore_data() {
        QTest::addColumn<QVariantList>("stored"); // x, y, width, height
        QTest::addColumn<QRect>("read");
        QTest::newRow("ints") << QVariantList{10, 20, 600, 700} << QRect(10, 20, 600, 700);
        QTest::newRow("texts") << QVariantList{"-5", " 0", "480", "640.4"}
                               << QRect(-5, 0, 480, 640);
        QTest::newRow("too small") << QVariantList{0, 0, 100, 640} << QRect();
        QTest::newRow("missing") << QVariantList{0, 0, QVariant(), 640} << QRect();
        QTest::newRow("nonsense") << QVariantList{"x", 0, 600, 640} << QRect();
        // 1e9 is a double here, so the reader gets a real number, not an int.
        QTest::newRow("far away") << QVariantList{0, 1e9, 600, 640} << QRect();
    }

    void windowGeometryFromStore() {
        QFETCH(QVariantList, stored);
        QFETCH(QRect, read);
        // The four values are passed separately in the column comment's order.
        QCOMPARE(settings::windowGeometryFromStore(stored[0], stored[1], stored[2], stored[3]),
                 read);
    }

    // The window's geometry has a group of its own; the six keys keep their place.
    void windowGeometryIsStoredInItsGroup() {
        QTemporaryDir dir;
        useSettingsIn(dir.path());
        const QString path = settingsFile(dir.path());
        // The hand-written window group has width 50, so load is expected to ignore it.
        QVERIFY(writeFile(path, kEarlierFile + "\n[window]\nx=3\ny=4\nwidth=50\nheight=640\n"));
        {
            SettingsStore store;
            store.load();
            // Too narrow to be a window this program made: not taken.
            QVERIFY(!store.windowGeometry().isValid());
            // A reasonable geometry is taken.
            store.setWindowGeometry(QRect(7, 8, 500, 600));
            // The 10 by 10 geometry is rejected, and the one before it stays.
            store.setWindowGeometry(QRect(0, 0, 10, 10)); // not kept
            QCOMPARE(store.windowGeometry(), QRect(7, 8, 500, 600));
        }
        // The file is read as INI after the store is gone. Keys under [General] are top-level in
        // QSettings, so `window` must be the only child group.
        QSettings stored(path, QSettings::IniFormat);
        QCOMPARE(stored.childGroups(), QStringList{QStringLiteral("window")});
        QCOMPARE(stored.value("window/x").toInt(), 7);
        QCOMPARE(stored.value("window/height").toInt(), 600);
        QCOMPARE(stored.value("fontSize").toInt(), 21);
        SettingsStore again;
        again.load();
        QCOMPARE(again.windowGeometry(), QRect(7, 8, 500, 600));
        // The earlier six keys still come first and unchanged, with the window group after them.
        QVERIFY(readFile(path).startsWith(kEarlierFile));
    }

    // A file edited by hand: read as the nearest sensible values, and mended on disk.
    void handEditedFileIsReadSanelyAndMended() {
        QTemporaryDir dir;
        useSettingsIn(dir.path());
        const QString path = settingsFile(dir.path());
        // Each value is wrong in its own way. Padding is under range, fontSize is one past the int
        // maximum, and the family has an unquoted comma, which QSettings reads as a list. Both
        // colours are unreadable, and the input has a port and path.
        QVERIFY(writeFile(path, "[General]\n"
                                "padding=-100\n"
                                "fontSize=2147483648\n"
                                "fontFamily=Noto Sans, Bold\n"
                                "bgColor=#zz\n"
                                "color=nonsense\n"
                                "input=127.0.0.76:8081/#\n"));
        {
            SettingsStore store;
            // The spies are attached before load, so they count the change signals that loading
            // itself emits.
            QSignalSpy fontSize(&store, &SettingsStore::fontSizeChanged);
            QSignalSpy padding(&store, &SettingsStore::paddingChanged);
            QSignalSpy bgColor(&store, &SettingsStore::bgColorChanged);
            QSignalSpy input(&store, &SettingsStore::inputChanged);
            store.load();
            // 2147483648 clamps to 96 and -100 to 0, while the comma-split family is read back as
            // one name.
            QCOMPARE(store.fontSize(), 96);
            QCOMPARE(store.padding(), 0);
            QCOMPARE(store.fontFamily(), QStringLiteral("Noto Sans, Bold"));
            // A bad background falls back to transparent black, a bad text colour to #444444.
            QCOMPARE(store.bgColor(), QStringLiteral("#00000000"));
            QCOMPARE(store.color(), QStringLiteral("#444444"));
            QCOMPARE(store.input(), QString());
            // fontSize and padding moved away from the store's initial values, so each signal
            // fires exactly once.
            QCOMPARE(fontSize.count(), 1);
            QCOMPARE(padding.count(), 1);
            // Read as the default, which it held already: nothing changed.
            QCOMPARE(bgColor.count(), 0);
            // The input's initial value is already empty, so reading the bad address as empty
            // emits nothing.
            QCOMPARE(input.count(), 0);
        }
        // Opened after the store is destroyed: the bad values must have been replaced on disk by
        // the ones read.
        QSettings mended(path, QSettings::IniFormat);
        QCOMPARE(mended.value("fontSize").toString(), QStringLiteral("96"));
        QCOMPARE(mended.value("padding").toString(), QStringLiteral("0"));
        // The family must now be one text value again, not the two-part list the unquoted comma
        // produced.
        QCOMPARE(mended.value("fontFamily").toString(), QStringLiteral("Noto Sans, Bold"));
        QCOMPARE(mended.value("bgColor").toString(), QStringLiteral("#00000000"));
        QCOMPARE(mended.value("color").toString(), QStringLiteral("#444444"));
        QCOMPARE(mended.value("input").toString(), QString());
    }

    // What earlier versions stored loads as it was, and is left as it was.
    void earlierFileLoadsUnchanged() {
        QTemporaryDir dir;
        useSettingsIn(dir.path());
        const QString path = settingsFile(dir.path());
        QVERIFY(writeFile(path, kEarlierFile));
        {
            SettingsStore store;
            store.load();
            QCOMPARE(store.fontSize(), 21);
            QCOMPARE(store.padding(), 0);
            QCOMPARE(store.fontFamily(), QStringLiteral("Noto Sans, Bold"));
            QCOMPARE(store.bgColor(), QStringLiteral("#80112233"));
            QCOMPARE(store.color(), QStringLiteral("#ff0000"));
            QCOMPARE(store.input(), QStringLiteral("127.0.0.1"));
        }
        // Valid values are read without writing anything back, so the file stays byte-identical.
        QCOMPARE(readFile(path), kEarlierFile);
    }

    // Written in the same keys and format: a file this version wrote is the earlier one.
    void writesInTheSameFormat() {
        // No file exists beforehand, so load starts the store from its defaults.
        QTemporaryDir dir;
        useSettingsIn(dir.path());
        const QString path = settingsFile(dir.path());
        {
            SettingsStore store;
            store.load();
            // Attached after load, so only the setters below are counted.
            QSignalSpy fontSize(&store, &SettingsStore::fontSizeChanged);
            // The setters run in a different order from the keys in kEarlierFile, so the
            // comparison at the end does not depend on the order of calls.
            store.setBgColor(QStringLiteral("#80112233"));
            store.setColor(QStringLiteral("#ff0000"));
            store.setFontFamily(QStringLiteral("Noto Sans, Bold"));
            // 21 differs from the default 15, so this is the one fontSizeChanged the spy expects.
            store.setFontSize(21);
            store.setFontSize(21); // the value held: no change, no write
            store.setInput(QStringLiteral("127.0.0.1"));
            store.setInput(QStringLiteral("127.0.0.1:8080")); // not an address: not taken
            store.setPadding(0);
            QCOMPARE(fontSize.count(), 1);
            QCOMPARE(store.input(), QStringLiteral("127.0.0.1"));
        }
        // The written file must equal the earlier one exactly, including the quoted family name.
        QCOMPARE(readFile(path), kEarlierFile);
    }

    // Setters keep the readers' rules. Numbers out of range clamp, and a colour that cannot be
    // read resets to the default instead of keeping the previous value: #ff0000 becomes #444444.
    void writesAreChecked() {
        QTemporaryDir dir;
        useSettingsIn(dir.path());
        SettingsStore store;
        store.load();
        store.setPadding(-100);
        QCOMPARE(store.padding(), 0);
        store.setPadding(1000);
        QCOMPARE(store.padding(), 40);
        // The int maximum clamps to 96.
        store.setFontSize(2147483647);
        QCOMPARE(store.fontSize(), 96);
        store.setColor(QStringLiteral("#ff0000"));
        store.setColor(QStringLiteral("not a colour"));
        QCOMPARE(store.color(), QStringLiteral("#444444"));
        // "#12" is too short, so the background returns to transparent black.
        store.setBgColor(QStringLiteral("#12"));
        QCOMPARE(store.bgColor(), QStringLiteral("#00000000"));
    }

    // The scene over a hand-edited file: a readable editor, and no address from it.
    void sceneShowsWhatTheStoreRead() {
        QTemporaryDir dir;
        // Nothing calls useSettingsIn here, because SceneFixture is given the directory itself.
        // "12" is a number, not a colour, and the address runs on for 100 KiB.
        QVERIFY(writeFile(settingsFile(dir.path()), "[General]\n"
                                                    "padding=-100\n"
                                                    "fontSize=2\n"
                                                    "color=#not\n"
                                                    "bgColor=12\n"
                                                    "input=127.0.0.77" +
                                                        QByteArray(100 * 1024, '0') + "\n"));
        SceneFixture scene(dir.path());
        QVERIFY(scene.isLoaded());
        QObject* store = scene.settings();
        // The object the scene uses must be the SettingsStore itself, not a copy of its values.
        QVERIFY(qobject_cast<SettingsStore*>(store));
        QCOMPARE(store->property("padding").toInt(), 0);
        QCOMPARE(store->property("fontSize").toInt(), 8);
        QObject* edit = scene.textEdit();
        // Padding 0 must reach the editor's textMargin and fontSize 8 its font's pixelSize, which
        // shows the scene binds to what the store read.
        QCOMPARE(edit->property("textMargin").toReal(), 0.0);
        QCOMPARE(edit->property("font").value<QFont>().pixelSize(), 8);
        // The unreadable text colour reaches the editor as the default #444444.
        QCOMPARE(edit->property("color").value<QColor>(), QColor(QStringLiteral("#444444")));
        // The overlong address reaches neither the field nor the attrs object, whose ip() must be
        // false.
        QCOMPARE(scene.item("ipInput")->property("text").toString(), QString());
        QVERIFY(!scene.attrs()->ip());
    }

    // What the slider stored reads back sensibly at the next start.
    void sliderZeroReadsAsTheSmallestReadableSize() {
        QTemporaryDir dir;
        {
            SceneFixture scene(dir.path());
            // Set through the QObject property system, as the slider's binding would. Running, the
            // 0 is kept (checked next), since a chosen size may be 0.
            scene.settings()->setProperty("fontSize", 0);
            scene.settings()->setProperty("padding", 0);
            QCOMPARE(scene.settings()->property("fontSize").toInt(), 0);
        }
        // The first fixture has been destroyed, so its values are in the file before this one
        // loads.
        SceneFixture again(dir.path());
        // At the next start the stored 0 reads as 8, and the editor shows that size.
        QCOMPARE(again.settings()->property("fontSize").toInt(), 8);
        QCOMPARE(again.settings()->property("padding").toInt(), 0);
        QCOMPARE(again.textEdit()->property("font").value<QFont>().pixelSize(), 8);
    }
};

// Creates the application object and runs each private slot in declaration order.
QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
