/*
 * Finds an icon by first reaching an icon name, either in a bundle's information or in the desktop
 * entry that handles an address's scheme. For an address, the scheme leads to a desktop file ID,
 * the ID to its entry, and the entry's Icon value to a theme icon or image file. A step that fails
 * answers empty or null, and the steps after it pass that on.
 */
#include "KxHelperAppIcon.h"

#include "Bundle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <QUrl>

namespace {

// The value of `key` in `section` of a desktop-entry style file; null when
// it is not there.
QString entryValue(const QString &path, const QString &section, const QString &key)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    const QString header = QLatin1Char('[') + section + QLatin1Char(']');
    bool inSection = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // The header must match whole, and each new header ends the section before it.
            inSection = line == header;
            continue;
        }
        if (!inSection)
            continue;
        // Split at the first equals sign, so the value may hold others:
        // "x-scheme-handler/tel=a.desktop;b.desktop;" gives "a.desktop;b.desktop;" for that type.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && line.left(equals).trimmed() == key)
            return line.mid(equals + 1).trimmed();
    }
    return {};
}

bool isDesktopId(const QString &id)
{
    // A desktop file ID names a file below an "applications" folder; no
    // path of its own.
    return !id.isEmpty() && id.endsWith(QLatin1String(".desktop")) && !id.contains(QLatin1Char('/'))
        && !id.startsWith(QLatin1Char('.'));
}

// The first installed entry of a ";"-separated list of desktop file IDs.
QString firstInstalled(const QString &list)
{
    for (const QString &id : list.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString trimmed = id.trimmed();
        // An entry that is not installed is passed over, so a stale first choice falls through to
        // the next.
        if (isDesktopId(trimmed) && !QStandardPaths::locate(QStandardPaths::ApplicationsLocation, trimmed).isEmpty())
            return trimmed;
    }
    return {};
}

QIcon iconNamed(const QString &name)
{
    if (name.isEmpty())
        return {};
    // QIcon loads a file on demand, so a missing one is caught here instead of giving an icon that
    // draws nothing.
    if (QFileInfo(name).isAbsolute())
        return QFileInfo::exists(name) ? QIcon(name) : QIcon();
    QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull()) {
        const QString pixmap = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                      QStringLiteral("pixmaps/") + name + QStringLiteral(".png"));
        if (!pixmap.isEmpty())
            icon = QIcon(pixmap);
    }
    return icon;
}

} // namespace

QIcon KxHelperAppIcon::iconForBundle(const QString &bundlePath)
{
    const auto bundle = Kx::Bundle::open(bundlePath);
    if (!bundle)
        return {};
    return iconNamed(bundle->infoValue(QStringLiteral("CFBundleIconName")).toString());
}

QString KxHelperAppIcon::defaultHandlerForScheme(const QString &scheme)
{
    if (scheme.isEmpty())
        return {};
    // Schemes ignore case: "TEL" is looked up as "x-scheme-handler/tel".
    const QString type = QStringLiteral("x-scheme-handler/") + scheme.toLower();
    // The lists in the order the desktop reads them: the user's
    // configuration, the system's, then those beside the applications.
    QStringList lists;
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        lists.append(folder + QStringLiteral("/mimeapps.list"));
    const QStringList applications = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    for (const QString &folder : applications)
        lists.append(folder + QStringLiteral("/mimeapps.list"));
    // The section is the outer loop, so a default from any list beats an added association, even
    // one in the user's own list.
    for (const char *section : {"Default Applications", "Added Associations"}) {
        for (const QString &list : lists) {
            const QString handler = firstInstalled(entryValue(list, QLatin1String(section), type));
            if (!handler.isEmpty())
                return handler;
        }
    }
    // The cache comes last because it tells which entries can handle the type, not which one was
    // chosen.
    for (const QString &folder : applications) {
        const QString handler =
            firstInstalled(entryValue(folder + QStringLiteral("/mimeinfo.cache"), QStringLiteral("MIME Cache"), type));
        if (!handler.isEmpty())
            return handler;
    }
    return {};
}

QIcon KxHelperAppIcon::iconForDesktopEntry(const QString &desktopId)
{
    if (!isDesktopId(desktopId))
        return {};
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopId);
    if (path.isEmpty())
        return {};
    return iconNamed(entryValue(path, QStringLiteral("Desktop Entry"), QStringLiteral("Icon")));
}

// An address without a scheme gives an empty ID, which iconForDesktopEntry answers with a null
// icon.
QIcon KxHelperAppIcon::iconForURL(const QString &url)
{
    return iconForDesktopEntry(defaultHandlerForScheme(QUrl(url).scheme()));
}
