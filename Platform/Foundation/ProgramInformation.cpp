/*
 * Gives the version text and, for the programs that ask, sets QT_QPA_PLATFORM to offscreen in the
 * process's own environment. Qt reads that when the application object is made, so the calls must
 * come before it.
 */
#include "ProgramInformation.h"

#include <QByteArray>

#include <cstring>

namespace Kx {

QString suiteVersion()
{
    return QStringLiteral(CORVANE_SUITE_VERSION);
}

void chooseOffscreenForInformationOptions(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    static const char *const kInformationOptions[] = {"-h", "--help", "-?", "--help-all", "-v", "--version"};
    for (int i = 1; i < argc; ++i) {
        // What follows "--" is an argument, never an option.
        if (std::strcmp(argv[i], "--") == 0)
            return;
        for (const char *option : kInformationOptions) {
            if (std::strcmp(argv[i], option) == 0) {
                qputenv("QT_QPA_PLATFORM", "offscreen");
                return;
            }
        }
    }
}

void chooseOffscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    // An empty variable counts as no display, while an empty QT_QPA_PLATFORM above still counts as
    // a choice.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

} // namespace Kx
