#include "KxAppleScriptExecutor.h"

#include "Clock.h"
#include "Format.h"
#include "KxFrameworkStrings.h"
#include "ScriptRunner.h"

#include <QFile>
#include <QStringDecoder>

#include <chrono>
#include <thread>
#include <utility>

namespace {

constexpr std::chrono::milliseconds kTickleInterval{200};

// The error numbers a caller takes for success: the target application did
// not answer in time, did not handle the event, or went away.
bool isTakenForSuccess(int16_t number)
{
    return number == -1712 || number == -1708 || number == -609;
}

// The text with its encoding detected from a byte-order mark, else as UTF-8;
// nothing when neither reads it cleanly.
std::optional<QString> decodeDetected(const QByteArray &bytes)
{
    const auto encoding = QStringConverter::encodingForData(bytes).value_or(QStringConverter::Utf8);
    QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

KxAppleScriptExecutorException::KxAppleScriptExecutorException(const QString &reason)
    : std::runtime_error(reason.toStdString())
{
}

KxAppleScriptExecutor::KxAppleScriptExecutor(QString source) : theScript(std::move(source)) {}

KxAppleScriptExecutor::KxAppleScriptExecutor(const KxAppleScriptExecutor &other)
    : theScript(other.theScript), mError(other.mError)
{
}

KxAppleScriptExecutor KxAppleScriptExecutor::initWithFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw KxAppleScriptExecutorException(
            Kx::format(kxFrameworkString("Couldn't read AppleScript template file \"%@\". Error = \"%@\"."), path,
                       file.errorString()));
    const QByteArray bytes = file.readAll();
    // The simple way, when detection fails: the system's 8-bit reading.
    const QString text = decodeDetected(bytes).value_or(QString::fromLatin1(bytes));
    if (text.isEmpty())
        throw KxAppleScriptExecutorException(
            Kx::format(kxFrameworkString("Couldn't read AppleScript template file \"%@\"."), path));
    return KxAppleScriptExecutor(text);
}

KxAppleScriptExecutor KxAppleScriptExecutor::initWithString(const QString &source)
{
    return KxAppleScriptExecutor(source);
}

void KxAppleScriptExecutor::replaceTag(const QString &tag, const QString &text)
{
    if (!tag.isEmpty())
        theScript.replace(tag, text);
}

void KxAppleScriptExecutor::executeX()
{
    mError.clear();
    const Kx::ScriptResult result = Kx::ScriptRunner().run(theScript);
    if (result.succeeded())
        return;
    mError.insert(QLatin1String(kErrorMessageKey), result.errorMessage);
    mError.insert(QLatin1String(kErrorNumberKey), result.errorNumber);
}

std::optional<QVariantMap> KxAppleScriptExecutor::execute(bool onNewThread, void (*tickle)())
{
    if (!onNewThread) {
        executeX();
    } else {
        scriptDone = false;
        // Joined below, so the worker never outlives the executor; mError is
        // written before scriptDone and read only after the join.
        std::thread worker([this] {
            executeX();
            scriptDone = true;
        });
        for (;;) {
            if (tickle)
                tickle();
            if (scriptDone)
                break;
            Kx::clock().sleepFor(kTickleInterval);
        }
        worker.join();
    }
    if (mError.isEmpty())
        return std::nullopt;
    if (isTakenForSuccess(int16_t(mError.value(QLatin1String(kErrorNumberKey)).toInt())))
        return std::nullopt;
    return mError;
}
