#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// What the warning about the Sharing pane asks of the desktop while a
// handheld shares the network: the running applications, an application's
// answer to a script, and the alert. The system's watch lists processes
// and asks through the configured script runner; no "System Preferences"
// runs on Linux, so it finds nothing to ask. Tests give their own.
class SharingPreferencesWatch
{
public:
    virtual ~SharingPreferencesWatch() = default;

    // The names of the applications running for this user.
    virtual QStringList runningApplicationNames() = 0;
    // The script's answer, or none when it could not run or failed.
    virtual std::optional<QString> runScript(const QString &source) = 0;
    // An informational alert with one button; returns once it is answered.
    virtual void showAlert(const QString &title, const QString &text) = 0;

    static std::unique_ptr<SharingPreferencesWatch> system();
};
