// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Startup.h"

#include "app/AddressValidator.h"
#include "app/CommandLine.h"
#include "app/KnownPhones.h"
#include "app/PhoneFinder.h"
#include "app/Logging.h"
#include "editor/NoteCounter.h"
#include "editor/NoteDocument.h"
#include "editor/NoteFinder.h"
#include "editor/NoteTextEdit.h"
#include "app/SceneNetwork.h"
#include "app/SettingsStore.h"
#include "app/Shortcuts.h"
#include "app/StartOptions.h"
#include "editor/TextTools.h"
#include "app/Translations.h"
#include "link/PhoneLink.h"
#include "link/VersionKeeper.h"
#include "link/store/StoreHost.h"
#include "state/Attrs.h"
#include "state/Version.h"
#include "tools/History.h"
#include "update/UpdateChecker.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQmlEngine>
#include <QTextStream>
#include <cstdio>

// Enabled from info up, so the debug line with the start address in runApplication shows only when
// logging rules turn debug on for tavrin.startup.
Q_LOGGING_CATEGORY(lcStartup, "tavrin.startup", QtInfoMsg)

namespace tavrin {

namespace {

// Called right after each of the two application objects that runApplication creates, so the names
// and version are in place before the command line is answered or the scene starts.
void setIdentity() {
    QCoreApplication::setOrganizationName(QStringLiteral("Tavrin"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("tavrin.example"));
    QCoreApplication::setApplicationVersion(QLatin1String(kVersionName));
}

// Deletes the store of versions (and unconfirmed edits) in the data location.
int forgetHistory() {
    // On failure, forget fills `failed` with what it could not delete; those are listed,
    // comma-separated, on stderr and the process fails. On success the directory is printed with
    // the platform's separators.
    const QString directory = store::StoreHost::defaultDirectory();
    QStringList failed;
    if (!store::StoreHost::forget(directory, &failed)) {
        QTextStream(stderr) << QCoreApplication::translate("tavrin::CommandLine", "无法删除：%1")
                                   .arg(failed.join(QStringLiteral(", ")))
                            << '\n';
        return EXIT_FAILURE;
    }
    QTextStream(stdout) << QCoreApplication::translate("tavrin::CommandLine",
                                                       "已删除全部历史版本：%1")
                               .arg(QDir::toNativeSeparators(directory))
                        << '\n';
    return EXIT_SUCCESS;
}

// Prints what the command line asked for; the process exit code, or -1 to go on.
int answerCommandLine(const CommandLine& line) {
    // Run goes on (-1) unless the history is to be forgotten, in which case the deletion is all
    // that happens and its result ends the process. Help and version go to stdout and succeed; a
    // failed reading goes to stderr. The -1 after the switch covers a value outside the four
    // cases.
    switch (line.action) {
    case CommandLine::Action::Run:
        return line.forgetHistory ? forgetHistory() : -1;
    case CommandLine::Action::ShowHelp:
    case CommandLine::Action::ShowVersion:
        QTextStream(stdout) << line.output;
        return EXIT_SUCCESS;
    case CommandLine::Action::Fail:
        QTextStream(stderr) << line.output;
        return EXIT_FAILURE;
    }
    return -1;
}

} // namespace

QUrl sceneUrl() {
    return QUrl(QStringLiteral("qrc:/main.qml"));
}

// A second call returns at once, so the types are registered a single time however often this
// runs.
void registerQmlTypes() {
    static bool registered = false;
    if (registered)
        return;
    registered = true;
    const char* uri = "Tavrin";
    qmlRegisterType<Attrs>(uri, 1, 0, "Attrs");
    qmlRegisterType<PhoneLink>(uri, 1, 0, "PhoneLink");
    qmlRegisterType<UpdateChecker>(uri, 1, 0, "UpdateChecker");
    // An uncreatable type can be named in QML, for example as a property's type, but a scene
    // cannot instantiate it; the text is the error QML reports if a scene tries.
    qmlRegisterUncreatableType<History>(uri, 1, 0, "History",
                                        QStringLiteral("The history belongs to attrs"));
    qmlRegisterType<AddressValidator>(uri, 1, 0, "AddressValidator");
    qmlRegisterType<NoteDocument>(uri, 1, 0, "NoteDocument");
    qmlRegisterUncreatableType<VersionKeeper>(uri, 1, 0, "VersionKeeper",
                                              QStringLiteral("The versions belong to the link"));
    qmlRegisterType<NoteFinder>(uri, 1, 0, "NoteFinder");
    qmlRegisterType<NoteCounter>(uri, 1, 0, "NoteCounter");
    // With the properties of TextEdit in QtQuick 2.15 (tabStopDistance came in revision 10).
    qmlRegisterType<NoteTextEdit>(uri, 1, 0, "NoteTextEdit");
    // Makes the members added in these revisions of QQuickTextEdit and QQuickItem, tabStopDistance
    // among them, visible through the Tavrin 1.0 import.
    qmlRegisterRevision<QQuickTextEdit, 10>(uri, 1, 0);
    qmlRegisterRevision<QQuickItem, 11>(uri, 1, 0);
    qmlRegisterUncreatableType<NoteSync>(uri, 1, 0, "NoteSync",
                                         QStringLiteral("The note sync belongs to the link"));
    qmlRegisterType<SettingsStore>(uri, 1, 0, "SettingsStore");
    qmlRegisterType<KnownPhones>(uri, 1, 0, "KnownPhones");
    qmlRegisterType<PhoneFinder>(uri, 1, 0, "PhoneFinder");
    qmlRegisterUncreatableMetaObject(link::staticMetaObject, uri, 1, 0, "LinkState",
                                     QStringLiteral("The link's state is read, not made"));
    // The engine calls each factory once, on first use of the singleton, and owns the object it
    // returns.
    qmlRegisterSingletonType<TextTools>(
        uri, 1, 0, "TextTools", [](QQmlEngine*, QJSEngine*) -> QObject* { return new TextTools; });
    qmlRegisterSingletonType<Shortcuts>(
        uri, 1, 0, "Shortcuts", [](QQmlEngine*, QJSEngine*) -> QObject* { return new Shortcuts; });
    qmlRegisterSingletonType<StartOptions>(
        uri, 1, 0, "StartOptions",
        [](QQmlEngine*, QJSEngine*) -> QObject* { return new StartOptions; });
}

int runApplication(int& argc, char** argv, const QUrl& scene,
                   const std::function<void(QQmlApplicationEngine&)>& afterLoad) {
    // The command line first, before there is a GUI: --help and --version need no display,
    // and nothing shows for a command line that is wrong. Qt's own options (-platform, ...)
    // are still in it, so it is read again once the application object has taken them out.
    {
        // Scoped so that this object is destroyed before the QApplication is built, since only one
        // application object may exist at a time. Translations are installed here too, so help and
        // error texts come out translated.
        QCoreApplication commandLineOnly(argc, argv);
        setIdentity();
        Translations translations;
        translations.install();
        const int exitCode = answerCommandLine(readCommandLine(commandLineOnly.arguments(), false));
        if (exitCode >= 0)
            return exitCode;
    }

    // Has to be set before the QApplication is constructed to take effect.
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication app(argc, argv);
    setIdentity();
    QGuiApplication::setDesktopFileName(QStringLiteral(TAVRIN_APP_ID));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/logo.png")));
    Translations translations;
    translations.install();
    // Read again from the arguments, now without Qt's own options; this answer decides whether the
    // scene starts.
    const CommandLine line = readCommandLine(app.arguments(), true);
    const int exitCode = answerCommandLine(line);
    if (exitCode >= 0)
        return exitCode;
    StartOptions::setAddress(line.address);
    qCDebug(lcStartup) << "start address" << line.address;

    registerQmlTypes();
    // Outlives the engine, whose loaders fetch through the managers it makes.
    SceneNetworkFactory network;
    QQmlApplicationEngine engine;
    engine.setNetworkAccessManagerFactory(&network);
    translations.bringToFront();
    const QUrl url(scene);
    // Queued, so the lambda runs from the event loop that app.exec() starts, where exit(-1) ends
    // it. Only a failed creation of the root scene counts; objects from other URLs are ignored.
    QObject::connect(
        &engine, &QQmlApplicationEngine::objectCreated, &app,
        [url](QObject* object, const QUrl& objectUrl) {
            if (!object && url == objectUrl)
                QCoreApplication::exit(-1);
        },
        Qt::QueuedConnection);
    engine.load(url);
    // Runs after load() returns but before the event loop starts.
    if (afterLoad)
        afterLoad(engine);
    // The loop's exit code: -1 when the root scene could not be created.
    return app.exec();
}

} // namespace tavrin
