// SPDX-License-Identifier: GPL-3.0-or-later
// The phone link against the fake phone over real HTTP, on short timings: what
// goes on the wire, ordering under random delays, a vanished phone, recovery.

#include "link/PhoneLink.h"
#include "support/FakeEditor.h"
#include "link/PushQueue.h"
#include "link/protocol/Protocol.h"
#include "sim/NoteServer.h"
#include "state/Attrs.h"
#include "tools/History.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>
#include <mutex>

using tavrin::Attrs;
using tavrin::PhoneLink;
using tavrin::sim::NoteServer;
using tavrin::sim::Reply;
using tavrin::sim::Request;

namespace {

constexpr int kWait = 10000;

struct Rig {
    Attrs attrs;
    PhoneLink link;
    FakeEditor editor{&link, &attrs};
    NoteServer phone;
    QString address;
    QTemporaryDir journal;

    explicit Rig(const QString& loopbackAddress)
        : address(loopbackAddress) {
        link.setAttrs(&attrs);
        link.setJournalDirectory(journal.path());
        // Short timings: a vanished phone is noticed within a second.
        tavrin::link::Timings quick;
        quick.heartbeatIntervalMs = 100;
        quick.heartbeatTimeoutMs = 400;
        quick.loadTimeoutMs = 2000;
        quick.pushTimeoutMs = 2000;
        link.setTimings(quick);
    }

    bool startPhone() { return phone.start(address, 8080); }

    // Address entered, phone answering with its open note, note loaded.
    bool connectAndLoad() {
        link.updateIp(address);
        return QTest::qWaitFor([this] { return attrs.isLoadOk(); }, kWait);
    }

    QStringList pushedContents() const {
        QStringList contents;
        for (const Request& r : phone.requests(QStringLiteral("/desktop/modifyNoteContent/")))
            contents << r.form.value(QStringLiteral("content"));
        return contents;
    }
};

// The TCP connections this process holds open to host:port, from the kernel's table (the
// phone's own ends of them, in this same process, have the port on the local side).
int connectionsTo(const QString& host, quint16 port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    // The address as the table writes it on this little-endian machine: the four bytes last
    // first, then the port, in hex.
    const quint32 ip = QHostAddress(host).toIPv4Address();
    QByteArray remote;
    for (int shift = 0; shift < 32; shift += 8)
        remote += QByteArray::number((ip >> shift) & 0xff, 16).rightJustified(2, '0');
    remote = (remote + ':' + QByteArray::number(port, 16).rightJustified(4, '0')).toUpper();
    constexpr char kEstablished[] = "01";
    int count = 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[2] == remote && fields[3] == kEstablished)
            ++count;
    }
    return count;
}

Reply heartbeatReply(const QJsonObject& object) {
    return Reply::json(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

class LinkEndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void changeOfNoteLoadsAndPushesBackOnce() {
        Rig rig(QStringLiteral("127.0.5.63"));
        QVERIFY(rig.startPhone());
        rig.phone.openNote(QJsonValue(37), QStringLiteral("第一行\nline two"), true);
        rig.attrs.history()->addToInStack(QStringLiteral("older"));
        rig.attrs.history()->addToOutStack(QStringLiteral("older"));
        QList<QUrl> backgrounds;
        connect(&rig.link, &PhoneLink::backgroundSourceChanged, this,
                [&] { backgrounds << rig.link.backgroundSource(); });

        QVERIFY(rig.connectAndLoad());
        QCOMPARE(rig.editor.text(), QStringLiteral("第一行\nline two"));
        QCOMPARE(rig.attrs.noteId(), QJsonValue(37));
        QVERIFY(rig.attrs.isMarkdown());
        QVERIFY(!rig.editor.connectionScreen);
        // Histories emptied, then the loaded text is their first entry.
        QCOMPARE(rig.attrs.inStack(), QStringList{QStringLiteral("第一行\nline two")});
        QVERIFY(rig.attrs.outStack().isEmpty());
        QCOMPARE(backgrounds,
                 (QList<QUrl>{QUrl(),
                              QUrl(QStringLiteral("http://127.0.5.63:8080/desktop/bgPicture/"))}));

        QTRY_COMPARE_WITH_TIMEOUT(
            rig.phone.requestCount(QStringLiteral("/desktop/modifyNoteContent/")), 1, kWait);
        const Request push =
            rig.phone.requests(QStringLiteral("/desktop/modifyNoteContent/")).first();
        QCOMPARE(push.body,
                 QByteArray("noteId=37&content=%E7%AC%AC%E4%B8%80%E8%A1%8C%0Aline%20two"));
        QCOMPARE(push.header(QStringLiteral("Content-type")),
                 QStringLiteral("application/x-www-form-urlencoded"));

        // More heartbeats for the same note load nothing again.
        const int heartbeats = rig.phone.requestCount(QStringLiteral("/desktop/heartBeat/"));
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.phone.requestCount(QStringLiteral("/desktop/heartBeat/")) >= heartbeats + 2, kWait);
        QCOMPARE(rig.phone.requestCount(QStringLiteral("/desktop/getNote/")), 1);
        QCOMPARE(rig.phone.requestCount(QStringLiteral("/desktop/modifyNoteContent/")), 1);
    }

    void failureAndRecovery() {
        Rig rig(QStringLiteral("127.0.5.65"));
        QVERIFY(rig.startPhone());
        rig.phone.openNote(QJsonValue(8), QStringLiteral("phone text"));
        QVERIFY(rig.connectAndLoad());
        QTRY_VERIFY_WITH_TIMEOUT(rig.link.charCountText().isValid(), kWait);
        const QVariant title = rig.link.charCountText();

        rig.phone.stop();
        rig.phone.clearRequests();
        // The note stays in the editor, offline.
        QTRY_COMPARE_WITH_TIMEOUT(rig.link.state(), tavrin::link::State::Offline, kWait);
        QVERIFY(!rig.editor.connectionScreen);
        QCOMPARE(rig.attrs.noteId(), QJsonValue(0));
        QVERIFY(!rig.attrs.isLoadOk());
        QCOMPARE(rig.editor.text(), QStringLiteral("phone text"));
        QCOMPARE(rig.link.charCountText(), title); // the title keeps its last count

        QVERIFY(rig.phone.start(rig.address, 8080));
        QTRY_VERIFY_WITH_TIMEOUT(rig.attrs.isLoadOk(), kWait);
        // Loaded again, history kept; the phone already has the text, nothing to push.
        QCOMPARE(rig.editor.text(), QStringLiteral("phone text"));
        QCOMPARE(rig.attrs.inStack(), QStringList{QStringLiteral("phone text")});
        QCOMPARE(rig.phone.requestCount(QStringLiteral("/desktop/getNote/")), 1);
        QCOMPARE(rig.phone.requestCount(QStringLiteral("/desktop/bgPicture/")),
                 0); // fetched by the scene
        QVERIFY(rig.pushedContents().isEmpty());
        QCOMPARE(rig.phone.content(), QStringLiteral("phone text"));
    }

    void typingPushesInOrderUnderRandomDelays() {
        Rig rig(QStringLiteral("127.0.5.72"));
        QVERIFY(rig.startPhone());
        rig.phone.openNote(QJsonValue(21), QString());
        QVERIFY(rig.connectAndLoad());
        // TAVRIN_TEST_SEED replays another run.
        bool seedGiven = false;
        const quint32 given = qEnvironmentVariable("TAVRIN_TEST_SEED").toUInt(&seedGiven);
        const quint32 seed = seedGiven ? given : 20261211u;
        qInfo("random seed %u", seed);
        QRandomGenerator typing(seed);
        // The server's threads draw their delays from a generator of their own.
        std::mutex delayMutex;
        QRandomGenerator delays(seed + 1);
        rig.phone.setDelay([&](const Request& r) {
            std::lock_guard<std::mutex> lock(delayMutex);
            return r.method == QLatin1String("POST") ? int(delays.bounded(40)) : 0;
        });
        QStringList textAtSave;
        for (int i = 0; i < 200; ++i) {
            rig.editor.type(QString(QChar(u'a' + i % 26)));
            if (i % 50 == 49) {
                rig.link.postToSaveNow();
                textAtSave << rig.editor.text();
            }
            if (i % 7 == 0)
                QTest::qWait(typing.bounded(15));
        }
        QTRY_COMPARE_WITH_TIMEOUT(rig.phone.content(), rig.editor.text(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(rig.phone.saveCount(), 4, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!rig.link.pushQueue()->isBusy(), kWait);
        QCOMPARE(rig.phone.content(), rig.editor.text());
        QCOMPARE(rig.phone.lastSelection().start, 200);

        // Each save came after the text typed before it, and nothing overtook anything.
        QString lastContent;
        int saves = 0;
        const QList<Request> all = rig.phone.requests();
        for (const Request& r : all) {
            if (r.path == QLatin1String("/desktop/modifyNoteContent/")) {
                const QString content = r.form.value(QStringLiteral("content"));
                QVERIFY2(content.size() >= lastContent.size(),
                         "an older text arrived after a newer one");
                lastContent = content;
            } else if (r.path == QLatin1String("/desktop/saveNow/")) {
                QCOMPARE(lastContent, textAtSave.at(saves++));
            }
        }
        QCOMPARE(saves, 4);
        // Waiting pushes were merged: far fewer than one request per keystroke.
        QVERIFY(rig.pushedContents().size() < 200);
    }

    void vanishedPhoneIsNoticedAndRequestsStayBounded() {
        Rig rig(QStringLiteral("127.0.5.75"));
        QVERIFY(rig.startPhone());
        rig.phone.openNote(QJsonValue(40), QStringLiteral("note"));
        QVERIFY(rig.connectAndLoad());

        // The phone keeps its connections but never answers again.
        // How soon it is noticed is a figure of bench_answers.
        rig.phone.setHangAll(true);
        rig.editor.type(QStringLiteral("x"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.link.state(), tavrin::link::State::Offline, kWait);
        QVERIFY(rig.phone.hangingCount() > 0); // lost to a request that hangs, not to an answer
        QCOMPARE(rig.editor.text(), QStringLiteral("notex"));

        // Keep it vanished for a while: outstanding requests stay bounded.
        int mostHeartbeats = 0;
        int mostHanging = 0;
        QElapsedTimer watch;
        watch.start();
        while (watch.elapsed() < 2000) {
            mostHeartbeats = qMax(mostHeartbeats, rig.link.outstandingHeartbeats());
            // Requests the link still waits for: each has a connection of its own until handled
            // (and a kept one is in use, or closed, while every request hangs).
            mostHanging = qMax(mostHanging, connectionsTo(rig.address, 8080));
            QTest::qWait(50);
        }
        qInfo("at most %d heartbeats outstanding, %d connections held", mostHeartbeats,
              mostHanging);
        QVERIFY(mostHeartbeats <= tavrin::link::Timings{}.maxOutstandingHeartbeats);
        QVERIFY2(mostHanging > 0 && mostHanging <= tavrin::link::Timings{}.maxOutstandingHeartbeats + 2,
                 qPrintable(QString::number(mostHanging)));
        QVERIFY(rig.link.pushQueue()->waitingCount() <= 1);
        rig.phone.setHangAll(false);
        rig.phone.releaseHanging();
    }

    void editsTypedAroundADropReachThePhone() {
        Rig rig(QStringLiteral("127.0.5.76"));
        QVERIFY(rig.startPhone());
        rig.phone.openNote(QJsonValue(50), QStringLiteral("draft"));
        QVERIFY(rig.connectAndLoad());
        QTRY_COMPARE_WITH_TIMEOUT(rig.phone.appliedContentCount(), 1, kWait);

        // The link goes bad: what is typed now never reaches the phone.
        rig.phone.setOverride(QStringLiteral("/desktop/modifyNoteContent/"), [](const Request&) {
            return std::optional<Reply>(Reply::dropped());
        });
        rig.editor.type(QStringLiteral(" and the"));
        QTRY_VERIFY_WITH_TIMEOUT(
            rig.phone.requestCount(QStringLiteral("/desktop/modifyNoteContent/")) >= 1, kWait);
        rig.phone.stop();
        QTRY_COMPARE_WITH_TIMEOUT(rig.link.state(), tavrin::link::State::Offline, kWait);
        rig.editor.type(QStringLiteral(" ending"));

        // The phone comes back with the same note: every character goes to it.
        rig.phone.clearOverrides();
        QVERIFY(rig.phone.start(rig.address, 8080));
        QTRY_COMPARE_WITH_TIMEOUT(rig.phone.content(), QStringLiteral("draft and the ending"),
                                  kWait);
        QCOMPARE(rig.editor.text(), QStringLiteral("draft and the ending"));
        QVERIFY(rig.attrs.outStack().isEmpty());
    }

    // The phone refuses the text, drops off the network and comes back with
    // the note as it was: the refused text reaches it with no more typing.
    void refusedTextReachesTheReturningPhone() {
        Rig rig(QStringLiteral("127.0.5.78"));
        QVERIFY(rig.startPhone());
        rig.phone.openNote(QJsonValue(80), QStringLiteral("base text"));
        QVERIFY(rig.connectAndLoad());
        QTRY_COMPARE_WITH_TIMEOUT(rig.link.syncStatus(), tavrin::NoteSync::Status::InSync, kWait);
        const QString contentPath = QStringLiteral("/desktop/modifyNoteContent/");
        rig.phone.setOverride(contentPath, [](const Request&) {
            return std::optional<Reply>(Reply::json("{}", 500));
        });
        rig.editor.type(QStringLiteral("LOST"));
        rig.editor.type(QStringLiteral("?"));
        QTRY_COMPARE_WITH_TIMEOUT(rig.link.syncStatus(), tavrin::NoteSync::Status::Refused, kWait);
        rig.phone.stop();
        QTRY_COMPARE_WITH_TIMEOUT(rig.link.state(), tavrin::link::State::Offline, kWait);

        rig.phone.clearOverrides();
        rig.phone.openNote(QJsonValue(80), QStringLiteral("base text"));
        QVERIFY(rig.startPhone());
        QTRY_COMPARE_WITH_TIMEOUT(rig.phone.content(), QStringLiteral("base textLOST?"), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(rig.link.syncStatus(), tavrin::NoteSync::Status::InSync, kWait);
        QCOMPARE(rig.editor.text(), QStringLiteral("base textLOST?"));
    }
};

QTEST_GUILESS_MAIN(LinkEndToEndTest)
#include "tst_link_e2e.moc"
