// scriblet-guide-printer HTML PDF: prints the user guide's HTML to a PDF
// of A4 pages at build time, so the guide ships in the form the Help menu
// opens.
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Fonts and layout need a GUI application, never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen in this constructor, so the variable has to be set before it.
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("scriblet-guide-printer"));
    QGuiApplication::setApplicationVersion(QStringLiteral("1"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Prints an HTML user guide to a PDF file."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("html"), QStringLiteral("The guide's HTML file."));
    parser.addPositionalArgument(QStringLiteral("pdf"), QStringLiteral("The PDF file to write."));
    // process() answers --help, --version and unknown options itself and ends the program there.
    parser.process(app);
    const QStringList arguments = parser.positionalArguments();
    // Status 2 means a wrong call, status 1 a file that could not be read or written.
    if (arguments.size() != 2) {
        std::fputs("scriblet-guide-printer: give the HTML file and the PDF file (see --help)\n", stderr);
        return 2;
    }
    QFile html(arguments.at(0));
    if (!html.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "scriblet-guide-printer: cannot read \"%s\": %s\n", qUtf8Printable(arguments.at(0)),
                     qUtf8Printable(html.errorString()));
        return 1;
    }
    QTextDocument document;
    // Set before the HTML, so that relative picture paths are looked up beside the guide's own
    // file.
    document.setBaseUrl(QUrl::fromLocalFile(QFileInfo(arguments.at(0)).absoluteFilePath()));
    document.setHtml(QString::fromUtf8(html.readAll()));

    // Written beside the target and moved over it whole.
    QSaveFile pdf(arguments.at(1));
    if (!pdf.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "scriblet-guide-printer: cannot write \"%s\": %s\n", qUtf8Printable(arguments.at(1)),
                     qUtf8Printable(pdf.errorString()));
        return 1;
    }
    {
        // The inner block ends the writer before commit() closes the file it writes to.
        QPdfWriter writer(&pdf);
        // The title is the one in the HTML head, so it can be read only after setHtml().
        writer.setTitle(document.metaInformation(QTextDocument::DocumentTitle));
        writer.setCreator(QStringLiteral("Kestrix Scriblet"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                         QPageLayout::Millimeter));
        writer.setResolution(300);
        // The document has no page size of its own, so print() breaks it into pages that fit the
        // writer's layout.
        document.print(&writer);
    }
    // print() returns nothing, so a write error during printing shows up here. On failure an
    // existing PDF stays as it was.
    if (!pdf.commit()) {
        std::fprintf(stderr, "scriblet-guide-printer: cannot write \"%s\": %s\n", qUtf8Printable(arguments.at(1)),
                     qUtf8Printable(pdf.errorString()));
        return 1;
    }
    return 0;
}
