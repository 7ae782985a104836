#pragma once

#include <QString>
#include <QStringList>

// Finding and starting applications and opening URLs, as the desktop's
// workspace does: applications are bundles "<Name>.app" in the suite's
// bundle folder (beside the running program's bundle, and the "corvane"
// folder beside this library) and in the user's applications folder
// ($XDG_DATA_HOME/Applications), found by bundle identifier (ignoring case)
// or by name.
namespace KxWorkspace {

// The folders searched, in order.
QStringList applicationFolders();
// Replaces the folders searched (tests); an empty list restores the default.
void setApplicationFolders(const QStringList &folders);

// The application bundle's path; empty when none is found.
QString pathForApplicationWithIdentifier(const QString &identifier);
QString pathForApplicationWithName(const QString &name);

// Starts the bundle's executable detached; false when it has none or it
// cannot be started.
bool launchApplication(const QString &bundlePath);
// Hands the URL to the desktop's opener (xdg-open, as an argument, never
// through a shell); false when it cannot be started or the URL is invalid.
bool openURL(const QString &url);

} // namespace KxWorkspace
