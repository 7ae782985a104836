// The controller's conduit installation: a conduit bundle or code-fragment
// file opened in the application or dropped on the conduit table is copied
// into the global or the user's conduit folder. A conduit is recognised by
// its manifest alone; nothing dropped is ever loaded.

#include "KxDovErudController.h"

#include "AlertPresenter.h"
#include "ReplaceItemByCopy.h"

#include "Bundle.h"
#include "FinderInfo.h"
#include "KxPathLocator.h"
#include "PrivilegedRunner.h"
#include "Timing.h"

#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QTimer>

#include <unistd.h>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kConduitFileType = 0x476C6439; // 'Gld9'
constexpr uint16_t kHasBundleFlag = 0x2000;
constexpr auto kRebuildDelay = 100ms;
constexpr auto kPrivilegedCopyWait = 2s;

const QStringList kSystemConduitIdentifiers{QStringLiteral("com.apple.isync.palm"),
                                            QStringLiteral("com.apple.Palm.hotsync.syncservices")};

// The values are the positions of the buttons in the alert of chooseConduitDestination, so the two
// orders have to change together.
enum ConduitDestination { AllUsers = 0, Cancelled = 1, CurrentUser = 2 };

// Brings paths to one form for comparison, with symbolic links resolved. canonicalFilePath is
// empty for a path that does not exist, and then the cleaned absolute path is used.
QString cleanPath(const QString &path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : canonical;
}

bool isMainBundle(const QString &path)
{
    const QString main = Kx::Bundle::mainBundle().path();
    return !main.isEmpty() && cleanPath(main) == cleanPath(path);
}

// Anything that is not a folder or does not open as a bundle counts as having no system
// identifier.
bool hasSystemIdentifier(const QString &path)
{
    if (!QFileInfo(path).isDir())
        return false;
    const Kx::Result<Kx::Bundle> bundle = Kx::Bundle::open(path);
    if (!bundle)
        return false;
    const QString identifier = bundle->identifier();
    for (const QString &system : kSystemConduitIdentifiers) {
        if (identifier.compare(system, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

void setHasBundleFlag(const QString &path)
{
    // Starts from the attributes already there, so that writing the flag back keeps the item's
    // type and its other flags.
    Kx::FinderInfo info = Kx::FinderInfo::read(path).value_or(Kx::FinderInfo());
    info.finderFlags |= kHasBundleFlag;
    // The flag only helps the desktop's file manager; a file system without
    // extended attributes loses nothing.
    (void)Kx::FinderInfo::write(path, info);
}

} // namespace

// Either mark is enough: the package type or the signature. A folder that does not open as a
// bundle is no conduit.
bool KxDovErudController::isConduitBundle(const QString &path)
{
    if (!QFileInfo(path).isDir())
        return false;
    const Kx::Result<Kx::Bundle> bundle = Kx::Bundle::open(path);
    if (!bundle)
        return false;
    return bundle->infoValue(QStringLiteral("CFBundlePackageType")).toString() == QLatin1String("Gld9")
        || bundle->infoValue(QStringLiteral("CFBundleSignature")).toString() == QLatin1String("Gld1");
}

// Goes by the file type in the Finder information alone. A file that has lost this attribute is
// not recognised, whatever it contains.
bool KxDovErudController::isCodeFragmentConduit(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return false;
    const std::optional<Kx::FinderInfo> finder = Kx::FinderInfo::read(path);
    return finder && finder->fileType == kConduitFileType;
}

// A code fragment settles the answer at once. A conduit folder is only noted, because the
// application's own bundle may still follow and refuse the drop. Other items neither help nor
// hinder.
bool KxDovErudController::dropIsConduit(const QStringList &paths) const
{
    bool counted = false;
    for (const QString &path : paths) {
        if (QFileInfo(path).isDir()) {
            if (isMainBundle(path))
                return false;
            if (isConduitBundle(path))
                counted = true;
        } else if (isCodeFragmentConduit(path)) {
            return true;
        }
    }
    return counted;
}

// A function set in mFolderWritable replaces the real check. Otherwise access() decides, which
// also fails for a folder that does not exist.
bool KxDovErudController::isFolderWritable(const QString &folder) const
{
    if (mFolderWritable)
        return mFolderWritable(folder);
    return !folder.isEmpty() && ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

// Gives the target folder and whether copying there needs administrator rights; nullopt means that
// nothing is to be installed. One answer covers all the paths together.
std::optional<std::pair<QString, bool>> KxDovErudController::chooseConduitDestination(const QStringList &paths)
{
    KxPathLocator *locator = KxPathLocator::sharedPathLocator();
    const QString global = locator->conduitsFolderPath();
    // One system conduit sends the whole set to the global folder without asking. If that folder
    // is not writable the install ends here, with no attempt to gain rights.
    if (std::any_of(paths.begin(), paths.end(), hasSystemIdentifier)) {
        if (!isFolderWritable(global))
            return std::nullopt;
        return std::pair{global, false};
    }
    const int answer = AlertPresenter::shared().runAlert(
        {tr("Handover Conduit"),
         tr("This conduit can be installed for all users or only the current user. Select one of the options below."),
         {tr("All Users"), tr("Cancel"), tr("Current User")},
         Alert::Style::Informational});
    if (answer == AllUsers)
        return std::pair{global, !isFolderWritable(global)};
    if (answer != CurrentUser)
        return std::nullopt;
    const QString user = locator->conduitsFolderPathForUser();
    // The user's folder may not exist yet, and the copy needs it in place.
    QDir().mkpath(user);
    return std::pair{user, false};
}

// Runs the tool once for each path. Only a run that did not take place is passed on; other
// statuses are dropped, so 0 does not prove that each copy succeeded.
int KxDovErudController::conduitCopierWithAuthorization(const QStringList &paths, const QString &folder)
{
    const QString tool = Kx::Bundle::mainBundle().sharedSupportPath() + QStringLiteral("/conduitcopier");
    for (const QString &path : paths) {
        const int status = Kx::PrivilegedRunner::run(tool, {path, folder});
        // A refusal of the rights copies nothing more.
        if (status == Kx::PrivilegedRunner::kNotRun)
            return status;
    }
    return 0;
}

// Replaces an item of the same name in the folder. The bundle flag is set on the copy, which
// leaves the source untouched, and a failed copy returns before it.
bool KxDovErudController::copyConduit(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QFileInfo info(path);
    const QString target = folder + QLatin1Char('/') + info.fileName();
    if (info.isDir()) {
        if (!replaceItemByCopy(path, target))
            return false;
        setHasBundleFlag(target);
        return true;
    }
    if (!isCodeFragmentConduit(path))
        return false;
    return replaceItemByCopy(path, target);
}

bool KxDovErudController::installConduit(const QString &path)
{
    if (mWindow->isVisible())
        selectTabView(QStringLiteral("conduits"));
    KxPathLocator *locator = KxPathLocator::sharedPathLocator();
    const QString global = locator->conduitsFolderPath();
    const QString user = locator->conduitsFolderPathForUser();
    const QString parent = cleanPath(QFileInfo(path).absolutePath());
    // A conduit that already lies in one of the two folders counts as installed: there is no
    // question and no copy. The empty tests keep an unknown folder from being compared.
    if ((!user.isEmpty() && parent == cleanPath(user)) || (!global.isEmpty() && parent == cleanPath(global)))
        return true;
    const std::optional<std::pair<QString, bool>> destination = chooseConduitDestination({path});
    if (!destination)
        return false;
    if (destination->second)
        (void)conduitCopierWithAuthorization({path}, destination->first);
    else if (!copyConduit(path, destination->first))
        return false;
    // The rebuild waits for the event loop, so it runs after this method has returned to its
    // caller. It is also scheduled when the privileged copier was refused, as its status is not
    // looked at.
    QTimer::singleShot(Kx::Timing::scaled(kRebuildDelay), this, [this] { forceRebuildConduitsList(); });
    return true;
}

// Unlike installConduit, this does not first look whether the items already lie in a conduit
// folder. On the direct route one successful copy is enough for true; items that fail are passed
// over.
bool KxDovErudController::acceptConduitDrop(const QStringList &paths)
{
    const std::optional<std::pair<QString, bool>> destination = chooseConduitDestination(paths);
    if (!destination)
        return false;
    if (destination->second) {
        (void)conduitCopierWithAuthorization(paths, destination->first);
        // The copies should be in place before the list is rebuilt.
        Kx::Timing::sleep(kPrivilegedCopyWait);
    } else {
        bool copied = false;
        for (const QString &path : paths) {
            // The application's own bundle can still be among the paths when dropIsConduit met a
            // code fragment before it.
            if (!isMainBundle(path) && copyConduit(path, destination->first))
                copied = true;
        }
        if (!copied)
            return false;
    }
    QTimer::singleShot(Kx::Timing::scaled(kRebuildDelay), this, [this] { forceRebuildConduitsList(); });
    return true;
}
