#pragma once

#include <QString>

class QTextDocument;

namespace KxNSMutableAttributedStringExtensions {

// Only 2 to 4 letters can be a top-level domain of the list.
bool isTLD(const QString &string);
// The URL a word stands for, or a null string. "mailto:" is matched with
// its case, and "aim:" has no rule of its own here.
QString isURL(const QString &string);
// Clears all colours, underlines and links, then links every word that is
// a URL (blue, single underline, the URL as its target).
void setupHyperlinks(QTextDocument *document);

} // namespace KxNSMutableAttributedStringExtensions
