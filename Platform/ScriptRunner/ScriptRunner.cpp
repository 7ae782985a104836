/*
 * Runs script source through an external command and reports how it ended. The command comes from
 * the user defaults or the constructor; run writes the source to a temporary file, passes its path
 * as the last argument and blocks until the process ends. Exit status zero means success and can
 * yield the standard output; otherwise the last line of standard error may name the error number.
 */
#include "ScriptRunner.h"

#include "UserDefaults.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QVariant>

#include <utility>

namespace Kx {

namespace {

// One entry that is not a string discards the whole list, so "tool" followed by the number 5 gives
// an empty command.
QStringList configuredCommand()
{
    const UserDefaults defaults{QString::fromLatin1(ScriptRunner::kDomain)};
    QStringList command;
    for (const QVariant &entry : defaults.arrayForKey(QString::fromLatin1(ScriptRunner::kCommandKey))) {
        // A malformed setting runs nothing rather than a guessed command.
        if (entry.typeId() != QMetaType::QString)
            return {};
        command.append(entry.toString());
    }
    return command;
}

ScriptResult failure(int number, const QString &message)
{
    return ScriptResult{number, message};
}

// Numbers a caller takes for success must never stand for a failure of the
// runner itself, so only a number the script names is passed on.
int errorNumberOf(const QString &standardError)
{
    // At most six digits, so the conversion to int cannot overflow. "error -1728" gives -1728,
    // while "error 0" and "error 1234567" both become kScriptError.
    static const QRegularExpression lastLine(QStringLiteral("^error (-?[0-9]{1,6})$"));
    const QStringList lines = standardError.trimmed().split(QLatin1Char('\n'));
    // Splitting an empty string still yields one empty part, so last() has an element even without
    // any error output.
    const QRegularExpressionMatch match = lastLine.match(lines.last().trimmed());
    if (!match.hasMatch())
        return ScriptRunner::kScriptError;
    const int number = match.captured(1).toInt();
    return number == 0 ? ScriptRunner::kScriptError : number;
}

} // namespace

// The setting is read here, not in run, so a later change does not reach this runner.
ScriptRunner::ScriptRunner() : mCommand(configuredCommand()) {}

ScriptRunner::ScriptRunner(QStringList command) : mCommand(std::move(command)) {}

ScriptResult ScriptRunner::run(const QString &source) const
{
    return run(source, nullptr);
}

ScriptResult ScriptRunner::run(const QString &source, QString *answer) const
{
    // Cleared before anything can fail, so no failure leaves an earlier answer behind.
    if (answer)
        answer->clear();
    if (!isConfigured())
        return failure(kNotConfiguredError, QStringLiteral("No script runner is configured."));

    // The file is removed when this object is destroyed, so it must live until the process has
    // finished. Closing it below keeps it on disk.
    QTemporaryFile script;
    if (!script.open() || script.write(source.toUtf8()) < 0 || !script.flush())
        return failure(kScriptError,
                       QStringLiteral("The script could not be written to a temporary file: %1").arg(script.errorString()));
    script.close();

    QProcess process;
    // first() needs a non-empty list, so the isConfigured check must stay ahead of it.
    process.setProgram(mCommand.first());
    process.setArguments(mCommand.mid(1) << script.fileName());
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // A script that reads its input sees the end at once instead of waiting.
    process.setStandardInputFile(QProcess::nullDevice());
    // Standard output is kept only for a caller that wants the answer.
    if (!answer)
        process.setStandardOutputFile(QProcess::nullDevice());
    process.start();
    if (!process.waitForStarted(-1))
        return failure(kNotConfiguredError,
                       QStringLiteral("The script runner \"%1\" could not be started: %2")
                           .arg(mCommand.first(), process.errorString()));
    // -1 sets no time limit: a script that never ends blocks the calling thread.
    process.waitForFinished(-1);

    const QString standardError = QString::fromUtf8(process.readAllStandardError()).trimmed();
    // Checked before the exit code, which means something only after a normal exit.
    if (process.exitStatus() != QProcess::NormalExit)
        return failure(kScriptError, standardError.isEmpty()
                                         ? QStringLiteral("The script runner ended abnormally.")
                                         : standardError);
    if (process.exitCode() == 0) {
        if (answer) {
            QString text = QString::fromUtf8(process.readAllStandardOutput());
            // Trims the end only: " 5 \n" becomes " 5".
            while (!text.isEmpty() && text.back().isSpace())
                text.chop(1);
            *answer = text;
        }
        return {};
    }
    return failure(errorNumberOf(standardError),
                   standardError.isEmpty()
                       ? QStringLiteral("The script failed with exit status %1.").arg(process.exitCode())
                       : standardError);
}

} // namespace Kx
