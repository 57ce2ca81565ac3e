// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the phone: the plan of addresses as a table of pure cases over interface lists made
// up here, and the search against an in-process network (a fake connector on a manual clock and
// the fake phone transport): what counts as a phone, the cap on attempts at once, the stop.

#include "link/discovery/Connector.h"
#include "link/discovery/PhoneSearch.h"
#include "link/discovery/SearchPlan.h"
#include "support/FakeConnector.h"
#include "support/FakeTransport.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace tavrin::discovery;
using tavrin::transport::Answer;
using tavrin::transport::Failure;
using Outcome = Connector::Outcome;

namespace {

// Tests planning the address search and running the phone search. In the data-driven plan rows,
// interfacesFrom turns an interface listing into InterfaceInfo values, planSearch builds the plan,
// and the test compares its block texts, its first hosts and its host count. The search tests
// connect a PhoneSearch to a FakeConnector and a FakeTransport. Per-host responders decide whether
// a connect is accepted, refused or left silent, and what the heartbeat answer is. Time moves only
// when network.advance is called, and setClock reads that same clock, so elapsed times come out in
// whole seconds. The ip helper calls value() on the parsed text, so a malformed literal throws
// instead of giving an address.
quint32 ip(const char* text) {
    return parseIPv4(QString::fromLatin1(text)).value();
}

// "wlan0 192.168.1.5/24 10.0.0.2/8" with flags after the name: "eth0:down", ":norun", ":lo",
// ":virt"; interfaces separated by ";".
QList<InterfaceInfo> interfacesFrom(const QString& listing) {
    QList<InterfaceInfo> interfaces;
    // Entries are split on ';' with empty parts skipped, so an empty listing gives no interfaces
    // at all; the "without any network" row relies on this.
    for (const QString& one : listing.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        QStringList words = one.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // The first word holds the name and its flags, so "eth0:down:norun" gives the name "eth0"
        // and the flags "down" and "norun".
        QStringList nameAndFlags = words.takeFirst().split(QLatin1Char(':'));
        InterfaceInfo info;
        // Underscores become spaces, so a listing can spell a name that contains blanks without
        // breaking the split on ' '.
        info.name = nameAndFlags.takeFirst().replace(QLatin1Char('_'), QLatin1Char(' '));
        info.up = !nameAndFlags.contains(QStringLiteral("down"));
        // Running needs up as well, so ":down" alone gives an interface that is neither up nor
        // running.
        info.running = info.up && !nameAndFlags.contains(QStringLiteral("norun"));
        info.loopback = nameAndFlags.contains(QStringLiteral("lo"));
        info.virtualKind = nameAndFlags.contains(QStringLiteral("virt"));
        for (const QString& word : words) {
            const QStringList parts = word.split(QLatin1Char('/'));
            // Without a '/', parts.value(1) is an empty string and toInt() gives 0. "/-1" gives
            // -1, which is the unknown netmask used by one row. A malformed address throws through
            // value().
            info.addresses.append({parseIPv4(parts.at(0)).value(), parts.value(1).toInt()});
        }
        interfaces.append(info);
    }
    return interfaces;
}

QStringList blockTexts(const SearchPlan& plan) {
    QStringList texts;
    for (const PlannedBlock& block : plan.blocks)
        texts << block.interfaceName + QLatin1Char(' ') + ipv4Text(block.firstHost) +
                     QLatin1Char('-') + ipv4Text(block.lastHost);
    return texts;
}

QStringList texts(const QList<quint32>& hosts, int count) {
    QStringList list;
    // qMin stops at the end of the list. A plan with fewer hosts than expected gives a shorter
    // list, so the compare fails instead of reading past the end.
    for (int i = 0; i < qMin(count, hosts.size()); ++i)
        list << ipv4Text(hosts.at(i));
    return list;
}

QByteArray heartbeatJson(const QByteArray& id) {
    // The id is spliced in raw, so "42" gives a number, "null" gives JSON null and "\"a\"" gives a
    // string, for example {"editingNoteId":0,"editingCharCount":12}.
    return "{\"editingNoteId\":" + id + ",\"editingCharCount\":12}";
}

} // namespace

// Slots run in declaration order. The plan tests are pure calls, while the search tests need the
// event loop for QTRY_* and qWait.
class DiscoveryTest : public QObject {
    Q_OBJECT

private slots:
    // ---- The plan ----------------------------------------------------------

    void plan_data() {
        // Each row gives: the listing, the remembered address strings, the expected blocks in
        // order, the expected first hosts of plan.hosts, and the total host count.
        QTest::addColumn<QString>("interfaces");
        QTest::addColumn<QStringList>("remembered");
        QTest::addColumn<QStringList>("blocks");
        QTest::addColumn<QStringList>("firstHosts");
        QTest::addColumn<int>("hostCount");

        const QStringList none;
        // The loopback is skipped. The /24 gives .1 to .254, which is 254 hosts, and the desktop's
        // own .23 is still among them.
        QTest::newRow("one Wi-Fi /24: .1 first, the whole block, own address too")
            << "lo:lo 127.0.0.1/8; wlan0 192.168.1.23/24" << none
            << QStringList{"wlan0 192.168.1.1-192.168.1.254"}
            << QStringList{"192.168.1.1", "192.168.1.2", "192.168.1.3"} << 254;
        QTest::newRow("loopback, down and without carrier: nothing")
            << "lo:lo 127.0.0.1/8 10.0.0.1/24; eth0:down 10.1.1.5/24; eth1:norun 10.2.2.5/24"
            << none << QStringList{} << QStringList{} << 0;
        QTest::newRow("public, link-local and just outside the private ranges: nothing")
            << "eth0 192.0.2.2/24 169.254.3.4/16 8.8.8.8/24 172.32.0.5/24 11.0.0.1/24 "
               "192.169.0.1/24 172.15.255.1/24"
            << none << QStringList{} << QStringList{} << 0;
        // Hosts are taken one from each block in turn, so .1 of a, b and c comes first and then .2
        // of a. Three blocks give 762 hosts.
        QTest::newRow("the edges of the private ranges")
            << "a 172.31.255.5/24; b 10.255.255.200/24; c 192.168.255.9/24" << none
            << QStringList{"a 172.31.255.1-172.31.255.254", "b 10.255.255.1-10.255.255.254",
                           "c 192.168.255.1-192.168.255.254"}
            << QStringList{"172.31.255.1", "10.255.255.1", "192.168.255.1", "172.31.255.2"}
            << 3 * 254;
        // docker0 and veth12ab look virtual by name and go after wlan0 and eth0. virbr0 is left
        // out because four blocks are already planned.
        QTest::newRow("virtual-looking interfaces last, in the system's order")
            << "docker0 172.17.0.1/24; veth12ab 10.10.0.1/24; wlan0 192.168.1.5/24; "
               "virbr0 192.168.122.1/24; eth0 10.0.3.7/24"
            << none
            << QStringList{"wlan0 192.168.1.1-192.168.1.254", "eth0 10.0.3.1-10.0.3.254",
                           "docker0 172.17.0.1-172.17.0.254", "veth12ab 10.10.0.1-10.10.0.254"}
            << QStringList{"192.168.1.1", "10.0.3.1", "172.17.0.1", "10.10.0.1", "192.168.1.2"}
            << 4 * 254;
        // br-5f2a looks virtual by name and "odd" is virtual by flag. Both still get blocks
        // because there is room under the cap.
        QTest::newRow("a virtual one is searched when room is left")
            << "br-5f2a 10.4.0.1/24; odd:virt 10.5.0.1/24; enp3s0 10.6.0.9/24" << none
            << QStringList{"enp3s0 10.6.0.1-10.6.0.254", "br-5f2a 10.4.0.1-10.4.0.254",
                           "odd 10.5.0.1-10.5.0.254"}
            << QStringList{"10.6.0.1", "10.4.0.1", "10.5.0.1", "10.6.0.2"} << 3 * 254;
        // The fifth interface, e5, gets no block once the cap of four is reached.
        QTest::newRow("never more than four /24s")
            << "e1 10.0.1.9/24; e2 10.0.2.9/24; e3 10.0.3.9/24; e4 10.0.4.9/24; e5 10.0.5.9/24"
            << none
            << QStringList{"e1 10.0.1.1-10.0.1.254", "e2 10.0.2.1-10.0.2.254",
                           "e3 10.0.3.1-10.0.3.254", "e4 10.0.4.1-10.0.4.254"}
            << QStringList{"10.0.1.1", "10.0.2.1", "10.0.3.1", "10.0.4.1", "10.0.1.2"} << 4 * 254;
        QTest::newRow("a wider network: its /24 around the desktop first, then the nearest")
            << "eth0 10.0.5.20/22" << none
            << QStringList{"eth0 10.0.5.1-10.0.5.254", "eth0 10.0.6.1-10.0.6.254",
                           "eth0 10.0.4.1-10.0.4.254", "eth0 10.0.7.1-10.0.7.254"}
            << QStringList{"10.0.5.1", "10.0.6.1", "10.0.4.1", "10.0.7.1", "10.0.5.2"} << 4 * 254;
        // The /16's own /24 and wlan0's /24 take the first two places. Only then does eth0 fill
        // the rest with its neighbours .6 and .4.
        QTest::newRow("a wide network waits behind the other interfaces' own /24s")
            << "eth0 10.0.5.20/16; wlan0 192.168.1.5/24" << none
            << QStringList{"eth0 10.0.5.1-10.0.5.254", "wlan0 192.168.1.1-192.168.1.254",
                           "eth0 10.0.6.1-10.0.6.254", "eth0 10.0.4.1-10.0.4.254"}
            << QStringList{"10.0.5.1", "192.168.1.1", "10.0.6.1", "10.0.4.1"} << 4 * 254;
        QTest::newRow("a wider network never reaches past the private range")
            << "eth0 172.16.0.9/11" << none
            << QStringList{"eth0 172.16.0.1-172.16.0.254", "eth0 172.16.1.1-172.16.1.254",
                           "eth0 172.16.2.1-172.16.2.254", "eth0 172.16.3.1-172.16.3.254"}
            << QStringList{"172.16.0.1"} << 4 * 254;
        QTest::newRow("a narrower subnet: only its hosts")
            << "wlan0 192.168.43.100/28" << none
            << QStringList{"wlan0 192.168.43.97-192.168.43.110"}
            << QStringList{"192.168.43.97", "192.168.43.98"} << 14;
        QTest::newRow("a /32 has no other host; an unknown netmask is a /24")
            << "tunnel 10.8.0.6/32; eth0 192.168.0.7/-1" << none
            << QStringList{"eth0 192.168.0.1-192.168.0.254"} << QStringList{"192.168.0.1"} << 254;
        // Only the first interface's name is kept for the shared block.
        QTest::newRow("the same /24 on two interfaces is searched once")
            << "eth0 192.168.1.5/24; wlan0 192.168.1.6/24" << none
            << QStringList{"eth0 192.168.1.1-192.168.1.254"} << QStringList{"192.168.1.1"} << 254;
        QTest::newRow("remembered phones first, newest first, private ones only, each once")
            << "wlan0 192.168.1.5/24"
            << QStringList{"192.168.1.77", "10.9.9.9",     "8.8.8.8",    "127.0.0.5",
                           "not one",      "192.168.1.77", "169.254.1.1"}
            << QStringList{"wlan0 192.168.1.1-192.168.1.254"}
            << QStringList{"192.168.1.77", "10.9.9.9", "192.168.1.1", "192.168.1.2"} << 255;
        QTest::newRow("remembered phones without any network")
            << "" << QStringList{"192.168.8.100"} << QStringList{} << QStringList{"192.168.8.100"}
            << 1;
    }

    void plan() {
        QFETCH(QString, interfaces);
        QFETCH(QStringList, remembered);
        QFETCH(QStringList, blocks);
        QFETCH(QStringList, firstHosts);
        QFETCH(int, hostCount);
        // The listing is parsed before planning. Remembered entries stay as text, so planSearch
        // itself must reject "not one".
        const SearchPlan plan = planSearch(interfacesFrom(interfaces), remembered);
        QCOMPARE(blockTexts(plan), blocks);
        QCOMPARE(texts(plan.hosts, firstHosts.size()), firstHosts);
        QCOMPARE(plan.hosts.size(), hostCount);
        // Every host once, every one private, inside a block or remembered.
        QCOMPARE(QSet<quint32>(plan.hosts.cbegin(), plan.hosts.cend()).size(), hostCount);
        QVERIFY(plan.blocks.size() <= kMaxBlocks);
        for (const quint32 host : plan.hosts) {
            QVERIFY2(isPrivateIPv4(host), qPrintable(ipv4Text(host)));
            const bool inBlock = std::any_of(plan.blocks.cbegin(), plan.blocks.cend(),
                                             [host](const PlannedBlock& b) {
                                                 return host >= b.firstHost && host <= b.lastHost;
                                             });
            QVERIFY2(inBlock || plan.rememberedHosts.contains(host), qPrintable(ipv4Text(host)));
        }
    }

    void virtualLookingNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("virtualKind");
        QTest::addColumn<bool>("looks");
        // All of these are judged only by name, with virtualKind false. Both cases of "vEthernet"
        // are listed, so the match ignores case.
        for (const char* name :
             {"docker0", "veth3f2a1b", "virbr0", "vmnet8", "vboxnet0", "vEthernet (WSL)",
              "VETHERNET (Default Switch)", "br-5f2a9c", "tun0", "wg0", "tailscale0"})
            QTest::newRow(name) << QString::fromLatin1(name) << false << true;
        // bridge0 and br0 count as real, while br-5f2a9c counts as virtual, so the hyphen decides
        // it for "br".
        for (const char* name :
             {"eth0", "enp3s0", "wlan0", "wlp2s0", "Wi-Fi", "Ethernet", "en0", "bridge0", "br0"})
            QTest::newRow(name) << QString::fromLatin1(name) << false << false;
        // The system's virtual flag alone is enough, even for an ordinary name.
        QTest::newRow("the system says virtual") << "eth9" << true << true;
    }

    void virtualLookingNames() {
        QFETCH(QString, name);
        QFETCH(bool, virtualKind);
        QFETCH(bool, looks);
        InterfaceInfo info;
        info.name = name;
        info.virtualKind = virtualKind;
        QCOMPARE(looksVirtual(info), looks);
    }

    void widerNetworksAreNamed() {
        const SearchPlan plan =
            planSearch(interfacesFrom("eth0 10.0.5.20/16; wlan0 192.168.1.5/24"), {});
        // The /16 adds three blocks but yields a single entry here, so there is one entry per
        // wider network, not per block.
        const QList<PlannedBlock> wider = plan.widerNetworks();
        QCOMPARE(wider.size(), 1);
        QCOMPARE(networkText(wider.first().ownAddress, wider.first().networkPrefix),
                 QStringLiteral("10.0.0.0/16"));
        // A plain /24 counts as no wider network.
        QVERIFY(planSearch(interfacesFrom("wlan0 192.168.1.5/24"), {}).widerNetworks().isEmpty());
    }

    void addressTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "192.168.1.20" << true;
        // The all-zero address parses; the parser rejects it only on form, not on value.
        QTest::newRow("zeros") << "0.0.0.0" << true;
        QTest::newRow("too large") << "192.168.1.256" << false;
        QTest::newRow("three parts") << "192.168.1" << false;
        QTest::newRow("sign") << "192.168.+1.2" << false;
        QTest::newRow("space") << "192.168.1. 2" << false;
        QTest::newRow("empty part") << "192..1.2" << false;
    }

    void addressTexts() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::optional<quint32> parsed = parseIPv4(text);
        // Each valid text must print back exactly as it was written, so the parse is checked as a
        // round trip.
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(ipv4Text(*parsed), text);
    }

    // ---- The search --------------------------------------------------------

    // Each host of a /24 does one thing; only those that answer the heartbeat as a phone count.
    void onlyNoteServersCount() {
        enum Kind {
            Phone,
            PhoneWithoutNote,
            Refuses,
            Silent,
            HtmlPage,
            Redirect,
            NoNoteId,
            Huge,
            JsonArray,
            NotFound,
            HeartbeatTimesOut,
            Cut,
            PhoneNullId
        };
        // Hosts that are not in the map fall back to Silent through value(host, Silent), so the
        // other 241 addresses never answer.
        const QMap<quint32, Kind> hosts{
            {ip("10.1.2.1"), HtmlPage},
            {ip("10.1.2.7"), Phone},
            {ip("10.1.2.8"), Redirect},
            {ip("10.1.2.9"), NoNoteId},
            {ip("10.1.2.10"), Huge},
            {ip("10.1.2.11"), JsonArray},
            {ip("10.1.2.12"), NotFound},
            {ip("10.1.2.13"), HeartbeatTimesOut},
            {ip("10.1.2.14"), Cut},
            {ip("10.1.2.15"), PhoneNullId},
            {ip("10.1.2.99"), PhoneWithoutNote},
            {ip("10.1.2.100"), Refuses},
            {ip("10.1.2.200"), Silent},
        };
        FakeConnector network;
        // std::nullopt means the attempt gets no outcome and hangs until the one-second timeout;
        // Refused and Accepted end it.
        network.setResponder([&hosts](quint32 host) -> std::optional<Outcome> {
            switch (hosts.value(host, Silent)) {
            case Silent:
                return std::nullopt;
            case Refuses:
                return Outcome::Refused;
            default:
                return Outcome::Accepted;
            }
        });
        FakeTransport phones;
        phones.setResponder([&hosts](const FakeTransport::Sent& sent) -> std::optional<Answer> {
            // Only hosts that accepted get a heartbeat, so Silent and Refuses reach the default
            // branch only in theory.
            switch (hosts.value(parseIPv4(sent.url.host()).value())) {
            case Phone:
                return FakeTransport::json(heartbeatJson("42"));
            case PhoneWithoutNote:
                // Ids 0 and null still count as a phone, but with noteOpen false, as the checks
                // below show.
                return FakeTransport::json(heartbeatJson("0"));
            case PhoneNullId:
                return FakeTransport::json(heartbeatJson("null"));
            case HtmlPage: {
                Answer page;
                page.status = 200;
                page.contentType = "text/html";
                page.body = "<html><body>Router login</body></html>";
                return page;
            }
            // Each failure kind (redirect, too large, timeout, truncated) must leave the host out,
            // as must a 404 that carries a valid body.
            case Redirect: {
                Answer moved;
                moved.status = 302;
                moved.failure = Failure::Redirected;
                return moved;
            }
            case NoNoteId:
                return FakeTransport::json("{\"status\":\"ok\"}");
            case Huge: {
                Answer huge;
                huge.status = 200;
                huge.failure = Failure::TooLarge;
                return huge;
            }
            case JsonArray:
                return FakeTransport::json("[{\"editingNoteId\":1}]");
            case NotFound:
                return FakeTransport::json(heartbeatJson("5"), 404);
            case HeartbeatTimesOut: {
                Answer late;
                late.failure = Failure::Timeout;
                return late;
            }
            case Cut: {
                Answer cut;
                cut.status = 200;
                cut.failure = Failure::Truncated;
                return cut;
            }
            default:
                return std::nullopt;
            }
        });
        PhoneSearch search(&network, &phones);
        // The search reads the fake clock, so answeredAtMs and elapsedMs move only with advance().
        search.setClock([&network] { return network.now(); });
        QSignalSpy found(&search, &PhoneSearch::phoneFound);
        QSignalSpy finished(&search, &PhoneSearch::finished);

        const SearchPlan plan = planSearch(interfacesFrom("eth0 10.1.2.50/24"), {});
        const qint64 startedAt = network.now();
        QVERIFY(search.start(plan));
        QVERIFY(search.isRunning());
        // total() is known right after start: 254 hosts in the /24.
        QCOMPARE(search.total(), 254);
        // The silent hosts time out, a second at a time.
        while (finished.isEmpty()) {
            // qWait lets queued callbacks and heartbeats run; each advance then times out the
            // silent batch and starts the next one.
            QTest::qWait(1);
            network.advance(1000);
        }
        QCOMPARE(finished.size(), 1);
        // The argument is false for a search that ran to its end; a stop gives true.
        QCOMPARE(finished.first().first().toBool(), false);
        QCOMPARE(search.checked(), 254);
        QVERIFY(!search.isRunning());

        // 11 hosts accept, but only the three that answer with a phone heartbeat are kept.
        QCOMPARE(search.found().size(), 3);
        QCOMPARE(search.found().at(0).address, QStringLiteral("10.1.2.7"));
        QVERIFY(search.found().at(0).noteOpen);
        QCOMPARE(search.found().at(1).address, QStringLiteral("10.1.2.15"));
        QVERIFY(!search.found().at(1).noteOpen);
        QCOMPARE(search.found().at(2).address, QStringLiteral("10.1.2.99"));
        QVERIFY(!search.found().at(2).noteOpen);
        // Answered before the first second was out; the last silent host took four rounds.
        QCOMPARE(search.found().at(0).answeredAtMs, startedAt);
        // 254 hosts at 64 at once need four one-second rounds: 64, 64, 64 and 62.
        QCOMPARE(search.elapsedMs(), 4000);
        QCOMPARE(found.size(), 3);

        // Each connect: port 8080, a second; a heartbeat only to the hosts that accepted:
        // the usual request with the usual limits.
        QCOMPARE(network.attempts().size(), 254);
        for (const FakeConnector::Attempt& attempt : network.attempts()) {
            QCOMPARE(attempt.port, quint16(8080));
            QCOMPARE(attempt.timeoutMs, 1000);
        }
        // 11 = 13 mapped hosts minus Refuses and Silent.
        QCOMPARE(phones.sent().size(), 11);
        for (const FakeTransport::Sent& sent : phones.sent()) {
            QCOMPARE(sent.method, QStringLiteral("GET"));
            // Scheme and host are stripped so that only the path is compared.
            QCOMPARE(sent.url.toString(QUrl::RemoveAuthority | QUrl::RemoveScheme),
                     QStringLiteral("/desktop/heartBeat/"));
            QCOMPARE(sent.url.port(), 8080);
            QCOMPARE(sent.timeoutMs, 3000);
            QCOMPARE(sent.maxBytes, qint64(8 * 1024));
            const Kind kind = hosts.value(parseIPv4(sent.url.host()).value(), Silent);
            QVERIFY(kind != Silent && kind != Refuses);
        }
    }

    // At most 64 addresses at once; a /24 of silent hosts takes four rounds of a second.
    void triesAtMost64AtOnce() {
        FakeConnector network; // everything silent
        FakeTransport phones;
        PhoneSearch search(&network, &phones);
        search.setClock([&network] { return network.now(); });
        QSignalSpy progress(&search, &PhoneSearch::progressChanged);
        QSignalSpy finished(&search, &PhoneSearch::finished);
        QVERIFY(search.start(planSearch(interfacesFrom("wlan0 192.168.7.3/24"), {})));
        // Attempts start from the event loop, hence the QTRY wait.
        QTRY_COMPARE(network.pendingCount(), 64);
        QCOMPARE(search.inFlight(), 64);
        QCOMPARE(search.checked(), 0);
        // 254 hosts: after each second, 64 time out and the free slots refill from what is left.
        // That leaves 64, 64, 62, then none.
        const QList<int> pendingAfterEachSecond{64, 64, 62, 0};
        for (int round = 0; round < 4; ++round) {
            network.advance(1000);
            // The fourth round would give 256, so qMin holds it at 254.
            QCOMPARE(search.checked(), qMin(254, 64 * (round + 1)));
            QCOMPARE(network.pendingCount(), pendingAfterEachSecond.at(round));
        }
        QCOMPARE(network.mostPendingAtOnce(), 64);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(search.elapsedMs(), 4000);
        QCOMPARE(phones.sent().size(), 0);
        QVERIFY(search.found().isEmpty());
        // At least one progress signal comes for each checked host.
        QVERIFY(progress.size() >= 254);

        // A tighter cap holds as well.
        FakeConnector slow;
        PhoneSearch capped(&slow, &phones);
        // With 5 as the first limit, a refill after timeouts still never goes above five pending.
        capped.setLimits({5, 1000, 3000});
        QVERIFY(capped.start(planSearch(interfacesFrom("wlan0 192.168.7.3/24"), {})));
        QTRY_COMPARE(slow.pendingCount(), 5);
        slow.advance(1000);
        QCOMPARE(slow.pendingCount(), 5);
        QCOMPARE(slow.mostPendingAtOnce(), 5);
    }

    // Accepting hosts keep their place among the 64 while their heartbeat is out.
    void heartbeatsCountAmongTheAttempts() {
        FakeConnector network;
        // Every connect is accepted, so every slot moves on to a heartbeat.
        network.setResponder([](quint32) { return Outcome::Accepted; });
        FakeTransport phones; // answers only when told
        PhoneSearch search(&network, &phones);
        QVERIFY(search.start(planSearch(interfacesFrom("wlan0 192.168.7.3/24"), {})));
        QTRY_COMPARE(phones.pendingCount(), 64);
        QTest::qWait(10);
        // While 64 heartbeats are out, no 65th connect is made.
        QCOMPARE(network.attempts().size(), 64);
        QCOMPARE(search.inFlight(), 64);
        // Failing one heartbeat frees its slot, and that alone lets one more connect start.
        QVERIFY(phones.fail(paths::heartBeat, Failure::Timeout));
        QTRY_COMPARE(network.attempts().size(), 65);
    }

    void stopEndsEverything() {
        FakeConnector network;
        const quint32 phoneHost = ip("192.168.7.1");
        network.setResponder([phoneHost](quint32 host) -> std::optional<Outcome> {
            if (host == phoneHost)
                return Outcome::Accepted;
            return std::nullopt;
        });
        FakeTransport phones;
        phones.setResponder(
            [](const FakeTransport::Sent&) { return FakeTransport::json(heartbeatJson("\"a\"")); });
        PhoneSearch search(&network, &phones);
        search.setClock([&network] { return network.now(); });
        QSignalSpy finished(&search, &PhoneSearch::finished);
        QVERIFY(search.start(planSearch(interfacesFrom("wlan0 192.168.7.3/24"), {})));
        QTRY_COMPARE(search.found().size(), 1);
        // The phone's slot has been refilled, so 64 silent attempts are pending.
        QTRY_COMPARE(network.pendingCount(), 64);
        // One second times out the first 64 and starts the next 64; those are the ones the stop
        // abandons.
        network.advance(1000);
        const int attemptsBefore = network.attempts().size();

        search.stop();
        // finished comes from inside stop() itself, carrying true.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().first().toBool(), true);
        QVERIFY(!search.isRunning());
        // The attempts under way are let go (a real socket is closed), and nothing more is tried.
        QTRY_COMPARE(network.pendingCount(), 0);
        QCOMPARE(network.abandonedCount(), 64);
        // Five more seconds would have timed out anything still running; none of it may lead to a
        // new attempt.
        network.advance(5000);
        QTest::qWait(10);
        QCOMPARE(network.attempts().size(), attemptsBefore);
        QCOMPARE(finished.size(), 1);
        // What was found stays.
        QCOMPARE(search.found().size(), 1);
        QCOMPARE(search.found().first().address, QStringLiteral("192.168.7.1"));
        QVERIFY(search.found().first().noteOpen);
        search.stop(); // a second stop changes nothing
        QCOMPARE(finished.size(), 1);

        // The next search starts afresh.
        QVERIFY(search.start(planSearch({}, {QStringLiteral("192.168.7.1")})));
        QCOMPARE(search.total(), 1);
        QTRY_COMPARE(finished.size(), 2);
        // The found list is cleared at start and refilled by the one phone, so it is 1, not 2.
        QCOMPARE(search.found().size(), 1);
    }

    void oneSearchAtATime() {
        FakeConnector network;
        FakeTransport phones;
        PhoneSearch search(&network, &phones);
        QVERIFY(search.start(planSearch(interfacesFrom("wlan0 192.168.7.3/24"), {})));
        // A second start while running returns false and leaves the running plan as it was.
        QVERIFY(!search.start(planSearch({}, {QStringLiteral("10.0.0.9")})));
        QCOMPARE(search.total(), 254);
        QTRY_COMPARE(network.pendingCount(), 64);
        for (const FakeConnector::Attempt& attempt : network.attempts())
            QVERIFY(attempt.ip != ip("10.0.0.9"));
    }

    // Whatever plan it is given, the search sends nothing outside the private networks.
    void nothingOutsideThePrivateNetworks() {
        FakeConnector network;
        network.setResponder([](quint32) { return Outcome::Refused; });
        FakeTransport phones;
        PhoneSearch search(&network, &phones);
        QSignalSpy finished(&search, &PhoneSearch::finished);
        SearchPlan plan;
        plan.hosts = {ip("8.8.8.8"),     ip("127.0.0.1"), ip("192.168.1.20"),
                      ip("169.254.0.1"), ip("224.0.0.1"), ip("255.255.255.255")};
        QVERIFY(search.start(plan));
        QTRY_COMPARE(finished.size(), 1);
        // The search checks each host itself, so only one connect is made.
        QCOMPARE(network.attempts().size(), 1);
        QCOMPARE(ipv4Text(network.attempts().first().ip), QStringLiteral("192.168.1.20"));
    }

    void emptyPlanEndsAtOnce() {
        FakeConnector network;
        FakeTransport phones;
        PhoneSearch search(&network, &phones);
        QSignalSpy finished(&search, &PhoneSearch::finished);
        // Even an empty plan starts; finished is deferred instead of emitted from inside start.
        QVERIFY(search.start(SearchPlan{}));
        QCOMPARE(finished.size(), 0); // from the event loop
        QTRY_COMPARE(finished.size(), 1);
        QCOMPARE(search.total(), 0);
    }

    // The real connector on loopback: a listener accepts, a closed port refuses.
    void tcpConnectorOnLoopback() {
        QTcpServer server;
        // No port is given, so the system picks a free one.
        QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        TcpConnector connector;
        // The callback's lifetime is tied to this context object.
        QObject context;
        std::optional<Outcome> accepted;
        connector.connectTo(ip("127.0.0.1"), server.serverPort(), 1000, &context,
                            [&accepted](Outcome outcome) { accepted = outcome; });
        QVERIFY(!accepted); // never from within the call
        QTRY_VERIFY(accepted.has_value());
        QCOMPARE(*accepted, Outcome::Accepted);

        // The port is saved before close, because serverPort() returns 0 once the server stops
        // listening.
        const quint16 closedPort = server.serverPort();
        server.close();
        std::optional<Outcome> refused;
        connector.connectTo(ip("127.0.0.1"), closedPort, 1000, &context,
                            [&refused](Outcome outcome) { refused = outcome; });
        QVERIFY(!refused);
        QTRY_VERIFY(refused.has_value());
        QCOMPARE(*refused, Outcome::Refused);

        // A caller that is gone hears nothing.
        QVERIFY(server.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        bool called = false;
        {
            // The context is destroyed before any result can arrive, and the 50 ms wait gives a
            // late callback the chance to show.
            QObject gone;
            connector.connectTo(ip("127.0.0.1"), server.serverPort(), 1000, &gone,
                                [&called](Outcome) { called = true; });
        }
        QTest::qWait(50);
        QVERIFY(!called);
    }
};

// Runs the tests with a QCoreApplication event loop and no GUI, which QTRY_* and qWait need.
QTEST_GUILESS_MAIN(DiscoveryTest)
#include "tst_discovery.moc"
