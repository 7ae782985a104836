/*
 * Decides when a tray item is visible and what it shows, and keeps the last sync's result in a
 * preferences domain shared between programs. recordLastSync writes the record, lastSync reads and
 * checks it, and showLastSync turns it into a tooltip and a status. Visibility is separate: it
 * follows the owner of a session bus name.
 */
#include "TrayItemSharing.h"

#include "BusNames.h"
#include "Folders.h"
#include "StatusNotifierItem.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QLocale>
#include <QVariantMap>

namespace TrayItemSharing {

namespace {

const QString kSharedDomain = QStringLiteral("com.kestrix.corvane.palmos");
const QString kOutcomeKey = QStringLiteral("Outcome");
const QString kDateKey = QStringLiteral("Date");

QString tr(const char *text)
{
    return QCoreApplication::translate("TrayItemSharing", text);
}

} // namespace

QString suiteIconThemePath()
{
    return Kx::folderPath(Kx::Folder::ApplicationSupport, Kx::FolderDomain::Local) + QStringLiteral("/icons");
}

QIcon suiteIcon()
{
    const QIcon themed = QIcon::fromTheme(QLatin1String(kSuiteIconName));
    // fromTheme gives a null icon when the theme has no such name; the installed pictures are then
    // tried.
    if (!themed.isNull())
        return themed;
    QIcon icon;
    const QString icons = suiteIconThemePath() + QStringLiteral("/hicolor/");
    for (const char *size : {"16x16", "32x32", "48x48", "128x128"}) {
        const QString file = icons + QLatin1String(size) + QStringLiteral("/apps/corvane.png");
        // Sizes that are not installed are skipped, and QIcon scales from those it has.
        if (QFileInfo::exists(file))
            icon.addFile(file);
    }
    return icon;
}

void showSuiteIcon(Kx::StatusNotifierItem *item)
{
    item->setIconName(QLatin1String(kSuiteIconName), suiteIconThemePath());
    item->setIcon(suiteIcon());
}

void hideWhileMenuBarRuns(Kx::StatusNotifierItem *item, const QString &nameFormat)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!item || !bus.isConnected()) {
        // Without a bus the other item cannot be detected, so this one is shown.
        if (item)
            item->setVisible(true);
        return;
    }
    const QString name = Kx::busNameFor(nameFormat);
    // The watcher is set up before the present state is asked for, so that a change of owner in
    // between is not missed. The item is its parent, which also ends the connection with the item.
    auto *watcher = new QDBusServiceWatcher(name, bus, QDBusServiceWatcher::WatchForOwnerChange, item);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, item,
                     [item](const QString &, const QString &, const QString &newOwner) {
                         // An empty new owner means the name was given up; when it passes from one
                         // owner to another the item stays hidden.
                         item->setVisible(newOwner.isEmpty());
                     });
    const QDBusConnectionInterface *daemon = bus.interface();
    // A failed query counts as "not registered", so in doubt the item is visible.
    item->setVisible(!(daemon && daemon->isServiceRegistered(name)));
}

bool recordLastSync(const LastSync &sync)
{
    Kx::UserDefaults shared{kSharedDomain};
    const QVariantMap record{{kOutcomeKey, qint64(sync.outcome)}, {kDateKey, sync.date}};
    return shared.setObject(record, QLatin1String(kLastSyncKey));
}

std::optional<LastSync> lastSync()
{
    Kx::UserDefaults shared{kSharedDomain};
    const QVariantMap record = shared.persistentDomainForName(kSharedDomain)
                                   .value_or(QVariantMap())
                                   .value(QLatin1String(kLastSyncKey))
                                   .toMap();
    // With no record stored the map is empty, the conversion fails and isNumber stays false, which
    // makes the result nothing.
    bool isNumber = false;
    const qint64 value = record.value(kOutcomeKey).toLongLong(&isNumber);
    if (!isNumber || value < 0 || !isSyncOutcome(uint32_t(value)))
        return std::nullopt;
    return LastSync{SyncOutcome(value), record.value(kDateKey).toDateTime()};
}

// A refusal, a cancel or logged messages leave the item's status at Active.
bool needsAttention(SyncOutcome outcome)
{
    return outcome == SyncOutcome::Failed || outcome == SyncOutcome::LinkLost;
}

QString outcomeText(SyncOutcome outcome)
{
    switch (outcome) {
    case SyncOutcome::Completed: return tr("completed");
    case SyncOutcome::CompletedWithMessages: return tr("completed, with messages in the Sync Log");
    case SyncOutcome::Cancelled: return tr("cancelled");
    case SyncOutcome::LinkLost: return tr("failed: the connection to the handheld was lost");
    case SyncOutcome::Refused: return tr("refused by the handheld");
    case SyncOutcome::Failed: return tr("failed; see the Sync Log");
    }
    return tr("failed; see the Sync Log");
}

void showLastSync(Kx::StatusNotifierItem *item, const QString &program, const std::optional<LastSync> &sync)
{
    if (!sync) {
        item->setToolTip(program, QString());
        // The status is set in both branches because the item keeps an earlier one: a good sync
        // has to take back the attention a failed one asked for.
        item->setStatus(Kx::StatusNotifierItem::Status::Active);
        return;
    }
    // A record without a usable date still shows its outcome, as in "Last sync: at an unknown
    // time, cancelled".
    const QString when = sync->date.isValid()
                             ? QLocale().toString(sync->date.toLocalTime(), QLocale::ShortFormat)
                             : tr("at an unknown time");
    item->setToolTip(program, tr("Last sync: %1, %2").arg(when, outcomeText(sync->outcome)));
    item->setStatus(needsAttention(sync->outcome) ? Kx::StatusNotifierItem::Status::NeedsAttention
                                                  : Kx::StatusNotifierItem::Status::Active);
}

} // namespace TrayItemSharing
