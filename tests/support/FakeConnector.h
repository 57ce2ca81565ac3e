// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An in-process network for the phone search: every connect attempt is kept, and is answered
// by a responder (from the event loop, as a socket would be), by the test, or by the manual
// clock running past its timeout. Nothing goes over a socket.

#include "link/discovery/Connector.h"

#include <QList>
#include <QPointer>
#include <optional>

class FakeConnector : public tavrin::discovery::Connector {
    Q_OBJECT

public:
    struct Attempt {
        quint32 ip = 0;
        quint16 port = 0;
        int timeoutMs = 0;
        qint64 startedAtMs = 0;
    };
    // What a host does with a connect: nullopt stays silent (it times out).
    using Responder = std::function<std::optional<Outcome>(quint32 ip)>;

    using Connector::Connector;

    void connectTo(quint32 ip, quint16 port, int timeoutMs, QObject* context, Done done) override;

    void setResponder(Responder responder) { m_responder = std::move(responder); }

    // The manual clock: the search reads it, and moving it on times out what waited long enough.
    qint64 now() const { return m_now; }
    void advance(qint64 ms);

    const QList<Attempt>& attempts() const { return m_attempts; }
    // Attempts waiting for an outcome whose caller is still there.
    int pendingCount() const;
    // The most attempts that waited at the same moment.
    int mostPendingAtOnce() const { return m_mostPending; }
    // Attempts whose caller let go of them (a stopped search).
    int abandonedCount() const;

private:
    struct Pending {
        Attempt attempt;
        QPointer<QObject> context;
        Done done;
    };

    void answer(int index, Outcome outcome);

    Responder m_responder;
    qint64 m_now = 1000000;
    QList<Attempt> m_attempts;
    QList<Pending> m_pending;
    int m_mostPending = 0;
};
