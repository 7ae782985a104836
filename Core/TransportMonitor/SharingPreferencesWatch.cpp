/*
 * Answers the sharing warning's questions from the desktop itself: names come from the process
 * list, script answers from the script runner, and alerts become log lines. Callers reach it
 * through system(), which hands over ownership behind the interface.
 */
#include "SharingPreferencesWatch.h"

#include "MonitorLog.h"
#include "ProcessList.h"
#include "ScriptRunner.h"

namespace {

class SystemSharingPreferencesWatch final : public SharingPreferencesWatch
{
public:
    QStringList runningApplicationNames() override
    {
        QStringList names;
        for (const Kx::ProcessInfo &process : Kx::runningProcesses())
            names << process.commandName;
        return names;
    }

    std::optional<QString> runScript(const QString &source) override
    {
        QString answer;
        // A failed run drops whatever text reached the answer, so an empty string means the script
        // succeeded and said nothing.
        if (!Kx::ScriptRunner().run(source, &answer).succeeded())
            return std::nullopt;
        return answer;
    }

    void showAlert(const QString &title, const QString &text) override
    {
        // The monitor shows no windows of its own: the warning goes to the log.
        MonitorLog::log(title + QStringLiteral(": ") + text);
    }
};

} // namespace

std::unique_ptr<SharingPreferencesWatch> SharingPreferencesWatch::system()
{
    return std::make_unique<SystemSharingPreferencesWatch>();
}
