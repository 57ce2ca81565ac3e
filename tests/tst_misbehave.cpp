// SPDX-License-Identifier: GPL-3.0-or-later
// The fake phone misbehaving on request, checked byte for byte from raw clients: what arrives,
// in what pieces and when, and how each connection ends.

#include "sim/Misbehaviour.h"
#include "sim/NoteServer.h"
#include "sim/PhoneConsole.h"
#include "sim/Sockets.h"
#include "sim/Wire.h"

#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using tavrin::sim::Misbehaviour;
using tavrin::sim::NoteServer;
using tavrin::sim::PhoneConsole;
using tavrin::sim::Reply;
using tavrin::sim::Request;
using tavrin::sim::Served;
namespace wire = tavrin::sim::wire;

// How an answer is cut short or lies, for a table of them.
enum class Cut { Reset, ResetInChunk, Lie };

// Registering the enum lets QTest data columns and QFETCH carry Served::Ending values, as
// answersEndAsAsked_data does.
Q_DECLARE_METATYPE(Served::Ending)
Q_DECLARE_METATYPE(Cut)

namespace {

// 127.0.0.40-78 belong to other tests that may run at the same time.
const QString kHost = QStringLiteral("127.0.0.120");
// Every test connects to this one address and port, so init() starts a fresh server on it and
// cleanup() destroys that server before the next test function starts another.
constexpr quint16 kPort = 8080;
// This is the limit for each wait on the server. readToTheEnd() also spends it as one budget for a
// whole read, not per poll.
constexpr int kTimeoutMs = 5000;
// Long enough to see that nothing more comes, short enough for a quick run.
constexpr int kSilenceMs = 200;
// Redirect overrides send this Location, and the test compares it byte for byte with the header
// that comes back.
const QByteArray kElsewhere = "http://127.0.0.99:8080/desktop/getNote/";

// The paths the server answers on. consolePathNames() checks that the console's short words map
// onto these same strings.
const QString kHeartBeat = QStringLiteral("/desktop/heartBeat/");
const QString kGetNote = QStringLiteral("/desktop/getNote/");
const QString kModifyContent = QStringLiteral("/desktop/modifyNoteContent/");
const QString kUpdateSelection = QStringLiteral("/desktop/updateSelection/");
const QString kSaveNow = QStringLiteral("/desktop/saveNow/");
const QString kBgPicture = QStringLiteral("/desktop/bgPicture/");
const QString kFonts = QStringLiteral("/desktop/fonts");

// Builds a request that asks the server to close after answering. An empty form makes a GET; a
// form makes a POST with a urlencoded body and its Content-Length. For example,
// requestFor(kSaveNow, "noteId=7") gives a POST with "Content-Length: 8".
QByteArray requestFor(const QString& path, const QByteArray& form = {}) {
    const QByteArray method = form.isEmpty() ? "GET" : "POST";
    // The Host port is written out as 8080 rather than taken from kPort, so the two must be
    // changed together.
    QByteArray request = method + ' ' + path.toLatin1() + " HTTP/1.1\r\nHost: " + kHost.toLatin1() +
                         ":8080\r\nConnection: close\r\n";
    if (!form.isEmpty()) {
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   QByteArray::number(form.size()) + "\r\n";
    }
    // The empty line ends the head, and the form, if there is one, follows it as the body.
    return request + "\r\n" + form;
}

// An answer taken apart: status line, header fields (names in lower case), the rest.
struct Answer {
    // Stays 0 when the head is not complete or the status line has no number in its second field.
    int status = 0;
    QByteArray statusLine;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
    // Callers that poll a growing buffer check this before they trust headers or body.
    bool headComplete = false;
};

// Splits at the first blank line. Head lines are split on LF and trimmed, which drops their CRs. A
// repeated header keeps the last value, because QMap::insert replaces. The body is everything
// after the head, never cut to Content-Length.
Answer parse(const QByteArray& bytes) {
    Answer answer;
    const int end = bytes.indexOf("\r\n\r\n");
    if (end < 0) {
        return answer;
    }
    answer.headComplete = true;
    const QList<QByteArray> lines = bytes.left(end).split('\n');
    answer.statusLine = lines.value(0).trimmed();
    // The second space-separated field of the status line: "HTTP/1.1 307 Temporary Redirect" gives
    // 307, and text that is no number gives 0.
    answer.status = answer.statusLine.split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        // Names are lower-cased so lookups such as "content-length" match whatever case the server
        // wrote.
        answer.headers.insert(lines[i].left(colon).trimmed().toLower(),
                              lines[i].mid(colon + 1).trimmed());
    }
    // Because the body is not cut to Content-Length, the "Content-Length below the body" row still
    // sees the whole note.
    answer.body = bytes.mid(end + 4);
    return answer;
}

// A chunked body taken apart; *complete when the last chunk came.
QList<QByteArray> chunksOf(QByteArray framed, bool* complete) {
    QList<QByteArray> chunks;
    *complete = false;
    for (;;) {
        const int lineEnd = framed.indexOf("\r\n");
        if (lineEnd < 0) {
            return chunks;
        }
        bool ok = false;
        const int size = framed.left(lineEnd).toInt(&ok, 16);
        // A chunk still arriving is left out, so a polling caller counts only whole chunks.
        if (!ok || framed.size() < lineEnd + 2 + size + 2) {
            return chunks;
        }
        // The zero chunk is recognised only after its closing CRLF has arrived too, because of the
        // size check above.
        if (size == 0) {
            *complete = true;
            return chunks;
        }
        chunks << framed.mid(lineEnd + 2, size);
        framed.remove(0, lineEnd + 2 + size + 2);
    }
}

// Uses zlib with 15+16 window bits, which selects gzip framing. With inflatedSize set, nothing is
// kept: the size comes back when every byte was zero, otherwise -1. Without it, the inflated bytes
// are returned. valid reports whether the stream ended exactly at the end of the input.
QByteArray gunzip(const QByteArray& gzip, qint64* inflatedSize = nullptr, bool* valid = nullptr) {
    z_stream stream{};
    inflateInit2(&stream, 15 + 16);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.constData()));
    stream.avail_in = static_cast<uInt>(gzip.size());
    QByteArray kept;
    // Output goes through one 1 MiB buffer per inflate() call. The bomb rows that sit one byte
    // either side of 1 MiB aim at this boundary.
    std::vector<char> buffer(1 << 20);
    qint64 total = 0;
    bool allZero = true;
    int result = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        result = inflate(&stream, Z_NO_FLUSH);
        const int produced = static_cast<int>(buffer.size() - stream.avail_out);
        total += produced;
        if (inflatedSize) {
            // Counting only, as for a bomb: nothing kept but whether it was all zeros.
            for (int i = 0; i < produced && allZero; ++i) {
                allZero = buffer[static_cast<size_t>(i)] == 0;
            }
        } else {
            kept.append(buffer.data(), produced);
        }
    } while (result == Z_OK);
    inflateEnd(&stream);
    if (inflatedSize) {
        *inflatedSize = allZero ? total : -1;
    }
    if (valid) {
        // Z_STREAM_END only once the CRC and the length in the trailer matched.
        *valid = result == Z_STREAM_END && stream.avail_in == 0;
    }
    return kept;
}

// Reads four bytes starting at `at`, most significant last: bytes 01 00 00 00 give 1. Callers use
// it on the last four bytes of a gzip stream, which hold the length modulo 2^32. The caller must
// make sure at + 3 is inside the array.
quint32 littleEndian32At(const QByteArray& bytes, int at) {
    quint32 value = 0;
    for (int i = 3; i >= 0; --i) {
        value = (value << 8) | static_cast<quint8>(bytes[at + i]);
    }
    return value;
}

// A client on a QTcpSocket that records every piece as it arrives.
struct Exchange {
    // One readyRead's worth of bytes, stamped with the milliseconds since the request was written.
    // How reads group the bytes depends on TCP and Qt, not on how the server wrote them.
    struct Piece {
        qint64 atMs;
        QByteArray bytes;
    };
    QTcpSocket socket;
    QElapsedTimer clock; // started when the request went out
    QList<Piece> pieces;
    // Set by the disconnected signal; awaitEnd() polls only this flag.
    bool disconnected = false;
    // Filled in by errorOccurred; it keeps UnknownSocketError when no error was reported.
    QAbstractSocket::SocketError error = QAbstractSocket::UnknownSocketError;
    bool failed = false;

    // Joins the pieces in the order they arrived. size() rebuilds the joined bytes each time,
    // which is what the polling lambdas call.
    QByteArray received() const {
        QByteArray all;
        for (const Piece& piece : pieces) {
            all += piece.bytes;
        }
        return all;
    }
    qint64 size() const { return received().size(); }
};

// The Exchange lives on the heap so the lambdas' raw pointer stays valid while the unique_ptr owns
// it. The connections die with its socket. Returns nullptr if connecting takes longer than
// kTimeoutMs. Bytes are written and received only while an event loop runs, here inside
// QTest::qWaitFor.
std::unique_ptr<Exchange> exchange(const QByteArray& request) {
    auto ex = std::make_unique<Exchange>();
    Exchange* e = ex.get();
    // All signals are connected before connectToHost, so nothing that arrives is missed.
    QObject::connect(&e->socket, &QTcpSocket::readyRead, [e] {
        e->pieces.append({e->clock.elapsed(), e->socket.readAll()});
    });
    QObject::connect(&e->socket, &QTcpSocket::disconnected, [e] { e->disconnected = true; });
    QObject::connect(&e->socket, &QTcpSocket::errorOccurred,
                     [e](QAbstractSocket::SocketError error) {
                         e->error = error;
                         e->failed = true;
                     });
    e->socket.connectToHost(kHost, kPort);
    if (!e->socket.waitForConnected(kTimeoutMs)) {
        return nullptr;
    }
    // The clock starts before the write, so each piece's atMs counts from the moment the request
    // went out.
    e->clock.start();
    e->socket.write(request);
    return ex;
}

// What a plain POSIX client sees: unlike QTcpSocket, which reports a FIN and an RST alike as
// RemoteHostClosedError, it tells the two apart (read returns 0, or fails with ECONNRESET).
struct PosixEnd {
    QByteArray received;
    bool endOfFile = false;
    int error = 0; // errno of the failed read
    bool timedOut = false;
};

// Uses a blocking socket with one connect and one send. It then reads until FIN, a failed read or
// the end of a single kTimeoutMs budget. If connecting or sending fails, it returns at once with
// errno in error and nothing received.
PosixEnd readToTheEnd(const QByteArray& request) {
    PosixEnd end;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kPort);
    ::inet_pton(AF_INET, kHost.toLatin1().constData(), &address.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL) !=
            request.size()) {
        end.error = errno;
        ::close(fd);
        return end;
    }
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        pollfd pfd{fd, POLLIN, 0};
        // The time left is worked out again each round, so all polls together stay within
        // kTimeoutMs.
        const int left = kTimeoutMs - static_cast<int>(clock.elapsed());
        if (left <= 0 || ::poll(&pfd, 1, left) == 0) {
            end.timedOut = true;
            break;
        }
        char buffer[65536];
        // A positive length is data. Zero is the peer's FIN and sets endOfFile. A failure keeps
        // errno, which is ECONNRESET after an RST. EINTR just tries again.
        const ssize_t length = ::recv(fd, buffer, sizeof buffer, 0);
        if (length > 0) {
            end.received.append(buffer, static_cast<int>(length));
        } else if (length == 0) {
            end.endOfFile = true;
            break;
        } else if (errno != EINTR) {
            end.error = errno;
            break;
        }
    }
    ::close(fd);
    return end;
}

} // namespace

// Each test function runs between init() and cleanup() against a new NoteServer. Results the
// server reports through its listener build up in `served`; servedMutex guards every read and
// append of that list.
class MisbehaveTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<NoteServer> server;
    std::mutex servedMutex;
    // Every Served result in the order reported. It is cleared in init() before the listener is
    // installed.
    QList<Served> served;

    // Returns a copy taken under the lock, so callers can loop over it without holding the mutex.
    QList<Served> servedSoFar() {
        std::lock_guard lock(servedMutex);
        return served;
    }

    // True once at least `count` results have arrived within kTimeoutMs. qWaitFor keeps the event
    // loop turning meanwhile, so open Exchanges go on receiving.
    bool awaitServed(int count) {
        return QTest::qWaitFor([&] { return servedSoFar().size() >= count; }, kTimeoutMs);
    }

    // Every path answers with what the factory makes of the phone's own answer.
    void misbehaveEverywhere(std::function<Reply(const Reply& normal)> make) {
        // The raw pointer stays valid for the lambda, because the server is destroyed only in
        // cleanup().
        NoteServer* phone = server.get();
        // The default override answers every path that has no override of its own. It always
        // returns a Reply, never an empty optional.
        server->setDefaultOverride([phone, make](const Request& request) {
            return std::optional<Reply>(make(phone->phoneReply(request)));
        });
    }

    // Waits only for the disconnected signal. An error that is not followed by a disconnect runs
    // into the timeout.
    static bool awaitEnd(Exchange& ex) {
        return QTest::qWaitFor([&] { return ex.disconnected; }, kTimeoutMs);
    }

    // Stops the server on another thread; the time stop() took, or -1 when it did not return
    // within the test's patience.
    qint64 timedStop() {
        // Atomic because the stopper thread writes it while the test thread reads it.
        std::atomic<bool> stopped{false};
        QElapsedTimer clock;
        clock.start();
        // stop() runs on another thread so the test's event loop keeps turning, letting clients
        // read their last bytes and see the close, and so a stop() that never returns cannot block
        // the test.
        std::thread stopper([&] {
            server->stop();
            stopped = true;
        });
        if (!QTest::qWaitFor([&] { return stopped.load(); }, kTimeoutMs)) {
            // The thread is detached instead of joined, so the caller gets -1 rather than waiting
            // on join() for ever.
            stopper.detach();
            return -1;
        }
        stopper.join();
        return clock.elapsed();
    }

private slots:
    // Note 7 with "abc" gives the heartbeat its editingCharCount of 3 and the note load its
    // content. The background and font bytes set here are the exact bodies the drip rows expect
    // back. The listener is installed before start(), so no result goes unrecorded.
    void init() {
        server = std::make_unique<NoteServer>();
        server->openNote(7, QStringLiteral("abc"));
        server->setBackground(QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png");
        server->setFont(QByteArray("\0\1\0\0\0\x0f\0\x80", 8));
        {
            std::lock_guard lock(servedMutex);
            served.clear();
        }
        server->setServedListener([this](const Request&, const Served& result) {
            std::lock_guard lock(servedMutex);
            served.append(result);
        });
        // A failed start, such as a port already in use, fails the test function here, before its
        // body runs.
        QVERIFY(server->start(kHost, kPort));
    }

    // Destroys the server so that the next init() can start another one on the same address.
    void cleanup() { server.reset(); }

    // Latency is measured against this server, so the small writes of an answer must not wait
    // for the ACK of the previous one.
    void acceptedConnectionsHaveNoDelay() {
        // The request sends no Connection: close, so the server keeps its socket open. The wait
        // ends once the head has arrived and the body has reached Content-Length.
        QTcpSocket socket;
        socket.connectToHost(kHost, kPort);
        QVERIFY(socket.waitForConnected(kTimeoutMs));
        // Kept alive after the answer, so the server's end is still there to look at.
        socket.write("GET /desktop/heartBeat/ HTTP/1.1\r\nHost: x\r\n\r\n");
        QByteArray bytes;
        QVERIFY(QTest::qWaitFor(
            [&] {
                bytes += socket.readAll();
                const Answer answer = parse(bytes);
                return answer.headComplete &&
                       answer.body.size() >= answer.headers.value("content-length").toInt();
            },
            kTimeoutMs));
        QCOMPARE(parse(bytes).status, 200);

        // The server's own descriptor is found from both ends of the connection: the listening
        // address, and the client's local address and port.
        const int fd = tavrin::sim::sockets::connectionDescriptor(
            {kHost, kPort}, {socket.localAddress().toString(), socket.localPort()});
        QVERIFY(fd >= 0);
        // The descriptor must be one of those accepted on the listening address, which rules out a
        // match on some other socket.
        const std::vector<int> accepted = tavrin::sim::sockets::acceptedConnections({kHost, kPort});
        QVERIFY(std::find(accepted.cbegin(), accepted.cend(), fd) != accepted.cend());
        int noDelay = 0;
        socklen_t length = sizeof noDelay;
        QCOMPARE(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
        QCOMPARE(noDelay, 1);
    }

    // Each expected body follows from what init() set up: note 7 holding "abc", and the background
    // and font bytes.
    void dripWritesTheAnswerInPieces_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("form");
        QTest::addColumn<QByteArray>("expectedBody");

        QTest::newRow("heartbeat")
            << kHeartBeat << QByteArray()
            << QByteArray(R"({"editingCharCount":3,"editingMarkdown":false,"editingNoteId":7})");
        QTest::newRow("note load")
            << kGetNote << QByteArray()
            << QByteArray(R"({"code":1,"data":{"content":"abc","markdown":false,"noteId":7}})");
        QTest::newRow("background")
            << kBgPicture << QByteArray() << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
        QTest::newRow("font") << kFonts << QByteArray() << QByteArray("\0\1\0\0\0\x0f\0\x80", 8);
        QTest::newRow("content push") << kModifyContent << QByteArray("noteId=7&content=dripped")
                                      << QByteArray(R"({"code":1})");
        QTest::newRow("selection push") << kUpdateSelection << QByteArray("noteId=7&start=1&end=2")
                                        << QByteArray(R"({"code":1})");
        QTest::newRow("save") << kSaveNow << QByteArray("noteId=7") << QByteArray(R"({"code":1})");
    }

    // Every path drips 20 bytes every 15 ms. The test checks that the answer arrives whole and
    // unchanged, then that its timing could only come from dripping.
    void dripWritesTheAnswerInPieces() {
        QFETCH(QString, path);
        QFETCH(QByteArray, form);
        QFETCH(QByteArray, expectedBody);
        constexpr int kPieceBytes = 20;
        constexpr int kIntervalMs = 15;
        misbehaveEverywhere(
            [](const Reply& normal) { return Reply::drip(normal, kPieceBytes, kIntervalMs); });

        const auto ex = exchange(requestFor(path, form));
        QVERIFY(ex);
        QVERIFY(awaitEnd(*ex));
        const QByteArray bytes = ex->received();
        const Answer answer = parse(bytes);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.headers.value("content-length").toInt(), expectedBody.size());
        QCOMPARE(answer.headers.value("connection"), QByteArray("close"));
        QCOMPARE(answer.body, expectedBody);

        // The pieces left one interval apart, so the last cannot have come sooner than this.
        const int pieces = (bytes.size() + kPieceBytes - 1) / kPieceBytes;
        QVERIFY(pieces >= 5); // the shortest answer, the font's, has 89 bytes
        const qint64 lastAt = ex->pieces.last().atMs;
        QVERIFY2(lastAt >= (pieces - 1) * kIntervalMs,
                 qPrintable(QStringLiteral("%1 pieces in %2 ms").arg(pieces).arg(lastAt)));
        // Reads may merge pieces, so only at least three separate arrivals are required, not one
        // per piece.
        QVERIFY2(ex->pieces.size() >= 3, qPrintable(QString::number(ex->pieces.size())));
        if (path == kModifyContent) {
            QCOMPARE(server->content(), QStringLiteral("dripped")); // applied, then dripped
        }

        // wireBytes must equal what the client received, and the summary names the drip settings
        // used here.
        QVERIFY(awaitServed(1));
        const Served result = servedSoFar().first();
        QCOMPARE(result.status, 200);
        QCOMPARE(result.ending, Served::Ending::Closed);
        QCOMPARE(result.wireBytes, qint64(bytes.size()));
        QCOMPARE(result.wire, QStringLiteral("drip 20 B every 15 ms"));
    }

    // An endless chunked answer of "tick\n" every 30 ms. The test waits for four whole chunks,
    // checks the framing has no Content-Length, then stops the server with the answer still
    // running.
    void chunkedAnswerNeverEnds() {
        constexpr int kIntervalMs = 30;
        server->setOverride(kFonts, [](const Request&) {
            return std::optional<Reply>(Reply::chunkedForever("tick\n", kIntervalMs));
        });
        const auto ex = exchange(requestFor(kFonts));
        QVERIFY(ex);
        bool complete = false;
        QVERIFY(QTest::qWaitFor(
            [&] { return chunksOf(parse(ex->received()).body, &complete).size() >= 4; },
            kTimeoutMs));
        const Answer answer = parse(ex->received());
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.headers.value("transfer-encoding"), QByteArray("chunked"));
        QVERIFY(!answer.headers.contains("content-length"));
        const QList<QByteArray> chunks = chunksOf(answer.body, &complete);
        QVERIFY(!complete);
        for (const QByteArray& chunk : chunks) {
            QCOMPARE(chunk, QByteArray("tick\n"));
        }
        // With four chunks at 30 ms intervals, at least 90 ms must have passed since the request.
        QVERIFY(ex->clock.elapsed() >= (chunks.size() - 1) * kIntervalMs);
        QVERIFY(!ex->disconnected);

        // The answer never finishes on its own, so stop() must end it and return anyway.
        const qint64 stopMs = timedStop();
        QVERIFY2(stopMs >= 0, "stop() did not return");
        QVERIFY(awaitEnd(*ex));
        // Read again after the close: the chunks are still there and no zero chunk came, so a
        // client cannot mistake the cut for a complete body.
        QVERIFY(!chunksOf(parse(ex->received()).body, &complete).isEmpty());
        QVERIFY2(!complete, "the chunked body must never end properly");
        QVERIFY(awaitServed(1));
        QCOMPARE(servedSoFar().first().ending, Served::Ending::Stopped);
    }

    // bodyBytes counts bytes after the head. In chunked form that includes the framing. The
    // heartbeat body has 64 bytes, so its size line is "40\r\n" and the stall comes after 4 + 32 =
    // 36 bytes.
    void stallKeepsTheConnectionOpenAndSilent_data() {
        QTest::addColumn<bool>("chunked");
        QTest::addColumn<int>("bodyBytes");
        QTest::addColumn<QByteArray>("expectedBody");

        const QByteArray body =
            R"({"editingCharCount":3,"editingMarkdown":false,"editingNoteId":7})";
        QTest::newRow("part of a Content-Length body") << false << 5 << body.left(5);
        // The size line and half the data of the chunk.
        const QByteArray sizeLine = QByteArray::number(body.size(), 16) + "\r\n";
        QTest::newRow("half a chunk")
            << true << int(sizeLine.size()) + 32 << sizeLine + body.left(32);
        QTest::newRow("headers only") << false << 0 << QByteArray();
    }

    // The test waits until the server counts one stalled connection and the client holds the
    // expected bytes. It then checks that nothing more arrives and nothing closes, and finally
    // that an abort by the client ends the stall.
    void stallKeepsTheConnectionOpenAndSilent() {
        QFETCH(bool, chunked);
        QFETCH(int, bodyBytes);
        QFETCH(QByteArray, expectedBody);
        misbehaveEverywhere([chunked, bodyBytes](Reply normal) {
            normal.chunked = chunked;
            return Reply::stallAfter(normal, bodyBytes);
        });

        const auto ex = exchange(requestFor(kHeartBeat));
        QVERIFY(ex);
        // stalledCount() counts connections held in a stall at that moment. It drops back to 0
        // once the client aborts.
        QVERIFY(QTest::qWaitFor([&] { return server->stalledCount() == 1; }, kTimeoutMs));
        QVERIFY(QTest::qWaitFor(
            [&] {
                const Answer answer = parse(ex->received());
                return answer.headComplete && answer.body.size() >= expectedBody.size();
            },
            kTimeoutMs));
        const qint64 sizeAtStall = ex->size();
        const Answer answer = parse(ex->received());
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.body, expectedBody);
        QCOMPARE(answer.headers.contains("transfer-encoding"), chunked);

        // Nothing more, and no close, for a while.
        QVERIFY(!QTest::qWaitFor([&] { return ex->size() > sizeAtStall || ex->disconnected; },
                                 kSilenceMs));
        QCOMPARE(ex->socket.state(), QAbstractSocket::ConnectedState);
        QVERIFY(servedSoFar().isEmpty()); // its fate is not known yet

        // The client gives up: the stall ends with it.
        ex->socket.abort();
        // The abort is what lets the listener report this connection at last.
        QVERIFY(awaitServed(1));
        const Served result = servedSoFar().first();
        QCOMPARE(result.ending, Served::Ending::ClosedByClient);
        // Nothing was written after the stall point, so wireBytes equals the size seen before the
        // silence.
        QCOMPARE(result.wireBytes, sizeAtStall);
        QCOMPARE(server->stalledCount(), 0);
    }

    // Answers that end early or lie, seen by a POSIX client that tells an RST from a FIN.
    void answersEndAsAsked_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<Cut>("cut");
        QTest::addColumn<qint64>("number");
        QTest::addColumn<qint64>("announced"); // -1: no Content-Length expected
        QTest::addColumn<QByteArray>("expectedBody");
        QTest::addColumn<bool>("reset");
        QTest::addColumn<Served::Ending>("ending");

        const QByteArray note =
            R"({"code":1,"data":{"content":"abc","markdown":false,"noteId":7}})";
        QTest::newRow("reset after 7 body bytes")
            << kGetNote << Cut::Reset << qint64(7) << qint64(note.size()) << note.left(7) << true
            << Served::Ending::Reset;
        QTest::newRow("reset after the headers of a content push")
            << kModifyContent << Cut::Reset << qint64(0) << qint64(10) << QByteArray() << true
            << Served::Ending::Reset;
        QTest::newRow("reset inside a chunk of the selection answer")
            << kUpdateSelection << Cut::ResetInChunk << qint64(6) << qint64(-1)
            << QByteArray("a\r\n{\"c") << true << Served::Ending::Reset;
        QTest::newRow("Content-Length above the body, then a FIN")
            << kFonts << Cut::Lie << qint64(100) << qint64(100)
            << QByteArray("\0\1\0\0\0\x0f\0\x80", 8) << false << Served::Ending::Closed;
        QTest::newRow("Content-Length below the body")
            << kGetNote << Cut::Lie << qint64(3) << qint64(3) << note << false
            << Served::Ending::Closed;
    }

    // `normal` is taken by value, so the chunked row can turn on chunking in its own copy before
    // the reset is added. The Lie case leaves the switch and returns the lying length below it.
    void answersEndAsAsked() {
        QFETCH(QString, path);
        QFETCH(Cut, cut);
        QFETCH(qint64, number);
        QFETCH(qint64, announced);
        QFETCH(QByteArray, expectedBody);
        QFETCH(bool, reset);
        QFETCH(Served::Ending, ending);
        misbehaveEverywhere([cut, number](Reply normal) {
            switch (cut) {
            case Cut::Reset:
                return Reply::resetAfter(normal, number);
            case Cut::ResetInChunk:
                normal.chunked = true;
                return Reply::resetAfter(normal, number);
            case Cut::Lie:
                break;
            }
            return Reply::lyingLength(normal, number);
        });

        // GET paths get no body. The POST paths share one form that carries the fields of all of
        // them, so each finds what it needs.
        const QByteArray form = path == kGetNote || path == kFonts
                                    ? QByteArray()
                                    : QByteArray("noteId=7&start=1&end=2&content=x");
        const PosixEnd end = readToTheEnd(requestFor(path, form));
        // A timeout here would mean the server neither closed nor reset within kTimeoutMs.
        QVERIFY(!end.timedOut);
        if (reset) {
            QVERIFY2(end.error == ECONNRESET, qPrintable(QString::fromLatin1(strerror(end.error))));
        } else {
            QVERIFY(end.endOfFile);
        }
        const Answer answer = parse(end.received);
        QCOMPARE(answer.status, 200);
        // "-1" stands in for a missing Content-Length, matching the -1 of the chunked row.
        QCOMPARE(answer.headers.value("content-length", "-1").toLongLong(), announced);
        QCOMPARE(answer.body, expectedBody);
        if (path == kModifyContent) {
            QCOMPARE(server->content(), QStringLiteral("x")); // applied before the reset
        }

        QVERIFY(awaitServed(1));
        const Served result = servedSoFar().first();
        QCOMPARE(result.ending, ending);
        // The reported wireBytes must match the client's count exactly, so nothing beyond the cut
        // point is reported as written.
        QCOMPARE(result.wireBytes, qint64(end.received.size()));
    }

    // Qt's view of the same RST: the error a desktop client built on it will get.
    void resetIsSeenByQtAsRemoteClose() {
        // The note body is cut after 4 bytes and then reset, so the client holds `{"co` when the
        // error arrives.
        server->setOverride(kGetNote, [this](const Request& request) {
            return std::optional<Reply>(Reply::resetAfter(server->phoneReply(request), 4));
        });
        const auto ex = exchange(requestFor(kGetNote));
        QVERIFY(ex);
        QVERIFY(awaitEnd(*ex));
        // failed shows that errorOccurred fired, not just disconnected.
        QVERIFY(ex->failed);
        QCOMPARE(ex->error, QAbstractSocket::RemoteHostClosedError);
        // The bytes sent before the RST are still readable through Qt.
        QCOMPARE(parse(ex->received()).body, QByteArray("{\"co"));
    }

    void redirectCarriesTheLocation_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reason");
        QTest::newRow("301") << 301 << QByteArray("Moved Permanently");
        QTest::newRow("302") << 302 << QByteArray("Found");
        QTest::newRow("303") << 303 << QByteArray("See Other");
        QTest::newRow("307") << 307 << QByteArray("Temporary Redirect");
        QTest::newRow("308") << 308 << QByteArray("Permanent Redirect");
    }

    // The redirect override replaces the save answer. The test checks status line, Location and
    // empty body, and that the phone's save count did not move.
    void redirectCarriesTheLocation() {
        QFETCH(int, status);
        QFETCH(QByteArray, reason);
        server->setOverride(kSaveNow, [status](const Request&) {
            return std::optional<Reply>(Reply::redirect(status, kElsewhere));
        });
        const auto ex = exchange(requestFor(kSaveNow, "noteId=7"));
        QVERIFY(ex);
        QVERIFY(awaitEnd(*ex));
        const Answer answer = parse(ex->received());
        QCOMPARE(answer.status, status);
        // Comparing the whole status line checks the reason phrase of each code as well.
        QCOMPARE(answer.statusLine, "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason);
        QCOMPARE(answer.headers.value("location"), kElsewhere);
        QVERIFY(answer.body.isEmpty());
        QCOMPARE(server->saveCount(), 0); // the override answered, not the phone

        QVERIFY(awaitServed(1));
        QCOMPARE(servedSoFar().first().status, status);
        // The listener reports a redirect as Kept, unlike the Closed of the drip answers.
        QCOMPARE(servedSoFar().first().ending, Served::Ending::Kept);
    }

    // expectedHex is the exact body expected from the encoder. A non-empty label replaces the
    // charset named in Content-Type, while the bytes stay in the real charset.
    void charsetRoundTrip_data() {
        QTest::addColumn<QByteArray>("charset");
        QTest::addColumn<QByteArray>("label"); // empty: labelled with the charset itself
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("expectedHex");

        // The bytes as other encoders write them.
        const QString simplified = QStringLiteral("Hi 便签 note");
        QTest::newRow("UTF-16 with a byte order mark")
            << QByteArray("UTF-16") << QByteArray() << simplified
            << QByteArray("fffe480069002000bf4f7e7b20006e006f0074006500");
        QTest::newRow("UTF-16LE") << QByteArray("UTF-16LE") << QByteArray() << simplified
                                  << QByteArray("480069002000bf4f7e7b20006e006f0074006500");
        QTest::newRow("UTF-16BE") << QByteArray("UTF-16BE") << QByteArray() << simplified
                                  << QByteArray("0048006900204fbf7b7e0020006e006f00740065");
        QTest::newRow("UTF-32") << QByteArray("UTF-32") << QByteArray() << simplified
                                << QByteArray("fffe0000480000006900000020000000bf4f00007e7b0000"
                                              "200000006e0000006f0000007400000065000000");
        QTest::newRow("GB18030") << QByteArray("GB18030") << QByteArray() << simplified
                                 << QByteArray("486920b1e3c7a9206e6f7465");
        QTest::newRow("Big5") << QByteArray("Big5") << QByteArray()
                              << QStringLiteral("Hi 便簽 note")
                              << QByteArray("486920ab4bc3b1206e6f7465");
        QTest::newRow("EBCDIC") << QByteArray("IBM 037") << QByteArray()
                                << QStringLiteral("Note ¢1 [ok]")
                                << QByteArray("d596a385404af140ba9692bb");
        QTest::newRow("GB18030 labelled UTF-8")
            << QByteArray("GB18030") << QByteArray("UTF-8") << simplified
            << QByteArray("486920b1e3c7a9206e6f7465");
    }

    // Reply::encoded() returns an empty optional for an unknown charset, so a valid reply is
    // checked first. The override then returns a copy of that same reply for every request.
    void charsetRoundTrip() {
        QFETCH(QByteArray, charset);
        QFETCH(QByteArray, label);
        QFETCH(QString, text);
        QFETCH(QByteArray, expectedHex);
        const std::optional<Reply> reply = Reply::encoded(text, charset, label, "text/plain");
        QVERIFY(reply);
        server->setOverride(kGetNote, [reply](const Request&) { return reply; });

        const auto ex = exchange(requestFor(kGetNote));
        QVERIFY(ex);
        QVERIFY(awaitEnd(*ex));
        const Answer answer = parse(ex->received());
        QCOMPARE(answer.status, 200);
        // The announced charset is the label when there is one, otherwise the charset itself.
        const QByteArray labelled = label.isEmpty() ? charset : label;
        QCOMPARE(answer.headers.value("content-type"), "text/plain; charset=" + labelled);
        QCOMPARE(answer.body.toHex(), expectedHex);

        // Decoding by the label gives the text back, unless the label lies.
        QTextCodec* byLabel = QTextCodec::codecForName(labelled);
        QVERIFY(byLabel);
        // Decoding by the announced name gives the text back exactly when no separate label was
        // given. The lying label must garble it.
        QCOMPARE(byLabel->toUnicode(answer.body) == text, label.isEmpty());
        // Decoding with the charset actually used must always give the text back, lying label or
        // not.
        QCOMPARE(QTextCodec::codecForName(charset)->toUnicode(answer.body), text);
    }

    void unknownCharsetGivesNoReply() {
        // Both the Reply layer and the wire layer refuse an unknown charset by returning nothing.
        QVERIFY(!Reply::encoded(QStringLiteral("x"), "no-such-charset-9"));
        QVERIFY(!wire::encodeText(QStringLiteral("x"), "no-such-charset-9"));
    }

    // 3000 repeated letters make the note body compress far below a tenth of its size. The
    // non-ASCII text makes sure multi-byte content survives the round trip.
    void gzipRoundTrip() {
        server->openNote(7, QString(3000, QLatin1Char('z')) + QStringLiteral(" 便签"));
        server->setOverride(kGetNote, [this](const Request& request) {
            return std::optional<Reply>(Reply::gzip(server->phoneReply(request)));
        });
        const auto ex = exchange(requestFor(kGetNote));
        QVERIFY(ex);
        QVERIFY(awaitEnd(*ex));
        const Answer answer = parse(ex->received());
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.headers.value("content-encoding"), QByteArray("gzip"));
        QCOMPARE(answer.headers.value("content-length").toInt(), answer.body.size());
        QVERIFY(answer.body.startsWith("\x1f\x8b")); // once, not compressed again
        bool valid = false;
        // Passing nullptr for the size selects the mode that keeps the inflated bytes.
        const QByteArray inflated = gunzip(answer.body, nullptr, &valid);
        QVERIFY(valid);
        // A bare GET of the note asks the phone for its uncompressed answer, the reference to
        // compare against.
        Request load;
        load.method = QStringLiteral("GET");
        load.path = kGetNote;
        QCOMPARE(inflated, server->phoneReply(load).body);
        QVERIFY(answer.body.size() < inflated.size() / 10);
    }

    // The sizes sit at the edges of gunzip()'s 1 MiB buffer. The 1 GiB row checks size and trailer
    // but skips inflating.
    void bombIsSmallAndInflatesToZeros_data() {
        QTest::addColumn<qint64>("zeros");
        QTest::addColumn<bool>("inflate"); // all of it, to be sure; the largest is only measured

        constexpr qint64 kMiB = 1024 * 1024;
        QTest::newRow("nothing") << qint64(0) << true;
        QTest::newRow("one byte") << qint64(1) << true;
        QTest::newRow("just under a piece") << kMiB - 1 << true;
        QTest::newRow("one piece") << kMiB << true;
        QTest::newRow("one piece and a byte") << kMiB + 1 << true;
        QTest::newRow("64 MiB and some") << 64 * kMiB + 12345 << true;
        QTest::newRow("1 GiB") << 1024 * kMiB << false;
    }

    void bombIsSmallAndInflatesToZeros() {
        QFETCH(qint64, zeros);
        QFETCH(bool, inflate);
        const QByteArray bomb = wire::gzipOfZeros(zeros);
        QVERIFY(bomb.startsWith("\x1f\x8b\x08"));
        // Deflate cannot do better than about 1:1032; this stays within a few per cent of it.
        QVERIFY2(bomb.size() <= zeros / 1000 + 64, qPrintable(QString::number(bomb.size())));
        // The trailer announces the inflated size (modulo 2^32).
        QCOMPARE(littleEndian32At(bomb, bomb.size() - 4), quint32(zeros & 0xffffffff));
        if (inflate) {
            qint64 inflated = -1;
            bool valid = false;
            gunzip(bomb, &inflated, &valid);
            QVERIFY(valid); // the CRC of the zeros and the length matched
            // The counting mode returns -1 if any inflated byte was not zero, so this also proves
            // every byte was zero.
            QCOMPARE(inflated, zeros);
        }
    }

    // An 8 MiB bomb is served as the background, labelled image/png and gzip-encoded. Its body
    // must stay under 8388 bytes and still inflate whole to zeros.
    void bombOverTheWire() {
        constexpr qint64 kZeros = 8 * 1024 * 1024;
        server->setOverride(kBgPicture, [](const Request&) {
            return std::optional<Reply>(Reply::gzipBomb(kZeros, "image/png"));
        });
        const PosixEnd end = readToTheEnd(requestFor(kBgPicture));
        // The request asked for Connection: close, so an answer that ends properly ends with a
        // FIN.
        QVERIFY(end.endOfFile);
        const Answer answer = parse(end.received);
        QCOMPARE(answer.status, 200);
        QCOMPARE(answer.headers.value("content-type"), QByteArray("image/png"));
        QCOMPARE(answer.headers.value("content-encoding"), QByteArray("gzip"));
        QCOMPARE(answer.headers.value("content-length").toInt(), answer.body.size());
        QVERIFY(answer.body.size() < kZeros / 1000);
        qint64 inflated = -1;
        bool valid = false;
        gunzip(answer.body, &inflated, &valid);
        QVERIFY(valid);
        QCOMPARE(inflated, kZeros);
    }

    // status is what the listener should report when it parses the raw bytes. It is 0 when they
    // hold no HTTP status line. The explicit lengths keep NUL bytes in the data instead of ending
    // the string there.
    void rawBytesAreTheWholeAnswer_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("status"); // as reported to the listener

        QTest::newRow("an old status line and a bare LF")
            << QByteArray("HTTP/1.0 418 I'm a teapot\nX-A: b\n\nshort") << 418;
        QTest::newRow("NUL bytes in a header")
            << QByteArray("HTTP/1.1 200 OK\r\nX-Nul: a\0b\r\nContent-Length: 2\r\n\r\nok", 46)
            << 200;
        QTest::newRow("no HTTP at all") << QByteArray("\xff\xfe garbage \r\n\r\n", 15) << 0;
        QTest::newRow("a folded header and two lengths")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 5\r\n"
                          "X-Folded: a\r\n b\r\n\r\nhello")
            << 200;
    }

    // The raw bytes must be the whole answer: the client gets exactly them, followed by a FIN. The
    // listener's body field holds the entire raw answer, not just what follows a head.
    void rawBytesAreTheWholeAnswer() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, status);
        server->setOverride(kHeartBeat, [bytes](const Request&) {
            return std::optional<Reply>(Reply::raw(bytes));
        });
        const PosixEnd end = readToTheEnd(requestFor(kHeartBeat));
        QVERIFY(end.endOfFile);
        QCOMPARE(end.received, bytes);
        QVERIFY(awaitServed(1));
        const Served result = servedSoFar().first();
        QCOMPARE(result.status, status);
        QCOMPARE(result.body, bytes);
        QCOMPARE(result.ending, Served::Ending::Closed);
    }

    // stop() ends every answer still being written, wherever it is, and returns.
    void stopEndsEveryAnswerInProgress() {
        server->setOverride(kFonts, [](const Request&) {
            return std::optional<Reply>(Reply::chunkedForever("x", 0)); // as fast as read
        });
        server->setOverride(kHeartBeat, [this](const Request& request) {
            return std::optional<Reply>(Reply::stallAfter(server->phoneReply(request), 2));
        });
        server->setOverride(kGetNote, [this](const Request& request) {
            return std::optional<Reply>(Reply::drip(server->phoneReply(request), 1, 60000));
        });
        const auto flood = exchange(requestFor(kFonts));
        const auto stall = exchange(requestFor(kHeartBeat));
        const auto drip = exchange(requestFor(kGetNote));
        QVERIFY(flood && stall && drip);
        QVERIFY(QTest::qWaitFor(
            [&] {
                // The flood has passed 100000 bytes, the stall is in place, and the drip's first
                // byte is in, so stop() interrupts all three mid-answer.
                return flood->size() > 100000 && server->stalledCount() == 1 && drip->size() == 1;
            },
            kTimeoutMs));

        const qint64 stopMs = timedStop();
        QVERIFY2(stopMs >= 0, "stop() did not return");
        QVERIFY(awaitEnd(*flood));
        QVERIFY(awaitEnd(*stall));
        QVERIFY(awaitEnd(*drip));
        // Only the first byte of the status line had time to drip before the stop.
        QCOMPARE(drip->received(), QByteArray("H"));
        QVERIFY(awaitServed(3));
        for (const Served& result : servedSoFar()) {
            // On failure, the message gives the wire summary and the numeric ending of the
            // offending result.
            QVERIFY2(result.ending == Served::Ending::Stopped,
                     qPrintable(QStringLiteral("%1 ended as %2")
                                    .arg(result.wire)
                                    .arg(static_cast<int>(result.ending))));
        }
    }

    // The console's modes, parsed and applied to an answer of the phone.
    void consoleModes_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("expectedWire"); // how the reply goes, when written raw

        QTest::newRow("drip") << "drip 4 20" << true << "drip 4 B every 20 ms";
        QTest::newRow("chunked") << "chunked 50 tick tock" << true
                                 << "chunked for ever, 9 B every 50 ms";
        QTest::newRow("stall") << "stall 5" << true << "stall after 5 B";
        QTest::newRow("stall in a chunk")
            << "stall 5 chunked" << true << "chunked, stall after 5 B";
        QTest::newRow("reset") << "reset 0" << true << "reset after 0 B";
        QTest::newRow("lie") << "lie 999" << true << "Content-Length 999 for 10 B";
        QTest::newRow("redirect") << "redirect 307 http://127.0.0.99:8080/" << true << "";
        QTest::newRow("charset with a lying label") << "charset GB18030 UTF-8" << true << "";
        QTest::newRow("gzip") << "gzip" << true << "gzip";
        QTest::newRow("bomb") << "bomb 64K" << true << "gzip";
        QTest::newRow("raw keeps its spaces")
            << "raw HTTP/1.1 200 OK\\r\\n\\r\\n  x" << true << "raw 22 B";
        QTest::newRow("status") << "status 500" << true << "";
        QTest::newRow("status with a body")
            << "status 429 {\"code\":0,  \"why\":\"busy\"}" << true << "";
        QTest::newRow("drip without an interval") << "drip 4" << false << "";
        QTest::newRow("drip of no bytes") << "drip 0 10" << false << "";
        QTest::newRow("stall before the body") << "stall -1" << false << "";
        QTest::newRow("redirect with 200") << "redirect 200 http://127.0.0.99/" << false << "";
        QTest::newRow("unknown charset") << "charset no-such-charset-9" << false << "";
        QTest::newRow("bomb above 1G") << "bomb 2G" << false << "";
        QTest::newRow("bomb in odd units") << "bomb 12Q" << false << "";
        QTest::newRow("raw of nothing") << "raw" << false << "";
        QTest::newRow("status below 200") << "status 199" << false << "";
        QTest::newRow("status above 599") << "status 600" << false << "";
        QTest::newRow("status that is no number") << "status five" << false << "";
        QTest::newRow("status without one") << "status" << false << "";
        QTest::newRow("no such mode") << "sulk 3" << false << "";
        QTest::newRow("nothing") << "" << false << "";
    }

    // A command either fails with a message or parses so that text() gives the command back
    // unchanged. It is then applied to a 10-byte JSON answer, and the result is checked against
    // the mode it names.
    void consoleModes() {
        QFETCH(QString, command);
        QFETCH(bool, valid);
        QFETCH(QString, expectedWire);
        QString error;
        const std::optional<Misbehaviour> misbehaviour = Misbehaviour::parse(command, &error);
        QCOMPARE(bool(misbehaviour), valid);
        if (!valid) {
            QVERIFY(!error.isEmpty());
            return;
        }
        QCOMPARE(misbehaviour->text(), command);
        const Reply normal = Reply::json(R"({"code":1})");
        const Reply reply = misbehaviour->apply(normal);
        QCOMPARE(reply.writtenRaw(), !expectedWire.isEmpty());
        if (reply.writtenRaw()) {
            QCOMPARE(wire::summary(reply), expectedWire);
        }
        if (command.startsWith(QLatin1String("raw"))) {
            QCOMPARE(*reply.rawAnswer, QByteArray("HTTP/1.1 200 OK\r\n\r\n  x"));
        } else if (command.startsWith(QLatin1String("charset"))) {
            // The lying label ends up in the content type, while the body stays GB18030 and
            // decodes only that way.
            QCOMPARE(reply.contentType, QByteArray("application/json; charset=UTF-8"));
            QCOMPARE(QTextCodec::codecForName("GB18030")->toUnicode(reply.body),
                     QStringLiteral(R"({"code":1})"));
        } else if (command.startsWith(QLatin1String("bomb"))) {
            // "64K" means 64 × 1024 zeros, as the bomb's trailer shows.
            QCOMPARE(littleEndian32At(reply.body, reply.body.size() - 4), quint32(64 * 1024));
        } else if (command.startsWith(QLatin1String("redirect"))) {
            QCOMPARE(reply.status, 307);
        }
        // Only the status modes refuse without the phone carrying the request out; every other
        // mode lets the phone act and alters the answer.
        QCOMPARE(misbehaviour->carriesOut(), !command.startsWith(QLatin1String("status")));
        if (command == QLatin1String("status 500")) {
            QCOMPARE(reply.status, 500);
            QCOMPARE(reply.body, QByteArray());
        } else if (command.startsWith(QLatin1String("status"))) {
            QCOMPARE(reply.status, 429);
            QCOMPARE(reply.body, QByteArray(R"({"code":0,  "why":"busy"})"));
        }
    }

    // "misbehave <path> status <status>" on the console: that path refuses with the status and
    // carries nothing out, the others answer as before, and "behave" brings the phone back.
    void consoleRefusesWithAStatus_data() {
        QTest::addColumn<QString>("target"); // as typed after "misbehave"
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("form");
        QTest::newRow("content") << "content" << kModifyContent
                                 << QByteArray("noteId=7&content=typed");
        QTest::newRow("save") << "save" << kSaveNow << QByteArray("noteId=7");
        QTest::newRow("selection")
            << "selection" << kUpdateSelection << QByteArray("noteId=7&start=1&end=2");
        QTest::newRow("a path as is")
            << kModifyContent << kModifyContent << QByteArray("noteId=7&content=typed");
        QTest::newRow("every path")
            << "all" << kModifyContent << QByteArray("noteId=7&content=typed");
    }

    void consoleRefusesWithAStatus() {
        QFETCH(QString, target);
        QFETCH(QString, path);
        QFETCH(QByteArray, form);
        QTemporaryDir dir;
        QStringList printed;
        // The console keeps its note file in a temporary directory, and each line it prints is
        // collected for checking.
        PhoneConsole console(*server, dir.filePath(QStringLiteral("note.txt")),
                             [&printed](const QString& line) { printed << line; });
        // What the phone did: its content, saves, selections and applied pushes.
        const auto phoneState = [this] {
            return QStringLiteral("%1 %2 %3 %4")
                .arg(server->content())
                .arg(server->saveCount())
                .arg(server->selectionCount())
                .arg(server->appliedContentCount());
        };
        // Each call makes a new POSIX connection and gives the status parsed from whatever came
        // back, or 0.
        const auto statusOf = [](const QString& path, const QByteArray& form = {}) {
            return parse(readToTheEnd(requestFor(path, form)).received).status;
        };
        const QString before = phoneState();

        QVERIFY(console.execute(QStringLiteral("misbehave %1 status 500").arg(target)));
        QVERIFY2(printed.last().endsWith(QLatin1String("now misbehaves: status 500")),
                 qPrintable(printed.last()));
        QVERIFY(console.statusText().contains(QLatin1String("misbehaves: status 500")));
        // Two refusals in a row show the status stays in place rather than answering only once.
        for (int i = 0; i < 2; ++i) {
            const Answer refused = parse(readToTheEnd(requestFor(path, form)).received);
            QCOMPARE(refused.status, 500);
            QCOMPARE(refused.body, QByteArray());
        }
        // The refused requests must leave the phone's content, save, selection and applied-push
        // counts as they were.
        QCOMPARE(phoneState(), before);
        if (target != QLatin1String("all")) {
            QCOMPARE(statusOf(kHeartBeat), 200);
        }

        QVERIFY(console.execute(QStringLiteral("behave %1").arg(target)));
        QVERIFY(!console.statusText().contains(QLatin1String("misbehaves")));
        QCOMPARE(statusOf(path, form), 200);
        // Once the phone behaves again, the same request is carried out, so at least one of the
        // four values must change.
        QVERIFY(phoneState() != before);
        QCOMPARE(statusOf(kHeartBeat), 200);
    }

    // "font" maps to the fonts path but "fonts" does not, and gives an empty string. A word
    // beginning with a slash is taken as the path itself.
    void consolePathNames_data() {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("path");
        QTest::newRow("heartbeat") << "heartbeat" << kHeartBeat;
        QTest::newRow("note") << "note" << kGetNote;
        QTest::newRow("content") << "content" << kModifyContent;
        QTest::newRow("selection") << "selection" << kUpdateSelection;
        QTest::newRow("save") << "save" << kSaveNow;
        QTest::newRow("background") << "background" << kBgPicture;
        QTest::newRow("font") << "font" << kFonts;
        QTest::newRow("a path as is") << "/any/path"
                                      << "/any/path";
        QTest::newRow("other words") << "fonts" << QString();
    }

    void consolePathNames() {
        QFETCH(QString, word);
        QFETCH(QString, path);
        QCOMPARE(Misbehaviour::pathNamed(word), path);
    }

    // A path's own override comes before the default one, and clearing it brings the default.
    void defaultOverrideYieldsToThePathsOwn() {
        // The default answers 503 everywhere, and the note path has its own 410. Clearing that one
        // brings back the 503; clearing all overrides brings back the phone's 200.
        server->setDefaultOverride(
            [](const Request&) { return std::optional<Reply>(Reply::json("{}", 503)); });
        server->setOverride(
            kGetNote, [](const Request&) { return std::optional<Reply>(Reply::json("{}", 410)); });
        const auto statusOf = [](const QString& path) {
            return parse(readToTheEnd(requestFor(path)).received).status;
        };
        QCOMPARE(statusOf(kHeartBeat), 503);
        QCOMPARE(statusOf(kGetNote), 410);
        server->clearOverride(kGetNote);
        QCOMPARE(statusOf(kGetNote), 503);
        server->clearOverrides();
        QCOMPARE(statusOf(kGetNote), 200);
    }
};

// Runs the tests under a QCoreApplication without a GUI. The moc include is needed because the
// Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(MisbehaveTest)
#include "tst_misbehave.moc"
