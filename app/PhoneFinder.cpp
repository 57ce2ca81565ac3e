// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/PhoneFinder.h"

#include "app/KnownPhones.h"
#include "link/PhoneLink.h"
#include "link/discovery/Connector.h"
#include "link/transport/Transport.h"

#include <QCoreApplication>
#include <QTimer>
#include <QVariantMap>

namespace tavrin {

namespace {

// One environment is shared by every finder in the process. A finder reads it when it first builds
// its search, and reads the interfaces again at every start.
SearchEnvironment& environment() {
    static SearchEnvironment shared;
    return shared;
}

} // namespace

PhoneFinder::PhoneFinder(QObject* parent)
    : QObject(parent)
    , m_startWait(new QTimer(this)) {
    m_startWait->setObjectName(QStringLiteral("startWait"));
    m_startWait->setSingleShot(true);
    m_startWait->setInterval(kStartWaitMs);
    // The search starts only if the link still has not answered after kStartWaitMs;
    // onLinkStateChanged stops the timer as soon as the link answers.
    connect(m_startWait, &QTimer::timeout, this, [this] {
        if (m_link && !linkHasAnswered())
            start(true);
    });
}

PhoneFinder::~PhoneFinder() = default;

void PhoneFinder::setEnvironmentForTesting(const SearchEnvironment& replacement) {
    environment() = replacement;
}

void PhoneFinder::setKnownPhones(KnownPhones* phones) {
    if (m_knownPhones == phones)
        return;
    m_knownPhones = phones;
    emit knownPhonesChanged();
}

void PhoneFinder::setLink(PhoneLink* link) {
    if (m_link == link)
        return;
    // All of the old link's connections to this finder are cut, so only the current link's state
    // changes reach onLinkStateChanged.
    if (m_link)
        m_link->disconnect(this);
    m_link = link;
    if (link)
        connect(link, &PhoneLink::stateChanged, this, &PhoneFinder::onLinkStateChanged);
    emit linkChanged();
}

discovery::PhoneSearch* PhoneFinder::searcher() {
    if (m_search)
        return m_search;
    const SearchEnvironment& env = environment();
    // An empty factory falls back to the TCP connector and the HTTP transport. Both, like the
    // search itself, are children of this finder.
    discovery::Connector* connector =
        env.connector ? env.connector(this) : new discovery::TcpConnector(this);
    transport::Transport* heartbeat =
        env.transport ? env.transport(this) : new transport::HttpTransport(this);
    m_search = new discovery::PhoneSearch(connector, heartbeat, this);
    if (env.clock)
        m_search->setClock(env.clock);
    connect(m_search, &discovery::PhoneSearch::progressChanged, this,
            &PhoneFinder::progressChanged);
    // Progress is passed straight on; the end of a search goes through onFinished.
    connect(m_search, &discovery::PhoneSearch::finished, this, &PhoneFinder::onFinished);
    return m_search;
}

bool PhoneFinder::running() const {
    return m_search && m_search->isRunning();
}

int PhoneFinder::checked() const {
    // This is zero before the first search, because the search object is made only then.
    return m_search ? m_search->checked() : 0;
}

int PhoneFinder::total() const {
    return m_search ? m_search->total() : 0;
}

QString PhoneFinder::progressText() const {
    if (!running())
        return {};
    //: The search for the phone under way: %1 addresses tried of %2.
    return QCoreApplication::translate("PhoneFinder", "正在查找… %1 / %2")
        .arg(checked())
        .arg(total());
}

QVariantList PhoneFinder::foundPhones() const {
    QVariantList list;
    // Phones are listed only while the outcome offers them. After one was chosen or the outcome
    // dismissed, the list is empty.
    if (m_outcome != Outcome::Several)
        return list;
    for (const discovery::FoundPhone& phone : m_found) {
        list.append(QVariantMap{
            {QStringLiteral("address"), phone.address},
            {QStringLiteral("noteOpen"), phone.noteOpen},
            {QStringLiteral("stateText"),
             phone.noteOpen ? QCoreApplication::translate("PhoneFinder", "已打开便签")
                            : QCoreApplication::translate("PhoneFinder", "没有打开便签")},
        });
    }
    return list;
}

QString PhoneFinder::messageText() const {
    switch (m_outcome) {
    case Outcome::Several:
        //: Above the list of phones the search found: %n is how many.
        return QCoreApplication::translate("PhoneFinder", "找到 %n 部手机，请选择一部：", nullptr,
                                           int(m_found.size()));
    case Outcome::NoneFound:
        // m_searchedNetworks is false when the plan held neither a network block nor a remembered
        // address. In that case the message says the computer has no local network, rather than
        // asking the user to check the phone.
        if (!m_searchedNetworks)
            return QCoreApplication::translate(
                "PhoneFinder",
                "没有找到手机：这台电脑没有连接局域网（没有 10.x、172.16–31.x 或 192.168.x "
                "的地址）。请把电脑和手机连到同一个 Wi-Fi 或手机热点。");
        return QCoreApplication::translate(
            "PhoneFinder",
            "没有找到手机。请检查：电脑和手机连在同一个网络；手机上便签的服务已经打开（长按扫码"
            "按钮）；没有开着 VPN；路由器没有开启客户端隔离（AP 隔离）。");
    case Outcome::Stopped:
        return QCoreApplication::translate("PhoneFinder", "已停止查找。");
    case Outcome::Nothing:
        break;
    }
    return {};
}

bool PhoneFinder::search() {
    return start(false);
}

void PhoneFinder::stop() {
    // The pending start is stopped too, so pressing stop during the wait keeps an automatic search
    // from beginning later.
    m_startWait->stop();
    if (running())
        searcher()->stop();
}

void PhoneFinder::searchAtStart() {
    if (m_knownPhones && !m_knownPhones->autoSearch())
        return;
    // Once the scene has given the link its remembered address, if it has one.
    QTimer::singleShot(0, this, [this] {
        if (!m_link || running())
            return;
        if (m_link->state() == link::State::NoAddress)
            start(true);
        else if (!linkHasAnswered())
            m_startWait->start();
    });
}

void PhoneFinder::dismiss() {
    setOutcome(Outcome::Nothing);
}

bool PhoneFinder::linkHasAnswered() const {
    // Any state other than these three counts as answered. m_link must not be null here; every
    // caller checks it first.
    switch (m_link->state()) {
    case link::State::NoAddress:
    case link::State::Connecting:
    case link::State::Unreachable:
        return false;
    default:
        return true;
    }
}

void PhoneFinder::onLinkStateChanged() {
    if (!m_link || !linkHasAnswered())
        return;
    m_startWait->stop();
    // The remembered phone answered after all, or the editor shows a note: the search has
    // nothing more to do, and must not take the user to another phone.
    if (running() && (m_automatic || !m_link->connectionScreen())) {
        m_abandoned = true;
        searcher()->stop();
    }
}

bool PhoneFinder::start(bool automatic) {
    discovery::PhoneSearch* search = searcher();
    if (search->isRunning())
        return false;
    m_startWait->stop();
    const SearchEnvironment& env = environment();
    const QList<discovery::InterfaceInfo> interfaces =
        env.interfaces ? env.interfaces() : discovery::systemInterfaces();
    const QStringList remembered = m_knownPhones ? m_knownPhones->addresses() : QStringList();
    const discovery::SearchPlan plan = discovery::planSearch(interfaces, remembered);
    // Example: with no interface on a searchable network and no remembered address, both parts of
    // the plan are empty. A search that then finds nothing says the computer has no local network.
    m_searchedNetworks = !plan.blocks.isEmpty() || !plan.rememberedHosts.isEmpty();
    m_scopeText.clear();
    // Only the first wider network is described, together with the /24 around this computer's own
    // address in it.
    const QList<discovery::PlannedBlock> wider = plan.widerNetworks();
    if (!wider.isEmpty()) {
        const discovery::PlannedBlock& block = wider.first();
        //: The network is wider than 256 addresses: %1 is the network (10.0.0.0/16), %2 the
        //: block of 256 around this computer searched first (10.0.5.0/24).
        m_scopeText =
            QCoreApplication::translate("PhoneFinder", "网络 %1 大于 /24：先查找本机所在的 %2。")
                .arg(discovery::networkText(block.ownAddress, block.networkPrefix),
                     discovery::networkText(block.ownAddress, 24));
    }
    m_automatic = automatic;
    m_abandoned = false;
    m_found.clear();
    // Any list or message left from the previous search is cleared before the new one starts.
    setOutcome(Outcome::Nothing);
    search->start(plan);
    emit runningChanged();
    emit progressChanged();
    return true;
}

void PhoneFinder::onFinished(bool stopped) {
    const bool automatic = m_automatic;
    // Cleared before runningChanged, so automatic reads false from then on.
    m_automatic = false;
    m_found = m_search->found();
    emit runningChanged();
    emit progressChanged();
    // A search the link overtook (see onLinkStateChanged) changes nothing.
    const bool abandoned = m_abandoned || (automatic && m_link && linkHasAnswered());
    m_abandoned = false;
    if (abandoned) {
        m_found.clear();
        setOutcome(Outcome::Nothing);
        return;
    }
    // A single phone found by a search that ran to its end is taken at once. A single phone found
    // before a stop is offered as a list of one instead.
    if (m_found.size() == 1 && !stopped) {
        setOutcome(Outcome::Nothing);
        emit phoneChosen(m_found.first().address);
        return;
    }
    if (!m_found.isEmpty())
        setOutcome(Outcome::Several);
    else
        setOutcome(stopped ? Outcome::Stopped : Outcome::NoneFound);
}

void PhoneFinder::setOutcome(Outcome outcome) {
    // Emitted even when the outcome is unchanged, so the scene re-reads foundPhones and
    // messageText after every search.
    m_outcome = outcome;
    emit outcomeChanged();
}

} // namespace tavrin
