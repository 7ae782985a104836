/*
 * Hands the arguments after the program's name to SyncTool and exits with its code.
 */
#include "SyncTool.h"
#include "ProcessShutdown.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Declared before the streams, so it is destroyed after they have flushed.
    Kx::ScopedProcessShutdown shutdown;
    QTextStream out(stdout);
    QTextStream err(stderr);
    SyncTool tool(out, err);
    return tool.run(app.arguments().mid(1));
}
