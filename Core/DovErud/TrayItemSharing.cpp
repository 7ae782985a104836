#include "TrayItemSharing.h"

#include "BusNames.h"
#include "Folders.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QSystemTrayIcon>

namespace TrayItemSharing {

QIcon suiteIcon()
{
    const QIcon themed = QIcon::fromTheme(QStringLiteral("corvane"));
    if (!themed.isNull())
        return themed;
    QIcon icon;
    const QString icons = Kx::folderPath(Kx::Folder::ApplicationSupport, Kx::FolderDomain::Local)
                          + QStringLiteral("/icons/hicolor/");
    for (const char *size : {"16x16", "32x32", "48x48", "128x128"}) {
        const QString file = icons + QLatin1String(size) + QStringLiteral("/apps/corvane.png");
        if (QFileInfo::exists(file))
            icon.addFile(file);
    }
    return icon;
}

void hideWhileMenuBarRuns(QSystemTrayIcon *item, const QString &nameFormat)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!item || !bus.isConnected()) {
        if (item)
            item->show();
        return;
    }
    const QString name = Kx::busNameFor(nameFormat);
    auto *watcher = new QDBusServiceWatcher(name, bus, QDBusServiceWatcher::WatchForOwnerChange, item);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, item,
                     [item](const QString &, const QString &, const QString &newOwner) {
                         item->setVisible(newOwner.isEmpty());
                     });
    const QDBusConnectionInterface *daemon = bus.interface();
    item->setVisible(!(daemon && daemon->isServiceRegistered(name)));
}

QString toolTip(const QString &program, const QString &lastSync)
{
    if (lastSync.isEmpty())
        return program;
    return QCoreApplication::translate("TrayItemSharing", "%1\nLast sync: %2").arg(program, lastSync);
}

} // namespace TrayItemSharing
