// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A plain TCP connect, nothing sent: does anything accept connections at this address and port?

#include <QObject>
#include <functional>

namespace tavrin::discovery {

class Connector : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        Accepted, // the connection was made (and closed again at once)
        Refused,  // refused, unreachable, or any other error
        TimedOut, // no answer within the time given
    };
    using Done = std::function<void(Outcome)>;

    using QObject::QObject;

    // Answered exactly once, later, from the event loop; never when `context` is gone first,
    // and then the attempt is abandoned.
    virtual void connectTo(quint32 ip, quint16 port, int timeoutMs, QObject* context,
                           Done done) = 0;
};

// The real thing: a QTcpSocket, never through a proxy, closed as soon as it connects.
class TcpConnector : public Connector {
    Q_OBJECT

public:
    using Connector::Connector;

    void connectTo(quint32 ip, quint16 port, int timeoutMs, QObject* context, Done done) override;
};

} // namespace tavrin::discovery
