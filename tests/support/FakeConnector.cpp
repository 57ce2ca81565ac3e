// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/FakeConnector.h"

#include <QTimer>

// Every attempt is recorded and kept pending, stamped with the manual clock. When the responder
// gives an outcome, the answer is scheduled on the event loop, never delivered inside this call.
void FakeConnector::connectTo(quint32 ip, quint16 port, int timeoutMs, QObject* context,
                              Done done) {
    const Attempt attempt{ip, port, timeoutMs, m_now};
    m_attempts.append(attempt);
    m_pending.append(Pending{attempt, context, std::move(done)});
    m_mostPending = qMax(m_mostPending, pendingCount());
    if (!m_responder)
        return;
    if (const std::optional<Outcome> outcome = m_responder(ip)) {
        // The pending attempt is looked up by ip when the timer fires, and the first one found is
        // answered. If the test or a timeout answered it already, nothing happens.
        QTimer::singleShot(0, this, [this, ip, outcome] {
            for (int i = 0; i < m_pending.size(); ++i) {
                if (m_pending.at(i).attempt.ip == ip) {
                    answer(i, *outcome);
                    return;
                }
            }
        });
    }
}

// Times out each pending attempt whose caller still exists and whose start plus timeout is at or
// before the new time. i does not move after answer, because takeAt shifts the next entry into
// place. Abandoned attempts stay in the list.
void FakeConnector::advance(qint64 ms) {
    m_now += ms;
    for (int i = 0; i < m_pending.size();) {
        const Attempt& attempt = m_pending.at(i).attempt;
        if (m_pending.at(i).context && attempt.startedAtMs + attempt.timeoutMs <= m_now)
            answer(i, Outcome::TimedOut);
        else
            ++i;
    }
}

int FakeConnector::pendingCount() const {
    int count = 0;
    for (const Pending& pending : m_pending)
        count += pending.context ? 1 : 0;
    return count;
}

int FakeConnector::abandonedCount() const {
    return m_pending.size() - pendingCount();
}

// The entry is removed in either case, but done is called only while its context object still
// exists.
void FakeConnector::answer(int index, Outcome outcome) {
    Pending pending = m_pending.takeAt(index);
    if (pending.context)
        pending.done(outcome);
}
