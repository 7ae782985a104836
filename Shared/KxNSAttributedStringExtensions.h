#pragma once

#include <QByteArray>
#include <QVariantMap>

#include <memory>

class QTextDocument;

namespace KxNSAttributedStringExtensions {

// Styled text read from HTML data, or null for empty data or HTML that
// cannot be read. The reading happens on the main thread; from another
// thread the call blocks until the main thread has done it, so the main
// thread must not be waiting for the caller meanwhile. The document lives
// on the caller's thread. `documentAttributes`, when given, gets the
// document's title under "title" when it has one.
std::unique_ptr<QTextDocument> attributedStringWithHTMLData(const QByteArray &data,
                                                            QVariantMap *documentAttributes = nullptr);

} // namespace KxNSAttributedStringExtensions
