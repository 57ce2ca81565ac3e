// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which addresses a search for the phone tries, and in which order: pure functions over a list
// of network interfaces given to them, so that every rule can be tested without a network.
//
// Only private IPv4 networks are searched (10/8, 172.16/12, 192.168/16), on interfaces that are
// up, running and not loopback: the remembered phones first, then the gateway (.1) of every
// block, then the rest of each block. A block is the /24 around one of the desktop's own
// addresses (its own subnet when that is narrower); a wider network gets that /24 first and its
// neighbours after, while room is left. Interfaces that look virtual (containers, virtual
// machines, VPNs) come last, and never more than kMaxBlocks /24s are searched.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tavrin::discovery {

inline constexpr int kMaxBlocks = 4;

struct InterfaceAddress {
    quint32 ip = 0;       // IPv4, host order
    int prefixLength = 0; // of its netmask
};

struct InterfaceInfo {
    QString name;
    bool up = false;
    bool running = false; // carrier: a cable, a radio link
    bool loopback = false;
    bool virtualKind = false; // the system says it is virtual (whatever its name)
    QList<InterfaceAddress> addresses;
};

// A block of consecutive hosts that the search tries.
struct PlannedBlock {
    QString interfaceName;
    quint32 ownAddress = 0;
    int networkPrefix = 24; // the prefix length of the interface's network
    quint32 firstHost = 0;
    quint32 lastHost = 0;
    bool aroundOwnAddress = true; // false: a neighbouring /24 of a wider network
    int hostCount() const { return int(lastHost - firstHost + 1); }
};

struct SearchPlan {
    QList<quint32> hosts;           // in the order they are tried, each once
    QList<quint32> rememberedHosts; // those of the remembered phones that are searched
    QList<PlannedBlock> blocks;     // in order
    // The interfaces with a network wider than /24, each named once.
    QList<PlannedBlock> widerNetworks() const;
};

bool isPrivateIPv4(quint32 ip);
// A name such as docker0, veth1a2b, virbr0, vmnet8, vboxnet0, vEthernet (WSL), br-1234, or an
// interface the system calls virtual.
bool looksVirtual(const InterfaceInfo& interface);

std::optional<quint32> parseIPv4(const QString& text);
QString ipv4Text(quint32 ip);
// "10.0.0.0/16" for an address and prefix length.
QString networkText(quint32 ip, int prefixLength);

SearchPlan planSearch(const QList<InterfaceInfo>& interfaces, const QStringList& remembered);

// The interfaces of this machine, from the system.
QList<InterfaceInfo> systemInterfaces();

} // namespace tavrin::discovery
