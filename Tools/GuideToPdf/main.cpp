// corvane-guide-pdf: renders a Markdown document to a PDF, for the user's
// guide the build ships. Needs no display: it draws offscreen.

#include "ProgramInformation.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QAbstractTextDocumentLayout>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

#include <cstdio>

namespace {

// Dots per inch. It sets the unit of the page layout too: the writer's width and height are
// counted in these dots.
constexpr int kResolution = 300;
constexpr double kMarginMillimetres = 20;
constexpr double kBodyPointSize = 11;

// The Markdown as a document set for print.
void fill(QTextDocument &document, const QString &markdown, const QString &title)
{
    // Changes the size alone; the family stays that of the document's default font.
    QFont font = document.defaultFont();
    font.setPointSizeF(kBodyPointSize);
    document.setDefaultFont(font);
    document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    // Set after the Markdown is loaded, so that loading can't replace it.
    document.setMetaInformation(QTextDocument::DocumentTitle, title);
}

} // namespace

// Ends with 2 for wrong arguments, 1 when the input can't be read or is empty or the PDF can't be
// written, and 0 once the PDF is in place. Errors go to standard error, the closing message to
// standard output.
int main(int argc, char *argv[])
{
    // Drawing a PDF needs no screen: offscreen unless a platform was chosen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform is chosen as this object is built, so the variable has to be set before it.
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("corvane-guide-pdf"));
    QGuiApplication::setApplicationVersion(Kx::suiteVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Renders a Markdown document (UTF-8) to a PDF on A4 pages."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption titleOption(QStringLiteral("title"), QStringLiteral("The PDF's title."),
                                         QStringLiteral("text"));
    parser.addOption(titleOption);
    parser.addPositionalArgument(QStringLiteral("input"), QStringLiteral("The Markdown file."));
    parser.addPositionalArgument(QStringLiteral("output"), QStringLiteral("The PDF to write (replaced whole)."));
    // Ends the program itself for --help, --version and unknown options; the version it prints is
    // the one set above.
    parser.process(app);
    const QStringList arguments = parser.positionalArguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "corvane-guide-pdf: give the Markdown file and the PDF to write\nTry --help.\n");
        return 2;
    }

    QFile input(arguments.at(0));
    if (!input.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "corvane-guide-pdf: cannot read %s: %s\n", qPrintable(arguments.at(0)),
                     qPrintable(input.errorString()));
        return 1;
    }
    const QString markdown = QString::fromUtf8(input.readAll());
    // A file of blanks and line breaks counts as empty too. The check comes before the output is
    // opened, so an existing PDF stays untouched.
    if (markdown.trimmed().isEmpty()) {
        std::fprintf(stderr, "corvane-guide-pdf: %s is empty\n", qPrintable(arguments.at(0)));
        return 1;
    }
    // Drops only the last extension: "guide.v2.md" gives "guide.v2". An empty --title still counts
    // as set and gives an empty title.
    const QString title =
        parser.isSet(titleOption) ? parser.value(titleOption) : QFileInfo(arguments.at(0)).completeBaseName();

    // Written beside the old copy and put in its place only when whole.
    QSaveFile output(arguments.at(1));
    if (!output.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "corvane-guide-pdf: cannot write %s: %s\n", qPrintable(arguments.at(1)),
                     qPrintable(output.errorString()));
        return 1;
    }
    int pages = 0;
    {
        // The block ends the writer before commit(), so that nothing holds the output device when
        // the file is put in place.
        QPdfWriter writer(&output);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Corvane"));
        writer.setResolution(kResolution);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                         QMarginsF(kMarginMillimetres, kMarginMillimetres, kMarginMillimetres,
                                                   kMarginMillimetres),
                                         QPageLayout::Millimeter));
        QTextDocument document;
        fill(document, markdown, title);
        // Laid out on the page's printable area, so that the count below
        // is the PDF's.
        document.documentLayout()->setPaintDevice(&writer);
        // A4 less the margins is 170 by 257 mm, about 2007 by 3035 dots at 300 per inch. With a
        // page size set, print() keeps the document's own page breaks.
        document.setPageSize(QSizeF(writer.width(), writer.height()));
        document.print(&writer);
        // Read here because the document ends with the block.
        pages = document.pageCount();
    }
    // print() returns no status, so a write that failed along the way shows up here; the old PDF
    // then stays.
    if (!output.commit()) {
        std::fprintf(stderr, "corvane-guide-pdf: cannot write %s: %s\n", qPrintable(arguments.at(1)),
                     qPrintable(output.errorString()));
        return 1;
    }
    std::printf("wrote %s (%d pages)\n", qPrintable(arguments.at(1)), pages);
    return 0;
}
