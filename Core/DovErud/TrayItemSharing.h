#pragma once

#include "SyncOutcome.h"

#include <QDateTime>
#include <QIcon>
#include <QString>

#include <optional>

namespace Kx {
class StatusNotifierItem;
}

// The suite shows one item in the panel's tray: Corvane Menu Bar's while it
// runs, the main application's otherwise. Both show the suite's icon and
// the last sync's time and result, which the main application keeps in the
// suite's shared preferences domain for either to read.
namespace TrayItemSharing {

// The suite's icon name, in the icon theme and in the suite's own data
// folder.
inline constexpr char kSuiteIconName[] = "corvane";
// The shared domain's key holding the last sync's end: a dictionary of
// "Outcome" (SyncOutcome's value) and "Date".
inline constexpr char kLastSyncKey[] = "Last Sync Result";

// The suite's icon: the icon theme's, else the one installed in the
// suite's own data folder, so a tray item is never without one.
QIcon suiteIcon();
// The folder of icon themes the suite installs its icon in.
QString suiteIconThemePath();
// Gives `item` the suite's icon by name and as pictures.
void showSuiteIcon(Kx::StatusNotifierItem *item);

// Keeps `item` hidden exactly while the menu-bar item is on the session bus
// (its name per `nameFormat`, Kx::busNameFor's form), following it as it
// comes and goes. The watcher lives as long as `item`.
void hideWhileMenuBarRuns(Kx::StatusNotifierItem *item, const QString &nameFormat);

struct LastSync {
    SyncOutcome outcome = SyncOutcome::Completed;
    QDateTime date;
};

// Stores how the last sync ended; false when the domain could not be
// written.
bool recordLastSync(const LastSync &sync);
// The last sync as stored; nothing before the first one, or for a record
// that names no known outcome.
std::optional<LastSync> lastSync();

// Whether a sync with this ending calls for the user's attention.
bool needsAttention(SyncOutcome outcome);
// The outcome in a few words, for the tooltip.
QString outcomeText(SyncOutcome outcome);

// The tooltip's text and the item's status after `sync`: its time and
// result, attention after a failed sync; the program's name alone before
// any.
void showLastSync(Kx::StatusNotifierItem *item, const QString &program, const std::optional<LastSync> &sync);

} // namespace TrayItemSharing
