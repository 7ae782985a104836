#pragma once

class QTextEdit;

namespace KxNSTextViewExtensions {

// Links the URLs of the view's text (see KxNSMutableAttributedStringExtensions).
void setupHyperlinks(QTextEdit *view);

} // namespace KxNSTextViewExtensions
