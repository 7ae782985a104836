#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace Kx {

// Runs a program with administrator rights, always with an argument list
// and never through a shell: directly when the process is root already,
// else through pkexec, which asks the user. Blocks until the program ends.
class PrivilegedRunner
{
public:
    // The program's exit status; kNotRun when it could not be started or
    // the user refused the rights (pkexec's 126 and 127 come back as is).
    static constexpr int kNotRun = -1;

    using Runner = std::function<int(const QString &program, const QStringList &arguments)>;

    static int run(const QString &program, const QStringList &arguments);

    // What run() starts for the program: the program and its arguments when
    // the process is root, else "pkexec" (its full path when found) before
    // them.
    static QStringList commandLine(const QString &program, const QStringList &arguments);

    // Replaces how programs are run (tests record the calls); an empty
    // function puts the real one back.
    static void setRunner(Runner runner);
};

} // namespace Kx
