// SPDX-License-Identifier: GPL-3.0-or-later
// The phones on the connection screen: those remembered (listed under the address field, picked
// by a click or by Down and Enter, removed, kept in their own settings group) and the search
// (the button, its progress, the stop, one phone found, several, none, and the search at start).
// The network is in-process: a fake connector on a manual clock and fake phones.

#include "app/KnownPhones.h"
#include "app/PhoneFinder.h"
#include "link/PhoneLink.h"
#include "state/Attrs.h"
#include "support/FakeConnector.h"
#include "support/FakeTransport.h"
#include "support/SceneFixture.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using tavrin::KnownPhones;
using tavrin::PhoneFinder;
using tavrin::discovery::parseIPv4;
using Outcome = tavrin::discovery::Connector::Outcome;
namespace phones = tavrin::phones;

namespace {

// Timeout in milliseconds for the QTRY waits on loading and searching.
constexpr int kWait = 10000;

// Builds the compact heartbeat body {"editingNoteId":id}; an id of 0 says no note is open.
QByteArray heartbeat(const QJsonValue& id) {
    return QJsonDocument(QJsonObject{{"editingNoteId", id}}).toJson(QJsonDocument::Compact);
}

QByteArray noteAnswer(const QJsonValue& id, const QString& content) {
    const QJsonObject data{{"noteId", id}, {"markdown", false}, {"content", content}};
    return QJsonDocument(QJsonObject{{"code", 1}, {"data", data}}).toJson(QJsonDocument::Compact);
}

// A network of a /24 with phones on some addresses: the search's connector and heartbeat, and
// the link's own transport, all in-process.
struct Network {
    // Decides how each TCP connect of the search ends; its clock only moves when advance() is
    // called.
    FakeConnector connector;
    // Answers the heartbeats that the search sends to the addresses it could connect to.
    FakeTransport searchPhones;       // the search's heartbeats
    FakeTransport linkPhones;         // what the link sends once it has an address
    QMap<QString, QJsonValue> phones; // address -> open note id (0: none)
    QStringList silent;               // addresses that never answer a connect
    QStringList notPhones;            // addresses that answer with a web page

    // Both responders capture this, so a Network must stay where it was built until the scene that
    // uses it is gone.
    Network() {
        // A silent address gets no outcome, so its attempt stays pending until the connector's
        // clock passes its limit; phones and the addresses that serve a web page accept; every
        // other address refuses.
        connector.setResponder([this](quint32 ip) -> std::optional<Outcome> {
            const QString address = tavrin::discovery::ipv4Text(ip);
            if (silent.contains(address))
                return std::nullopt;
            return phones.contains(address) || notPhones.contains(address) ? Outcome::Accepted
                                                                           : Outcome::Refused;
        });
        const auto answer =
            [this](const FakeTransport::Sent& sent) -> std::optional<tavrin::transport::Answer> {
            const QString host = sent.url.host();
            if (!phones.contains(host)) {
                tavrin::transport::Answer page;
                page.status = notPhones.contains(host) ? 200 : 0;
                page.failure = notPhones.contains(host) ? tavrin::transport::Failure::None
                                                        : tavrin::transport::Failure::NoAnswer;
                page.contentType = "text/html";
                page.body = "<html>router</html>";
                return page;
            }
            // A phone answers a heartbeat with its open note id, and a getNote with "Note on
            // <address>\nsecond", whose first line is "Note on <address>"; anything else gets
            // {"code":1}.
            if (sent.path() == paths::heartBeat)
                return FakeTransport::json(heartbeat(phones.value(host)));
            if (sent.path() == paths::getNote)
                return FakeTransport::json(
                    noteAnswer(phones.value(host), QStringLiteral("Note on %1\nsecond").arg(host)));
            return FakeTransport::json("{\"code\":1}");
        };
        searchPhones.setResponder(answer);
        linkPhones.setResponder(answer);
    }

    tavrin::SearchEnvironment environment(const QString& interfaces) {
        tavrin::SearchEnvironment env;
        const QStringList parts = interfaces.split(QLatin1Char(' '));
        env.interfaces = [parts] {
            tavrin::discovery::InterfaceInfo wlan;
            wlan.name = parts.at(0);
            wlan.up = wlan.running = true;
            const QStringList address = parts.at(1).split(QLatin1Char('/'));
            wlan.addresses.append({*parseIPv4(address.at(0)), address.at(1).toInt()});
            return QList<tavrin::discovery::InterfaceInfo>{wlan};
        };
        // Whatever parent asks, the search gets this Network's own connector and transport, and
        // its time is the connector's manual clock, so the search's timers follow advance().
        env.connector = [this](QObject*) { return &connector; };
        env.transport = [this](QObject*) { return &searchPhones; };
        env.clock = [this] { return connector.now(); };
        return env;
    }
};

// The INI file that the scene writes its settings to inside the temporary directory.
QString settingsFile(const QString& dir) {
    return dir + QStringLiteral("/Tavrin/") + QCoreApplication::applicationName() +
           QStringLiteral(".conf");
}

// Looked up by objectName; qobject_cast gives nullptr if the object found is not a KnownPhones.
KnownPhones* knownPhonesOf(SceneFixture& scene) {
    return qobject_cast<KnownPhones*>(scene.find(QStringLiteral("knownPhones")));
}

PhoneFinder* finderOf(SceneFixture& scene) {
    return qobject_cast<PhoneFinder*>(scene.find(QStringLiteral("finder")));
}

// The rows of the list under the address field, as "address | detail".
QStringList listedRows(SceneFixture& scene) {
    QStringList rows;
    const QVariantList listed =
        scene.item(QStringLiteral("connectionPage"))->property("listedPhones").toList();
    for (const QVariant& entry : listed) {
        const QVariantMap phone = entry.toMap();
        rows << phone.value(QStringLiteral("address")).toString() + QStringLiteral(" | ") +
                    (phone.contains(QStringLiteral("stateText"))
                         ? phone.value(QStringLiteral("stateText")).toString()
                         : phone.value(QStringLiteral("firstLine")).toString());
    }
    return rows;
}

// An item among the visual children of `root` (a list's delegates have no QObject parent).
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    // Depth-first in the order of childItems, so the first item with the name wins.
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// A row's delegate exists only once the list has created it, which is why the tests wait for
// row(...) before they click one.
QQuickItem* row(SceneFixture& scene, int index) {
    return findItem(scene.item(QStringLiteral("phoneList")),
                    QStringLiteral("phoneRow%1").arg(index));
}

// Empty when the label is hidden, so a message that has gone compares equal to QString().
QString searchText(SceneFixture& scene) {
    QQuickItem* label = scene.item(QStringLiteral("tvSearch"));
    return label->isVisible() ? label->property("text").toString() : QString();
}

} // namespace

class ScenePhonesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initSceneTestProcess(); }

    // Puts back an environment with no network after every test, since a test's environment points
    // into a Network that lived on that test's stack.
    void cleanup() { PhoneFinder::setEnvironmentForTesting(noNetworkSearchEnvironment()); }

    // ---- The remembered list, pure -------------------------------------------

    void rememberedList_data() {
        // Rows for phones::remembered: the newest comes first, an address served again moves to
        // the front once, the list holds at most eight, and invalid addresses are dropped. With
        // 1..8 stored, serving 9 gives 9 and then 1..7, so 8 goes.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("served");
        QTest::addColumn<QStringList>("after");
        const auto addresses = [](int from, int to) {
            QStringList list;
            for (int i = from; i <= to; ++i)
                list << QStringLiteral("10.0.0.%1").arg(i);
            return list;
        };
        QTest::newRow("first") << QStringList{} << "10.0.0.1" << QStringList{"10.0.0.1"};
        QTest::newRow("newest first")
            << QStringList{"10.0.0.1"} << "10.0.0.2" << QStringList{"10.0.0.2", "10.0.0.1"};
        QTest::newRow("again moves to the front, once")
            << addresses(1, 4) << "10.0.0.3"
            << QStringList{"10.0.0.3", "10.0.0.1", "10.0.0.2", "10.0.0.4"};
        QTest::newRow("the ninth pushes out the oldest")
            << addresses(1, 8) << "10.0.0.9" << (QStringList{"10.0.0.9"} + addresses(1, 7));
        QTest::newRow("an invalid address is never kept")
            << QStringList{"10.0.0.1", "10.0.0.300", " 10.0.0.2"} << "bogus"
            << QStringList{"10.0.0.1"};
    }

    void rememberedList() {
        QFETCH(QStringList, before);
        QFETCH(QString, served);
        QFETCH(QStringList, after);
        // Only the addresses matter here, so times and first lines are left empty.
        QList<phones::RememberedPhone> list;
        for (const QString& address : before)
            list.append({address, QDateTime(), QString()});
        QStringList result;
        for (const phones::RememberedPhone& phone :
             phones::remembered(list, {served, QDateTime(), QString()}))
            result << phone.address;
        QCOMPARE(result, after);
    }

    void firstLine_data() {
        // firstLineOf skips blank lines and leading BOMs, trims, and stops at CR, LF or U+2028. A
        // longer line becomes 59 characters and an ellipsis, so 70 'a' give 59 'a' and "…". With
        // 58 'a' and then an emoji, the 59th unit would split the pair, so the cut falls back to
        // 58 and the ellipsis.
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << "Shopping\nmilk"
                               << "Shopping";
        QTest::newRow("blank lines and spaces first") << "\n  \n\t Shopping  \r\nmilk"
                                                      << "Shopping";
        QTest::newRow("CR only") << "One\rTwo"
                                 << "One";
        QTest::newRow("line separator") << QString("One") + QChar(0x2028) + "Two"
                                        << "One";
        QTest::newRow("leading BOM") << QString(QChar(0xFEFF)) + "Title\nx"
                                     << "Title";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("long: cut with an ellipsis")
            << QString(70, QLatin1Char('a')) << QString(59, QLatin1Char('a')) + QChar(0x2026);
        QTest::newRow("never inside a surrogate pair")
            << QString(58, QLatin1Char('a')) + QString::fromUtf8("😀😀😀")
            << QString(58, QLatin1Char('a')) + QChar(0x2026);
    }

    void firstLine() {
        QFETCH(QString, content);
        QFETCH(QString, line);
        QCOMPARE(phones::firstLineOf(content), line);
    }

    // Heartbeats move a phone to the front, and store its time now and then, never redrawing
    // the scene for a time alone.
    void answeredPhonesAreStoredNowAndThen() {
        // The settings go to the temporary directory, and the clock is a variable the test moves
        // forward by hand.
        QTemporaryDir dir;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-01T10:00:00Z"), Qt::ISODate);
        KnownPhones known;
        known.setClock([&now] { return now; });
        known.load();
        known.noteServed(QStringLiteral("10.0.0.1"), u"one");
        known.noteServed(QStringLiteral("10.0.0.2"), u"two");
        QSignalSpy changed(&known, &KnownPhones::phonesChanged);
        // Reads entry <index> of the stored array; QSettings arrays count from 1, and 1 is the
        // newest.
        const auto storedTime = [&dir](int index) {
            QSettings stored(settingsFile(dir.path()), QSettings::IniFormat);
            return stored.value(QStringLiteral("phones/known/%1/lastAnswered").arg(index))
                .toString();
        };
        known.answered(QStringLiteral("10.0.0.9")); // never served a note: not remembered
        QCOMPARE(known.addresses(), (QStringList{"10.0.0.2", "10.0.0.1"}));
        now = now.addSecs(5);
        known.answered(QStringLiteral("10.0.0.1"));
        QCOMPARE(known.addresses(), (QStringList{"10.0.0.1", "10.0.0.2"}));
        QCOMPARE(changed.size(), 1);
        QCOMPARE(storedTime(1), QStringLiteral("2026-12-01T10:00:05.000Z"));
        // Thirty seconds after that write, the time changes in memory only; the stored value stays
        // as it was.
        now = now.addSecs(30);
        known.answered(QStringLiteral("10.0.0.1"));
        QCOMPARE(known.list().first().lastAnswered, now);
        QCOMPARE(storedTime(1), QStringLiteral("2026-12-01T10:00:05.000Z"));
        // Sixty-one seconds after the last write the time is stored again. The change count is
        // still 1, since a new time alone never signals a change.
        now = now.addSecs(31);
        known.answered(QStringLiteral("10.0.0.1"));
        QCOMPARE(storedTime(1), QStringLiteral("2026-12-01T10:01:06.000Z"));
        QCOMPARE(changed.size(), 1);
        // An entry that never answered again keeps the time it was first stored with.
        QCOMPARE(storedTime(2), QStringLiteral("2026-12-01T10:00:00.000Z"));
    }

    // ---- Remembered phones on the screen ------------------------------------

    void rememberedPhonesAreListedChosenAndRemoved() {
        // The first scene writes its phones and its input to the directory, and the second scene
        // reads them back at start.
        QTemporaryDir dir;
        {
            SceneFixture first(dir.path());
            // A note served through the link is remembered with its first line.
            QVERIFY(first.openNote(7, QStringLiteral("Shopping list\nmilk")));
            KnownPhones* known = knownPhonesOf(first);
            QCOMPARE(known->addresses(), QStringList{"127.0.0.1"});
            QCOMPARE(known->list().first().firstLine, QStringLiteral("Shopping list"));
            QVERIFY(known->list().first().lastAnswered.isValid());
            known->noteServed(QStringLiteral("192.168.1.20"), u"Work notes");
            // A note that starts with a blank line is remembered by its first non-blank line,
            // "Home".
            known->noteServed(QStringLiteral("10.0.0.7"), u"\nHome");
            first.settings()->setProperty("input", QStringLiteral("10.0.0.7"));
        }
        Network network;
        network.phones.insert(QStringLiteral("192.168.1.20"), 5);
        PhoneFinder::setEnvironmentForTesting(network.environment("wlan0 192.168.1.5/24"));
        SceneFixture scene(dir.path());
        scene.link()->setTransport(&network.linkPhones);
        QVERIFY(scene.activate());
        QCOMPARE(listedRows(scene), (QStringList{"10.0.0.7 | Home", "192.168.1.20 | Work notes",
                                                 "127.0.0.1 | Shopping list"}));
        // The rows are created asynchronously; the click below needs the last one to exist and be
        // visible.
        QTRY_VERIFY(row(scene, 2) && row(scene, 2)->isVisible());

        // A click connects, as if the address were typed.
        scene.click(row(scene, 1));
        QQuickItem* field = scene.item("ipInput");
        QCOMPARE(field->property("text").toString(), QStringLiteral("192.168.1.20"));
        QCOMPARE(scene.settings()->property("input").toString(), QStringLiteral("192.168.1.20"));
        QCOMPARE(scene.attrs()->ipValue().toString(), QStringLiteral("192.168.1.20"));
        QTRY_VERIFY_WITH_TIMEOUT(scene.attrs()->isLoadOk(), kWait);
        // The phone that served the note is now the newest.
        QCOMPARE(knownPhonesOf(scene)->addresses().first(), QStringLiteral("192.168.1.20"));
        QCOMPARE(knownPhonesOf(scene)->list().first().firstLine,
                 QStringLiteral("Note on 192.168.1.20"));
    }

    void downAndEnterInTheFieldConnect() {
        // Auto-search is off, so no search runs and the list shows the three addresses, newest
        // first: .23, .22, .21.
        QTemporaryDir dir;
        {
            SceneFixture first(dir.path());
            KnownPhones* known = knownPhonesOf(first);
            known->setAutoSearch(false);
            known->noteServed(QStringLiteral("192.168.1.21"), u"b");
            known->noteServed(QStringLiteral("192.168.1.22"), u"a");
            known->noteServed(QStringLiteral("192.168.1.23"), u"c");
        }
        Network network;
        SceneFixture scene(dir.path());
        scene.link()->setTransport(&network.linkPhones);
        QVERIFY(scene.activate());
        scene.click(scene.item("ipInput"));
        QTRY_VERIFY(scene.item("ipInput")->hasActiveFocus());
        QQuickItem* page = scene.item("connectionPage");
        // Shift+Delete forgets the phone marked; Delete alone is the field's.
        scene.key(Qt::Key_Down);
        scene.key(Qt::Key_Delete);
        QCOMPARE(knownPhonesOf(scene)->addresses().size(), 3);
        scene.key(Qt::Key_Delete, Qt::ShiftModifier);
        QCOMPARE(knownPhonesOf(scene)->addresses(), (QStringList{"192.168.1.22", "192.168.1.21"}));
        QCOMPARE(page->property("markedIndex").toInt(), -1);
        // Enter with nothing marked does nothing; Down marks, Up goes back, Escape lets go.
        scene.key(Qt::Key_Return);
        QCOMPARE(scene.attrs()->ipValue(), QVariant());
        scene.key(Qt::Key_Down);
        QCOMPARE(page->property("markedIndex").toInt(), 0);
        // Two rows are left, so the mark stops at index 1.
        scene.key(Qt::Key_Down);
        scene.key(Qt::Key_Down); // stays on the last
        QCOMPARE(page->property("markedIndex").toInt(), 1);
        scene.key(Qt::Key_Escape);
        QCOMPARE(page->property("markedIndex").toInt(), -1);
        scene.key(Qt::Key_Down);
        scene.key(Qt::Key_Down);
        scene.key(Qt::Key_Up);
        QCOMPARE(page->property("markedIndex").toInt(), 0);
        // From 0, Down marks 1 (.21), and the keypad Enter connects like Return.
        scene.key(Qt::Key_Down);
        scene.key(Qt::Key_Enter);
        QCOMPARE(scene.item("ipInput")->property("text").toString(),
                 QStringLiteral("192.168.1.21"));
        QCOMPARE(scene.attrs()->ipValue().toString(), QStringLiteral("192.168.1.21"));
        // The link's first heartbeat goes to the address that was chosen.
        QTRY_VERIFY_WITH_TIMEOUT(network.linkPhones.sentCount(paths::heartBeat) > 0, kWait);
        QCOMPARE(network.linkPhones.sent(paths::heartBeat).first().url.host(),
                 QStringLiteral("192.168.1.21"));
    }

    void removedPhonesStayRemovedAndTheTopLevelKeysStay() {
        // Nine addresses are served with room for eight, so .1 is pushed out. The remove button of
        // row 1 then forgets .8, leaving seven phones.
        QTemporaryDir dir;
        {
            SceneFixture first(dir.path());
            QVERIFY(first.activate());
            KnownPhones* known = knownPhonesOf(first);
            known->setAutoSearch(false);
            for (int i = 1; i <= 9; ++i)
                known->noteServed(QStringLiteral("192.168.1.%1").arg(i), u"n");
            QCOMPARE(known->addresses().size(), 8);
            QTRY_COMPARE(listedRows(first).size(), 8);
            first.settings()->setProperty("fontSize", 20);
            first.settings()->setProperty("input", QStringLiteral("192.168.1.9"));
            // The remove button of the second row.
            QQuickItem* forget = findItem(row(first, 1), QStringLiteral("forget1"));
            QVERIFY(forget);
            first.click(forget);
            QCOMPARE(known->addresses().first(), QStringLiteral("192.168.1.9"));
            QVERIFY(!known->addresses().contains(QStringLiteral("192.168.1.8")));
            QCOMPARE(known->addresses().size(), 7);
        }
        const QString file = settingsFile(dir.path());
        QSettings stored(file, QSettings::IniFormat);
        // The six keys at the top level as they were; the phones in a group of their own.
        QStringList topLevel = stored.childKeys();
        for (const QString& key : topLevel)
            QVERIFY2(QStringList({"input", "fontSize", "padding", "fontFamily", "bgColor", "color"})
                         .contains(key),
                     qPrintable(key));
        QCOMPARE(stored.value("input").toString(), QStringLiteral("192.168.1.9"));
        QCOMPARE(stored.value("fontSize").toInt(), 20);
        // (Other parts keep groups of their own beside it: the window's size and place.)
        QVERIFY(stored.childGroups().contains(QStringLiteral("phones")));
        for (const QString& group : stored.childGroups())
            QVERIFY2(QStringList({"phones", "window", "history"}).contains(group),
                     qPrintable(group));
        QCOMPARE(stored.value("phones/autoSearch").toBool(), false);
        // A stored array of seven, whose entry 1 is the newest address, .9.
        QCOMPARE(stored.value("phones/known/size").toInt(), 7);
        QCOMPARE(stored.value("phones/known/1/address").toString(), QStringLiteral("192.168.1.9"));

        // A new scene reads the list and the auto-search switch back from the same file.
        SceneFixture again(dir.path());
        KnownPhones* known = knownPhonesOf(again);
        QCOMPARE(known->addresses().size(), 7);
        QVERIFY(!known->addresses().contains(QStringLiteral("192.168.1.8")));
        QVERIFY(!known->autoSearch());
    }

    // ---- The search button -------------------------------------------------

    void searchFindsOnePhoneAndConnects() {
        // .20 is a phone, .1 serves a page, and .200 never answers; auto-search is switched off
        // through a first scene so nothing starts by itself.
        Network network;
        network.phones.insert(QStringLiteral("192.168.77.20"), 3);
        network.notPhones << QStringLiteral("192.168.77.1");
        network.silent << QStringLiteral("192.168.77.200");
        PhoneFinder::setEnvironmentForTesting(network.environment("wlan0 192.168.77.5/24"));
        QTemporaryDir dir;
        {
            SceneFixture first(dir.path());
            knownPhonesOf(first)->setAutoSearch(false);
        }
        SceneFixture scene(dir.path());
        scene.link()->setTransport(&network.linkPhones);
        QVERIFY(scene.activate());
        PhoneFinder* finder = finderOf(scene);
        // Switched off: nothing at start (the start's turn of the event loop has passed).
        QVERIFY(!finder->running());
        QVERIFY(network.connector.attempts().isEmpty());

        QQuickItem* button = scene.item("btnFindPhone");
        // While the search runs, the button's text changes to the stop text and back again
        // afterwards.
        QCOMPARE(button->property("text").toString(), QStringLiteral("查找手机"));
        scene.click(button);
        QVERIFY(finder->running());
        QCOMPARE(button->property("text").toString(), QStringLiteral("停止查找"));
        // The silent address keeps it going until its second is out.
        QTRY_COMPARE(searchText(scene), QStringLiteral("正在查找… 253 / 254"));
        QCOMPARE(network.searchPhones.sentCount(paths::heartBeat), 2);
        // A second on the connector clock ends the attempt to .200, so the search finishes with
        // one phone, which goes into the field and is connected.
        network.connector.advance(1000);
        QVERIFY(!finder->running());
        QCOMPARE(button->property("text").toString(), QStringLiteral("查找手机"));
        // One phone: into the field, and connected at once.
        QCOMPARE(scene.item("ipInput")->property("text").toString(),
                 QStringLiteral("192.168.77.20"));
        QCOMPARE(scene.settings()->property("input").toString(), QStringLiteral("192.168.77.20"));
        QTRY_VERIFY_WITH_TIMEOUT(scene.attrs()->isLoadOk(), kWait);
        QCOMPARE(scene.link()->state(), tavrin::link::State::Loaded);
        QCOMPARE(network.linkPhones.sent(paths::heartBeat).first().url.host(),
                 QStringLiteral("192.168.77.20"));
    }

    void severalPhonesAreOffered() {
        // With no stored address the search starts by itself. Two phones mean a list to choose
        // from, and no address is set for the user.
        Network network;
        network.phones.insert(QStringLiteral("192.168.77.20"), 3);
        network.phones.insert(QStringLiteral("192.168.77.21"), 0);
        PhoneFinder::setEnvironmentForTesting(network.environment("wlan0 192.168.77.5/24"));
        QTemporaryDir dir;
        SceneFixture scene(dir.path()); // no address: the search starts by itself
        scene.link()->setTransport(&network.linkPhones);
        QVERIFY(scene.activate());
        PhoneFinder* finder = finderOf(scene);
        QTRY_COMPARE(finder->outcome(), PhoneFinder::Outcome::Several);
        QCOMPARE(searchText(scene), QStringLiteral("找到 2 部手机，请选择一部："));
        // The state text depends on the phone's note id: 3 means a note is open, 0 means none.
        QCOMPARE(listedRows(scene),
                 (QStringList{"192.168.77.20 | 已打开便签", "192.168.77.21 | 没有打开便签"}));
        QCOMPARE(scene.attrs()->ipValue(), QVariant()); // nothing chosen for the user
        QTRY_VERIFY(row(scene, 1) && row(scene, 1)->isVisible());
        // Choosing .21 connects to it, and the found list is cleared. Its note id is 0, so the
        // link ends in NoNote.
        scene.click(row(scene, 1));
        QCOMPARE(scene.attrs()->ipValue().toString(), QStringLiteral("192.168.77.21"));
        QCOMPARE(scene.item("ipInput")->property("text").toString(),
                 QStringLiteral("192.168.77.21"));
        // The choice is made: the found list goes.
        QCOMPARE(finder->outcome(), PhoneFinder::Outcome::Nothing);
        QTRY_COMPARE_WITH_TIMEOUT(scene.link()->state(), tavrin::link::State::NoNote, kWait);
    }

    void noneFoundSaysWhatToCheck() {
        // Every address refuses, so the search ends with NoneFound after one attempt for each of
        // the 254 addresses.
        Network network; // everything refuses
        PhoneFinder::setEnvironmentForTesting(network.environment("eth0 10.20.30.40/24"));
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        QTRY_COMPARE(finderOf(scene)->outcome(), PhoneFinder::Outcome::NoneFound);
        const QString text = searchText(scene);
        QVERIFY2(text.startsWith(QStringLiteral("没有找到手机。请检查：")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("同一个网络")));
        QVERIFY(text.contains(QStringLiteral("VPN")));
        QVERIFY(text.contains(QStringLiteral("客户端隔离")));
        QCOMPARE(network.connector.attempts().size(), 254);
        // Typing an address puts the message away.
        scene.click(scene.item("ipInput"));
        // Typing any character into the field hides the message.
        scene.typeText(QStringLiteral("1"));
        QCOMPARE(searchText(scene), QString());
    }

    void theButtonStopsTheSearch() {
        // Every address is silent, so attempts pile up; 64 pending at once is the limit the search
        // keeps.
        Network network;
        for (int i = 1; i <= 254; ++i)
            network.silent << QStringLiteral("10.20.30.%1").arg(i);
        PhoneFinder::setEnvironmentForTesting(network.environment("eth0 10.20.30.40/24"));
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.activate());
        PhoneFinder* finder = finderOf(scene);
        QTRY_COMPARE(network.connector.pendingCount(), 64);
        QVERIFY(finder->automatic());
        QCOMPARE(searchText(scene), QStringLiteral("正在查找… 0 / 254"));
        // Stopping cancels the pending attempts; advancing the clock afterwards starts no new
        // ones, so the total stays at the first 64.
        scene.click(scene.item("btnFindPhone"));
        QVERIFY(!finder->running());
        QCOMPARE(searchText(scene), QStringLiteral("已停止查找。"));
        QTRY_COMPARE(network.connector.pendingCount(), 0);
        network.connector.advance(5000);
        QCOMPARE(network.connector.attempts().size(), 64);
    }

    // The link reaches a phone while a search by hand runs: the search ends and takes the user
    // nowhere.
    void aSearchGivesWayToTheLink() {
        // The search is started by hand and left waiting on the silent .200 after 253 addresses.
        // Then the link is pointed at .40 directly.
        Network network;
        network.phones.insert(QStringLiteral("192.168.77.20"), 3);
        network.phones.insert(QStringLiteral("192.168.77.40"), 4);
        network.silent << QStringLiteral("192.168.77.200");
        PhoneFinder::setEnvironmentForTesting(network.environment("wlan0 192.168.77.5/24"));
        QTemporaryDir dir;
        {
            SceneFixture first(dir.path());
            knownPhonesOf(first)->setAutoSearch(false);
        }
        SceneFixture scene(dir.path());
        scene.link()->setTransport(&network.linkPhones);
        QVERIFY(scene.activate());
        PhoneFinder* finder = finderOf(scene);
        scene.click(scene.item("btnFindPhone"));
        QTRY_COMPARE(finder->checked(), 253);
        QVERIFY(finder->running());
        scene.link()->updateIp(QStringLiteral("192.168.77.40"));
        // Once the link has loaded, the search ends with outcome Nothing: it does not switch the
        // user to .20, and the connection page is gone.
        QTRY_VERIFY_WITH_TIMEOUT(scene.attrs()->isLoadOk(), kWait);
        QVERIFY(!finder->running());
        QCOMPARE(finder->outcome(), PhoneFinder::Outcome::Nothing);
        QCOMPARE(scene.attrs()->ipValue().toString(), QStringLiteral("192.168.77.40"));
        QVERIFY(!scene.item("connectionPage")->isVisible());
    }

    // ---- The search at start -------------------------------------------------

    // Started with no address on a network with a phone: its note loads without a key pressed.
    void startWithoutAddressFindsThePhone() {
        // No stored address and one phone: the automatic search finds it, connects, and stores it
        // as input.
        Network network;
        network.phones.insert(QStringLiteral("192.168.77.20"), 3);
        PhoneFinder::setEnvironmentForTesting(network.environment("wlan0 192.168.77.5/24"));
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        scene.link()->setTransport(&network.linkPhones);
        QTRY_VERIFY_WITH_TIMEOUT(scene.attrs()->isLoadOk(), kWait);
        QCOMPARE(scene.attrs()->ipValue().toString(), QStringLiteral("192.168.77.20"));
        QCOMPARE(scene.settings()->property("input").toString(), QStringLiteral("192.168.77.20"));
    }

    // The remembered address does not answer within a second: the search runs, the remembered
    // phones first.
    void rememberedAddressSilentThenSearch() {
        // .99 is remembered and stored as input, but it is not a phone on this network.
        Network network;
        network.phones.insert(QStringLiteral("192.168.77.20"), 3);
        QTemporaryDir dir;
        {
            SceneFixture first(dir.path());
            knownPhonesOf(first)->noteServed(QStringLiteral("192.168.77.99"), u"old");
            first.settings()->setProperty("input", QStringLiteral("192.168.77.99"));
        }
        PhoneFinder::setEnvironmentForTesting(network.environment("wlan0 192.168.77.5/24"));
        SceneFixture scene(dir.path());
        scene.link()->setTransport(&network.linkPhones);
        PhoneFinder* finder = finderOf(scene);
        auto* startWait = finder->findChild<QTimer*>(QStringLiteral("startWait"));
        // For the first second, the startWait timer gives the stored address its chance, and no
        // connect is tried.
        QTRY_VERIFY(startWait->isActive());
        QCOMPARE(startWait->interval(), 1000);
        QVERIFY(network.connector.attempts().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!network.connector.attempts().isEmpty(), kWait);
        // When the search starts, remembered phones are tried first, so the first attempt goes to
        // .99; the one phone found, .20, is then connected.
        QCOMPARE(tavrin::discovery::ipv4Text(network.connector.attempts().first().ip),
                 QStringLiteral("192.168.77.99"));
        QTRY_VERIFY_WITH_TIMEOUT(scene.attrs()->isLoadOk(), kWait);
        QCOMPARE(scene.attrs()->ipValue().toString(), QStringLiteral("192.168.77.20"));
    }

    // The remembered address answers: no search at all.
    void rememberedAddressAnswersNoSearch() {
        // The stored address is a phone, so the link loads it.
        Network network;
        network.phones.insert(QStringLiteral("192.168.77.20"), 3);
        QTemporaryDir dir;
        {
            SceneFixture first(dir.path());
            first.settings()->setProperty("input", QStringLiteral("192.168.77.20"));
        }
        PhoneFinder::setEnvironmentForTesting(network.environment("wlan0 192.168.77.5/24"));
        SceneFixture scene(dir.path());
        scene.link()->setTransport(&network.linkPhones);
        PhoneFinder* finder = finderOf(scene);
        auto* startWait = finder->findChild<QTimer*>(QStringLiteral("startWait"));
        QTRY_VERIFY_WITH_TIMEOUT(scene.attrs()->isLoadOk(), kWait);
        // Whether the wait had begun or not, it is over: no search can follow.
        QVERIFY(!startWait->isActive());
        QVERIFY(!finder->running());
        QVERIFY(network.connector.attempts().isEmpty());
    }
};

QTEST_MAIN(ScenePhonesTest)
#include "tst_scene_phones.moc"
