/*
 * Titles the printer's job first, because printing starts inside print().
 */
#include "KxTextView.h"

#include <QPrinter>

void KxTextView::printWithJobTitle(QPrinter *printer) const
{
    printer->setDocName(mPrintJobTitle);
    print(printer);
}
