// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Searches the addresses of a plan for the phone's note server: a plain TCP connect to its port
// first, at most kMaxAtOnce at a time, then one heartbeat to each address that accepted. An
// address counts as a phone only when the heartbeat answers 200 with a JSON object holding
// `editingNoteId`. Nothing else is ever sent, and only to private IPv4 addresses. One search at
// a time; it can be stopped.

#include "link/discovery/SearchPlan.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

namespace tavrin {
namespace transport {
class Transport;
struct Answer;
} // namespace transport

namespace discovery {

class Connector;

struct FoundPhone {
    QString address;
    bool noteOpen = false;   // a note is open on it (the heartbeat named one that is not 0)
    qint64 answeredAtMs = 0; // by the search's clock
};

struct SearchLimits {
    int maxAtOnce = 64; // addresses being tried at the same time
    int connectTimeoutMs = 1000;
    // The heartbeat's own: as long as the link gives it, and as large.
    int heartbeatTimeoutMs = 3000;
};

class PhoneSearch : public QObject {
    Q_OBJECT

public:
    // Milliseconds since some fixed moment.
    using Clock = std::function<qint64()>;

    // Neither the connector nor the transport is owned.
    PhoneSearch(Connector* connector, transport::Transport* heartbeat, QObject* parent = nullptr);
    ~PhoneSearch() override;

    void setClock(Clock clock) { m_clock = std::move(clock); }
    void setLimits(const SearchLimits& limits) { m_limits = limits; }
    const SearchLimits& limits() const { return m_limits; }

    // Starts searching the plan's hosts, in its order. False (and nothing changes) while a
    // search runs. Addresses outside the private networks are left out.
    bool start(const SearchPlan& plan);
    // Ends the search under way: nothing more is sent, and what was found so far stays.
    void stop();

    bool isRunning() const { return m_running; }
    int checked() const { return m_checked; }
    int total() const { return m_hosts.size(); }
    // Addresses being tried now (connecting, or waiting for the heartbeat).
    int inFlight() const { return m_inFlight; }
    // The phones found, in the plan's order.
    QList<FoundPhone> found() const;
    qint64 elapsedMs() const;

    // The heartbeat answer that makes a phone; nullopt for anything else.
    static std::optional<FoundPhone> phoneFromHeartbeat(const transport::Answer& answer);

signals:
    void progressChanged();
    void phoneFound(const tavrin::discovery::FoundPhone& phone);
    // Once per search, after the last address or the stop.
    void finished(bool stopped);

private:
    void pump();
    void tryHost(int index);
    void hostChecked();
    void finish(bool stopped);

    Connector* m_connector;
    QPointer<transport::Transport> m_heartbeat;
    Clock m_clock;
    SearchLimits m_limits;
    QList<quint32> m_hosts;
    QList<std::optional<FoundPhone>> m_found; // by index in m_hosts
    QObject* m_attempts = nullptr;            // the context of this search's requests; gone on stop
    quint64 m_generation = 0;                 // answers of an earlier search are dropped
    int m_next = 0;
    int m_inFlight = 0;
    int m_checked = 0;
    qint64 m_startedAtMs = 0;
    qint64 m_endedAtMs = -1;
    bool m_running = false;
    bool m_pumping = false;
};

} // namespace discovery
} // namespace tavrin

Q_DECLARE_METATYPE(tavrin::discovery::FoundPhone)
