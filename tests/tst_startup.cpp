// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up as the real program does it, in a child process of this test: a
// scene that cannot be created ends the process with -1 and shows no window;
// closing the window of the real scene ends it with 0; the command line is
// answered before any window (and without a display) or fills the address.

#include "app/CommandLine.h"
#include "app/PhoneFinder.h"
#include "link/discovery/Connector.h"
#include "app/Startup.h"
#include "link/transport/GuardedNetwork.h"
#include "update/MakerSite.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QWindow>
#include <cstring>
#include <vector>

namespace {

// Never connects. Each attempt reports Refused on the next event-loop turn through a zero timer on
// `context`, so `done` comes back asynchronously, and not at all if `context` is destroyed first.
class RefusingConnector : public tavrin::discovery::Connector {
public:
    using Connector::Connector;
    void connectTo(quint32, quint16, int, QObject* context, Done done) override {
        QTimer::singleShot(0, context, [done] { done(Outcome::Refused); });
    }
};

// Child side: `--run-scene SCENE close|stay [-- program arguments]` runs the program on the
// scene with the arguments after "--"; reports the windows shown and the address field.
int runChild(int argc, char** argv) {
    // argv[2] is the scene URL; main calls here only when argc is over 2.
    const QUrl scene(QString::fromLocal8Bit(argv[2]));
    // Any mode other than "close", "stay" included, leaves the window open.
    const bool closeWhenShown = argc > 3 && std::strcmp(argv[3], "close") == 0;
    // The program sees argv[0] and only what follows "--". The test's own --run-scene, scene and
    // mode never reach the program's command-line reader, and with no "--" it gets argv[0] alone.
    std::vector<char*> programArgv{argv[0]};
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            programArgv.insert(programArgv.end(), argv + i + 1, argv + argc);
            break;
        }
    }
    // The count is taken before the null pointer is pushed: argv must end with a null entry, but
    // argc does not count it.
    int programArgc = int(programArgv.size());
    programArgv.push_back(nullptr);
    // Points the update site at a local address, so start-up makes no request outside this
    // machine.
    tavrin::maker::setHostForTesting(QStringLiteral("127.0.0.1:9"));
    // The search at start finds no interface: nothing is sent to any network.
    tavrin::SearchEnvironment noNetwork;
    // With no interfaces the search has nothing to scan, and any connection it tries is refused by
    // RefusingConnector.
    noNetwork.interfaces = [] { return QList<tavrin::discovery::InterfaceInfo>(); };
    noNetwork.connector = [](QObject* parent) { return new RefusingConnector(parent); };
    // Set before runApplication, so the finder made during start-up uses it.
    tavrin::PhoneFinder::setEnvironmentForTesting(noNetwork);
    // runApplication's result is the child's exit code. The hook only reports state on stdout, and
    // for a close run schedules the window's close.
    return tavrin::runApplication(programArgc, programArgv.data(), scene,
                                  [closeWhenShown](QQmlApplicationEngine& engine) {
        // The scene is loaded and the event loop not yet running.
        int visible = 0;
        // Counts the visible top-level windows; a scene that failed to load must give 0.
        for (QWindow* window : QGuiApplication::topLevelWindows())
            visible += window->isVisible() ? 1 : 0;
        // Each report is one "name=value" line that the parent searches for; Qt::endl flushes it,
        // so nothing is lost when the process ends.
        QTextStream(stdout) << "visible-windows=" << visible << Qt::endl;
        // The scene's own fetches go through the program's guarded managers.
        const bool guarded = qobject_cast<tavrin::transport::GuardedNetworkAccessManager*>(
                                 engine.networkAccessManager()) != nullptr;
        QTextStream(stdout) << "guarded-network=" << (guarded ? 1 : 0) << Qt::endl;
        // A failed scene has no root objects, so no address-field line is printed.
        if (!engine.rootObjects().isEmpty()) {
            if (QObject* field = engine.rootObjects().constFirst()->findChild<QObject*>(
                    QStringLiteral("ipInput")))
                QTextStream(stdout) << "address-field=" << field->property("text").toString()
                                    << Qt::endl;
        }
        if (closeWhenShown) {
            // The 200 ms timer fires once the event loop runs. Closing the last window then ends
            // the program, which the parent expects to give exit code 0.
            QTimer::singleShot(200, [] {
                for (QWindow* window : QGuiApplication::topLevelWindows())
                    window->close();
            });
        }
    });
}

// How the child runs: its program arguments, its language, and whether it has a display.
struct Child {
    // Program arguments, passed after "--".
    QStringList arguments;
    // Goes into LANGUAGE and picks the language of help and error messages.
    QString language = QStringLiteral("en");
    // False leaves the child without a usable display.
    bool display = true;
};

} // namespace

// Each test runs this same executable again as a child with --run-scene, so start-up goes through
// runApplication in a fresh process. Results are judged from its exit code, stdout and stderr.
class StartupTest : public QObject {
    Q_OBJECT

private:
    // -100 marks a child that did not finish in time, and -99 one that did not exit normally.
    struct Outcome {
        int exitCode = -100;
        QString output;
        QString errors;
    };

    Outcome runProgram(const QString& scene, const QString& mode = {}, const Child& how = {}) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No display at all: a child that made a GUI would fail to connect.
        env.insert(QStringLiteral("QT_QPA_PLATFORM"),
                   how.display ? QStringLiteral("offscreen") : QStringLiteral("xcb"));
        // With DISPLAY and WAYLAND_DISPLAY removed, the xcb platform has nothing to connect to, so
        // a child that creates its GUI without a display fails. The offscreen platform needs no
        // display.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // The software Quick backend lets the scene render without a GPU.
        env.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        // Settings and data go under m_config, which every child in this run shares, so the user's
        // own files are never touched.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_config.path() + QStringLiteral("/data"));
        // Locale variables that could override the choice are removed, leaving LANGUAGE to carry
        // the row's language.
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_MESSAGES"));
        env.insert(QStringLiteral("LANG"), QStringLiteral("C.UTF-8"));
        env.insert(QStringLiteral("LANGUAGE"), how.language);
        child.setProcessEnvironment(env);
        // The child's command line is --run-scene, the scene and the mode, then "--" and the
        // program arguments only when there are any.
        QStringList args{QStringLiteral("--run-scene"), scene};
        args << (mode.isEmpty() ? QStringLiteral("stay") : mode);
        if (!how.arguments.isEmpty())
            args << QStringLiteral("--") << how.arguments;
        child.start(QCoreApplication::applicationFilePath(), args);
        Outcome outcome;
        // After 60 seconds the child is killed and waited for, and the default outcome with -100
        // is returned.
        if (!child.waitForFinished(60000)) {
            child.kill();
            child.waitForFinished();
            return outcome;
        }
        // A crash gives -99, so it can never match an expected exit code.
        outcome.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -99;
        outcome.output = QString::fromUtf8(child.readAllStandardOutput());
        outcome.errors = QString::fromUtf8(child.readAllStandardError());
        return outcome;
    }

    // Created with the test object and kept until it is destroyed, so every child in this run
    // shares one config and data tree.
    QTemporaryDir m_config;

private slots:
    // Two ways for the scene to fail: a resource document that does not exist, and a file whose
    // root Window sets an unknown property.
    void sceneThatCannotBeCreatedExitsMinusOne_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("missing document") << "missing";
        QTest::newRow("root element fails") << "broken";
    }

    void sceneThatCannotBeCreatedExitsMinusOne() {
        QFETCH(QString, kind);
        QString scene = QStringLiteral("qrc:/does-not-exist.qml");
        QTemporaryDir dir;
        if (kind == QLatin1String("broken")) {
            const QString path = dir.filePath(QStringLiteral("broken.qml"));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("import QtQuick 2.15\nimport QtQuick.Window 2.15\n"
                       "Window { visible: true; noSuchProperty: 1 }\n");
            file.close();
            // The broken file is passed as a local file URL.
            scene = QUrl::fromLocalFile(path).toString();
        }
        const Outcome outcome = runProgram(scene);
        // -1 as a process exit status.
        QCOMPARE(outcome.exitCode, 255);
        // The hook still runs after the failure and must report no window.
        QVERIFY2(outcome.output.contains(QLatin1String("visible-windows=0")),
                 qPrintable(outcome.output));
    }

    // Answered before any window exists: nothing reaches the scene's hook.
    void commandLineAnsweredWithoutAWindow_data() {
        // Each row gives the program arguments, the language, whether there is a display, and the
        // expected exit code plus text expected in stdout and stderr. An empty expected text
        // matches anything.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("display");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("errors");
        // TAVRIN_VERSION is a string macro, joined to the literals around it at compile time.
        const QString version = QStringLiteral("Tavrin " TAVRIN_VERSION "\n");
        QTest::newRow("--version, no display")
            << QStringList{"--version"} << "en" << false << 0 << version << "";
        QTest::newRow("-v") << QStringList{"-v"} << "en" << false << 0 << version << "";
        // -reverse belongs to Qt, and --version must still be answered after it.
        QTest::newRow("--version after an option of Qt's")
            << QStringList{"-reverse", "--version"} << "en" << false << 0 << version << "";
        QTest::newRow("--help in English, no display")
            << QStringList{"--help"} << "en" << false << 0
            << "--address <address>  Connect to the phone at this address at start" << "";
        QTest::newRow("--help lists --forget-history")
            << QStringList{"--help"} << "en" << false << 0
            << "--forget-history     Delete every version and unsent change kept on this"
            << "";
        // -h does what --help does, and in zh_CN even the value name in the help is translated.
        QTest::newRow("--help in Chinese") << QStringList{"-h"} << "zh_CN" << false << 0
                                           << "--address <地址>    启动时连接这个地址的手机" << "";
        // A bad address goes to stderr with exit code 1 and a hint to run --help.
        QTest::newRow("invalid address, no display")
            << QStringList{"--address", "127.0.0"} << "en" << false << 1 << ""
            << "Not a valid address: 127.0.0\nRun with --help to see the options.\n";
        QTest::newRow("invalid address in Chinese")
            << QStringList{"--address=x"} << "zh_CN" << false << 1 << ""
            << "不是有效的地址：x";
        QTest::newRow("address without value")
            << QStringList{"--address"} << "en" << false << 1 << ""
            << "Missing value after '--address'.";
        // Only once Qt has taken out its own options can an unknown one be told apart.
        QTest::newRow("unknown option") << QStringList{"--bogus"} << "en" << true << 1 << ""
                                        << "Unknown option 'bogus'.";
        // A positional argument is refused.
        QTest::newRow("argument") << QStringList{"notes.txt"} << "en" << true << 1 << ""
                                  << "Unexpected arguments: notes.txt";
    }

    void commandLineAnsweredWithoutAWindow() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, language);
        QFETCH(bool, display);
        QFETCH(int, exitCode);
        QFETCH(QString, output);
        QFETCH(QString, errors);
        // Aggregate initialisation in the member order: arguments, language, display.
        Child how{arguments, language, display};
        const Outcome outcome = runProgram(QStringLiteral("qrc:/main.qml"), {}, how);
        // No visible-windows line means the hook never ran, so no scene was created.
        QVERIFY2(!outcome.output.contains(QLatin1String("visible-windows")),
                 qPrintable(outcome.output));
        QVERIFY2(outcome.output.contains(output), qPrintable(outcome.output));
        QVERIFY2(outcome.errors.contains(errors), qPrintable(outcome.errors));
        // When a row expects text on stdout, nothing may appear on stderr.
        QVERIFY2(output.isEmpty() || outcome.errors.isEmpty(), qPrintable(outcome.errors));
        QCOMPARE(outcome.exitCode, exitCode);
    }

    // --forget-history deletes the store (and the damaged copies moved aside), nothing else,
    // and needs no display.
    void forgetHistoryDeletesTheStore() {
        // XDG_DATA_HOME is m_config/data, so the child keeps its history under Tavrin, then the
        // executable's file name, then `history`.
        const QString folder = m_config.path() + QStringLiteral("/data/Tavrin/") +
                               QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
                               QStringLiteral("/history");
        QVERIFY(QDir().mkpath(folder));
        // The main file, its WAL and shared-memory files, and a damaged copy moved aside;
        // other.txt is not part of the store and must survive.
        const QStringList store{QStringLiteral("versions.sqlite"),
                                QStringLiteral("versions.sqlite-wal"),
                                QStringLiteral("versions.sqlite-shm"),
                                QStringLiteral("versions.sqlite.corrupt-20260101-000000")};
        for (const QString& name : store + QStringList{QStringLiteral("other.txt")}) {
            QFile file(folder + QLatin1Char('/') + name);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("kept text");
        }
        // Only the arguments are given; language stays "en", and display is turned off next.
        Child how{{QStringLiteral("--forget-history")}};
        how.display = false;
        const Outcome outcome = runProgram(QStringLiteral("qrc:/main.qml"), {}, how);
        QCOMPARE(outcome.exitCode, 0);
        // The child must print the folder it cleared.
        QVERIFY2(outcome.output.contains(folder), qPrintable(outcome.output + outcome.errors));
        QVERIFY(!outcome.output.contains(QLatin1String("visible-windows")));
        for (const QString& name : store)
            QVERIFY2(!QFileInfo::exists(folder + QLatin1Char('/') + name), qPrintable(name));
        QVERIFY(QFileInfo::exists(folder + QStringLiteral("/other.txt")));
    }

    void addressOptionIsEntered() {
        Child how{{QStringLiteral("--address"), QStringLiteral("127.0.12.60")}};
        const Outcome outcome =
            runProgram(QStringLiteral("qrc:/main.qml"), QStringLiteral("close"), how);
        QVERIFY2(outcome.output.contains(QLatin1String("visible-windows=1")),
                 qPrintable(outcome.output));
        // The trailing newline makes the test match the whole value, not just a prefix.
        QVERIFY2(outcome.output.contains(QLatin1String("address-field=127.0.12.60\n")),
                 qPrintable(outcome.output));
        QCOMPARE(outcome.exitCode, 0);
    }

    // Qt's own options pass the first reading and are taken by the application object.
    void qtOptionsReachQt() {
        // The environment selects xcb with no display, so the window appearing shows that
        // -platform offscreen reached the application object.
        Child how{{QStringLiteral("-platform"), QStringLiteral("offscreen")}};
        how.display = false;
        const Outcome outcome =
            runProgram(QStringLiteral("qrc:/main.qml"), QStringLiteral("close"), how);
        QVERIFY2(outcome.output.contains(QLatin1String("visible-windows=1")),
                 qPrintable(outcome.output + outcome.errors));
        QCOMPARE(outcome.exitCode, 0);
    }

    // readCommandLine is tested directly. strict false is the reading before the GUI exists, when
    // Qt's options are still present and unknown ones pass; strict true is the reading after Qt
    // has removed its own.
    void readCommandLine_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("strict");
        QTest::addColumn<int>("action");
        QTest::addColumn<QString>("address");
        using Action = tavrin::CommandLine::Action;
        // QTest columns hold ints, so the enum values are converted once here.
        const int run = int(Action::Run), help = int(Action::ShowHelp),
                  version = int(Action::ShowVersion), fail = int(Action::Fail);
        QTest::newRow("nothing") << QStringList{} << true << run << "";
        QTest::newRow("--address") << QStringList{"--address", "127.0.0.1"} << true << run
                                   << "127.0.0.1";
        QTest::newRow("--address=") << QStringList{"--address=127.0.0.1"} << true << run
                                    << "127.0.0.1";
        // A single dash is accepted, as with Qt's own options.
        QTest::newRow("-address, like Qt's options") << QStringList{"-address", "127.0.0.1"}
                                                     << true << run << "127.0.0.1";
        // Checked as if typed: the whole text must be the address.
        QTest::newRow("spaces around") << QStringList{"--address", " 127.0.0.1 "} << true << fail
                                       << "";
        QTest::newRow("with a port") << QStringList{"--address", "127.0.0.1:8081"} << true << fail
                                     << "";
        QTest::newRow("invalid address") << QStringList{"--address", "127.0.0"} << true << fail
                                         << "";
        QTest::newRow("invalid address before the GUI")
            << QStringList{"--address", "127.0.0"} << false << fail << "";
        QTest::newRow("missing value before the GUI") << QStringList{"--address"} << false << fail
                                                      << "";
        QTest::newRow("--help") << QStringList{"--help"} << true << help << "";
        QTest::newRow("-h") << QStringList{"-h"} << false << help << "";
        QTest::newRow("--version") << QStringList{"--version"} << false << version << "";
        // --help wins over --version whatever their order.
        QTest::newRow("help comes first") << QStringList{"--version", "--help"} << false << help
                                          << "";
        QTest::newRow("-reverse is Qt's, not -v") << QStringList{"-reverse"} << false << run << "";
        QTest::newRow("Qt's options before the GUI")
            << QStringList{"-platform", "xcb", "--address", "127.0.0.2"} << false << run
            << "127.0.0.2";
        QTest::newRow("unknown option once Qt took its own") << QStringList{"--bogus"} << true
                                                             << fail << "";
        // Before the GUI an unknown option may still be Qt's, so it reads as Run.
        QTest::newRow("unknown option before the GUI") << QStringList{"--bogus"} << false << run
                                                       << "";
        // The version request is still found past an option not yet known.
        QTest::newRow("--version despite an unknown option")
            << QStringList{"--bogus", "--version"} << false << version << "";
        QTest::newRow("argument") << QStringList{"notes.txt"} << true << fail << "";
    }

    void readCommandLine() {
        QFETCH(QStringList, arguments);
        QFETCH(bool, strict);
        QFETCH(int, action);
        QFETCH(QString, address);
        // The program name comes first, as in a real argument list.
        arguments.prepend(QStringLiteral("tavrin"));
        const tavrin::CommandLine line = tavrin::readCommandLine(arguments, strict);
        QCOMPARE(int(line.action), action);
        QCOMPARE(line.address, address);
        // Whatever is printed says something; a failure names what was wrong.
        QCOMPARE(line.output.isEmpty(), line.action == tavrin::CommandLine::Action::Run);
        // The size check counts the prepended program name. Failing rows that include 127.0.0 must
        // quote that value in the message.
        if (arguments.size() > 2 && line.action == tavrin::CommandLine::Action::Fail &&
            arguments.contains(QStringLiteral("127.0.0")))
            QVERIFY2(line.output.contains(QLatin1String("127.0.0")), qPrintable(line.output));
    }

    // The full scene is loaded, shown and closed by the hook, and must use the program's guarded
    // network manager.
    void closingTheWindowExitsZero() {
        const Outcome outcome =
            runProgram(QStringLiteral("qrc:/main.qml"), QStringLiteral("close"));
        QVERIFY2(outcome.output.contains(QLatin1String("visible-windows=1")),
                 qPrintable(outcome.output));
        QVERIFY2(outcome.output.contains(QLatin1String("guarded-network=1")),
                 qPrintable(outcome.output));
        QCOMPARE(outcome.exitCode, 0);
    }
};

// One executable plays both roles. With --run-scene as argv[1] it becomes the child and never
// builds the test's application object.
int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--run-scene") == 0)
        return runChild(argc, argv);
    // The parent only starts processes, so QCoreApplication is enough, and qExec gets argc and
    // argv so QTest's own options work.
    QCoreApplication app(argc, argv);
    StartupTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"
