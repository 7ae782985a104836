#pragma once

#include <QIcon>
#include <QString>

// Where a conduit's helper application gets its icon on this desktop.
namespace KxHelperAppIcon {

// A bundle's icon: the theme icon its Info.plist names under
// "CFBundleIconName" (the name its desktop entry uses); null without one.
QIcon iconForBundle(const QString &bundlePath);
// The icon of the default handler of the address's scheme
// (x-scheme-handler/<scheme> in the mimeapps.list files, then the
// desktop's cache of what each entry handles); null when none handles it.
QIcon iconForURL(const QString &url);
// The icon a desktop entry (a desktop file ID such as "calltrail.desktop")
// names; null for anything else.
QIcon iconForDesktopEntry(const QString &desktopId);
// The ID of the scheme's default handler; empty when there is none.
QString defaultHandlerForScheme(const QString &scheme);

} // namespace KxHelperAppIcon
