// SPDX-License-Identifier: GPL-3.0-or-later
// What reading the phone's answers costs: a note load near the limit (plain, chunked,
// gzip-compressed), decoded and parsed, and gzip bombs stopped at the heartbeat's and the
// note's limits. Prints milliseconds and the growth of the process's peak resident memory,
// against the simulator on loopback (127.0.9.120), which runs in this process: its own
// copies of the answer count in the memory figures too.
// Then two tables of time against answers that never end: how late the heartbeat's deadline
// fires for an answer that hangs, stalls, drips or never ends, and how soon the link, on the
// program's own timings, notices a phone whose heartbeats go that way (127.0.9.122).

#include "link/LinkState.h"
#include "link/PhoneLink.h"
#include "link/protocol/Protocol.h"
#include "link/transport/Transport.h"
#include "sim/NoteServer.h"
#include "state/Attrs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <atomic>
#include <functional>

using tavrin::sim::NoteServer;
using tavrin::sim::Reply;
using tavrin::sim::Request;
using namespace tavrin;

namespace {

const QString kHost = QStringLiteral("127.0.9.120");
const QString kEndlessHost = QStringLiteral("127.0.9.122");

qint64 peakResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void resetPeak() {
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
}

transport::Answer fetch(transport::HttpTransport& http, qint64 maxBytes) {
    transport::Answer result;
    QEventLoop loop;
    http.get(QUrl(QStringLiteral("http://%1:8080/desktop/getNote/").arg(kHost)), {30000, maxBytes},
             &loop, [&](const transport::Answer& answer) {
                 result = answer;
                 loop.quit();
             });
    loop.exec();
    return result;
}

// Answers to a heartbeat that never come whole.
struct Endless {
    const char* name;
    std::function<Reply(const Reply& normal)> make; // empty: every request hangs
};

QList<Endless> endlessAnswers() {
    return {
        {"no answer (every request hangs)", {}},
        {"headers, then silence", [](const Reply& r) { return Reply::stallAfter(r, 0); }},
        {"1 byte every 100 ms", [](const Reply& r) { return Reply::drip(r, 1, 100); }},
        {"endless chunks", [](const Reply&) { return Reply::chunkedForever(" ", 50); }},
    };
}

// Makes the phone answer its heartbeats that way from now on.
void misbehave(NoteServer& phone, const Endless& how) {
    if (!how.make) {
        phone.setHangAll(true);
        return;
    }
    phone.setOverride(QLatin1String(protocol::kHeartBeatPath),
                      [&phone, how](const Request& request) {
                          return std::optional<Reply>(how.make(phone.phoneReply(request)));
                      });
}

void heal(NoteServer& phone) {
    phone.clearOverrides();
    phone.setHangAll(false);
    phone.releaseHanging();
}

// How late the transport's deadline fires, for a heartbeat with the program's own deadline.
void printDeadlines(QTextStream& out) {
    const int deadlineMs = link::Timings{}.heartbeatTimeoutMs;
    out << "\nheartbeat answer | deadline ms | failure | fired after ms | late by ms | target\n";
    transport::HttpTransport http;
    for (const Endless& how : endlessAnswers()) {
        NoteServer phone;
        phone.openNote(QJsonValue(7), QStringLiteral("note"));
        if (!phone.start(kEndlessHost, 8080)) {
            out << "cannot listen on " << kEndlessHost << ":8080\n";
            return;
        }
        misbehave(phone, how);
        transport::Answer result;
        QEventLoop loop;
        QElapsedTimer clock;
        clock.start();
        http.get(QUrl(QStringLiteral("http://%1:8080%2")
                          .arg(kEndlessHost, QLatin1String(protocol::kHeartBeatPath))),
                 {deadlineMs, protocol::kMaxHeartbeatAnswerBytes}, &loop,
                 [&](const transport::Answer& answer) {
                     result = answer;
                     loop.quit();
                 });
        loop.exec();
        const qint64 ms = clock.elapsed();
        out << how.name << " | " << deadlineMs << " | "
            << QMetaEnum::fromType<transport::Failure>().valueToKey(int(result.failure)) << " | "
            << ms << " | " << ms - deadlineMs << " | Timeout, late by 0 to 1000 ms\n";
        out.flush();
        heal(phone);
    }
}

// How soon the link notices a phone whose heartbeats stop coming whole: from the moment the
// phone starts misbehaving to the link's state offline, on the program's own timings.
void printLostPhone(QTextStream& out) {
    const link::Timings timings;
    // The heartbeat that misbehaves first may leave up to an interval after the last good
    // answer; its deadline then fires, a little late at most.
    constexpr int kLateMs = 700;
    const int targetMs = timings.heartbeatTimeoutMs + timings.heartbeatIntervalMs + kLateMs;
    out << "\nphone's heartbeats | noticed after ms | target\n";
    for (const Endless& how : endlessAnswers()) {
        NoteServer phone;
        phone.openNote(QJsonValue(7), QStringLiteral("note"));
        if (!phone.start(kEndlessHost, 8080)) {
            out << "cannot listen on " << kEndlessHost << ":8080\n";
            return;
        }
        QTemporaryDir journal;
        Attrs attrs;
        PhoneLink link;
        link.setAttrs(&attrs);
        link.setJournalDirectory(journal.path());
        // Stands in for the editor: takes the link's texts and reports each change back.
        QString editorText;
        QObject::connect(&link, &PhoneLink::assignEditorText, [&](const QString& text) {
            if (text == editorText)
                return;
            editorText = text;
            link.justUpdateContent(text);
        });
        QEventLoop loop;
        QTimer patience;
        patience.setSingleShot(true);
        QObject::connect(&patience, &QTimer::timeout, &loop, &QEventLoop::quit);
        QElapsedTimer sinceMisbehaving;
        qint64 noticedMs = -1;
        QObject::connect(&link, &PhoneLink::stateChanged, [&] {
            if (link.state() == link::State::Loaded && !sinceMisbehaving.isValid()) {
                misbehave(phone, how);
                sinceMisbehaving.start();
            } else if (sinceMisbehaving.isValid() && noticedMs < 0 &&
                       (link.state() == link::State::Offline || link.connectionScreen())) {
                noticedMs = sinceMisbehaving.elapsed();
                loop.quit();
            }
        });
        link.updateIp(kEndlessHost);
        patience.start(30000);
        loop.exec();
        out << how.name << " | "
            << (noticedMs < 0 ? QStringLiteral("not noticed in 30 s") : QString::number(noticedMs))
            << " | <= " << targetMs << " (heartbeat deadline + interval + " << kLateMs << ")\n";
        out.flush();
        heal(phone);
    }
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    NoteServer phone;
    if (!phone.start(kHost, 8080)) {
        out << "cannot listen on " << kHost << ":8080\n";
        return 1;
    }
    // A note whose JSON is just below 8 MiB: CJK and ASCII lines.
    const QString line = QStringLiteral("用电脑的键盘写手机上的便签。Every keystroke goes back.\n");
    const QByteArray lineJson =
        QJsonDocument(QJsonObject{{"c", line}}).toJson(QJsonDocument::Compact);
    const int lineBytes = lineJson.size() - int(sizeof("{\"c\":\"\"}") - 1);
    const QString content = line.repeated(int((protocol::kMaxNoteAnswerBytes - 4096) / lineBytes));
    phone.openNote(QJsonValue(7), content);

    struct Row {
        const char* name;
        std::function<Reply(const Reply&)> make;
        qint64 maxBytes;
    };
    const QList<Row> rows{
        {"note near 8 MiB, plain", [](const Reply& r) { return r; }, protocol::kMaxNoteAnswerBytes},
        {"note near 8 MiB, chunked",
         [](const Reply& r) {
             Reply chunked = r;
             chunked.chunked = true;
             return chunked;
         },
         protocol::kMaxNoteAnswerBytes},
        {"note near 8 MiB, gzip", [](const Reply& r) { return Reply::gzip(r); },
         protocol::kMaxNoteAnswerBytes},
        {"1 GiB gzip bomb as a heartbeat", [](const Reply&) { return Reply::gzipBomb(1LL << 30); },
         protocol::kMaxHeartbeatAnswerBytes},
        {"1 GiB gzip bomb as a note", [](const Reply&) { return Reply::gzipBomb(1LL << 30); },
         protocol::kMaxNoteAnswerBytes},
    };

    transport::HttpTransport http;
    out << "case | ms | failure | body bytes | peak resident growth KiB\n";
    for (const Row& row : rows) {
        // Made once: the bomb's gzip takes a while to write.
        const Reply reply = row.make(phone.phoneReply(
            Request{QStringLiteral("GET"), QLatin1String(protocol::kGetNotePath)}));
        phone.setOverride(QLatin1String(protocol::kGetNotePath),
                          [reply](const Request&) { return reply; });
        for (int run = 0; run < 3; ++run) {
            resetPeak();
            const qint64 before = peakResidentKiB();
            QElapsedTimer clock;
            clock.start();
            const transport::Answer answer = fetch(http, row.maxBytes);
            qint64 parsed = 0;
            if (answer.isOk()) {
                const auto note = protocol::parseNoteLoad(answer.text());
                parsed = note ? note->content.size() : -1;
            }
            const qint64 ms = clock.elapsed();
            out << row.name << " | " << ms << " | "
                << QMetaEnum::fromType<transport::Failure>().valueToKey(int(answer.failure))
                << " | " << answer.body.size() << (parsed > 0 ? " (note parsed)" : "") << " | "
                << peakResidentKiB() - before << "\n";
            out.flush();
        }
    }
    phone.stop();
    printDeadlines(out);
    printLostPhone(out);
    return 0;
}
