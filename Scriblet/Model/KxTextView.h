#pragma once

#include <QTextEdit>

class QPrinter;

// The text view a note is printed from: it carries the print job's title
// (and a header and footer text, kept but not printed: pages carry the
// standard header and footer).
class KxTextView : public QTextEdit
{
    Q_OBJECT
public:
    using QTextEdit::QTextEdit;

    QString headerText() const { return mHeaderText; }
    void setHeaderText(const QString &text) { mHeaderText = text; }
    QString footerText() const { return mFooterText; }
    void setFooterText(const QString &text) { mFooterText = text; }
    QString printJobTitle() const { return mPrintJobTitle; }
    void setPrintJobTitle(const QString &title) { mPrintJobTitle = title; }

    // Prints the text under the stored job title.
    void printWithJobTitle(QPrinter *printer) const;

private:
    QString mHeaderText;
    QString mFooterText;
    QString mPrintJobTitle;
};
