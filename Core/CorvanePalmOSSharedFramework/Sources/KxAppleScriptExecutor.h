#pragma once

#include <QString>
#include <QVariantMap>

#include <atomic>
#include <optional>
#include <stdexcept>

// Raised when a script template cannot be read; name() is
// "KxAppleScriptExecutor", what() the reason.
class KxAppleScriptExecutorException : public std::runtime_error
{
public:
    explicit KxAppleScriptExecutorException(const QString &reason);
    static const char *name() { return "KxAppleScriptExecutor"; }
    QString reason() const { return QString::fromUtf8(what()); }
};

// Runs a script built from a template: load it, fill in tags, run it on the
// calling thread or on a thread of its own while the caller keeps calling a
// tickle function (during a sync, the one that keeps the link alive). The
// script goes to the suite's script runner (Kx::ScriptRunner). One executor
// runs one script at a time.
class KxAppleScriptExecutor
{
public:
    static constexpr const char *kErrorMessageKey = "NSAppleScriptErrorMessage";
    static constexpr const char *kErrorNumberKey = "NSAppleScriptErrorNumber";

    // The file's text; throws KxAppleScriptExecutorException when it cannot
    // be read or is empty.
    static KxAppleScriptExecutor initWithFile(const QString &path);
    static KxAppleScriptExecutor initWithString(const QString &source);

    KxAppleScriptExecutor(const KxAppleScriptExecutor &other);
    KxAppleScriptExecutor &operator=(const KxAppleScriptExecutor &) = delete;

    QString script() const { return theScript; }
    // Replaces every occurrence of the tag.
    void replaceTag(const QString &tag, const QString &text);

    // Runs the script and answers its error information, or nothing when it
    // succeeded or failed only by a time-out (-1712), an unhandled event
    // (-1708) or a lost connection (-609). With `onNewThread` the script
    // runs on a thread of its own while this thread calls `tickle` (when
    // given) at once and then every 0.2 s until the script has ended.
    std::optional<QVariantMap> execute(bool onNewThread, void (*tickle)());

    // Runs the script once on this thread and keeps its error information.
    void executeX();
    // The error information of the last run, empty after a success.
    QVariantMap error() const { return mError; }

private:
    explicit KxAppleScriptExecutor(QString source);

    QString theScript;
    QVariantMap mError;
    std::atomic<bool> scriptDone{false};
};
