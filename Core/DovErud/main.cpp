/*
 * Starts the application: it parses the command line, hands the files to a copy that is already
 * running, or else builds a KxDovErudController and enters the event loop. The order matters,
 * since the defaults are set from the main bundle's build number and must be there before the
 * controller is made. Hidden screenshot options replace the normal launch: each schedules its work
 * with timers, which fire once app.exec() runs, and then ends the process with 0 if the images
 * were saved and 1 if not. A command line that cannot be used ends with 2.
 */
#include "AlertPresenter.h"
#include "BuildNumber.h"
#include "ProcessShutdown.h"
#include "ConduitStatusController.h"
#include "DragDropImageView.h"
#include "InstallFileController.h"
#include "HandheldWindowController.h"
#include "KxDovErudController.h"
#include "KxDovErudModel.h"
#include "KxStoreView.h"
#include "KxTableView.h"
#include "LogWindowController.h"

#include "Bundle.h"
#include "BusNames.h"
#include "SingleInstance.h"
#include "ProgramInformation.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

// For the screenshot script: show a sync in progress, save the main window
// as a PNG and quit.
void takeSyncScreenshot(KxDovErudController &controller, const QString &path)
{
    ConduitStatusController *status = controller.conduitStatusController();
    controller.window()->show();
    status->startSync();
    status->setUserText(QStringLiteral("Sample Handheld"));
    status->setConduitName(QStringLiteral("Contacts"));
    status->setProgressMaximumValue(8);
    status->setProgressCurrentValue(3);
    status->setStatusText(QStringLiteral("%%42%%100%%Copying contacts to the handheld"));
    // The picture is taken from the event loop, 250 ms later, so that the window can be laid out
    // and painted with the values set above. The path is captured by copy because this function
    // has returned by then; the controller lives in main until the loop ends.
    QTimer::singleShot(250, &controller, [&controller, path] {
        const bool saved = controller.window()->grab().save(path, "PNG");
        std::fprintf(saved ? stdout : stderr, saved ? "saved %s\n" : "could not save %s\n", qPrintable(path));
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

// Saves the window as the PNG `name` in `folder`, saying so on standard
// output (or that it could not, on standard error).
bool saveWindowImage(QWidget *window, const QString &folder, const char *name)
{
    // Pending layout and paint events run first, so the image shows what the caller has just set
    // up and not the state before it.
    QCoreApplication::processEvents();
    const QString path = folder + QLatin1Char('/') + QLatin1String(name);
    const bool ok = window->grab().save(path, "PNG");
    std::fprintf(ok ? stdout : stderr, ok ? "saved %s\n" : "could not save %s\n", qPrintable(path));
    return ok;
}

// For the window screenshot script: saves the conduits tab, the install tab
// (after queueing `queueFile` when given), the handhelds window and the sync
// log window as PNGs in `folder`, prints what they show, and quits.
void takeWindowScreenshots(KxDovErudController &controller, const QString &folder, const QString &queueFile)
{
    controller.window()->resize(900, 560);
    controller.window()->show();
    QTimer::singleShot(300, &controller, [&controller, folder, queueFile] {
        bool saved = true;
        const auto grab = [&saved, folder](QWidget *window, const char *name) {
            // The save stands left of the && so that a window is still saved after an earlier one
            // failed. Once false, the flag stays false and decides the exit code.
            saved = saveWindowImage(window, folder, name) && saved;
        };
        std::printf("title: %s\n", qPrintable(controller.window()->windowTitle()));
        QTableWidget *conduits = controller.conduitsTable();
        for (int row = 0; row < conduits->rowCount(); ++row) {
            std::printf("conduit: %s | %s\n", qPrintable(conduits->item(row, 1)->text()),
                        qPrintable(conduits->item(row, 3)->text()));
        }
        controller.selectTabView(QStringLiteral("conduits"));
        grab(controller.window(), "conduits-tab.png");
        if (!queueFile.isEmpty() && controller.model()) {
            // The file is queued after the conduits tab is saved and before the install tab is, so
            // that the second picture can show it.
            const bool queued = controller.model()->addFileToInstall(queueFile, 0, 0);
            std::printf("queued %s: %s\n", qPrintable(queueFile), queued ? "yes" : "no");
            controller.updateHandheldPopups(controller.getCurrentUsername());
        }
        controller.selectTabView(QStringLiteral("install"));
        grab(controller.window(), "install-tab.png");
        controller.showHandheldsWindow();
        QAbstractItemModel *handhelds = controller.handheldWindowController()->usersTable()->model();
        for (int row = 0; row < handhelds->rowCount(); ++row)
            std::printf("handheld: %s\n", qPrintable(handhelds->index(row, 0).data().toString()));
        grab(controller.handheldWindowController()->window(), "handhelds-window.png");
        controller.showLogWindow();
        const QString log = controller.logWindowController()->logTextView()->toPlainText().trimmed();
        // Section -1 is the last line: "a", "b" and "c" on three lines give "c". The text is
        // trimmed above because a newline at its end would make the last section empty.
        std::printf("log ends: %s\n", qPrintable(log.section(QLatin1Char('\n'), -1)));
        grab(controller.logWindowController()->window(), "sync-log-window.png");
        // Output to a pipe is buffered, so the lines are pushed out before the exit is asked for.
        std::fflush(stdout);
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

// For the install screenshot script: saves the small window with its drop
// targets and badges, then the contents window of `archive`, as PNGs in
// `folder`, and quits.
void takeInstallScreenshots(KxDovErudController &controller, const QString &folder, const QString &archive)
{
    controller.updateHandheldPopups(controller.getCurrentUsername());
    controller.window()->hide();
    controller.smallWindow()->resize(420, 160);
    controller.smallWindow()->show();
    QTimer::singleShot(300, &controller, [&controller, folder, archive] {
        bool saved = true;
        const auto grab = [&saved, folder](QWidget *window, const char *name) {
            saved = saveWindowImage(window, folder, name) && saved;
        };
        // Cards 0 to 3 are asked for; one without a target, or with a hidden one, is left out of
        // the printed list.
        for (int card = 0; card <= 3; ++card) {
            DragDropImageView *target = controller.dropTarget(card);
            if (target && !target->isHidden())
                std::printf("target %d: %s, %d queued\n", card, qPrintable(target->text()), target->numberOfFiles());
        }
        grab(controller.smallWindow(), "drop-targets.png");
        controller.window()->show();
        // Connected before addFiles is called, so that a dialog opened on the way is caught. It
        // gets 300 ms to paint, is saved under a name chosen by its object name, and is closed
        // with done(0), which ends its modal loop.
        QObject::connect(&AlertPresenter::shared(), &AlertPresenter::presented, &controller, [grab](QDialog *dialog) {
            QTimer::singleShot(300, dialog, [grab, dialog] {
                grab(dialog, dialog->objectName() == QLatin1String("Install") ? "contents-window.png"
                                                                                : "game-installer.png");
                dialog->done(0);
            });
        });
        if (!archive.isEmpty())
            (void)controller.addFiles({archive}, 0, controller.filesToInstallOnHandheldTable());
        std::fflush(stdout);
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

// For the settings screenshot script: saves the preferences sheet and the
// debug dialog as PNGs in `folder`, and quits.
void takeSettingsScreenshots(KxDovErudController &controller, const QString &folder)
{
    controller.window()->resize(900, 560);
    controller.window()->show();
    QTimer::singleShot(300, &controller, [&controller, folder] {
        bool saved = true;
        const auto grab = [&saved, folder](QWidget *window, const char *name) {
            saved = saveWindowImage(window, folder, name) && saved;
        };
        controller.showConnectionsWindow();
        grab(controller.connectionsWindow(), "preferences-sheet.png");
        controller.preferencesCancelAction();
        // The debug dialog is reached through the presenter's signal, so this connection must
        // exist before debugButton is called. The 200 ms leave time for painting before the
        // picture is taken and the dialog is cancelled.
        QObject::connect(&AlertPresenter::shared(), &AlertPresenter::presented, &controller,
                         [&controller, &grab](QDialog *dialog) {
                             QTimer::singleShot(200, dialog, [&controller, &grab, dialog] {
                                 grab(dialog, "debug-dialog.png");
                                 controller.debugCancelButton();
                             });
                         });
        controller.debugButton();
        std::fflush(stdout);
        QCoreApplication::exit(saved ? 0 : 1);
    });
}

// For the store screenshot script: loads `page` (a local file or address)
// in the store tab, saves the main window as a PNG in `folder`, and quits.
void takeStoreScreenshot(KxDovErudController &controller, const QString &folder, const QString &page)
{
    controller.installStoreDownloads();
    KxStoreView *view = controller.storeView();
    if (!view) {
        std::fprintf(stderr, "the main window has no store tab\n");
        // An exit asked for before exec() has no effect. The zero timer puts it off until main has
        // entered the event loop, so that the process does end with 1.
        QTimer::singleShot(0, &controller, [] { QCoreApplication::exit(1); });
        return;
    }
    std::printf("store tab: %s\n", view->form() == KxStoreView::Form::WebEngine ? "web engine" : "notice");
    controller.window()->resize(900, 600);
    controller.window()->show();
    const auto save = [&controller, folder] {
        // The engine paints a moment after the load ends.
        QTimer::singleShot(500, &controller, [&controller, folder] {
            std::fflush(stdout);
            QCoreApplication::exit(saveWindowImage(controller.window(), folder, "store-tab.png") ? 0 : 1);
        });
    };
    if (view->form() == KxStoreView::Form::WebEngine) {
        // A failed load saves nothing. Unless a later load succeeds, the run then ends through the
        // timer below, after 60 seconds, with exit code 1.
        QObject::connect(view, &KxStoreView::loadFinished, &controller, [save](bool ok) {
            if (ok)
                save();
        });
        QTimer::singleShot(60000, &controller, [] {
            std::fprintf(stderr, "the store page did not load\n");
            QCoreApplication::exit(1);
        });
    } else {
        // The other form sends no load signal this function waits for, so a fixed delay stands in
        // for it. With the 500 ms inside save, the picture is taken after about 800 ms.
        QTimer::singleShot(300, &controller, save);
    }
    // Text that is not clearly an address is taken as a file relative to the current folder:
    // "page.html" given in /tmp becomes the local file /tmp/page.html.
    const QUrl url = QUrl::fromUserInput(page, QDir::currentPath(), QUrl::AssumeLocalFile);
    // The load starts after the connections are made, so that a quick loadFinished is not missed.
    controller.gotoStoreURL(url);
    controller.selectTabView(QStringLiteral("store"));
}

} // namespace

int main(int argc, char *argv[])
{
    // Must come before QApplication is constructed, since Qt chooses its platform plugin there and
    // cannot change it afterwards.
    Kx::chooseOffscreenForInformationOptions(argc, argv);
    QApplication app(argc, argv);
    // Destructors run in reverse order: the controller declared further down goes first, then this
    // object, then the application.
    Kx::ScopedProcessShutdown shutdown;
    Kx::Bundle::initializeMainBundle(QStringLiteral("com.kestrix.corvane.palmos"),
                                     QStringLiteral("Corvane for Palm OS"));
    QApplication::setApplicationName(QStringLiteral("Corvane for Palm OS"));
    QApplication::setApplicationVersion(Kx::suiteVersion());
    // Hiding or closing the last window must not end the process, as the main and small windows
    // take each other's place. The program leaves through the controller's quit handler.
    QApplication::setQuitOnLastWindowClosed(false);

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Corvane for Palm OS: manage handheld users and conduits, and follow each HotSync.\n"
        "Files given are queued for the current handheld; when the application runs already,\n"
        "they are handed to it."));
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Files, archives or folders to install."),
                                 QStringLiteral("[FILE...]"));
    parser.addHelpOption();
    parser.addVersionOption();
    // The screenshot scripts' options.
    const auto hiddenOption = [&parser](const char *name, const char *valueName) {
        // The value name makes the option expect a value. The option is returned so that main can
        // ask isSet() and value() with the same object it registered.
        QCommandLineOption option(QString::fromLatin1(name));
        option.setValueName(QString::fromLatin1(valueName));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
        return option;
    };
    const QCommandLineOption screenshot = hiddenOption("screenshot-sync", "png");
    const QCommandLineOption windows = hiddenOption("screenshot-windows", "folder");
    const QCommandLineOption queue = hiddenOption("screenshot-queue", "file");
    const QCommandLineOption install = hiddenOption("screenshot-install", "folder");
    const QCommandLineOption settings = hiddenOption("screenshot-settings", "folder");
    const QCommandLineOption store = hiddenOption("screenshot-store", "folder");
    const QCommandLineOption storePage = hiddenOption("screenshot-page", "file or address");
    // parse() only reports an error, whereas process() would end the program by itself. That is
    // why the exit code is chosen here and help and version are handled by hand.
    if (!parser.parse(QApplication::arguments())) {
        std::fprintf(stderr, "%s\nTry --help.\n", qPrintable(parser.errorText()));
        return 2;
    }
    // showHelp() and showVersion() end the process and do not return.
    if (parser.isSet(QStringLiteral("help")))
        parser.showHelp(0);
    if (parser.isSet(QStringLiteral("version")))
        parser.showVersion();
    QStringList files;
    for (const QString &file : parser.positionalArguments()) {
        // One missing file rejects the whole command line, before anything is queued or forwarded.
        if (!QFileInfo::exists(file)) {
            std::fprintf(stderr, "no such file: %s\nTry --help.\n", qPrintable(file));
            return 2;
        }
        // Made absolute because a running copy may have another current folder: "a.prc" given in
        // /tmp is handed on as /tmp/a.prc.
        files.append(QFileInfo(file).absoluteFilePath());
    }
    if (parser.isSet(store) && !parser.isSet(storePage)) {
        std::fprintf(stderr, "--screenshot-store needs --screenshot-page\nTry --help.\n");
        return 2;
    }
    const bool screenshotRun =
        parser.isSet(screenshot) || parser.isSet(windows) || parser.isSet(install) || parser.isSet(settings) ||
        parser.isSet(store);

    // One application per user: a second launch hands its files to the
    // running one and leaves.
    Kx::SingleInstance instance(Kx::busNameFor(QStringLiteral("com.kestrix.corvane.palmos-%@")));
    // For a screenshot run the && stops before claim(), so such a run can work beside a running
    // copy and does not forward anything to it.
    if (!screenshotRun && instance.claim() == Kx::SingleInstance::Role::Secondary) {
        if (!instance.forward(files)) {
            std::fprintf(stderr, "the running Corvane for Palm OS did not answer: %s\n",
                         qPrintable(instance.errorString()));
            return 1;
        }
        return 0;
    }

    const int bundleVersion = BuildNumber::ofBundle(Kx::Bundle::mainBundle());
    // Set before the controller is built, so that its constructor and awakeFromNib already find
    // the defaults in place.
    KxDovErudController::initializeDefaults(Kx::UserDefaults::standardUserDefaults(), bundleVersion);

    KxDovErudController controller;
    // The controller has asked applicationShouldTerminate() by then. Queued:
    // a quit asked before the event loop runs (the first-handheld dialog's
    // "Quit") must still end it.
    controller.setQuitHandler([] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); });
    // The quit handler is set before this call. Screenshots and the normal launch alike need a
    // controller that came through it, so a failure ends the process with 1.
    if (!controller.awakeFromNib())
        return 1;
    // The screenshot runs leave out applicationDidFinishLaunching, and with it the first-launch
    // questions. If several of these options are given, the first one tested here wins.
    if (parser.isSet(screenshot)) {
        takeSyncScreenshot(controller, parser.value(screenshot));
        return app.exec();
    }
    if (parser.isSet(windows)) {
        takeWindowScreenshots(controller, parser.value(windows), parser.value(queue));
        return app.exec();
    }
    if (parser.isSet(install)) {
        // The value of --screenshot-queue serves as the archive here. Without that option it is
        // empty and no archive is added.
        takeInstallScreenshots(controller, parser.value(install), parser.value(queue));
        return app.exec();
    }
    if (parser.isSet(settings)) {
        takeSettingsScreenshots(controller, parser.value(settings));
        return app.exec();
    }
    if (parser.isSet(store)) {
        takeStoreScreenshot(controller, parser.value(store), parser.value(storePage));
        return app.exec();
    }
    controller.applicationDidFinishLaunching();
    // Serves both this launch's own files and those a second launch sends. An empty list means a
    // second launch without files, which brings forward whichever of the two windows is in use.
    const auto openFiles = [&controller](const QStringList &paths) {
        for (const QString &path : paths)
            (void)controller.openFile(path);
        if (paths.isEmpty() && controller.window()) {
            QWidget *shown = controller.isSmall() ? controller.smallWindow() : controller.window();
            shown->show();
            shown->raise();
        }
    };
    QObject::connect(&instance, &Kx::SingleInstance::activated, &controller, openFiles);
    // Put off until the event loop runs, with the list copied into the timer. Without files
    // nothing is called, since an empty list would show and raise a window.
    if (!files.isEmpty())
        QTimer::singleShot(0, &controller, [openFiles, files] { openFiles(files); });
    return app.exec();
}
