#pragma once

#include <QString>

namespace Kx {

// A settings file that holds no settings is set aside by the first process
// to read it, and only that process hears of it (UserDefaults): whichever
// program that is tells the desktop.

// The sentence of the alert and of the Sync Log line, with the kept copy's
// full path.
QString unreadableSettingsText(const QString &keptPath);

// The alert's title.
QString unreadableSettingsTitle();

// From now on, a settings file this process sets aside is told once by a
// desktop alert, shown from the main thread whichever thread read the file.
// For programs without a window of their own to say it in.
void alertOnUnreadableSettings();

} // namespace Kx
