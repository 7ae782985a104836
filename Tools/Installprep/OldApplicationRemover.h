#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace Kx {

// What "RemoveOldApplication.plist" asks for.
struct RemoveOldApplication {
    QString applicationIdentifier; // the bundle identifier of the copies to remove
    QString pathToMainApp;         // the copy being installed, which stays
    QString mainAppFolderName;     // the name of the folder holding a copy

    friend bool operator==(const RemoveOldApplication &, const RemoveOldApplication &) = default;

    // Nothing when the value is not a dictionary or lacks one of the keys.
    static std::optional<RemoveOldApplication> fromPropertyList(const QVariant &value);
};

// Whether the path lies on a mounted disk (below /media, /mnt or
// /run/media), where copies are left alone.
bool isOnMountedVolume(const QString &path);

// The installation prefixes where an older copy may lie: /usr/local,
// /opt/corvane, ~/.local, and the prefix of each "<prefix>/share" in
// $XDG_DATA_DIRS (its default when unset), each once, in that order.
QStringList knownInstallationPrefixes();

// The application bundles (*.app) in "<prefix>/<libdir>/corvane" and
// "<prefix>/lib/corvane" of each prefix.
QStringList applicationsInPrefixes(const QStringList &prefixes);

// Whether the bundle at `candidate` is an older copy to remove: a folder
// (not a link) opening as a bundle with the identifier, neither at
// `pathToMainApp` nor the same folder by another path, in a folder of the
// given name that is not the root's, and not on a mounted disk.
bool isOldCopy(const QString &candidate, const RemoveOldApplication &request);

// Removes each older copy among `candidates`, then its folder when nothing
// else is left in it. Answers the removed copies.
QStringList removeOldCopies(const QStringList &candidates, const RemoveOldApplication &request);

} // namespace Kx
