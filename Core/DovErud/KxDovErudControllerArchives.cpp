// The controller's archives, folders and install descriptors: expansion on
// a worker behind the progress window, the scan for handheld databases,
// installing by a descriptor, and the contents window; also the
// application's own read-me window.

#include "KxDovErudController.h"

#include "AlertPresenter.h"
#include "FileSystemItem.h"
#include "IniReader.h"
#include "InstallFileController.h"
#include "KxArchiveExtractor.h"
#include "KxDovErudModel.h"
#include "ReplaceItemByCopy.h"

#include "Bundle.h"
#include "DistributedLock.h"
#include "KxPathLocator.h"
#include "LogManager.h"
#include "Timing.h"
#include "UserDefaults.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

using namespace std::chrono_literals;

namespace {

constexpr auto kWorkerPollInterval = 100ms;
constexpr int kReadMeScrollStep = 20;
// Also used when the stored setting is missing, not a number, zero or negative;
// expansionLimitBytes then yields 512 * 1024 * 1024 = 536870912 bytes.
constexpr int64_t kDefaultExpansionMegabytes = 512;
const QString kExpansionLimitKey = QStringLiteral("maximumExpandedArchiveMegabytes");

// Extensions libarchive reads besides zip and tap, in the order the panels
// list them.
const QStringList kOtherArchiveTypes{QStringLiteral("tar"), QStringLiteral("tgz"), QStringLiteral("gz"),
                                     QStringLiteral("bz2"), QStringLiteral("xz"),  QStringLiteral("7z")};

// Looks only at what follows the last dot, so "game.tar.gz" is judged as "gz". A name without a
// dot has an empty suffix and matches none of the lists used here.
bool hasExtension(const QString &path, const QStringList &extensions)
{
    const QString extension = QFileInfo(path).suffix();
    for (const QString &candidate : extensions) {
        if (extension.compare(candidate, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Compares whole components: "a/../b" is caught, while "a..b/c" is not. Since it splits on slashes
// alone, backslashes have to be converted before the call.
bool hasDotDotComponent(const QString &path)
{
    return path.split(QLatin1Char('/')).contains(QStringLiteral(".."));
}

// Windows-style relative path to ours: a leading ".\" dropped, backslashes
// turned into slashes.
QString unixPath(QString windowsPath)
{
    // The prefix has to go before the replacement, which would turn it into "./" and hide it from
    // this test. ".\Apps\Game.prc" becomes "Apps/Game.prc".
    if (windowsPath.startsWith(QLatin1String(".\\")))
        windowsPath.remove(0, 2);
    return windowsPath.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

// The order of the sections is their priority: the first one that has the key wins, even when its
// value is empty. The caller gets an empty string both for an empty value and for a key found
// nowhere.
QString iniText(const QString &descriptor, const QStringList &sections, const char *key)
{
    const QByteArray path = QFile::encodeName(descriptor);
    for (const QString &section : sections) {
        char value[kIniTextCapacity] = "";
        if (IniReadKey(path.constData(), section.toLatin1().constData(), key, value, kIniText) != 0)
            return QString::fromLocal8Bit(value);
    }
    return {};
}

// Zero stands for a missing key as well as for a written 0. The caller treats both as a descriptor
// that lists no files.
int32_t iniNumber(const QString &descriptor, const QStringList &sections, const char *key)
{
    const QByteArray path = QFile::encodeName(descriptor);
    for (const QString &section : sections) {
        int32_t value = 0;
        if (IniReadKey(path.constData(), section.toLatin1().constData(), key, &value, kIniLongAlt) != 0)
            return value;
    }
    return 0;
}

// A text key that must be given exactly once in the section.
std::optional<QString> iniSingleText(const QString &descriptor, const QString &section, const char *key)
{
    // Any result but 1 is refused, so a key that is absent and one that is repeated both give
    // nullopt, and the caller passes over that file's section.
    char value[kIniTextCapacity] = "";
    if (IniReadKey(QFile::encodeName(descriptor).constData(), section.toLatin1().constData(), key, value, kIniText)
        != 1)
        return std::nullopt;
    return QString::fromLocal8Bit(value);
}

// What one pass over a folder found. Databases and applications share the found list in sorted
// path order but are counted apart, because the choice of the contents window looks at each count
// separately.
struct ScanResult
{
    QStringList found;
    int databases = 0;
    int applications = 0;
    QString descriptor;
    QStringList readmeCandidates;
};

// Walks the whole tree, hidden files included, and sorts each file into one group at most. A path
// that is empty or not a folder gives an empty result, which is how a failed expansion without a
// temporary folder passes through.
ScanResult scanFolder(const QString &folder)
{
    ScanResult scan;
    if (!QFileInfo(folder).isDir())
        return scan;
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    // The listing order of Linux file systems is arbitrary.
    files.sort();
    for (const QString &file : std::as_const(files)) {
        const QString extension = QFileInfo(file).suffix().toLower();
        const QString name = QFileInfo(file).fileName().toLower();
        // The extension is tested before the name, so "readme.ini" counts as a descriptor and
        // "install.prc" as an application, never as read-me candidates.
        if (extension == QLatin1String("pdb")) {
            ++scan.databases;
            scan.found.append(file);
        } else if (extension == QLatin1String("prc")) {
            ++scan.applications;
            scan.found.append(file);
        } else if (extension == QLatin1String("ini")) {
            // A later descriptor replaces an earlier one. With "a/setup.ini" and "b/setup.ini" in
            // the sorted list, the one in b is kept.
            scan.descriptor = file;
        } else if (name.startsWith(QLatin1String("install")) || name.startsWith(QLatin1String("readme"))
                   || name.startsWith(QLatin1String("index"))) {
            scan.readmeCandidates.append(file);
        }
    }
    return scan;
}

std::optional<QString> pickReadme(const QStringList &candidates)
{
    // The shallowest candidate wins; among equally deep ones, the earlier
    // prefix.
    std::optional<QString> best;
    qsizetype bestDepth = 0;
    for (const char *prefix : {"install", "readme", "index"}) {
        for (const QString &candidate : candidates) {
            if (!QFileInfo(candidate).fileName().startsWith(QLatin1String(prefix), Qt::CaseInsensitive))
                continue;
            const qsizetype depth = candidate.count(QLatin1Char('/'));
            // Depth is the number of slashes, and the strict comparison keeps the earlier find on
            // a tie. "/t/docs/install.txt" (3) is found first but gives way to "/t/readme.txt"
            // (2); "/t/index.html" (2) then changes nothing.
            if (!best || depth < bestDepth) {
                best = candidate;
                bestDepth = depth;
            }
        }
    }
    return best;
}

// Turns the user's setting in megabytes into bytes. The product is computed in 64 bits, so 2048
// gives 2147483648, which a 32-bit int could not hold.
int64_t expansionLimitBytes()
{
    const QVariant setting = Kx::UserDefaults::standardUserDefaults().objectForKey(kExpansionLimitKey);
    bool ok = false;
    const int64_t megabytes = setting.toLongLong(&ok);
    return (ok && megabytes > 0 ? megabytes : kDefaultExpansionMegabytes) * 1024 * 1024;
}

} // namespace

// A folder is accepted whatever its name, since handleCompressedFileOrFolder uses it in place with
// nothing to expand. For files the name alone decides; the contents are not opened here.
bool KxDovErudController::canDecompressArchive(const QString &path)
{
    if (hasExtension(path, {QStringLiteral("zip"), QStringLiteral("tap")}))
        return true;
    if (QFileInfo(path).isDir())
        return true;
    return hasExtension(path, kOtherArchiveTypes);
}

// Adds "ini" to the archive types. Being listed here does not mean that canDecompressArchive
// accepts the file: for a bare descriptor it answers false.
QStringList KxDovErudController::compressedFileTypes()
{
    return QStringList{QStringLiteral("ini"), QStringLiteral("zip"), QStringLiteral("tap")} + kOtherArchiveTypes;
}

QString KxDovErudController::tempFolderPath() const
{
    return mTempFolder ? mTempFolder->path() : QString();
}

// Destroying the QTemporaryDir deletes the folder with its contents, so file paths handed out from
// the last expansion are dead after this call.
void KxDovErudController::removeTempFolder()
{
    mTempFolder.reset();
}

InstallFileController *KxDovErudController::installFileController()
{
    if (!mInstallFileController)
        mInstallFileController = new InstallFileController(this);
    return mInstallFileController;
}

// Runs the work on its own thread and returns only when that thread has ended. The outcome is left
// in mHadScriptError, which is reset here, so the caller has to read it before the next run.
void KxDovErudController::runArchiveWorker(const std::function<bool()> &work)
{
    InstallFileController *windows = installFileController();
    QDialog *progress = windows->progressWindow();
    mDoneWithScript = false;
    mHadScriptError = false;
    // The work is copied into the thread and reports failure by returning false. The error flag is
    // written before the done flag, so that the outcome is already recorded when the poll sees the
    // end.
    QThread *worker = QThread::create([this, work] {
        if (!work())
            mHadScriptError = true;
        mDoneWithScript = true;
    });
    progress->setWindowModality(Qt::ApplicationModal);
    progress->show();
    worker->start();
    // The main thread keeps serving events (drawing, a sync status request)
    // and looks at the worker's flag every 0.1 seconds.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(Kx::Timing::scaled(kWorkerPollInterval));
    // Closing the progress window also ends the event loop, but it does not stop the work: the
    // wait below still lasts until the worker returns.
    connect(&poll, &QTimer::timeout, &loop, [this, &loop, progress] {
        if (mDoneWithScript || !progress->isVisible())
            loop.quit();
    });
    poll.start();
    // A short job may be done already, and then the loop is not entered. If it ends just after
    // this test, the next tick of the timer notices.
    if (!mDoneWithScript)
        loop.exec();
    // The thread must have ended before it is deleted, and before the caller's local variables,
    // which the work may hold by reference, go out of scope.
    worker->wait();
    delete worker;
    progress->hide();
}

// Returns the files for the caller to install. An empty list means that nothing was found or left
// to do, and nullopt that the user backed out of the game install window. The card index is
// written only when a descriptor's install goes to destination 0, 1 or 2, so its earlier value
// otherwise stands.
std::optional<QStringList> KxDovErudController::handleCompressedFileOrFolder(const QString &path, int, int *cardIndex)
{
    InstallFileController *windows = installFileController();
    // Done first for every input, even a plain folder, so tempFolderPath() never names the
    // expansion of an earlier archive.
    removeTempFolder();
    QString folder;
    if (QFileInfo(path).isDir()) {
        folder = path;
    } else if (!canDecompressArchive(path)) {
        return QStringList();
    } else {
        const Kx::Result<QString> privateFolder = Kx::DistributedLock::lockFolder();
        if (privateFolder)
            mTempFolder = std::make_unique<QTemporaryDir>(*privateFolder + QStringLiteral("/corvane-expand-XXXXXX"));
        KxArchiveExtractor::Result result;
        // Counts as a failure until extract has delivered its own result.
        result.status = KxArchiveExtractor::Status::WriteFailed;
        if (mTempFolder && mTempFolder->isValid()) {
            const QString destination = mTempFolder->path();
            // The second limit is the byte limit from the user's setting.
            const KxArchiveExtractor extractor({10000, expansionLimitBytes()});
            // The result and the extractor are taken by reference, which works because
            // runArchiveWorker does not return before the thread has ended.
            runArchiveWorker([&result, &extractor, path, destination] {
                result = extractor.extract(path, destination);
                return result.isOk();
            });
        } else {
            // No worker ran, so nothing has reset the flag or reported the failure; it is set by
            // hand to reach the alert below.
            mHadScriptError = true;
        }
        if (result.entriesSkipped > 0) {
            LogManager::logMessage(QStringLiteral("%1: %2 archive entries outside the folder, links or devices skipped")
                                       .arg(QFileInfo(path).fileName())
                                       .arg(result.entriesSkipped));
        }
        // An error does not end the method. After the alert, whatever the temporary folder holds
        // is scanned; if no folder could be made, the path is empty and so is the scan.
        if (mHadScriptError) {
            if (!result.errorString.isEmpty())
                LogManager::logMessage(QStringLiteral("expanding %1: %2").arg(QFileInfo(path).fileName(), result.errorString));
            mDisplayingModalDialog = true;
            AlertPresenter::shared().runAlert(
                {tr("Corvane"),
                 tr("Corvane was unable to expand the archive.\n\nUncompress it manually and try to install the files "
                    "again."),
                 {tr("OK")},
                 Alert::Style::Informational});
            mDisplayingModalDialog = false;
        }
        folder = tempFolderPath();
    }

    const ScanResult scan = scanFolder(folder);
    if (!scan.descriptor.isEmpty()) {
        // The title is looked up in three sections, the text and the file count in a fourth as
        // well.
        const QStringList welcomeSections{QStringLiteral("SimpleInstaller"), QStringLiteral("Installer"),
                                          QStringLiteral("*Install")};
        const QStringList sections = welcomeSections + QStringList{QStringLiteral("*Installer")};
        const QString welcome = iniText(scan.descriptor, welcomeSections, "Welcome");
        QString welcomeText = iniText(scan.descriptor, sections, "WelcomeText");
        const int32_t palmFiles = iniNumber(scan.descriptor, sections, "PalmFiles");
        // A descriptor without a positive count is ignored, and the choice falls to the number of
        // databases and applications further down.
        if (palmFiles > 0) {
            QApplication::setActiveWindow(mWindow);
            // Without a title the descriptor's file name serves, less its last extension:
            // "Game.v2.ini" gives "Game.v2".
            windows->setWelcome(welcome.isEmpty() ? QFileInfo(scan.descriptor).completeBaseName() : welcome);
            // The descriptor writes a line break as the two characters backslash and n.
            welcomeText.replace(QLatin1String("\\n"), QLatin1String("\n"));
            windows->setWelcomeText(welcomeText.isEmpty() ? std::nullopt : std::optional<QString>(welcomeText));
            // Negative is a cancel, 0 the internal storage, 1 and 2 the two cards. Any other
            // number leaves the volume empty, and card files then go directly under "Install To
            // Cards".
            const int destination = windows->displayGameInstallWindow();
            if (destination < 0)
                return std::nullopt;

            KxPathLocator *locator = KxPathLocator::sharedPathLocator();
            const QString filesToInstall = locator->filesToInstallPathForHandheldWithName(QString());
            const QString userFolder = locator->handheldPathForHandheldWithName(QString());
            QString volume;
            if (destination == 0) {
                *cardIndex = 0;
                volume = QStringLiteral("Tapwave Internal Storage");
            } else if (destination == 1 || destination == 2) {
                *cardIndex = destination;
                volume = destination == 1 ? QStringLiteral("SecureDigital (SD) Card")
                                          : QStringLiteral("SecureDigital (SD) Card-1");
                // findText gives -1 when the popup does not list the card; the selection then
                // stays, but the files are still copied to that card's folder.
                const int item = mMemoryCardPopup->findText(volume, Qt::MatchExactly);
                if (item >= 0)
                    mMemoryCardPopup->setCurrentIndex(item);
            }
            const QString cardsFolder = userFolder + QStringLiteral("/Install To Cards");
            const QString volumeFolder = volume.isEmpty() ? cardsFolder : cardsFolder + QLatin1Char('/') + volume;
            // With an empty user folder the volume path would begin at the root of the file
            // system, so no folder is made, and card files are passed over in the loop below.
            if (!userFolder.isEmpty()) {
                QDir().mkpath(volumeFolder);
                if (!filesToInstall.isEmpty())
                    QDir().mkpath(filesToInstall);
            }

            QStringList found;
            const QString descriptorFolder = QFileInfo(scan.descriptor).absolutePath();
            // The sections count from 1: PalmFiles=3 reads PalmFile1 to PalmFile3. An incomplete
            // section is skipped without ending the loop, so a gap in the numbers does no harm to
            // later files.
            for (int32_t i = 1; i <= palmFiles; ++i) {
                const QString section = QStringLiteral("PalmFile%1").arg(i);
                const std::optional<QString> target = iniSingleText(scan.descriptor, section, "Target");
                const std::optional<QString> source = iniSingleText(scan.descriptor, section, "Source");
                if (!target || !source)
                    continue;
                const QString relative = unixPath(*source);
                // Tested after unixPath, because "..\x" shows its ".." component only once the
                // backslash has become a slash. This keeps the source below the descriptor's
                // folder as far as the written path goes.
                if (hasDotDotComponent(relative))
                    continue;
                const QString sourcePath = descriptorFolder + QLatin1Char('/') + relative;
                // Files for other targets are only returned, and the caller installs them. Card
                // files are copied here and do not appear in the result, so an empty list can
                // follow a complete install.
                if (target->toLower() != QLatin1String("card")) {
                    found.append(sourcePath);
                    continue;
                }
                const std::optional<QString> cardFolder = iniSingleText(scan.descriptor, section, "Folder");
                if (!cardFolder || userFolder.isEmpty())
                    continue;
                const QString folderPath = QString(*cardFolder).replace(QLatin1Char('\\'), QLatin1Char('/'));
                if (hasDotDotComponent(folderPath))
                    continue;
                QString destinationFolder = volumeFolder;
                // Empty parts are dropped, so "\PALM\Launcher\" gives PALM and Launcher. mkdir
                // makes one level at a time and its failure on an existing folder is ignored; the
                // volume folder above them was made by mkpath earlier.
                for (const QString &component : folderPath.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
                    if (component == QLatin1String("."))
                        continue;
                    destinationFolder += QLatin1Char('/') + component;
                    QDir().mkdir(destinationFolder);
                }
                // Beside and renamed: a failed copy keeps the earlier file.
                if (!replaceItemByCopy(sourcePath, destinationFolder + QLatin1Char('/') + QFileInfo(sourcePath).fileName()))
                    LogManager::logMessage(QStringLiteral("could not copy %1 for the card").arg(relative));
            }
            return found;
        }
    }
    // Either count alone has to exceed one. A single application with a single database goes
    // straight back to the caller, while two databases bring up the contents window.
    if (scan.databases > 1 || scan.applications > 1) {
        QApplication::setActiveWindow(mWindow);
        windows->setArchiveName(path);
        windows->setReadmePath(pickReadme(scan.readmeCandidates));
        // Empty when the user opened a folder, since nothing was expanded for it.
        windows->setExpansionFolder(tempFolderPath());
        return windows->displayWindow(folder);
    }
    return scan.found;
}

// Segment 0 shows the read-me, any other value the release notes. The window is built on the first
// call and kept, so later calls only replace its text and title.
void KxDovErudController::viewReadme(int segment)
{
    if (!mReadMeWindow) {
        // The parent makes the main window its owner, and the Qt::Window flag still gives it a
        // frame of its own.
        mReadMeWindow = new QWidget(mWindow, Qt::Window);
        mReadMeWindow->setObjectName(QStringLiteral("mReadMeWindow"));
        mReadMeWindow->resize(560, 480);
        auto *layout = new QVBoxLayout(mReadMeWindow);
        mReadMeView = new QTextBrowser;
        mReadMeView->setObjectName(QStringLiteral("mReadMeView"));
        mReadMeView->setOpenExternalLinks(true);
        layout->addWidget(mReadMeView);
    }
    const bool notes = segment != 0;
    const QString path = Kx::Bundle::mainBundle().pathForResource(
        notes ? QStringLiteral("ReleaseNotes") : QStringLiteral("ReadMe"), QStringLiteral("md"));
    QFile file(path);
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly))
        mReadMeView->setMarkdown(QString::fromUtf8(file.readAll()));
    else
        mReadMeView->setPlainText(tr("The document could not be found."));
    mReadMeView->verticalScrollBar()->setSingleStep(kReadMeScrollStep);
    // Raises a small page step to the line step but leaves a larger one: 0 becomes 20, 400 stays
    // 400.
    mReadMeView->verticalScrollBar()->setPageStep(std::max(kReadMeScrollStep, mReadMeView->verticalScrollBar()->pageStep()));
    mReadMeWindow->setWindowTitle(notes ? tr("Release Notes") : tr("Read Me"));
    mReadMeWindow->show();
    mReadMeWindow->raise();
}
