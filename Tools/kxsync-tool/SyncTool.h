#pragma once

#include <QStringList>
#include <QTextStream>

// The commands of kxsync-tool. Answers the process's exit code; output goes
// to `out`, messages to `err`.
class SyncTool
{
public:
    SyncTool(QTextStream &out, QTextStream &err) : mOut(out), mErr(err) {}
    int run(const QStringList &arguments);

    static constexpr const char *kClientIdentifier = "com.kestrix.kxsync-tool";

private:
    int usage(int code);
    int seed(const QString &path);
    int me(const QStringList &arguments);

    QTextStream &mOut;
    QTextStream &mErr;
};
