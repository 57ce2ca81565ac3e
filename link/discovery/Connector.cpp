// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/discovery/Connector.h"

#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <optional>

namespace tavrin::discovery {

namespace {

// One connection attempt: ends at its first outcome, or when the caller's context goes.
class Attempt : public QObject {
public:
    // The attempt is a child of the connector and owns its socket and timer, so all three go
    // together; the caller's `context` is only watched, never owned.
    Attempt(QObject* parent, QObject* context, Connector::Done done)
        : QObject(parent)
        , m_socket(new QTcpSocket(this))
        , m_timer(new QTimer(this))
        , m_context(context)
        , m_done(std::move(done)) {
        // The socket connects directly, whatever proxy the application has set.
        m_socket->setProxy(QNetworkProxy::NoProxy);
        m_timer->setSingleShot(true);
        connect(m_socket, &QTcpSocket::connected, this,
                [this] { end(Connector::Outcome::Accepted); });
        connect(m_socket, &QAbstractSocket::errorOccurred, this,
                [this] { end(Connector::Outcome::Refused); });
        connect(m_timer, &QTimer::timeout, this, [this] { end(Connector::Outcome::TimedOut); });
        // A destroyed context ends the attempt with no outcome, so `done` is never called for it.
        connect(context, &QObject::destroyed, this, [this] { end(std::nullopt); });
    }

    void start(quint32 ip, quint16 port, int timeoutMs) {
        // The timer runs before the connect is asked for, so an error reported during
        // connectToHost finds it running and stops it in end().
        m_timer->start(timeoutMs);
        m_socket->connectToHost(QHostAddress(ip), port);
    }

private:
    // The outcome goes to the caller from the event loop, even when the socket knew it at once.
    void end(std::optional<Connector::Outcome> outcome) {
        // Only the first of connected, error, timeout or context gone counts; any later signal
        // finds m_ended set and does nothing.
        if (m_ended)
            return;
        m_ended = true;
        m_timer->stop();
        // For Accepted this is the close right after connecting: nothing is ever written.
        m_socket->abort();
        if (outcome) {
            // Posting with m_context as the receiver means Qt drops the call if the context dies
            // before it runs. `done` is moved into the lambda, so it outlives this object.
            QTimer::singleShot(0, m_context.data(),
                               [done = std::move(m_done), outcome] { done(*outcome); });
        }
        // Deferred, because end() runs inside a signal of this object's own socket or timer.
        deleteLater();
    }

    QTcpSocket* m_socket;
    QTimer* m_timer;
    QPointer<QObject> m_context;
    Connector::Done m_done;
    bool m_ended = false;
};

} // namespace

// With no context, nothing starts and `done` is never called.
void TcpConnector::connectTo(quint32 ip, quint16 port, int timeoutMs, QObject* context, Done done) {
    if (!context)
        return;
    auto* attempt = new Attempt(this, context, std::move(done));
    attempt->start(ip, port, timeoutMs);
}

} // namespace tavrin::discovery
