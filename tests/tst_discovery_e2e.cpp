// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the phone on a real (private) network: the test moves itself into a network namespace
// of its own before anything else runs (unshare(CLONE_NEWNET), as root), where it makes one
// interface with the private /24 10.213.7.0/24, the simulator on 10.213.7.20, a web server that
// is no phone on 10.213.7.30, and nothing else. No packet can leave the namespace, whose only
// other interface is its own loopback. Where the namespace or the interface cannot be made, the
// tests skip themselves and say why.

#include "app/PhoneFinder.h"
#include "link/PhoneLink.h"
#include "link/discovery/Connector.h"
#include "link/discovery/PhoneSearch.h"
#include "link/discovery/SearchPlan.h"
#include "link/transport/Transport.h"
#include "sim/NoteServer.h"
#include "state/Attrs.h"
#include "support/SceneFixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <unistd.h>

using namespace tavrin::discovery;
using tavrin::sim::NoteServer;
using tavrin::sim::Reply;

namespace {

constexpr int kWait = 20000;
const QString kDesktop = QStringLiteral("10.213.7.1");
const QString kPhone = QStringLiteral("10.213.7.20");
const QString kWebServer = QStringLiteral("10.213.7.30");
const QString kNote = QStringLiteral("Found without typing\nsecond line");

bool run(const char* command) {
    return std::system(command) == 0;
}

// Moves this process into a fresh network namespace and makes the test network there; the
// reason when it cannot (then nothing may be searched). Runs before any thread exists, so that
// every thread made later is in the namespace too.
QString enterPrivateNetwork() {
    if (geteuid() != 0)
        return QStringLiteral("making a network namespace needs root");
    if (unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("unshare(CLONE_NEWNET) failed: %1")
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (!run("ip link set lo up"))
        return QStringLiteral("the ip tool (iproute2) does not work here");
    // A dummy interface where the kernel has them, else a pair of virtual Ethernet ends, both
    // inside the namespace.
    if (!run("ip link add lan0 type dummy 2>/dev/null") &&
        !(run("ip link add lan0 type veth peer name lan1") && run("ip link set lan1 up")))
        return QStringLiteral("neither a dummy nor a veth interface can be made here");
    if (!run("ip addr add 10.213.7.1/24 dev lan0") || !run("ip addr add 10.213.7.20/24 dev lan0") ||
        !run("ip addr add 10.213.7.30/24 dev lan0") || !run("ip link set lan0 up"))
        return QStringLiteral("the test interface cannot be given its addresses");
    return {};
}

// The interfaces of the namespace: loopback and the test's own, nothing else.
QString strangeInterface() {
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const QString name = interface.name();
        if (name != QLatin1String("lo") && name != QLatin1String("lan0") &&
            name != QLatin1String("lan1"))
            return name;
    }
    return {};
}

// Listening TCP sockets in the namespace (IPv4 and IPv6), from the kernel's tables.
int listeningSockets() {
    int count = 0;
    for (const char* path : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile table(QString::fromLatin1(path));
        if (!table.open(QIODevice::ReadOnly))
            continue;
        table.readLine(); // the header
        while (!table.atEnd()) {
            const QList<QByteArray> fields = table.readLine().simplified().split(' ');
            if (fields.size() > 3 && fields.at(3) == "0A")
                ++count;
        }
    }
    return count;
}

QString g_skipReason;

} // namespace

class DiscoveryE2eTest : public QObject {
    Q_OBJECT

    NoteServer m_phone;
    NoteServer m_webServer;

private slots:
    void initTestCase() {
        if (!g_skipReason.isEmpty())
            QSKIP(qPrintable(g_skipReason));
        const QString strange = strangeInterface();
        QVERIFY2(strange.isEmpty(),
                 qPrintable(QStringLiteral("not a private namespace: ") + strange));
        initSceneTestProcess();
        // Nothing listens before the servers start.
        QCOMPARE(listeningSockets(), 0);
        m_phone.openNote(314, kNote);
        QVERIFY(m_phone.start(kPhone, 8080));
        m_webServer.setDefaultOverride([](const tavrin::sim::Request&) {
            Reply page;
            page.contentType = "text/html; charset=utf-8";
            page.body = "<!DOCTYPE html><html><body>Router login</body></html>";
            return std::optional<Reply>(page);
        });
        QVERIFY(m_webServer.start(kWebServer, 8080));
    }

    void cleanup() { tavrin::PhoneFinder::setEnvironmentForTesting(noNetworkSearchEnvironment()); }

    // The search over the namespace's own interfaces finds the simulator and only it.
    void searchFindsTheSimulator() {
        const SearchPlan plan = planSearch(systemInterfaces(), {});
        QCOMPARE(plan.blocks.size(), 1);
        QCOMPARE(plan.blocks.first().interfaceName, QStringLiteral("lan0"));
        QCOMPARE(plan.hosts.size(), 254);

        TcpConnector connector;
        tavrin::transport::HttpTransport heartbeat;
        PhoneSearch search(&connector, &heartbeat);
        QSignalSpy finished(&search, &PhoneSearch::finished);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(search.start(plan));
        QVERIFY(finished.wait(kWait));
        qInfo("searched a /24 (251 silent, the desktop refusing, a web server, a phone) in %lld ms",
              clock.elapsed());
        QCOMPARE(search.checked(), 254);
        QCOMPARE(search.found().size(), 1);
        QCOMPARE(search.found().first().address, kPhone);
        QVERIFY(search.found().first().noteOpen);
        // Each heard one heartbeat, as the link sends it; the web server's answer did not count.
        QCOMPARE(m_phone.requestCount(QStringLiteral("/desktop/heartBeat/")), 1);
        QCOMPARE(m_webServer.requests().size(), 1);
        QCOMPARE(m_webServer.requests().first().path, QStringLiteral("/desktop/heartBeat/"));
        QCOMPARE(m_webServer.requests().first().header(QStringLiteral("Content-type")),
                 QStringLiteral("application/x-www-form-urlencoded"));
        m_phone.clearRequests();
        m_webServer.clearRequests();
    }

    // Tavrin started with no address finds the phone and loads its note, no key pressed.
    void tavrinFindsThePhoneAndConnects() {
        tavrin::PhoneFinder::setEnvironmentForTesting({}); // the system's own network
        QTemporaryDir dir;
        SceneFixture scene(dir.path());
        QVERIFY(scene.isLoaded());
        QTRY_VERIFY_WITH_TIMEOUT(scene.attrs()->isLoadOk(), kWait);
        QCOMPARE(scene.attrs()->ipValue().toString(), kPhone);
        QCOMPARE(scene.item("ipInput")->property("text").toString(), kPhone);
        QCOMPARE(scene.settings()->property("input").toString(), kPhone);
        QVariant shown;
        QMetaObject::invokeMethod(scene.find("editorPage"), "noteText",
                                  Q_RETURN_ARG(QVariant, shown));
        QCOMPARE(shown.toString(), kNote);
        QVERIFY(scene.item("editorPage")->isVisible());
        // The desktop is a client only: the two servers are all that listens.
        QCOMPARE(listeningSockets(), 2);
        // The phone that served its note is remembered.
        QObject* known = scene.find("knownPhones");
        QCOMPARE(known->property("addresses").toStringList(), QStringList{kPhone});
    }
};

int main(int argc, char** argv) {
    g_skipReason = enterPrivateNetwork();
    QApplication app(argc, argv);
    DiscoveryE2eTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_discovery_e2e.moc"
