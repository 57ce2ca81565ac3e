// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The search for the phone as the connection screen sees it: started by the button, or at
// start when no remembered address is there or none answers within a second (unless switched
// off); its progress, and what it found. One phone found is chosen at once (as if its address
// were typed); several are offered; none is explained.

#include "app/KnownPhones.h"
#include "link/PhoneLink.h"
#include "link/discovery/PhoneSearch.h"
#include "link/discovery/SearchPlan.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <functional>

class QTimer;

namespace tavrin {

namespace transport {
class Transport;
}

// Where a search gets its network from; an empty member takes the system's own.
struct SearchEnvironment {
    std::function<QList<discovery::InterfaceInfo>()> interfaces;
    std::function<discovery::Connector*(QObject* parent)> connector;
    std::function<transport::Transport*(QObject* parent)> transport;
    std::function<qint64()> clock;
};

class PhoneFinder : public QObject {
    Q_OBJECT
    Q_PROPERTY(tavrin::KnownPhones* knownPhones READ knownPhones WRITE setKnownPhones NOTIFY
                   knownPhonesChanged)
    Q_PROPERTY(tavrin::PhoneLink* link READ link WRITE setLink NOTIFY linkChanged)
    Q_PROPERTY(bool running READ running NOTIFY runningChanged)
    Q_PROPERTY(bool automatic READ automatic NOTIFY runningChanged)
    Q_PROPERTY(int checked READ checked NOTIFY progressChanged)
    Q_PROPERTY(int total READ total NOTIFY progressChanged)
    Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)
    // What the search covers when a network is wider than /24; empty otherwise.
    Q_PROPERTY(QString scopeText READ scopeText NOTIFY progressChanged)
    Q_PROPERTY(Outcome outcome READ outcome NOTIFY outcomeChanged)
    // Each a map: address, noteOpen, stateText.
    Q_PROPERTY(QVariantList foundPhones READ foundPhones NOTIFY outcomeChanged)
    Q_PROPERTY(QString messageText READ messageText NOTIFY outcomeChanged)

public:
    enum class Outcome {
        Nothing, // no search yet, or its result was taken
        Several, // phones to pick from (several found, or some before a stop)
        NoneFound,
        Stopped, // stopped before anything was found
    };
    Q_ENUM(Outcome)

    static constexpr int kStartWaitMs = 1000;

    explicit PhoneFinder(QObject* parent = nullptr);
    ~PhoneFinder() override;

    // Every finder made from now on takes its network from here (tests: an in-process one).
    static void setEnvironmentForTesting(const SearchEnvironment& environment);

    KnownPhones* knownPhones() const { return m_knownPhones; }
    void setKnownPhones(KnownPhones* phones);
    PhoneLink* link() const { return m_link; }
    void setLink(PhoneLink* link);

    bool running() const;
    bool automatic() const { return m_automatic && running(); }
    int checked() const;
    int total() const;
    QString progressText() const;
    QString scopeText() const { return m_scopeText; }
    Outcome outcome() const { return m_outcome; }
    QVariantList foundPhones() const;
    QString messageText() const;

    // The search by hand; false while one runs.
    Q_INVOKABLE bool search();
    Q_INVOKABLE void stop();
    // At start: searches now when no address is there, or once the address has not answered
    // within kStartWaitMs; nothing when the automatic search is switched off.
    Q_INVOKABLE void searchAtStart();
    // Forgets the outcome shown (the user typed or chose an address).
    Q_INVOKABLE void dismiss();

    // The search itself, made at the first search.
    discovery::PhoneSearch* searcher();

signals:
    void knownPhonesChanged();
    void linkChanged();
    void runningChanged();
    void progressChanged();
    void outcomeChanged();
    // The one phone found: its address goes into the field, as if typed.
    void phoneChosen(const QString& address);

private:
    bool start(bool automatic);
    void onFinished(bool stopped);
    void setOutcome(Outcome outcome);
    bool linkHasAnswered() const;
    void onLinkStateChanged();

    QPointer<KnownPhones> m_knownPhones;
    QPointer<PhoneLink> m_link;
    discovery::PhoneSearch* m_search = nullptr;
    QTimer* m_startWait;
    QList<discovery::FoundPhone> m_found;
    QString m_scopeText;
    Outcome m_outcome = Outcome::Nothing;
    bool m_automatic = false;
    bool m_abandoned = false;        // stopped because the link got there first
    bool m_searchedNetworks = false; // the last plan held any network at all
};

} // namespace tavrin
