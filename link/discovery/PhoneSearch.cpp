// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/discovery/PhoneSearch.h"

#include "link/discovery/Connector.h"
#include "link/protocol/Protocol.h"
#include "link/transport/Transport.h"

#include <QDateTime>
#include <QTimer>

namespace tavrin::discovery {

PhoneSearch::PhoneSearch(Connector* connector, transport::Transport* heartbeat, QObject* parent)
    : QObject(parent)
    , m_connector(connector)
    , m_heartbeat(heartbeat)
    , m_clock([] { return QDateTime::currentMSecsSinceEpoch(); }) {}

// Deleting the current search's context here, while every member still exists, ends its connect
// attempts before the rest of this object goes. It is null when no search has run, or after
// finish().
PhoneSearch::~PhoneSearch() {
    delete m_attempts;
}

std::optional<FoundPhone> PhoneSearch::phoneFromHeartbeat(const transport::Answer& answer) {
    if (!answer.isOk())
        return std::nullopt;
    const std::optional<QString> body = answer.decodedText();
    if (!body)
        return std::nullopt;
    const std::optional<protocol::HeartbeatAnswer> heartbeat = protocol::parseHeartbeat(*body);
    if (!heartbeat || heartbeat->noteId.isUndefined())
        return std::nullopt;
    const QJsonValue& id = heartbeat->noteId;
    FoundPhone phone;
    // The number 0 and null mean no note; anything else means one. Examples: 0 gives false, 42
    // gives true, "0" as a string gives true. An absent id was already rejected above.
    phone.noteOpen = !(id.isDouble() && id.toDouble() == 0.0) && !id.isNull();
    return phone;
}

// A running search is refused before any state is touched.
bool PhoneSearch::start(const SearchPlan& plan) {
    if (m_running)
        return false;
    m_hosts.clear();
    for (const quint32 host : plan.hosts) {
        if (isPrivateIPv4(host))
            m_hosts.append(host);
    }
    // One slot per host, filled by index, so found() keeps plan order whatever order the answers
    // come in.
    m_found = QList<std::optional<FoundPhone>>();
    m_found.reserve(m_hosts.size());
    for (int i = 0; i < m_hosts.size(); ++i)
        m_found.append(std::nullopt);
    // A fresh context for each search, since finish() let go of the previous one.
    m_attempts = new QObject(this);
    // Callbacks capture this generation; any answer still arriving from an earlier search no
    // longer matches.
    ++m_generation;
    m_next = 0;
    m_inFlight = 0;
    m_checked = 0;
    m_startedAtMs = m_clock();
    m_endedAtMs = -1;
    m_running = true;
    emit progressChanged();
    // Even an empty plan ends from the event loop, after the caller has seen the start.
    QTimer::singleShot(0, m_attempts, [this, generation = m_generation] {
        if (generation == m_generation)
            pump();
    });
    return true;
}

void PhoneSearch::stop() {
    if (m_running)
        finish(true);
}

QList<FoundPhone> PhoneSearch::found() const {
    QList<FoundPhone> phones;
    for (const std::optional<FoundPhone>& phone : m_found) {
        if (phone)
            phones.append(*phone);
    }
    return phones;
}

qint64 PhoneSearch::elapsedMs() const {
    return (m_endedAtMs >= 0 ? m_endedAtMs : m_clock()) - m_startedAtMs;
}

void PhoneSearch::pump() {
    // m_pumping guards against re-entry: a callback run from inside tryHost reaches pump() through
    // hostChecked(), and the outer loop carries on from there instead.
    if (!m_running || m_pumping)
        return;
    m_pumping = true;
    while (m_running && m_inFlight < m_limits.maxAtOnce && m_next < m_hosts.size())
        tryHost(m_next++);
    m_pumping = false;
    // An empty plan finishes here on its first pump, since 0 checked equals 0 hosts.
    if (m_running && m_checked == m_hosts.size())
        finish(false);
}

void PhoneSearch::tryHost(int index) {
    ++m_inFlight;
    const quint32 host = m_hosts.at(index);
    const quint64 generation = m_generation;
    m_connector->connectTo(
        host, quint16(protocol::kPort), m_limits.connectTimeoutMs, m_attempts,
        [this, index, host, generation](Connector::Outcome outcome) {
            // A stale answer changes no counter, because finish() has already reset them.
            if (generation != m_generation)
                return;
            // A refused or timed-out address, or a transport that is gone, counts as checked
            // without a heartbeat.
            if (outcome != Connector::Outcome::Accepted || !m_heartbeat) {
                hostChecked();
                return;
            }
            // Something listens: only a note server answers the heartbeat as one.
            m_heartbeat->get(
                protocol::requestUrl(ipv4Text(host), QLatin1String(protocol::kHeartBeatPath)),
                {m_limits.heartbeatTimeoutMs, protocol::kMaxHeartbeatAnswerBytes}, m_attempts,
                [this, index, host, generation](const transport::Answer& answer) {
                    if (generation != m_generation)
                        return;
                    if (std::optional<FoundPhone> phone = phoneFromHeartbeat(answer)) {
                        phone->address = ipv4Text(host);
                        phone->answeredAtMs = m_clock();
                        // Stored at the host's index, not appended.
                        m_found[index] = *phone;
                        emit phoneFound(*phone);
                    }
                    hostChecked();
                });
        });
}

void PhoneSearch::hostChecked() {
    // The freed slot is refilled by pump(), which also finishes the search after the last host.
    --m_inFlight;
    ++m_checked;
    emit progressChanged();
    pump();
}

// This may run from inside a callback of the very context it lets go of, so deleteLater() is used
// and the context stays valid until control returns to the event loop.
void PhoneSearch::finish(bool stopped) {
    m_running = false;
    m_endedAtMs = m_clock();
    // Every attempt and heartbeat under way is let go: their answers are dropped, and their
    // context goes once this call (maybe from one of them) has returned.
    ++m_generation;
    m_attempts->deleteLater();
    m_attempts = nullptr;
    // Reset here, because the dropped answers will never decrement it.
    m_inFlight = 0;
    emit finished(stopped);
}

} // namespace tavrin::discovery
