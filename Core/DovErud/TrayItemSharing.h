#pragma once

#include <QIcon>
#include <QString>

class QSystemTrayIcon;

// The suite shows one item in the panel's tray: Corvane Menu Bar's while it
// runs, the main application's otherwise.
namespace TrayItemSharing {

// The suite's icon: the icon theme's, else the one installed in the
// suite's own data folder, so a tray item is never without one.
QIcon suiteIcon();

// Keeps `item` hidden exactly while the menu-bar item is on the session bus
// (its name per `nameFormat`, Kx::busNameFor's form), following it as it
// comes and goes. The watcher lives as long as `item`.
void hideWhileMenuBarRuns(QSystemTrayIcon *item, const QString &nameFormat);

// The tooltip after a sync: the program and when the last sync was.
QString toolTip(const QString &program, const QString &lastSync);

} // namespace TrayItemSharing
