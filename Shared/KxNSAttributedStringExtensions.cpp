#include "KxNSAttributedStringExtensions.h"

#include <MainThread.h>

#include <QStringDecoder>
#include <QTextDocument>
#include <QThread>

namespace KxNSAttributedStringExtensions {

namespace {

struct HtmlResult {
    QString html;
    QVariantMap attributes;
    bool ok = false;
};

HtmlResult readHtml(const QByteArray &data)
{
    HtmlResult result;
    QStringDecoder decoder = QStringDecoder::decoderForHtml(data);
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    QTextDocument document;
    document.setHtml(decoder.decode(data));
    if (decoder.hasError())
        return result;
    result.html = document.toHtml();
    const QString title = document.metaInformation(QTextDocument::DocumentTitle);
    if (!title.isEmpty())
        result.attributes.insert(QStringLiteral("title"), title);
    result.ok = true;
    return result;
}

} // namespace

std::unique_ptr<QTextDocument> attributedStringWithHTMLData(const QByteArray &data, QVariantMap *documentAttributes)
{
    if (data.isEmpty())
        return nullptr;
    // The HTML reader belongs to the main thread; the document it filled is
    // handed over as HTML again, since a QObject stays on its own thread.
    const HtmlResult result = Kx::runOnMainThread([&data] { return readHtml(data); });
    if (!result.ok)
        return nullptr;
    auto document = std::make_unique<QTextDocument>();
    document->setHtml(result.html);
    if (documentAttributes)
        *documentAttributes = result.attributes;
    return document;
}

} // namespace KxNSAttributedStringExtensions
