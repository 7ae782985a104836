// Saves what the X screen shows as a PNG: the screenshot scripts run the
// programs under Xvfb and take the windows they open, alerts and all, with
// this. Built with the tests, never installed.
#include "ProgramInformation.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvane-screen-grab"));
    QCoreApplication::setApplicationVersion(Kx::suiteVersion());
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Saves the whole X screen as a PNG."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption delay(QStringLiteral("delay"), QStringLiteral("Wait MS milliseconds first."),
                                   QStringLiteral("MS"), QStringLiteral("0"));
    parser.addOption(delay);
    parser.addPositionalArgument(QStringLiteral("png"), QStringLiteral("The file to write."));
    parser.process(app);
    bool number = false;
    const int wait = parser.value(delay).toInt(&number);
    if (parser.positionalArguments().size() != 1 || !number || wait < 0 || wait > 600000) {
        std::fprintf(stderr, "usage: corvane-screen-grab [--delay MS] <png>\n");
        return 2;
    }
    QThread::msleep(static_cast<unsigned long>(wait));
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fprintf(stderr, "corvane-screen-grab: no screen\n");
        return 1;
    }
    const QString path = parser.positionalArguments().first();
    if (!screen->grabWindow(0).save(path, "PNG")) {
        std::fprintf(stderr, "corvane-screen-grab: cannot write %s\n", qPrintable(path));
        return 1;
    }
    std::printf("saved %s\n", qPrintable(path));
    return 0;
}
