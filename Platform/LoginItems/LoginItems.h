#pragma once

#include <QList>
#include <QString>
#include <QStringList>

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

// Every desktop-entry file of the folder, the suite's or not, by file name
// (bundleIdentifier empty for entries of other programs). For finding other
// programs' entries; only the suite's entries are written here.
QList<LoginItem> autostartEntries();

// The program and arguments an Exec value stands for, after the
// desktop-entry quoting rules ("%%" becomes "%", field codes are dropped).
// Empty when the value is malformed (an unterminated quote).
QStringList execArguments(const QString &exec);

// The Exec value that starts `program` with no arguments: quoted when it
// holds a reserved character, "%" written "%%".
QString execValueForProgram(const QString &program);

// What a login item of the suite is made from.
struct LoginItemSpec {
    QString bundleIdentifier;
    QString name;       // Name of the entry
    QString executable; // the bundle's executable, absolute
    // A program without windows is left out of menus (NoDisplay).
    bool hasWindow = true;
};

// Writes the entry "<identifier>.desktop" atomically (temporary file,
// fsync, rename), making the folder when needed. The item written, or
// nothing when it could not be written.
std::optional<LoginItem> writeLoginItem(const LoginItemSpec &spec);

// Removes the item's entry file. False when it could not be removed (an
// entry already gone counts as removed).
[[nodiscard]] bool removeLoginItem(const LoginItem &item);

} // namespace Kx
