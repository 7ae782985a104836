#pragma once

#include <QList>
#include <QString>

#include <optional>

// The user's login items: XDG autostart entries, one desktop-entry file per
// program in $XDG_CONFIG_HOME/autostart. The suite's own entries carry the
// key "X-Corvane-Bundle-Identifier", the identifier of the bundle they
// start; entries without it belong to other programs and are never touched.
namespace Kx {

struct LoginItem {
    QString entryPath;        // the .desktop file
    QString bundleIdentifier; // X-Corvane-Bundle-Identifier
    QString exec;             // Exec, as written (desktop-entry quoting kept)

    friend bool operator==(const LoginItem &, const LoginItem &) = default;
};

// $XDG_CONFIG_HOME/autostart (~/.config/autostart without the variable).
QString loginItemsFolder();

// The suite's entries in the folder, by file name; an unreadable entry is
// left out.
QList<LoginItem> loginItems();

// The entry read from one desktop-entry file; nothing when it cannot be
// read or carries no bundle identifier.
std::optional<LoginItem> readLoginItem(const QString &entryPath);

// Writes (or replaces) the entry `fileName` of the folder that starts
// `exec` at login under the display name `name`, marked with the bundle
// identifier. False when it could not be written; an entry already there
// is then left as it was.
[[nodiscard]] bool addLoginItem(const QString &fileName, const QString &name, const QString &bundleIdentifier,
                                const QString &exec);

// Removes the item's entry file. False when it could not be removed (an
// entry already gone counts as removed).
[[nodiscard]] bool removeLoginItem(const LoginItem &item);

} // namespace Kx
