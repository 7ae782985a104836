/*
 * Strips the colours, underlines and links from a text document, then cuts its text into words and
 * links those that read as addresses. One function drives the work: the separator test bounds each
 * word, and the URL test both decides and supplies the link target. Only formats are changed,
 * never characters, so positions taken from the raw text stay right while links are applied.
 */
#include "KxNSMutableAttributedStringExtensions.h"

#include "KxNSStringExtensions.h"

#include <QList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

namespace KxNSMutableAttributedStringExtensions {

namespace {

bool isSeparator(QChar ch)
{
    if (ch.isSpace() || ch.category() == QChar::Other_Control || ch.category() == QChar::Other_NotAssigned
        || ch.category() == QChar::Separator_Line || ch.category() == QChar::Separator_Paragraph
        || ch.category() == QChar::Other_Format)
        return true;
    return ch == QLatin1Char('<') || ch == QLatin1Char('>') || ch == QLatin1Char('(') || ch == QLatin1Char(')');
}

} // namespace

bool isTLD(const QString &string)
{
    if (string.size() < 2 || string.size() > 4)
        return false;
    return KxNSStringExtensions::topLevelDomains().contains(string.toLower());
}

QString isURL(const QString &string)
{
    const qsizetype scheme = string.indexOf(QLatin1String("://"));
    if (scheme > 0) {
        const QUrl url(string, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty()
            && url.scheme().compare(QLatin1String("telnet"), Qt::CaseInsensitive) != 0)
            return string;
        return {};
    }
    const qsizetype dot = string.indexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    if (string.startsWith(QLatin1String("mailto:")))
        return string;
    const QString built = QStringLiteral("http://") + string;
    const QUrl url(built, QUrl::StrictMode);
    const QString host = url.isValid() ? url.host() : QString();
    if (host.isEmpty())
        return {};
    const qsizetype first = host.indexOf(QLatin1Char('.'));
    const qsizetype last = host.lastIndexOf(QLatin1Char('.'));
    if (first < 0 || first == last)
        return {};
    if (host.left(first).toLower() == QLatin1String("www") && isTLD(host.mid(last + 1)))
        return built;
    return {};
}

void setupHyperlinks(QTextDocument *document)
{
    // Formats cannot lose properties by merging; each run is rewritten
    // without them, after the walk, since rewriting merges fragments.
    struct RunFormat {
        int position;
        int length;
        QTextCharFormat format;
    };
    QList<RunFormat> runs;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat format = fragment.charFormat();
            format.clearForeground();
            format.clearBackground();
            // An underline can be stored under either of these two properties, so both are
            // cleared.
            format.clearProperty(QTextFormat::FontUnderline);
            format.clearProperty(QTextFormat::TextUnderlineStyle);
            format.clearProperty(QTextFormat::IsAnchor);
            format.clearProperty(QTextFormat::AnchorHref);
            runs.append({fragment.position(), fragment.length(), format});
        }
    }
    for (const RunFormat &r : runs) {
        QTextCursor run(document);
        run.setPosition(r.position);
        run.setPosition(r.position + r.length, QTextCursor::KeepAnchor);
        // Sets the whole format instead of merging, which is what makes the cleared properties
        // disappear.
        run.setCharFormat(r.format);
    }

    // The document's text, with its block ends as U+2029, matches cursor positions.
    const QString text = document->toRawText();
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSeparator(text[i]))
            ++i;
        const qsizetype start = i;
        while (i < text.size() && !isSeparator(text[i]))
            ++i;
        // Happens only when separators run to the end of the text; the outer loop then ends.
        if (i == start)
            continue;
        const QString url = isURL(text.mid(start, i - start));
        if (url.isNull())
            continue;
        QTextCursor word(document);
        word.setPosition(int(start));
        word.setPosition(int(i), QTextCursor::KeepAnchor);
        QTextCharFormat link;
        link.setForeground(QColor(Qt::blue));
        link.setFontUnderline(true);
        link.setAnchor(true);
        link.setAnchorHref(url);
        // Merging keeps the word's other properties, such as font and size, which differ from run
        // to run.
        word.mergeCharFormat(link);
    }
}

} // namespace KxNSMutableAttributedStringExtensions
