#pragma once

#include <QString>

#include <optional>

namespace Kx {

// The installation a helper program belongs to, found from where its own
// executable lies and never from the environment: the helpers may run with
// administrator rights, and a variable would let a caller point them at any
// folder.
//
//   <prefix>/share/Palm HotSync/Conduits            the global conduit folder
//   <prefix>/share/Palm HotSync/Disabled Conduits   the disabled conduits
//   <prefix>/share/Library/CFMSupport/HotSync Libraries
//   <prefix>/etc/kestrix/com.kestrix.corvane.palmos.plist
//                                                   the all-users preferences
//                                                   (/etc for the prefix /usr)
//   <prefix>/<libdir>/libCorvane.so                 the core framework
//   <prefix>/<libdir>/corvane/Corvane for Palm OS.app
class InstallationLayout
{
public:
    // The layout of the prefix `prefix` (absolute, cleaned).
    explicit InstallationLayout(const QString &prefix);

    // The installation whose <prefix>/`folderFromPrefix` holds the
    // executable at `executablePath`; nothing when it lies anywhere else.
    static std::optional<InstallationLayout> forExecutable(const QString &executablePath,
                                                           const QString &folderFromPrefix);
    // The same for the running program (its /proc/self/exe).
    static std::optional<InstallationLayout> forRunningProgram(const QString &folderFromPrefix);
    // The running program's executable, symbolic links resolved.
    static QString runningExecutable();

    // The folders below the prefix where the helpers are installed.
    static QString bundleRootFromPrefix();         // <libdir>/corvane
    static QString mainApplicationFromPrefix();    // <libdir>/corvane/Corvane for Palm OS.app
    static QString sharedSupportFromPrefix();      // ...app/Contents/SharedSupport

    QString prefix() const { return mPrefix; }
    QString globalConduitsFolder() const;
    QString disabledConduitsFolder() const;
    QString hotSyncLibrariesFolder() const;
    QString allUsersPreferencesFile() const;
    QString coreLibrary() const;
    QString mainApplicationBundle() const;

private:
    QString mPrefix;
};

} // namespace Kx
