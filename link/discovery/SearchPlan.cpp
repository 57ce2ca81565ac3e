// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/discovery/SearchPlan.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSet>
#include <algorithm>

namespace tavrin::discovery {

namespace {

constexpr quint32 kBlockMask = 0xFFFFFF00u;

quint32 maskOf(int prefixLength) {
    // Both ends are special cases because shifting a 32-bit value by 32 is undefined. For example,
    // 20 gives 0xFFFFF000, 0 gives 0, and 32 gives all ones.
    return prefixLength <= 0 ? 0u : prefixLength >= 32 ? 0xFFFFFFFFu : ~0u << (32 - prefixLength);
}

bool inNetwork(quint32 ip, quint32 network, int prefixLength) {
    // Both sides are masked, so `network` may be any address inside the network, such as a host's
    // own address.
    return (ip & maskOf(prefixLength)) == (network & maskOf(prefixLength));
}

// The whole /24 starting at `base`, without its network and broadcast addresses.
PlannedBlock wholeBlock(const QString& name, quint32 own, int networkPrefix, quint32 base,
                        bool aroundOwn) {
    return {name, own, networkPrefix, base + 1, base + 254, aroundOwn};
}

// The block searched around one of the desktop's own addresses; nullopt when its subnet has no
// other host.
std::optional<PlannedBlock> blockAround(const QString& name, const InterfaceAddress& address) {
    // An unknown netmask is taken for the usual /24.
    const int prefix = address.prefixLength > 0 ? address.prefixLength : 24;
    if (prefix <= 24)
        return wholeBlock(name, address.ip, prefix, address.ip & kBlockMask, true);
    // A /32 has no other host.
    if (prefix >= 32)
        return std::nullopt;
    const quint32 network = address.ip & maskOf(prefix);
    const quint32 broadcast = network | ~maskOf(prefix);
    if (prefix == 31) // point to point: both addresses are hosts
        return PlannedBlock{name, address.ip, prefix, network, broadcast, true};
    return PlannedBlock{name, address.ip, prefix, network + 1, broadcast - 1, true};
}

bool overlaps(const PlannedBlock& a, const PlannedBlock& b) {
    // Inclusive ranges intersect when each starts no later than the other ends.
    return a.firstHost <= b.lastHost && b.firstHost <= a.lastHost;
}

bool overlapsAny(const QList<PlannedBlock>& blocks, const PlannedBlock& block) {
    return std::any_of(blocks.cbegin(), blocks.cend(),
                       [&block](const PlannedBlock& b) { return overlaps(b, block); });
}

// The interfaces searched, in order: the real ones first, then those that look virtual, each
// group in the system's order.
QList<InterfaceInfo> searchedInterfaces(const QList<InterfaceInfo>& interfaces) {
    QList<InterfaceInfo> real;
    QList<InterfaceInfo> virtualOnes;
    for (const InterfaceInfo& interface : interfaces) {
        // Down, disconnected and loopback interfaces are dropped before sorting.
        if (!interface.up || !interface.running || interface.loopback)
            continue;
        (looksVirtual(interface) ? virtualOnes : real).append(interface);
    }
    // Real interfaces come first so they take the limited blocks before virtual ones do.
    return real + virtualOnes;
}

} // namespace

QList<PlannedBlock> SearchPlan::widerNetworks() const {
    QList<PlannedBlock> wider;
    for (const PlannedBlock& block : blocks) {
        // Only blocks built around an own address on a network wider than /24. Neighbouring blocks
        // are left out, so each such address appears once.
        if (block.aroundOwnAddress && block.networkPrefix < 24)
            wider.append(block);
    }
    return wider;
}

bool isPrivateIPv4(quint32 ip) {
    return inNetwork(ip, 0x0A000000u, 8)      // 10.0.0.0/8
           || inNetwork(ip, 0xAC100000u, 12)  // 172.16.0.0/12
           || inNetwork(ip, 0xC0A80000u, 16); // 192.168.0.0/16
}

bool looksVirtual(const InterfaceInfo& interface) {
    static const QStringList prefixes{
        QStringLiteral("docker"),    QStringLiteral("veth"),    QStringLiteral("virbr"),
        QStringLiteral("vmnet"),     QStringLiteral("vboxnet"), QStringLiteral("vEthernet"),
        QStringLiteral("br-"),       QStringLiteral("lxcbr"),   QStringLiteral("lxdbr"),
        QStringLiteral("podman"),    QStringLiteral("cni"),     QStringLiteral("flannel"),
        QStringLiteral("tun"),       QStringLiteral("tap"),     QStringLiteral("wg"),
        QStringLiteral("tailscale"), QStringLiteral("zt"),
    };
    // The system's own verdict wins over any name.
    if (interface.virtualKind)
        return true;
    return std::any_of(prefixes.cbegin(), prefixes.cend(), [&interface](const QString& prefix) {
        // A case-insensitive prefix match: "tun0" and "WG0" both count as virtual.
        return interface.name.startsWith(prefix, Qt::CaseInsensitive);
    });
}

std::optional<quint32> parseIPv4(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('.'));
    // Anything but four dotted parts is rejected, so "1.2.3" and "1.2.3.4.5" fail.
    if (parts.size() != 4)
        return std::nullopt;
    quint32 ip = 0;
    for (const QString& part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 10);
        // Each part must be one to three decimal digits and at most 255, whatever else toUInt
        // would take. "0001", "+1" and "" all fail.
        if (!ok || value > 255 || part.isEmpty() || part.size() > 3 ||
            !std::all_of(part.cbegin(), part.cend(), [](QChar c) { return c.isDigit(); }))
            return std::nullopt;
        ip = (ip << 8) | value;
    }
    return ip;
}

QString ipv4Text(quint32 ip) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(ip >> 24)
        .arg((ip >> 16) & 0xFF)
        .arg((ip >> 8) & 0xFF)
        .arg(ip & 0xFF);
}

QString networkText(quint32 ip, int prefixLength) {
    return ipv4Text(ip & maskOf(prefixLength)) + QLatin1Char('/') + QString::number(prefixLength);
}

SearchPlan planSearch(const QList<InterfaceInfo>& interfaces, const QStringList& remembered) {
    SearchPlan plan;

    // The block around each of the desktop's own private addresses.
    const QList<InterfaceInfo> searched = searchedInterfaces(interfaces);
    for (const InterfaceInfo& interface : searched) {
        for (const InterfaceAddress& address : interface.addresses) {
            // The break leaves only this interface's loop, but every later interface meets the
            // same test on its first address.
            if (plan.blocks.size() == kMaxBlocks)
                break;
            if (!isPrivateIPv4(address.ip))
                continue;
            const std::optional<PlannedBlock> block = blockAround(interface.name, address);
            // A second address in a block already planned adds nothing; the first one found keeps
            // the block.
            if (block && !overlapsAny(plan.blocks, *block))
                plan.blocks.append(*block);
        }
    }
    // Then the neighbouring /24s of wider networks, nearest first, while room is left.
    const QList<PlannedBlock> own = plan.blocks;
    // This iterates a copy, because plan.blocks grows inside the loop.
    for (const PlannedBlock& around : own) {
        if (around.networkPrefix >= 24)
            continue;
        const qint64 ownBase = around.ownAddress & kBlockMask;
        // This is the number of /24s in the wider network: a /16 has 256 and a /22 has 4.
        const qint64 blocksInNetwork = qint64(1) << (24 - around.networkPrefix);
        for (qint64 distance = 1; distance < blocksInNetwork; ++distance) {
            for (const qint64 sign : {1, -1}) {
                if (plan.blocks.size() == kMaxBlocks)
                    break;
                const qint64 base = ownBase + sign * distance * 256;
                if (base < 0 || base > 0xFFFFFF00ll)
                    continue;
                const auto neighbour = quint32(base);
                if (!inNetwork(neighbour, around.ownAddress, around.networkPrefix) ||
                    !isPrivateIPv4(neighbour))
                    continue;
                const PlannedBlock block = wholeBlock(around.interfaceName, around.ownAddress,
                                                      around.networkPrefix, neighbour, false);
                if (!overlapsAny(plan.blocks, block))
                    plan.blocks.append(block);
            }
            // Leaving the distance loop is enough: each later wider block meets the same full
            // check at once.
            if (plan.blocks.size() == kMaxBlocks)
                break;
        }
    }

    QSet<quint32> taken;
    // The set keeps each host once; the result says whether it was new.
    const auto take = [&plan, &taken](quint32 host) {
        if (taken.contains(host))
            return false;
        taken.insert(host);
        plan.hosts.append(host);
        return true;
    };
    // The remembered phones first: only those in the networks searched at all.
    for (const QString& text : remembered) {
        const std::optional<quint32> host = parseIPv4(text.trimmed());
        // A remembered address given twice is tried and recorded only once. Text that does not
        // parse is skipped.
        if (host && isPrivateIPv4(*host) && take(*host))
            plan.rememberedHosts.append(*host);
    }
    // A phone's hotspot is often the gateway, .1.
    for (const PlannedBlock& block : plan.blocks) {
        // This is the .1 of the block's /24, taken only when inside the block: a /26 from .129 to
        // .190 has none.
        const quint32 gateway = (block.firstHost & kBlockMask) | 1u;
        if (gateway >= block.firstHost && gateway <= block.lastHost)
            take(gateway);
    }
    for (const PlannedBlock& block : plan.blocks) {
        // The test at the end of the body stops at lastHost without ever stepping past it, even if
        // lastHost were the largest quint32. Hosts already taken are skipped by take.
        for (quint32 host = block.firstHost;; ++host) {
            take(host);
            if (host == block.lastHost)
                break;
        }
    }
    return plan;
}

QList<InterfaceInfo> systemInterfaces() {
    QList<InterfaceInfo> interfaces;
    const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& system : all) {
        const QNetworkInterface::InterfaceFlags flags = system.flags();
        InterfaceInfo info;
        info.name = system.name();
        info.up = flags.testFlag(QNetworkInterface::IsUp);
        info.running = flags.testFlag(QNetworkInterface::IsRunning);
        // Either the flag or the interface type marks it loopback.
        info.loopback = flags.testFlag(QNetworkInterface::IsLoopBack) ||
                        system.type() == QNetworkInterface::Loopback;
        info.virtualKind = system.type() == QNetworkInterface::Virtual;
        for (const QNetworkAddressEntry& entry : system.addressEntries()) {
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                continue;
            // IPv6 entries are skipped: only IPv4 is planned.
            info.addresses.append({entry.ip().toIPv4Address(), entry.prefixLength()});
        }
        interfaces.append(info);
    }
    return interfaces;
}

} // namespace tavrin::discovery
