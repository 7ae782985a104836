#pragma once

#include <QString>
#include <QStringList>

// Runs scripts the suite builds from templates. Linux has no system script
// language of its own, so a script goes to a temporary file that a
// configured command runs, the file's path appended to its arguments (no
// shell in between). The command is the array of strings under
// "Script Runner" in the shared domain "com.kestrix.corvane.palmos"; without
// one every run fails with kNotConfiguredError.
namespace Kx {

struct ScriptResult {
    // 0 when the script ran and exited with status 0.
    int errorNumber = 0;
    // Never empty when errorNumber is not 0.
    QString errorMessage;

    bool succeeded() const { return errorNumber == 0; }
    bool operator==(const ScriptResult &) const = default;
};

class ScriptRunner
{
public:
    static constexpr const char *kDomain = "com.kestrix.corvane.palmos";
    static constexpr const char *kCommandKey = "Script Runner";

    // No runner configured, or the runner could not be started.
    static constexpr int kNotConfiguredError = -600;
    // The script failed without naming an error number of its own.
    static constexpr int kScriptError = -1753;

    // The configured command from the shared domain.
    ScriptRunner();
    // Runs scripts with `command` (its first entry the program).
    explicit ScriptRunner(QStringList command);

    QStringList command() const { return mCommand; }
    bool isConfigured() const { return !mCommand.isEmpty() && !mCommand.first().isEmpty(); }

    // Runs the script and blocks until it has ended. A non-zero exit answers
    // the error number N of a last line "error N" on standard error (else
    // kScriptError) with standard error as the message.
    ScriptResult run(const QString &source) const;
    // The same, keeping what the script wrote to standard output in
    // `answer` (UTF-8, trailing white space removed; empty on failure).
    ScriptResult run(const QString &source, QString *answer) const;

private:
    QStringList mCommand;
};

} // namespace Kx
