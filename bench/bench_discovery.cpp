// SPDX-License-Identifier: GPL-3.0-or-later
// The time to search a /24 for the phone, over real sockets, in a network namespace of this
// process's own (run as root: unshare(CLONE_NEWNET)), so that nothing reaches a real network:
// a /24 where every host is silent, one where every host refuses, and one with the simulator on
// one address and every other host silent. Prints a table with the target next to each figure.
//
//   sudo build/bin/bench_discovery [runs]

#include "link/discovery/Connector.h"
#include "link/discovery/PhoneSearch.h"
#include "link/discovery/SearchPlan.h"
#include "link/transport/Transport.h"
#include "sim/NoteServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTextStream>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <unistd.h>

using namespace tavrin::discovery;

namespace {

constexpr qint64 kTargetMs = 5000;

// Counts the command as done only when std::system reports a zero status; a nonzero exit or a
// shell that cannot run both count as failure.
bool run(const QByteArray& command) {
    return std::system(command.constData()) == 0;
}

// An interface of its own for each network: lanX with the desktop on .1, its other end up too.
bool makeInterface(const QByteArray& name, const QByteArray& network) {
    // Tries a dummy link first, with its error hidden; where that fails, a veth pair stands in and
    // its peer is brought up too. Either way the desktop takes .1 on the /24 and the link comes
    // up.
    return (run("ip link add " + name + " type dummy 2>/dev/null") ||
            (run("ip link add " + name + " type veth peer name " + name + "p") &&
             run("ip link set " + name + "p up"))) &&
           run("ip addr add " + network + ".1/24 dev " + name) &&
           run("ip link set " + name + " up");
}

// Returns an empty string on success, otherwise a message for the user. From here on, every socket
// the process opens lives in the new network namespace, where the only links are the ones made
// below.
QString enterPrivateNetwork() {
    if (geteuid() != 0)
        return QStringLiteral("making a network namespace needs root");
    if (unshare(CLONE_NEWNET) != 0)
        return QStringLiteral("unshare(CLONE_NEWNET): %1")
            .arg(QString::fromLocal8Bit(strerror(errno)));
    if (!run("ip link set lo up"))
        return QStringLiteral("the ip tool does not work");
    if (!makeInterface("lansilent", "10.213.9") || !makeInterface("lanrefuse", "10.213.8") ||
        !makeInterface("lanphone", "10.213.7") ||
        // Every address of this /24 is this machine's: with nothing listening, each refuses.
        !run("ip route add local 10.213.8.0/24 dev lo") ||
        !run("ip addr add 10.213.7.20/24 dev lanphone"))
        return QStringLiteral("the test interfaces cannot be made");
    return {};
}

// One search's wall time, the number of addresses it tried and how many phones it found.
struct Outcome {
    qint64 ms = 0;
    int checked = 0;
    int found = 0;
};

// Gives the plan only the interface with this name, so the search covers only that interface's
// /24. Then it runs the search on a local event loop until finished is emitted.
Outcome searchOnce(const QString& interfaceName) {
    QList<InterfaceInfo> interfaces;
    for (const InterfaceInfo& interface : systemInterfaces()) {
        if (interface.name == interfaceName)
            interfaces.append(interface);
    }
    const SearchPlan plan = planSearch(interfaces, {});
    TcpConnector connector;
    tavrin::transport::HttpTransport heartbeat;
    PhoneSearch search(&connector, &heartbeat);
    QEventLoop loop;
    QObject::connect(&search, &PhoneSearch::finished, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    search.start(plan);
    loop.exec();
    return {clock.elapsed(), search.checked(), int(search.found().size())};
}

// The first three fields of /proc/loadavg, or "?" where the file cannot be read.
QString load() {
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()).section(' ', 0, 2)
                                          : QStringLiteral("?");
}

} // namespace

int main(int argc, char** argv) {
    const QString problem = enterPrivateNetwork();
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    if (!problem.isEmpty()) {
        out << "bench_discovery: " << problem << " (run it as root)\n";
        return 1;
    }
    // A count that atoi cannot read gives 0, which is raised to 1; with no argument there are 3
    // runs.
    const int runs = argc > 1 ? qMax(1, atoi(argv[1])) : 3;
    tavrin::sim::NoteServer phone;
    phone.openNote(1, QStringLiteral("note"));
    if (!phone.start(QStringLiteral("10.213.7.20"), 8080)) {
        out << "bench_discovery: the simulator cannot listen on 10.213.7.20:8080\n";
        return 1;
    }

    out << "Searching a /24 (254 addresses, 64 at once, 1 s per connect), in a private network "
           "namespace; median of "
        << runs << " runs; load " << load() << "\n\n";
    // A negative field width left-aligns the network column in 34 characters; the positive widths
    // right-align.
    out << QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6\n")
               .arg(QStringLiteral("network"), -34)
               .arg(QStringLiteral("tried"), 5)
               .arg(QStringLiteral("found"), 5)
               .arg(QStringLiteral("median ms"), 9)
               .arg(QStringLiteral("worst ms"), 8)
               .arg(QStringLiteral("target"));
    out << QString(80, QLatin1Char('-')) << "\n";
    const QList<QPair<QString, QString>> networks{
        {QStringLiteral("all silent (the desktop refuses)"), QStringLiteral("lansilent")},
        {QStringLiteral("all refusing"), QStringLiteral("lanrefuse")},
        {QStringLiteral("one phone, the rest silent"), QStringLiteral("lanphone")},
    };
    // Each network is searched runs times. Only the last run's tried and found counts are printed;
    // the times of all runs feed the median and the worst.
    for (const auto& [label, interfaceName] : networks) {
        QList<qint64> times;
        Outcome last;
        for (int i = 0; i < runs; ++i) {
            last = searchOnce(interfaceName);
            times.append(last.ms);
        }
        std::sort(times.begin(), times.end());
        // Takes the element at index size/2 of the sorted times: with 3 runs that is index 1, the
        // middle one; with 4 runs it is index 2, the upper of the two middle ones.
        const qint64 median = times.at(times.size() / 2);
        out << QStringLiteral("%1 | %2 | %3 | %4 | %5 | < %6 ms %7\n")
                   .arg(label, -34)
                   .arg(last.checked, 5)
                   .arg(last.found, 5)
                   .arg(median, 9)
                   .arg(times.last(), 8)
                   .arg(kTargetMs)
                   .arg(median < kTargetMs ? QStringLiteral("met") : QStringLiteral("MISSED"));
        out.flush();
    }
    // Printed with the load before the runs, so the figures can be read against how busy the
    // machine was.
    out << "\nload after: " << load() << "\n";
    return 0;
}
