/*
 * Hands the view's own document to the attributed-string helper, which does the linking in place.
 */
#include "KxNSTextViewExtensions.h"

#include "KxNSMutableAttributedStringExtensions.h"

#include <QTextEdit>

namespace KxNSTextViewExtensions {

void setupHyperlinks(QTextEdit *view)
{
    KxNSMutableAttributedStringExtensions::setupHyperlinks(view->document());
}

} // namespace KxNSTextViewExtensions
