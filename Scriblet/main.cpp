// Scriblet: one instance per user; a later launch hands its files and
// links to the running one.
#include "nightwick_AppDelegate.h"

#include "InferenceCore.h"

#include <Bundle.h>
#include <KxAlertPresenter.h>
#include <ProcessShutdown.h>
#include <ProgramInformation.h>
#include <SingleInstance.h>
#include <TerminationSignals.h>
#include <UserDefaults.h>

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QFileInfo>

#include <cstdio>
#include <functional>

namespace {

const QString kBusName = QStringLiteral("com.kestrix.scriblet");
const QString kSearchTextOption = QStringLiteral("search-text");
const QString kScreenshotOption = QStringLiteral("screenshot");
const QString kSyncMenuScreenshotOption = QStringLiteral("screenshot-sync-menu");

// Files, links and the search text, in the form a second launch forwards.
QStringList forwardedArguments(const QCommandLineParser &parser)
{
    QStringList arguments;
    if (parser.isSet(kSearchTextOption))
        arguments << QStringLiteral("--search-text") << parser.value(kSearchTextOption);
    for (const QString &argument : parser.positionalArguments()) {
        if (argument.startsWith(QLatin1String("scriblet:")))
            arguments.append(argument);
        else
            arguments.append(QFileInfo(argument).absoluteFilePath());
    }
    return arguments;
}

void openArguments(nightwick_AppDelegate &delegate, const QStringList &arguments)
{
    QString searchText;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (argument == QLatin1String("--search-text") && i + 1 < arguments.size()) {
            searchText = arguments[++i];
        } else if (argument.startsWith(QLatin1String("scriblet:"))) {
            delegate.handleOpenLocation(argument);
        } else if (!delegate.applicationOpenFile(argument, searchText)) {
            std::fprintf(stderr, "scriblet: cannot open \"%s\"\n", qUtf8Printable(argument));
        }
    }
}

} // namespace

int main(int argc, char *argv[])
{
    // The command line is read before the application object exists, so
    // --help, --version and mistakes are answered without a display.
    QStringList commandLine;
    for (int i = 0; i < argc; ++i)
        commandLine.append(QString::fromLocal8Bit(argv[i]));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Scriblet: keep text, picture, audio, movie and rich-text notes, in step with the handheld."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(QCommandLineOption(kSearchTextOption,
                                        QStringLiteral("Search the notes for <text> (with the database as file)."),
                                        QStringLiteral("text")));
    parser.addOption(QCommandLineOption(kScreenshotOption,
                                        QStringLiteral("Lay out the window, save it as a PNG <file> and quit (a test hook)."),
                                        QStringLiteral("file")));
    parser.addOption(QCommandLineOption(kSyncMenuScreenshotOption,
                                        QStringLiteral("The same, with an audio note in a sub-category and the Sync "
                                                       "menu open, grabbed from the screen (a test hook)."),
                                        QStringLiteral("file")));
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("Backups (.scbu) to revert to, note files, or scriblet: links."),
                                 QStringLiteral("[files...]"));
    if (!parser.parse(commandLine)) {
        std::fprintf(stderr, "scriblet: %s\nTry --help.\n", qUtf8Printable(parser.errorText()));
        return 2;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qUtf8Printable(parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("scriblet"))), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("Scriblet %s\n", qUtf8Printable(Kx::suiteVersion()));
        return 0;
    }
    const QStringList arguments = forwardedArguments(parser);

    QApplication app(argc, argv);
    // The registered singletons (Sync Services among them) end in order
    // when main() returns, whichever way it does.
    Kx::ScopedProcessShutdown shutdown;
    Kx::Bundle::initializeMainBundle(kBusName, QStringLiteral("Scriblet"));
    QApplication::setApplicationName(QStringLiteral("Scriblet"));
    QApplication::setQuitOnLastWindowClosed(false);

    // A logout or kill asks politely, also while the launch still asks
    // its questions: the alert in front ends, and the quit sequence saves
    // once the launch is through. Caught from before the bus name is
    // taken, so whoever sees the name can stop the program in order.
    Kx::TerminationSignals termination;

    Kx::SingleInstance instance(kBusName);
    const auto role = instance.claim();
    if (role == Kx::SingleInstance::Role::Secondary) {
        if (instance.forward(arguments))
            return 0;
        std::fprintf(stderr, "scriblet: another Scriblet is running but did not answer.\n");
        return 1;
    }

    nightwick_AppDelegate::Environment environment;
    environment.resourcesPath = Kx::Bundle::mainBundle().resourcesPath();
    environment.defaults = &Kx::UserDefaults::standardUserDefaults();
    environment.buildNumber = Kx::Bundle::mainBundle()
                                  .infoValue(QStringLiteral("CFBundleVersion"))
                                  .toString()
                                  .remove(QLatin1Char('.'))
                                  .toInt();
    nightwick_AppDelegate delegate(environment);
    int status = 1;
    const bool screenshot = parser.isSet(kScreenshotOption) || parser.isSet(kSyncMenuScreenshotOption);
    if (screenshot) {
        // Nobody is there to answer: the first launch's questions are declined.
        QObject::connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented, &app,
                         [](QDialog *dialog) { dialog->reject(); });
    }
    bool terminationRequested = false;
    std::function<void()> quitWhenRunning;
    QObject::connect(&termination, &Kx::TerminationSignals::terminationRequested, &app,
                     [&terminationRequested, &quitWhenRunning] {
                         terminationRequested = true;
                         KxAlertPresenter::shared().abortModal();
                         if (quitWhenRunning)
                             quitWhenRunning();
                     });
    if (delegate.init()) {
        if (!terminationRequested && !delegate.applicationDidFinishLaunching()) {
            delegate.tearDown();
            instance.stop();
            InferenceCore::resetDefaultCore();
            Kx::UserDefaults::resetStandardUserDefaults();
            return 1;
        }
        if (!terminationRequested)
            openArguments(delegate, arguments);
        if (screenshot && !terminationRequested) {
            const bool menu = parser.isSet(kSyncMenuScreenshotOption);
            const QString path = parser.value(menu ? kSyncMenuScreenshotOption : kScreenshotOption);
            if (menu)
                delegate.prepareSyncMenuScreenshot();
            else
                delegate.prepareScreenshot();
            const bool saved = menu ? delegate.saveScreenGrab(path) : delegate.saveScreenshot(path);
            if (!saved)
                std::fprintf(stderr, "scriblet: cannot save the screenshot \"%s\"\n", qUtf8Printable(path));
            delegate.applicationShouldTerminate();
            delegate.tearDown();
            instance.stop();
            InferenceCore::resetDefaultCore();
            Kx::UserDefaults::resetStandardUserDefaults();
            return saved ? 0 : 1;
        }
        QObject::connect(&instance, &Kx::SingleInstance::activated, &delegate, [&delegate](const QStringList &forwarded) {
            if (delegate.mainWindow()) {
                delegate.mainWindow()->show();
                delegate.mainWindow()->raise();
                delegate.mainWindow()->activateWindow();
            }
            openArguments(delegate, forwarded);
        });

        auto quit = [&delegate] {
            if (delegate.applicationShouldTerminate())
                QCoreApplication::quit();
        };
        // Closing the window leaves the application running; the Quit
        // command and a logout end it.
        QObject::connect(&delegate, &nightwick_AppDelegate::quitRequested, &app, quit);
        if (terminationRequested) {
            // The signal came during the launch: the quit sequence still
            // runs, so the next launch counts no crash.
            delegate.applicationShouldTerminate();
            status = 0;
        } else {
            quitWhenRunning = quit;
            status = app.exec();
            quitWhenRunning = nullptr;
        }
    }

    // Shut down in one order: the store, the bus name, the registries.
    delegate.tearDown();
    instance.stop();
    InferenceCore::resetDefaultCore();
    Kx::UserDefaults::resetStandardUserDefaults();
    return status;
}
