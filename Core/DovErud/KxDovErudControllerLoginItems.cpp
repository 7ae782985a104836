/*
 * Keeps the login entries of Corvane Monitor and the menu bar program in step with the settings,
 * and removes the entry of Palm's Transport Monitor. An entry belongs to this installation when it
 * starts the very executable in the shared-support folder; itemIsLoginItem also replaces entries
 * of copies elsewhere, so asking the question can change the entries. The Palm side searches the
 * autostart entries instead, and compares their paths without regard to case. setupLoginItems
 * settles the monitor first and then the menu bar program.
 */
#include "KxDovErudController.h"

#include "Bundle.h"
#include "LogFunctions.h"
#include "LoginItems.h"
#include "ProcessList.h"
#include "Timing.h"
#include "UserDefaults.h"

#include <QFileInfo>

using namespace std::chrono_literals;

namespace {

const QString kPalmTransportMonitorIdentifier = QStringLiteral("com.palm.HotSync.TransportMonitor");
const QString kPalmTransportMonitorCommand = QStringLiteral("Transport Monitor");

// Holds both what an entry is recognised by and what setLoginItem writes into a new one, so that a
// written entry is found again later.
struct Program {
    QString bundleName;
    QString identifier;
    QString displayName;
    bool hasWindow;
};

Program programFor(bool monitor)
{
    if (monitor)
        return {QStringLiteral("Corvane Monitor.app"), QStringLiteral("com.kestrix.corvane.monitor"),
                QStringLiteral("Corvane Monitor"), false};
    return {QStringLiteral("Corvane Menu Bar.app"), QStringLiteral("com.kestrix.corvane.palmos.menubar"),
            QStringLiteral("Corvane Menu Bar"), true};
}

QString executableOf(const QString &bundlePath)
{
    // A bundle that cannot be opened gives an empty string. The callers then leave the login
    // entries untouched, as there is no program to point them at.
    const Kx::Result<Kx::Bundle> bundle = Kx::Bundle::open(bundlePath);
    return bundle ? bundle.value().executablePath() : QString();
}

// The program an entry starts.
QString programOf(const Kx::LoginItem &item)
{
    // value(0) gives an empty string when the command has no words, where an index would be out of
    // range.
    return Kx::execArguments(item.exec).value(0);
}

// What an entry stands for as a login item: the bundle its program lies in,
// else the program itself.
QString itemPathOf(const Kx::LoginItem &item)
{
    const QString program = programOf(item);
    const QString bundle = Kx::bundlePathForExecutable(program);
    return bundle.isEmpty() ? program : bundle;
}

bool samePath(const QString &a, const QString &b, Qt::CaseSensitivity cs = Qt::CaseSensitive)
{
    // Two empty paths do not match, so an entry without a program is never taken for the one
    // sought.
    return !a.isEmpty() && a.compare(b, cs) == 0;
}

} // namespace

void KxDovErudController::setupLoginItems()
{
    Kx::UserDefaults &defaults = Kx::UserDefaults::standardUserDefaults();
    // An existing entry wins over the setting and turns it on. Only when the entry is gone does
    // the setting decide, and if it is on the entry is written again.
    if (itemIsLoginItem(true))
        defaults.setObject(true, QStringLiteral("Start Listening on Login"));
    else if (defaults.boolForKey(QStringLiteral("Start Listening on Login")))
        setLoginItem(true, true);
    // This does more than store a state: with no login entry for the menu bar program, the call
    // also ends any instance of it that is running.
    setShowMenubarStatus(itemIsLoginItem(false));
}

bool KxDovErudController::itemIsLoginItem(bool monitor)
{
    const Program program = programFor(monitor);
    const QString executable = executableOf(sharedSupportPath() + QLatin1Char('/') + program.bundleName);
    if (executable.isEmpty())
        return false;
    bool found = false;
    QList<Kx::LoginItem> copies;
    for (const Kx::LoginItem &item : Kx::loginItems()) {
        const QString started = programOf(item);
        // The exact path is tested first. This installation's own entry carries the same
        // identifier and bundle name, and would otherwise be collected as a copy and removed.
        if (samePath(started, executable)) {
            found = true;
        } else if (item.bundleIdentifier == program.identifier
                   || QFileInfo(Kx::bundlePathForExecutable(started)).fileName() == program.bundleName) {
            copies.append(item);
        }
    }
    if (copies.isEmpty())
        return found;
    // Entries of a copy elsewhere (an older installation) give way to this one.
    for (const Kx::LoginItem &copy : std::as_const(copies)) {
        if (!Kx::removeLoginItem(copy))
            Log("could not remove the login item %s", qUtf8Printable(copy.entryPath));
    }
    // Suppose the only entry starts a Corvane Monitor.app in another folder: it was collected and
    // removed above, and this call writes one for the present executable. If the right entry
    // already existed, setLoginItem finds it and adds no second one.
    setLoginItem(true, monitor);
    return true;
}

void KxDovErudController::setLoginItem(bool add, bool monitor)
{
    const Program program = programFor(monitor);
    const QString executable = executableOf(sharedSupportPath() + QLatin1Char('/') + program.bundleName);
    if (executable.isEmpty())
        return;
    // A matching entry ends the method either way: adding has nothing left to do, and removing
    // takes away the first match only.
    for (const Kx::LoginItem &item : Kx::loginItems()) {
        if (!samePath(programOf(item), executable))
            continue;
        if (!add && !Kx::removeLoginItem(item))
            Log("could not remove the login item %s", qUtf8Printable(item.entryPath));
        return;
    }
    if (add && !Kx::writeLoginItem({program.identifier, program.displayName, executable, program.hasWindow}))
        Log("could not add the login item for %s", qUtf8Printable(program.displayName));
}

void KxDovErudController::detectPalmTransportMonitor()
{
    for (const Kx::ProcessInfo &process : Kx::runningProcesses()) {
        // The command name alone is not enough. The process must also lie in a bundle with Palm's
        // identifier, so an unrelated program of the same name keeps running.
        if (process.commandName.compare(kPalmTransportMonitorCommand, Qt::CaseInsensitive) != 0
            || process.bundlePath.isEmpty() || process.bundleIdentifier != kPalmTransportMonitorIdentifier)
            continue;
        (void)Kx::terminateProcess(process, Kx::Timing::scaled(2s));
        // The path comes from the running process, so this removes the entry that would start the
        // same bundle at the next login.
        if (isBundleWithPathLoginItem(process.bundlePath))
            removeLoginItemWithPath(process.bundlePath);
        break;
    }
    // Looks once more by identifier, which also catches an entry whose program is not running or
    // lies at another path.
    const QString loginItem = pathOfPalmTransportMonitorLoginItem();
    if (!loginItem.isEmpty())
        removeLoginItemWithPath(loginItem);
}

QString KxDovErudController::pathOfPalmTransportMonitorLoginItem() const
{
    for (const Kx::LoginItem &item : Kx::autostartEntries()) {
        const QString path = itemPathOf(item);
        // An entry whose path does not open as a bundle has no identifier to compare and is passed
        // over.
        const Kx::Result<Kx::Bundle> bundle = Kx::Bundle::open(path);
        if (bundle && bundle.value().identifier().compare(kPalmTransportMonitorIdentifier, Qt::CaseInsensitive) == 0)
            return path;
    }
    return {};
}

bool KxDovErudController::isBundleWithPathLoginItem(const QString &path) const
{
    if (!Kx::Bundle::open(path))
        return false;
    const QList<Kx::LoginItem> entries = Kx::autostartEntries();
    return std::any_of(entries.begin(), entries.end(), [&path](const Kx::LoginItem &item) {
        return samePath(itemPathOf(item), path, Qt::CaseInsensitive);
    });
}

void KxDovErudController::removeLoginItemWithPath(const QString &path)
{
    if (path.isEmpty())
        return;
    for (const Kx::LoginItem &item : Kx::autostartEntries()) {
        if (!samePath(itemPathOf(item), path, Qt::CaseInsensitive))
            continue;
        // One entry is removed per call. A failure is logged and not tried again with a later
        // entry.
        if (!Kx::removeLoginItem(item))
            Log("could not remove the login item %s", qUtf8Printable(item.entryPath));
        return;
    }
}
