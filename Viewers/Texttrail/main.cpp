// Texttrail: one instance per user; a later start hands its cache files and
// its export to the running one. Texttrail has no crash hooks.
#include "SMSController.h"
#include "ViewerMain.h"

int main(int argc, char *argv[])
{
    const ViewerProgramNames names{QStringLiteral("texttrail"), QStringLiteral("Texttrail"),
                                   QStringLiteral("com.kestrix.corvane.sms"),
                                   QStringLiteral("Texttrail: browse, search, annotate and export the messages of "
                                                  "your handheld."),
                                   QStringLiteral("Message files (.kestrixsms)")};
    return ViewerProgram::run<SMSController>(names, argc, argv);
}
