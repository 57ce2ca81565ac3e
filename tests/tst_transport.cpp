// SPDX-License-Identifier: GPL-3.0-or-later
// The transport against the fake phone misbehaving over real HTTP: every
// answer that is not whole and good comes back as its failure, within its
// deadline, never as a good answer; nothing follows a redirect; a gzip bomb
// is stopped before it is in memory; ids arrive intact as one form field.
// The same for the guarded manager the scene's loaders fetch through. Connections
// to the phone are kept and used again, a kept one the phone closed costs no
// failure, and no proxy of the environment ever sees a request.

#include "link/protocol/Protocol.h"
#include "link/transport/GuardedNetwork.h"
#include "link/transport/Inflater.h"
#include "link/transport/Transport.h"
#include "sim/NoteServer.h"

#include "sim/Wire.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <memory>
#include <thread>

using tavrin::sim::NoteServer;
using tavrin::sim::Reply;
using tavrin::sim::Request;
using tavrin::transport::Answer;
using tavrin::transport::Failure;
using tavrin::transport::HttpTransport;
using tavrin::transport::Inflater;
using tavrin::transport::Limits;

// Registers these types so they can serve as table columns and be read back with QFETCH.
Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(Inflater::Result)

namespace {

// A keep-alive HTTP server of the test's own, on the test's thread: it answers every request
// with kJson and keeps the connection open, except where told to end it the ways a phone
// does: while it is idle, or when the next request on it comes.
class KeptConnectionServer {
public:
    // What the first connection does with its second request.
    enum class Second { Answer, CloseUnanswered, ResetUnanswered };

    // The lambda captures this, which is why the class cannot be copied or assigned.
    explicit KeptConnectionServer(const QByteArray& answerBody)
        : m_answerBody(answerBody) {
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] { accept(); });
    }

    // Disconnecting first keeps the disconnected handler, which edits m_open, from running on
    // members already destroyed when the server's child sockets close last.
    ~KeptConnectionServer() {
        // The sockets go with the server, after the members their handlers use.
        for (QTcpSocket* socket : m_server.findChildren<QTcpSocket*>())
            QObject::disconnect(socket, nullptr, nullptr, nullptr);
    }
    KeptConnectionServer(const KeptConnectionServer&) = delete;
    KeptConnectionServer& operator=(const KeptConnectionServer&) = delete;

    bool listen(const QString& host, quint16 port) {
        return m_server.listen(QHostAddress(host), port);
    }
    // Read only for connection number 1, and only at its second request; clear() restores Answer.
    void setSecond(Second second) { m_second = second; }
    // Connections accepted since the last clear(), numbered from 1.
    int connections() const { return m_connections; }
    QList<QByteArray> bodies() const { return m_bodies; } // of every request, in order
    // Sockets not yet disconnected; a closed one leaves the set in its disconnected handler.
    int openConnections() const { return int(m_open.size()); }

    // Ends every connection now, as a phone ends those idle for a while.
    void closeAll() {
        const QSet<QTcpSocket*> open = m_open; // each leaves the set as it closes
        for (QTcpSocket* socket : open)
            socket->disconnectFromHost();
    }

    // abort() ends each connection at once, with no graceful close; the counters and mode go back
    // to their start, so the next row's first connection is number 1 again.
    void clear() {
        const QSet<QTcpSocket*> open = m_open;
        for (QTcpSocket* socket : open)
            socket->abort();
        m_connections = 0;
        m_bodies.clear();
        m_second = Second::Answer;
    }

private:
    void accept() {
        // Drains every pending connection. Each socket gets its own number, byte buffer and count
        // of requests served; the shared pointers captured in the lambda live as long as that
        // handler does.
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            const int number = ++m_connections;
            m_open.insert(socket);
            auto buffer = std::make_shared<QByteArray>();
            auto served = std::make_shared<int>(0);
            // A read may bring part of a request or several whole ones, so it appends, then takes
            // requests until none is whole.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [=] {
                *buffer += socket->readAll();
                while (takeRequest(socket, buffer.get(), number, served.get())) {
                }
            });
            // The socket is the context of both handlers, so they go when it is deleted.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
                m_open.remove(socket);
                socket->deleteLater();
            });
        }
    }

    // Takes one whole request from the buffer and deals with it; false when none is whole.
    bool takeRequest(QTcpSocket* socket, QByteArray* buffer, int connection, int* served) {
        // Waits for the blank line that ends the head, then for Content-Length more bytes; no
        // Content-Length, as on a GET, means an empty body. mid(15) skips the 15 characters of
        // "content-length:", and trimmed() drops the CR left by splitting on LF. For a 3017-byte
        // form, nothing is taken until headEnd + 4 + 3017 bytes are buffered.
        const int headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0)
            return false;
        qint64 length = 0;
        for (const QByteArray& line : buffer->left(headEnd).split('\n')) {
            if (line.toLower().startsWith("content-length:"))
                length = line.mid(15).trimmed().toLongLong();
        }
        if (buffer->size() < headEnd + 4 + length)
            return false;
        // The body is recorded before it is decided whether to answer, so a request left
        // unanswered and sent again appears twice in bodies().
        m_bodies.append(buffer->mid(headEnd + 4, int(length)));
        buffer->remove(0, headEnd + 4 + int(length));
        // The && short-circuits, so served only counts on connection 1, and only its second
        // request can be refused.
        if (connection == 1 && ++*served == 2 && m_second != Second::Answer) {
            if (m_second == Second::ResetUnanswered) {
                // SO_LINGER on with a zero timeout makes the close that abort() triggers send a
                // reset instead of a normal FIN.
                const linger reset{1, 0};
                setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                           sizeof reset);
                socket->abort();
            } else {
                socket->disconnectFromHost();
            }
            // Stops the loop in the readyRead handler; anything still buffered on this socket is
            // ignored.
            return false;
        }
        // A fixed Content-Length and no "Connection: close", so the client may keep the connection
        // for its next request.
        socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(m_answerBody.size()) + "\r\n\r\n" + m_answerBody);
        return true;
    }

    QTcpServer m_server;
    QByteArray m_answerBody;
    QSet<QTcpSocket*> m_open;
    Second m_second = Second::Answer;
    int m_connections = 0;
    QList<QByteArray> m_bodies;
};

} // namespace

namespace {

// 127.0.9.x belongs to this test alone.
const QString kPhoneHost = QStringLiteral("127.0.9.1");
// Where the redirects point: it must never see a request.
const QString kElsewhereHost = QStringLiteral("127.0.9.2");
// The same port on each test address, the servers differing by host alone.
constexpr quint16 kPort = 8080;
const QString kPath = QStringLiteral("/desktop/heartBeat/");
// The deadline of most answers rows; 150 ms keeps the timeout rows short.
constexpr int kDeadlineMs = 150;
// The upper bound on any wait in this test, in ms.
constexpr int kWait = 5000;
const QByteArray kJson = R"({"editingNoteId":37,"editingCharCount":57,"editingMarkdown":false})";
// The test's own keep-alive server, and a proxy that must never be asked.
const QString kKeptHost = QStringLiteral("127.0.9.5");
const QString kProxyHost = QStringLiteral("127.0.9.4");

QUrl phoneUrl(const QString& path = kPath) {
    return QUrl(QStringLiteral("http://%1:%2%3").arg(kPhoneHost).arg(kPort).arg(path));
}

// Filled in by the callback in send(); count shows whether an answer was delivered more than once,
// elapsedMs the time from the start of the request to the callback.
struct Outcome {
    bool came = false;
    int count = 0; // how often it was answered
    Answer answer;
    qint64 elapsedMs = 0;
};

// Works on a copy and appends to the reply's headers.
Reply withHeader(Reply reply, const QByteArray& name, const QByteArray& value) {
    reply.headers.append(qMakePair(name, value));
    return reply;
}

// A zlib-wrapped (or raw, windowBits -15) deflate stream.
QByteArray deflated(const QByteArray& data, int windowBits) {
    // Level 9, 8 for memLevel. deflateBound gives an output size that holds the whole stream, so
    // one Z_FINISH call finishes it, and the buffer is cut to total_out.
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(int(z.total_out));
    deflateEnd(&z);
    return out;
}

// The body as written raw, framed by the connection's close alone.
Reply closeFramed(const QByteArray& head, const QByteArray& body) {
    // No Content-Length and no chunking: the head passed in must end each header line with CRLF,
    // and the client only knows the body ended when the connection closes.
    return Reply::raw("HTTP/1.1 200 OK\r\n" + head + "Connection: close\r\n\r\n" + body);
}

// The process's resident memory, and the highest it has been since resetPeak().
qint64 residentBytes() {
    // The second field of /proc/self/statm is resident pages, multiplied by the page size to get
    // bytes; -1 when the file cannot be read.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').value(1).toLongLong() * sysconf(_SC_PAGESIZE);
}

// On Linux, writing "5" to clear_refs resets the VmHWM peak; true only when that one byte was
// written.
bool resetPeak() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    return clearRefs.open(QIODevice::WriteOnly) && clearRefs.write("5") == 1;
}

// VmHWM is given in kB, hence the factor of 1024; -1 when the file or the line is missing.
qint64 peakResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return -1;
}

} // namespace

// One fixture for every test: the fake phone, the redirect target, the keep-alive server and a
// single HttpTransport, whose kept connections carry over from one test to the next.
class TransportTest : public QObject {
    Q_OBJECT

    NoteServer m_phone;
    NoteServer m_elsewhere;
    KeptConnectionServer m_kept{kJson};
    HttpTransport m_transport;

    // Sends a GET, or a POST when form is given, through via or the shared transport, and runs a
    // nested event loop until the callback fires or kWait passes. It returns null when the
    // callback already ran inside the call; after kWait with no answer, it returns an Outcome
    // whose came is false.
    std::shared_ptr<Outcome> send(const QUrl& url, const Limits& limits,
                                  const std::optional<QByteArray>& form = std::nullopt,
                                  HttpTransport* via = nullptr) {
        HttpTransport& transport = via ? *via : m_transport;
        auto outcome = std::make_shared<Outcome>();
        auto clock = std::make_shared<QElapsedTimer>();
        clock->start();
        QEventLoop loop;
        // Outcome and clock are shared pointers, and the loop is held through a QPointer, because
        // an answer arriving after send() returned may still run this callback: it then updates
        // live objects and quits no loop that is gone.
        const auto done = [outcome, clock,
                           loop = QPointer<QEventLoop>(&loop)](const Answer& answer) {
            outcome->came = true;
            ++outcome->count;
            outcome->answer = answer;
            outcome->elapsedMs = clock->elapsed();
            if (loop)
                loop->quit();
        };
        if (form)
            transport.postForm(url, *form, limits, this, done);
        else
            transport.get(url, limits, this, done);
        // Never inside the call.
        if (outcome->came)
            return nullptr;
        // Waits on the answer itself, not in steps: timings stay exact.
        QTimer::singleShot(kWait, &loop, &QEventLoop::quit);
        // The timer has the loop as its context, so it cannot fire into a later test once this
        // loop is destroyed.
        loop.exec();
        return outcome;
    }

private slots:
    // The plain request to the redirect target shows it does answer, so the zero request count
    // checked in cleanup means nothing was sent there, not that it was unreachable.
    void initTestCase() {
        QVERIFY(m_phone.start(kPhoneHost, kPort));
        QVERIFY(m_elsewhere.start(kElsewhereHost, kPort));
        QVERIFY(m_kept.listen(kKeptHost, kPort));
        // The place the redirects point to answers whoever asks.
        QNetworkAccessManager direct;
        std::unique_ptr<QNetworkReply> probe(direct.get(QNetworkRequest(
            QUrl(QStringLiteral("http://%1:%2%3").arg(kElsewhereHost).arg(kPort).arg(kPath)))));
        QTRY_VERIFY_WITH_TIMEOUT(probe->isFinished(), kWait);
        QCOMPARE(probe->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QCOMPARE(m_elsewhere.requestCount(kPath), 1);
    }

    // Clears the probe of initTestCase and each row's leftovers, so request counts start at zero.
    void init() {
        m_phone.clearOverrides();
        m_phone.clearRequests();
        m_elsewhere.clearRequests();
    }

    // Lets go of every request the phone is holding unanswered, so none carries over into the next
    // row.
    void cleanup() {
        m_phone.releaseHanging();
        // Nothing that failed or went elsewhere ever reaches the other host.
        QCOMPARE(m_elsewhere.requests().size(), 0);
    }

    void answers_data() {
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<Failure>("failure");
        // 0 where no status line ever came; -1 where the status depends on how much arrived before
        // the deadline.
        QTest::addColumn<int>("status");      // -1: any
        QTest::addColumn<QByteArray>("body"); // of a whole answer

        const Reply good = Reply::json(kJson);
        const qint64 small = 8 * 1024;
        const QByteArray big(10 * 1024, 'x');
        const QByteArray gzipped = tavrin::sim::wire::gzipCompress(kJson);

        QTest::newRow("whole answer")
            << good << kDeadlineMs << small << Failure::None << 200 << kJson;
        // A whole answer with an error status is no failure; isOk() is still false because the
        // status is not 200.
        QTest::newRow("error status, whole") << Reply::json("{}", 500) << kDeadlineMs << small
                                             << Failure::None << 500 << QByteArray("{}");
        QTest::newRow("not found, whole") << Reply::json("gone", 404) << kDeadlineMs << small
                                          << Failure::None << 404 << QByteArray("gone");
        // The same answer with no deadline at all still comes back whole.
        QTest::newRow("no limit on time")
            << good << tavrin::transport::kNoTimeout << small << Failure::None << 200 << kJson;

        // Cut short.
        QTest::newRow("Content-Length 500 over 70 bytes, then a close")
            << Reply::lyingLength(good, 500) << kDeadlineMs << small << Failure::Truncated << 200
            << QByteArray();
        // Bytes past the announced length are ignored: the body is the first 5 bytes of kJson.
        QTest::newRow("Content-Length shorter: the body is what it frames")
            << Reply::lyingLength(good, 5) << kDeadlineMs << small << Failure::None << 200
            << kJson.left(5);
        QTest::newRow("reset mid-body") << Reply::resetAfter(good, 20) << kDeadlineMs << small
                                        << Failure::Truncated << 200 << QByteArray();
        QTest::newRow("reset after the headers")
            << Reply::resetAfter(good, 0) << kDeadlineMs << small << Failure::Truncated << 200
            << QByteArray();
        // The same chunked answer, cut after 10 bytes of its body, first ends with a close and
        // then, in the next row, with a reset.
        Reply chunkCut = good;
        chunkCut.chunked = true;
        chunkCut.cutAfter = 10;
        QTest::newRow("chunked body that stops, then a close")
            << chunkCut << kDeadlineMs << small << Failure::Truncated << 200 << QByteArray();
        chunkCut.ending = Reply::Ending::Reset;
        QTest::newRow("chunked body reset inside a chunk")
            << chunkCut << kDeadlineMs << small << Failure::Truncated << 200 << QByteArray();
        // Every byte of the JSON came, only the last chunk did not.
        Reply lastChunkMissing = good;
        lastChunkMissing.chunked = true;
        // Just the single data chunk: its size in hex, CRLF, the data and CRLF; for a 100-byte
        // body that is "64" + 2 + 100 + 2 = 106 bytes. The final zero-length chunk is what is
        // missing.
        lastChunkMissing.cutAfter =
            QByteArray::number(kJson.size(), 16).size() + 2 + kJson.size() + 2;
        QTest::newRow("chunked body without its last chunk, then a close")
            << lastChunkMissing << kDeadlineMs << small << Failure::Truncated << 200
            << QByteArray();
        lastChunkMissing.ending = Reply::Ending::Reset;
        QTest::newRow("chunked body without its last chunk, then a reset")
            << lastChunkMissing << kDeadlineMs << small << Failure::Truncated << 200
            << QByteArray();
        Reply chunkedWhole = good;
        chunkedWhole.chunked = true;
        QTest::newRow("chunked body, whole")
            << chunkedWhole << kDeadlineMs << small << Failure::None << 200 << kJson;
        QTest::newRow("gzip cut, framed by the close")
            << closeFramed("Content-Encoding: gzip\r\n", gzipped.left(gzipped.size() / 2))
            << kDeadlineMs << small << Failure::Truncated << 200 << QByteArray();
        // The framing is whole, the compressed stream in it is not.
        QTest::newRow("gzip cut, whole Content-Length")
            << withHeader(Reply::json(gzipped.left(gzipped.size() / 2)), "Content-Encoding", "gzip")
            << kDeadlineMs << small << Failure::Truncated << 200 << QByteArray();
        Reply gzipCutChunked =
            withHeader(Reply::json(gzipped.left(gzipped.size() / 2)), "Content-Encoding", "gzip");
        gzipCutChunked.chunked = true;
        QTest::newRow("gzip cut, whole chunked body")
            << gzipCutChunked << kDeadlineMs << small << Failure::Truncated << 200 << QByteArray();
        // A close ends a body that has no length of its own, so this answer is whole.
        QTest::newRow("close-framed plain body is whole")
            << closeFramed("Content-Type: application/json\r\n", kJson) << kDeadlineMs << small
            << Failure::None << 200 << kJson;

        // Never ending: the deadline holds for the whole answer, whatever keeps arriving.
        QTest::newRow("chunk every 50 ms for ever")
            << Reply::chunkedForever(" ", 50) << kDeadlineMs << small << Failure::Timeout << 200
            << QByteArray();
        // The headers and 8 bytes of the cut chunked body, then nothing more.
        QTest::newRow("headers and half a chunk, then silence")
            << Reply::stallAfter(chunkCut, 8) << kDeadlineMs << small << Failure::Timeout << 200
            << QByteArray();
        QTest::newRow("headers and 10 bytes, then silence")
            << Reply::stallAfter(good, 10) << kDeadlineMs << small << Failure::Timeout << 200
            << QByteArray();
        QTest::newRow("headers only, then silence")
            << Reply::stallAfter(good, 0) << kDeadlineMs << small << Failure::Timeout << 200
            << QByteArray();
        QTest::newRow("dripped slower than the deadline")
            << Reply::drip(good, 8, 30) << kDeadlineMs << small << Failure::Timeout << -1
            << QByteArray();
        // Not even a status line comes, so the status is 0.
        QTest::newRow("no answer at all")
            << Reply::hanging() << kDeadlineMs << small << Failure::Timeout << 0 << QByteArray();
        // The same dripping finishes in time under a 2000 ms deadline.
        QTest::newRow("dripped within the deadline")
            << Reply::drip(good, 64, 5) << 2000 << small << Failure::None << 200 << kJson;

        // Too large, however it comes.
        QTest::newRow("announced beyond the limit")
            << Reply::json(big) << kDeadlineMs << small << Failure::TooLarge << 200 << QByteArray();
        // A body exactly at the limit passes, so the limit is inclusive.
        QTest::newRow("exactly the limit")
            << Reply::json(big) << kDeadlineMs << qint64(big.size()) << Failure::None << 200 << big;
        // Chunks arrive with no delay under a 2000 ms deadline, so the size limit is reached
        // before the time runs out.
        QTest::newRow("chunked beyond the limit")
            << Reply::chunkedForever(QByteArray(1000, 'x'), 0) << 2000 << small << Failure::TooLarge
            << 200 << QByteArray();
        QTest::newRow("close-framed beyond the limit")
            << closeFramed("", big) << kDeadlineMs << small << Failure::TooLarge << 200
            << QByteArray();
        // The compressed body is small; the limit applies to its 10 KiB once inflated.
        QTest::newRow("gzip inflating beyond the limit")
            << Reply::gzip(Reply::json(big)) << kDeadlineMs << small << Failure::TooLarge << 200
            << QByteArray();

        // Compressed: inflated here, within the limit.
        QTest::newRow("gzip") << Reply::gzip(good) << kDeadlineMs << small << Failure::None << 200
                              << kJson;
        // "deflate" is accepted both zlib-wrapped, with a Content-Length, and raw, framed by the
        // close.
        QTest::newRow("deflate, zlib-wrapped")
            << withHeader(Reply::json(deflated(kJson, 15)), "Content-Encoding", "deflate")
            << kDeadlineMs << small << Failure::None << 200 << kJson;
        QTest::newRow("deflate, raw")
            << closeFramed("Content-Encoding: deflate\r\n", deflated(kJson, -15)) << kDeadlineMs
            << small << Failure::None << 200 << kJson;
        // Bytes that do not inflate, ended by the close: BadEncoding rather than Truncated.
        QTest::newRow("corrupt gzip")
            << closeFramed("Content-Encoding: gzip\r\n",
                           QByteArray("\x1f\x8b\x08\0\0\0\0\0\0\x03\xff\xff\xff", 13))
            << kDeadlineMs << small << Failure::BadEncoding << 200 << QByteArray();
        // The request offers gzip and deflate only, so any other encoding fails whatever its
        // bytes.
        QTest::newRow("an encoding not asked for")
            << closeFramed("Content-Encoding: br\r\n", "\x0b\x02\x80{}\x03") << kDeadlineMs << small
            << Failure::BadEncoding << 200 << QByteArray();

        // Not HTTP, or nothing.
        QTest::newRow("dropped") << Reply::dropped() << kDeadlineMs << small << Failure::NoAnswer
                                 << 0 << QByteArray();
        // Bytes came, but no status line: NoAnswer with status 0, like a dropped connection.
        QTest::newRow("no status line") << Reply::raw("hello\r\n\r\n") << kDeadlineMs << small
                                        << Failure::NoAnswer << 0 << QByteArray();
        // The connection closes inside the headers; that is NoAnswer, not a truncated body.
        QTest::newRow("status line, then a close")
            << Reply::raw("HTTP/1.1 200 OK\r\nContent-") << kDeadlineMs << small
            << Failure::NoAnswer << 0 << QByteArray();

        // No redirect is followed: 127.0.9.2 sees nothing (checked after each row).
        for (int status : {301, 302, 303, 307, 308}) {
            // Every redirect status returns Redirected with its status kept; cleanup() then checks
            // the target saw no request.
            const QByteArray location = QStringLiteral("http://%1:%2%3")
                                            .arg(kElsewhereHost)
                                            .arg(kPort)
                                            .arg(kPath)
                                            .toLatin1();
            QTest::addRow("redirect %d", status)
                << Reply::redirect(status, location) << kDeadlineMs << small << Failure::Redirected
                << status << QByteArray();
        }
        // A Location header with a JSON body: the body is not returned.
        QTest::newRow("redirect with a body")
            << withHeader(Reply::json("moved", 302), "Location", "http://127.0.9.2:8080/")
            << kDeadlineMs << small << Failure::Redirected << 302 << QByteArray();
    }

    // Serves one row's reply on the heartbeat path and checks the failure, status, body and isOk()
    // of the single answer.
    void answers() {
        QFETCH(Reply, reply);
        QFETCH(int, timeoutMs);
        QFETCH(qint64, maxBytes);
        QFETCH(Failure, failure);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        m_phone.setOverride(kPath, [reply](const Request&) { return reply; });

        const auto outcome = send(phoneUrl(), {timeoutMs, maxBytes});
        // Null means the callback ran inside postForm or get.
        QVERIFY2(outcome, "answered inside the call");
        QVERIFY(outcome->came);
        QCOMPARE(outcome->answer.failure, failure);
        if (status >= 0)
            QCOMPARE(outcome->answer.status, status);
        QCOMPARE(outcome->answer.body, body);
        QCOMPARE(outcome->answer.isOk(), failure == Failure::None && status == 200);
        // With the 150 ms deadline, 135 ms is the earliest accepted.
        if (failure == Failure::Timeout) {
            // Not before the deadline (a coarse timer may be a little early); how soon after it
            // is a figure of bench_answers.
            QVERIFY2(outcome->elapsedMs >= timeoutMs * 9 / 10,
                     qPrintable(QString::number(outcome->elapsedMs)));
        }
        // Answered once, even when the server goes on sending.
        m_phone.clearOverrides();
        const auto next = send(phoneUrl(), {2000, 8 * 1024});
        QVERIFY(next && next->answer.isOk());
        QCOMPARE(outcome->count, 1);
    }

    void refusedConnectionIsNoAnswer() {
        // 127.0.9.3 has nobody listening.
        const auto outcome = send(QUrl(QStringLiteral("http://127.0.9.3:8080/desktop/heartBeat/")),
                                  {kDeadlineMs, 1024});
        // A refused connection gives the same failure and status 0 as one the phone dropped.
        QVERIFY(outcome && outcome->came);
        QCOMPARE(outcome->answer.failure, Failure::NoAnswer);
        QCOMPARE(outcome->answer.status, 0);
    }

    void requestCarriesTheHeaderAndAsksForWhatItInflates() {
        // Accept-Encoding offers exactly the two encodings the transport can inflate.
        send(phoneUrl(), {2000, 8 * 1024}, QByteArray("noteId=1"));
        const QList<Request> requests = m_phone.requests(kPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].header(QStringLiteral("Content-type")),
                 QStringLiteral("application/x-www-form-urlencoded"));
        QCOMPARE(requests[0].header(QStringLiteral("Accept-Encoding")),
                 QStringLiteral("gzip, deflate"));
        QCOMPARE(requests[0].body, QByteArray("noteId=1"));
    }

    // On a kept connection a push is written before the call returns, not on
    // the event loop's next round, which a repaint of a long note may hold up.
    void requestLeavesBeforeTheEventLoopRuns() {
        // Limits is built from the ms value alone here; the answer leaves a connection to reuse.
        QVERIFY(send(phoneUrl(), 2000)); // a connection to keep
        m_phone.clearRequests();
        bool answered = false;
        m_transport.postForm(phoneUrl(), QByteArray("noteId=1&content=a"), 2000, this,
                             [&](const Answer&) { answered = true; });
        // The phone's own threads read it; this thread runs no events meanwhile.
        QElapsedTimer waited;
        waited.start();
        // Sleeps instead of processing events; a request counted during this wait was written
        // inside postForm itself.
        while (m_phone.requestCount(kPath) == 0 && waited.elapsed() < kWait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        QCOMPARE(m_phone.requestCount(kPath), 1);
        // The answer is only delivered once the event loop runs, in the QTRY below.
        QVERIFY(!answered);
        QTRY_VERIFY_WITH_TIMEOUT(answered, kWait);
    }

    void contextGoneMeansNoCall() {
        m_phone.setOverride(kPath, [](const Request&) { return Reply::json(kJson); });
        bool called = false;
        auto context = std::make_unique<QObject>();
        // The context is destroyed while the request is still in flight.
        m_transport.get(phoneUrl(), {2000, 1024}, context.get(),
                        [&](const Answer&) { called = true; });
        context.reset();
        // The request is still answered by the phone; its answer goes nowhere.
        QTRY_COMPARE_WITH_TIMEOUT(m_phone.requestCount(kPath), 1, kWait);
        // A second full round trip gives the first answer time to come back before called is
        // checked.
        const auto control = send(phoneUrl(), {2000, 1024});
        QVERIFY(control && control->answer.isOk());
        QVERIFY(!called);
    }

    // A kept connection serves the next request; one the phone ended, while it was idle or
    // as the next request came, is replaced by a fresh one without a failure, for a GET and
    // a POST alike (the POST sent again whole).
    void keptConnections_data() {
        using Second = KeptConnectionServer::Second;
        // The Second mode is stored as an int. The rows: a reused connection gives 1 connection
        // and 3 requests; one closed while idle gives 2 connections and 3 requests; one that drops
        // the second request gives 2 connections and 4 requests, because that request reached the
        // server once unanswered and once again on the new connection.
        QTest::addColumn<int>("second");
        QTest::addColumn<bool>("closedWhileIdle");
        QTest::addColumn<bool>("post");
        QTest::addColumn<int>("connections");
        QTest::addColumn<int>("requests"); // as the server saw them: one sent again counts twice
        for (const bool post : {false, true}) {
            const char* method = post ? "POST" : "GET";
            QTest::addRow("%s, kept and used again", method)
                << int(Second::Answer) << false << post << 1 << 3;
            QTest::addRow("%s, closed while idle", method)
                << int(Second::Answer) << true << post << 2 << 3;
            QTest::addRow("%s, closed as the next request came", method)
                << int(Second::CloseUnanswered) << false << post << 2 << 4;
            QTest::addRow("%s, reset as the next request came", method)
                << int(Second::ResetUnanswered) << false << post << 2 << 4;
        }
    }

    void keptConnections() {
        QFETCH(int, second);
        QFETCH(bool, closedWhileIdle);
        QFETCH(bool, post);
        QFETCH(int, connections);
        QFETCH(int, requests);
        m_kept.clear();
        m_kept.setSecond(KeptConnectionServer::Second(second));
        const QUrl url(QStringLiteral("http://%1:%2%3").arg(kKeptHost).arg(kPort).arg(kPath));
        // A 3000-byte form, so a POST sent again must arrive whole, not only its head.
        const QByteArray form = "noteId=7&content=" + QByteArray(3000, 'k');
        const std::optional<QByteArray> body = post ? std::optional(form) : std::nullopt;

        for (int i = 0; i < 3; ++i) {
            const auto outcome = send(url, {2000, 1024}, body);
            QVERIFY(outcome && outcome->came);
            QCOMPARE(outcome->answer.failure, Failure::None);
            QCOMPARE(outcome->answer.body, kJson);
            // After the first answer, every connection is closed, and the server waits until none
            // is open, before the second request is sent.
            if (i == 0 && closedWhileIdle) {
                m_kept.closeAll();
                QTRY_COMPARE_WITH_TIMEOUT(m_kept.openConnections(), 0, kWait);
            }
        }
        QCOMPARE(m_kept.connections(), connections);
        QCOMPARE(m_kept.bodies().size(), requests);
        // Each recorded body, the repeated one included, must be the whole form on a POST and
        // empty on a GET.
        for (const QByteArray& received : m_kept.bodies())
            QCOMPARE(received, post ? form : QByteArray());
    }

    // An http_proxy (or all_proxy) in the environment is for the web: a request to the phone
    // goes straight to it, and the proxy never sees a connection.
    void proxyOfTheEnvironmentIsNeverUsed() {
        // Points all four proxy variables at a listening server and unsets no_proxy, so loopback
        // is not exempt. The variables are put back before any check, because a failing QVERIFY
        // returns at once and would leave them changed for the tests that follow.
        m_phone.setOverride(kPath, [](const Request&) { return Reply::json(kJson); });
        QTcpServer proxy;
        QVERIFY(proxy.listen(QHostAddress(kProxyHost), kPort));
        const QByteArray proxyUrl = "http://" + kProxyHost.toLatin1() + ":8080";
        const QList<QByteArray> proxies{"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"};
        const QList<QByteArray> exceptions{"no_proxy", "NO_PROXY"};
        // An optional, so that a variable that was unset stays unset instead of coming back empty.
        QList<QPair<QByteArray, std::optional<QByteArray>>> saved;
        for (const QByteArray& name : proxies + exceptions)
            saved.append({name, qEnvironmentVariableIsSet(name.constData())
                                    ? std::optional(qgetenv(name.constData()))
                                    : std::nullopt});
        for (const QByteArray& name : proxies)
            qputenv(name.constData(), proxyUrl);
        for (const QByteArray& name : exceptions)
            qunsetenv(name.constData());

        // A fresh transport: nothing kept from before the environment changed.
        HttpTransport fresh;
        const auto got = send(phoneUrl(), {2000, 8 * 1024}, std::nullopt, &fresh);
        const auto posted = send(phoneUrl(), {2000, 8 * 1024}, QByteArray("noteId=1"), &fresh);
        for (const auto& [name, value] : saved) {
            if (value)
                qputenv(name.constData(), *value);
            else
                qunsetenv(name.constData());
        }
        QVERIFY(got && got->answer.isOk());
        QVERIFY(posted && posted->answer.isOk());
        QCOMPARE(m_phone.requestCount(kPath), 2);
        // Nobody accepts on the proxy, so any connection the transport made to it would still be
        // pending.
        QVERIFY(!proxy.hasPendingConnections());
    }

    // Megabytes of a push go at once: no "Expect: 100-continue" to wait for, and the
    // connection is kept.
    void largePushGoesAtOnce() {
        // A 3 MiB form with a 5000 ms deadline; the phone must see the whole body in one request,
        // with no Expect header and no "Connection: close".
        m_phone.setOverride(kPath, [](const Request&) { return Reply::json(kJson); });
        const QByteArray form = "noteId=7&content=" + QByteArray(3 * 1024 * 1024, 'a');
        const auto outcome = send(phoneUrl(), {5000, 8 * 1024}, form);
        QVERIFY(outcome && outcome->answer.isOk());
        const QList<Request> requests = m_phone.requests(kPath);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].body.size(), form.size());
        QVERIFY(requests[0].body == form);
        QCOMPARE(requests[0].header(QStringLiteral("Expect")), QString());
        QVERIFY(requests[0]
                    .header(QStringLiteral("Connection"))
                    .compare(QLatin1String("close"), Qt::CaseInsensitive) != 0);
        QCOMPARE(requests[0].header(QStringLiteral("Content-type")),
                 QStringLiteral("application/x-www-form-urlencoded"));
    }

    // 256 MiB of zeros in about 256 KB of gzip, as a heartbeat (8 KiB) and as a background
    // picture through the scene's manager (20 MiB): each is stopped at its limit, and the
    // process never holds more than a little beyond it.
    void gzipBombIsStoppedEarly_data() {
        // The limit comes from the protocol constants; scene chooses between the transport and the
        // guarded manager.
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<bool>("scene");
        QTest::newRow("heartbeat limit") << tavrin::protocol::kMaxHeartbeatAnswerBytes << false;
        QTest::newRow("background limit, scene's manager")
            << tavrin::protocol::kMaxBackgroundBytes << true;
    }

    void gzipBombIsStoppedEarly() {
        QFETCH(qint64, limit);
        QFETCH(bool, scene);
        // 256 MiB once inflated, while the body on the wire must stay under 1 MiB; kSlack is the
        // growth allowed above the limit.
        constexpr qint64 kBomb = 256LL * 1024 * 1024;
        constexpr qint64 kSlack = 48LL * 1024 * 1024;
        const Reply bomb = Reply::gzipBomb(kBomb, "image/png");
        QVERIFY(bomb.body.size() < 1024 * 1024);
        m_phone.setOverride(kPath, [bomb](const Request&) { return bomb; });

        const qint64 before = residentBytes();
        QVERIFY(before > 0);
        // When the peak cannot be reset, only the 1 ms samples, taken while an event loop runs,
        // measure the peak.
        const bool peakKnown = resetPeak();
        qint64 sampledPeak = before;
        QTimer sampler;
        connect(&sampler, &QTimer::timeout,
                [&] { sampledPeak = qMax(sampledPeak, residentBytes()); });
        sampler.start(1);

        if (!scene) {
            const auto outcome = send(phoneUrl(), {5000, limit});
            QVERIFY(outcome && outcome->came);
            QCOMPARE(outcome->answer.failure, Failure::TooLarge);
        } else {
            // The manager asks this function for the limits of each URL; the same limit is used
            // for every URL here.
            tavrin::transport::GuardedNetworkAccessManager network(
                [limit](const QUrl&) { return Limits(5000, limit); });
            std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(phoneUrl())));
            QSignalSpy finished(reply.get(), &QNetworkReply::finished);
            QVERIFY(finished.wait(kWait));
            // An answer over its limit finishes as UnknownContentError, with no bytes left to
            // read.
            QCOMPARE(reply->error(), QNetworkReply::UnknownContentError);
            QCOMPARE(reply->bytesAvailable(), 0);
        }
        sampler.stop();
        const qint64 peak = peakKnown ? qMax(peakResidentBytes(), sampledPeak) : sampledPeak;
        qInfo("resident before %lld MiB, peak %lld MiB (%s)", before >> 20, peak >> 20,
              peakKnown ? "VmHWM" : "sampled");
        // The resident size may grow by less than the limit plus 48 MiB: for a 20 MiB limit, under
        // 68 MiB, far below the 256 MiB the bomb inflates to.
        QVERIFY2(peak - before < limit + kSlack,
                 qPrintable(QStringLiteral("grew by %1 MiB").arg((peak - before) >> 20)));
    }

    // Ids that hold form syntax, line breaks, NUL or CJK arrive as the one field they are:
    // decoded by the phone's own form decoder, and matched to its open note.
    void idsArriveIntact_data() {
        // The ids hold form syntax, line breaks, NUL, percent signs and CJK; 9007199254740991 is
        // 2^53 − 1, the largest integer a double holds exactly.
        QTest::addColumn<QJsonValue>("id");
        QTest::newRow("number") << QJsonValue(37);
        QTest::newRow("large number") << QJsonValue(9007199254740991.0);
        QTest::newRow("another field in it") << QJsonValue("5&content=INJECT");
        QTest::newRow("equals and plus") << QJsonValue("a=b+c");
        QTest::newRow("line breaks") << QJsonValue("n\r\n1");
        QTest::newRow("NUL") << QJsonValue(QString(QChar(0)) + QStringLiteral("7"));
        QTest::newRow("percent") << QJsonValue("%41%");
        QTest::newRow("CJK and an emoji")
            << QJsonValue(QString::fromUtf8("便签 7 \xF0\x9F\x98\x80"));
    }

    void idsArriveIntact() {
        QFETCH(QJsonValue, id);
        // The text the phone should decode from each noteId field.
        const QString idText = tavrin::protocol::idText(id);
        const QString content = QStringLiteral("new text & more=1+1\n第二行");
        m_phone.openNote(id, QStringLiteral("old"));
        const int appliedBefore = m_phone.appliedContentCount();

        // All three at once: a POST on loopback waits some 40 ms for a delayed ACK.
        const QList<QPair<const char*, QByteArray>> pushes{
            {tavrin::protocol::kModifyContentPath,
             tavrin::protocol::contentBody(id, content).value_or(QByteArray())},
            {tavrin::protocol::kUpdateSelectionPath, tavrin::protocol::selectionBody(id, 2, 5)},
            {tavrin::protocol::kSaveNowPath, tavrin::protocol::saveBody(id)},
        };
        // All three pushes are posted before the loop runs, and the loop quits at the third answer
        // or after kWait.
        int answered = 0;
        int good = 0;
        QEventLoop loop;
        for (const auto& [path, body] : pushes) {
            // value_or gives an empty body when contentBody has none; this check makes that a
            // failure.
            QVERIFY(!body.isEmpty());
            m_transport.postForm(phoneUrl(QLatin1String(path)), body, {2000, 1024}, &loop,
                                 [&](const Answer& answer) {
                                     good += answer.isOk() ? 1 : 0;
                                     if (++answered == pushes.size())
                                         loop.quit();
                                 });
        }
        QTimer::singleShot(kWait, &loop, &QEventLoop::quit);
        loop.exec();
        QCOMPARE(answered, 3);
        QCOMPARE(good, 3);
        // Each path got one request, its body byte for byte, with a decoded noteId equal to the id
        // text; an id holding "&content=" must not add a field of its own.
        for (const auto& [path, body] : pushes) {
            const QList<Request> requests = m_phone.requests(QLatin1String(path));
            QCOMPARE(requests.size(), 1);
            QCOMPARE(requests.last().body, body);
            QCOMPARE(requests.last().form.value(QStringLiteral("noteId")), idText);
        }

        const Request push =
            m_phone.requests(QLatin1String(tavrin::protocol::kModifyContentPath)).last();
        // Exactly these two fields, so nothing from the id became a field.
        QCOMPARE(push.form.keys(),
                 (QStringList{QStringLiteral("content"), QStringLiteral("noteId")}));
        QCOMPARE(push.form.value(QStringLiteral("content")), content);
        // The phone took it for its open note.
        QCOMPARE(m_phone.appliedContentCount(), appliedBefore + 1);
        QCOMPARE(m_phone.content(), content);
        const Request selection =
            m_phone.requests(QLatin1String(tavrin::protocol::kUpdateSelectionPath)).last();
        // Three fields in the selection push.
        QCOMPARE(selection.form.size(), 3);
        QCOMPARE(m_phone.lastSelection().noteId, idText);
        QCOMPARE(m_phone.lastSelection().start, 2);
        QCOMPARE(m_phone.lastSelection().end, 5);
        QCOMPARE(m_phone.lastSavedNoteId(), idText);
    }

    // ---- The guarded manager, as the scene's loaders use it ----------------

    void guardedManager_data() {
        // The manager's limits are kDeadlineMs and 4096 bytes: the 3000-byte picture fits, the
        // 5000-byte one is too large. A 404 finishes with no body to read, even though the phone
        // sent one.
        QTest::addColumn<Reply>("reply");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::addColumn<QByteArray>("body");
        const QByteArray picture(3000, 'p');
        QTest::newRow("whole") << Reply::json(picture) << QNetworkReply::NoError << picture;
        QTest::newRow("gzip, inflated")
            << Reply::gzip(Reply::json(picture)) << QNetworkReply::NoError << picture;
        QTest::newRow("not found")
            << Reply::json("no", 404) << QNetworkReply::ContentNotFoundError << QByteArray();
        QTest::newRow("too large") << Reply::json(QByteArray(5000, 'p'))
                                   << QNetworkReply::UnknownContentError << QByteArray();
        QTest::newRow("cut short") << Reply::lyingLength(Reply::json(picture), 3500)
                                   << QNetworkReply::RemoteHostClosedError << QByteArray();
        QTest::newRow("never ending")
            << Reply::chunkedForever("p", 50) << QNetworkReply::TimeoutError << QByteArray();
        for (int status : {301, 302, 303, 307, 308})
            QTest::addRow("redirect %d", status)
                << Reply::redirect(status, "http://127.0.9.2:8080/desktop/bgPicture/")
                << QNetworkReply::ProtocolFailure << QByteArray();
    }

    // Each failure of the transport comes out as a QNetworkReply error, with finished emitted
    // once.
    void guardedManager() {
        QFETCH(Reply, reply);
        QFETCH(QNetworkReply::NetworkError, error);
        QFETCH(QByteArray, body);
        const QString path = QLatin1String(tavrin::protocol::kBgPicturePath);
        m_phone.setOverride(path, [reply](const Request&) { return reply; });
        tavrin::transport::GuardedNetworkAccessManager network(
            [](const QUrl&) { return Limits(kDeadlineMs, 4096); });

        std::unique_ptr<QNetworkReply> fetched(network.get(QNetworkRequest(phoneUrl(path))));
        QSignalSpy finished(fetched.get(), &QNetworkReply::finished);
        QVERIFY(finished.wait(kWait));
        QVERIFY(fetched->isFinished());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(fetched->error(), error);
        // What a loader reads to follow a redirect by itself is never there.
        QVERIFY(!fetched->attribute(QNetworkRequest::RedirectionTargetAttribute).isValid());
        QCOMPARE(fetched->readAll(), body);
        if (error == QNetworkReply::NoError) {
            // On success, status 200 and a Content-Length equal to the bytes read, and no
            // Content-Encoding even for the gzip row, since the body is already inflated.
            QCOMPARE(fetched->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
            QCOMPARE(fetched->header(QNetworkRequest::ContentLengthHeader).toLongLong(),
                     qint64(body.size()));
            QVERIFY(!fetched->hasRawHeader("Content-Encoding"));
        }
    }

    // Waits until the phone holds the request, then aborts it: finished comes at once, with
    // OperationCanceledError, and a second abort emits nothing more.
    void guardedManagerAbort() {
        m_phone.setOverride(kPath, [](const Request&) { return Reply::hanging(); });
        tavrin::transport::GuardedNetworkAccessManager network(
            [](const QUrl&) { return Limits(5000, 4096); });
        std::unique_ptr<QNetworkReply> fetched(network.get(QNetworkRequest(phoneUrl())));
        QTRY_COMPARE_WITH_TIMEOUT(m_phone.hangingCount(), 1, kWait);
        int finishedCount = 0;
        connect(fetched.get(), &QNetworkReply::finished, [&] { ++finishedCount; });
        fetched->abort();
        QCOMPARE(finishedCount, 1);
        QCOMPARE(fetched->error(), QNetworkReply::OperationCanceledError);
        fetched->abort();
        QCOMPARE(finishedCount, 1);
        // Deleting it, and the manager with all its replies, mid-transfer is safe too.
        std::unique_ptr<QNetworkReply> second(network.get(QNetworkRequest(phoneUrl())));
        QTRY_COMPARE_WITH_TIMEOUT(m_phone.hangingCount(), 2, kWait);
        // Releasing keeps the unique_ptr from deleting it a second time; it is still in transfer
        // when the manager, and with it the reply, is destroyed at the end of scope.
        second.release(); // the manager deletes it
        m_phone.releaseHanging();
    }

    // ---- The inflater on its own --------------------------------------------

    void inflaterInPieces_data() {
        // The text is "0,1,…,1999,", so a whole inflation ends in "1999,"; each limit is given
        // relative to its length.
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<int>("format");
        QTest::addColumn<qint64>("maxOut");
        QTest::addColumn<Inflater::Result>("result");
        QTest::addColumn<bool>("complete");
        QByteArray text;
        for (int i = 0; i < 2000; ++i)
            text += QByteArray::number(i) + ',';
        const QByteArray gzip = tavrin::sim::wire::gzipCompress(text);
        const int gz = int(Inflater::Format::Gzip);
        const int df = int(Inflater::Format::Deflate);
        QTest::newRow("gzip") << gzip << gz << qint64(text.size()) << Inflater::Result::Ok << true;
        QTest::newRow("gzip, one byte short of room")
            << gzip << gz << qint64(text.size() - 1) << Inflater::Result::TooLarge << false;
        // Two gzip members in a row inflate as one output.
        QTest::newRow("two gzip members")
            << gzip + gzip << gz << qint64(2 * text.size()) << Inflater::Result::Ok << true;
        // Bytes after a complete gzip member are taken as a bad next member: Corrupt, and not
        // complete.
        QTest::newRow("gzip then garbage")
            << gzip + "xy" << gz << qint64(text.size() * 2) << Inflater::Result::Corrupt << false;
        // Without the last 4 bytes every feed still returns Ok; only isComplete() shows the stream
        // has not ended.
        QTest::newRow("gzip cut") << gzip.left(gzip.size() - 4) << gz << qint64(text.size())
                                  << Inflater::Result::Ok << false;
        QTest::newRow("zlib deflate")
            << deflated(text, 15) << df << qint64(text.size()) << Inflater::Result::Ok << true;
        // The same Deflate format takes a zlib-wrapped stream and a raw one.
        QTest::newRow("raw deflate")
            << deflated(text, -15) << df << qint64(text.size()) << Inflater::Result::Ok << true;
        // Unlike gzip, the deflate stream counts as complete before the trailing byte makes it
        // Corrupt.
        QTest::newRow("deflate then garbage")
            << deflated(text, 15) + "x" << df << qint64(text.size()) << Inflater::Result::Corrupt
            << true;
        QTest::newRow("not compressed") << QByteArray("plain text, not a stream") << gz
                                        << qint64(1000) << Inflater::Result::Corrupt << false;
    }

    void inflaterInPieces() {
        QFETCH(QByteArray, stream);
        QFETCH(int, format);
        QFETCH(qint64, maxOut);
        QFETCH(Inflater::Result, result);
        QFETCH(bool, complete);
        // Whole, and in pieces of every size from 1 to 7 bytes: the same outcome.
        for (int piece : {int(stream.size()), 1, 2, 3, 7}) {
            // Feeds the whole stream and then pieces of 1, 2, 3 and 7 bytes, stopping at the first
            // result that is not Ok; every split must give the same result and completeness, and
            // the output never exceeds maxOut, even when the result is TooLarge.
            Inflater inflater{Inflater::Format(format)};
            QByteArray out;
            Inflater::Result got = Inflater::Result::Ok;
            for (int at = 0; at < stream.size() && got == Inflater::Result::Ok; at += piece)
                got = inflater.feed(stream.mid(at, piece), out, maxOut);
            QCOMPARE(got, result);
            QCOMPARE(inflater.isComplete(), complete);
            QVERIFY(out.size() <= maxOut);
            if (result == Inflater::Result::Ok && complete)
                QVERIFY(out.endsWith("1999,"));
            // Nothing more is taken after a failure.
            if (got != Inflater::Result::Ok)
                QCOMPARE(inflater.feed("more", out, maxOut), Inflater::Result::Corrupt);
        }
    }
};

QTEST_GUILESS_MAIN(TransportTest)
#include "tst_transport.moc"
