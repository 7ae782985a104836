// Printing the shown note: text through a fresh text view the width of the
// paper less one-inch margins, pictures centred and fitted, anything else
// as its view draws itself; each page with our header and footer.
#include "nightwick_AppDelegate.h"
#include "nightwick_AppDelegate_Ui.h"

#include "KxImageView.h"
#include "KxTextView.h"
#include "Memo.h"

#include <KxAlertPresenter.h>
#include <Rtfd.h>

#include <QAbstractTextDocumentLayout>
#include <QDateTime>
#include <QLocale>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QTextDocument>

namespace {

// Lays out and paints the shown note on a printer. print() checks that printing is enabled and
// asks for the settings, then printToPrinter() does the drawing and can be called with a printer
// that is already set up. One PageFrame, measured once, places header, body and footer on each
// page.
constexpr qreal kMarginPoints = 72;

// Rectangles in printer pixels, measured from the corner of the area inside the margins, which is
// where the painter's origin lies.
struct PageFrame {
    QRectF header;
    QRectF body;
    QRectF footer;
};

// Header and footer take one line each, with a blank line between them and the body. With a page
// 1000 high and lines of 20, the body runs from 40 to 960 and the footer from 980 to 1000. The
// margins must already be set, as the paint rectangle leaves them out.
PageFrame pageFrame(const QPrinter &printer, const QFont &font)
{
    const QRectF page = printer.pageLayout().paintRectPixels(printer.resolution()).toRectF();
    const qreal line = QFontMetricsF(font, &printer).height();
    return {QRectF(0, 0, page.width(), line), QRectF(0, line * 2, page.width(), page.height() - line * 4),
            QRectF(0, page.height() - line, page.width(), line)};
}

void drawHeaderAndFooter(QPainter &painter, const PageFrame &frame, const QString &title, int page, int pages)
{
    painter.save();
    painter.setPen(Qt::black);
    painter.drawText(frame.header, Qt::AlignLeft | Qt::AlignVCenter, title);
    painter.drawText(frame.header, Qt::AlignRight | Qt::AlignVCenter,
                     QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat));
    painter.drawText(frame.footer, Qt::AlignHCenter | Qt::AlignVCenter,
                     QStringLiteral("%1 / %2").arg(page).arg(pages));
    painter.restore();
}

} // namespace

void nightwick_AppDelegate::print()
{
    if (!enablePrint())
        return;
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, mMainWindow);
    if (KxAlertPresenter::shared().exec(&dialog) != QDialog::Accepted)
        return;
    printToPrinter(printer);
}

// Returns the number of pages painted, or 0 if there is no view to print or the printer can't be
// started.
int nightwick_AppDelegate::printToPrinter(QPrinter &printer)
{
    QWidget *shown = viewToPrint();
    if (!mUi || !shown)
        return 0;
    const QString title = mUi->curMemo ? mUi->curMemo->title() : QString();
    // Set before painting begins and before pageFrame() measures the page.
    printer.setPageMargins(QMarginsF(kMarginPoints, kMarginPoints, kMarginPoints, kMarginPoints),
                           QPageLayout::Point);
    printer.setDocName(title);
    QPainter painter;
    if (!painter.begin(&printer))
        return 0;
    const PageFrame frame = pageFrame(printer, painter.font());

    if (shown == mUi->textView) {
        // A fresh view holding an RTF copy: the shown one stays as it is.
        KxTextView copy;
        Kx::Rtfd::readData(Kx::Rtfd::dataFromDocument(*mUi->textView->document()), copy.document());
        copy.setPrintJobTitle(title);
        // Paginated apart from the view, which lays its document out to its own width.
        const std::unique_ptr<QTextDocument> owned(copy.document()->clone());
        QTextDocument *document = owned.get();
        // Makes the layout measure text at the printer's resolution, in the same pixels as the
        // body size set next.
        document->documentLayout()->setPaintDevice(&printer);
        document->setPageSize(frame.body.size());
        // Even an empty note gets one page.
        const int pages = std::max(1, document->pageCount());
        for (int page = 0; page < pages; ++page) {
            // Starting the painter already opened the first page.
            if (page > 0)
                printer.newPage();
            drawHeaderAndFooter(painter, frame, title, page + 1, pages);
            painter.save();
            painter.translate(frame.body.topLeft());
            // Shifts the document up so this page's slice lands in the body: with a body 920 high,
            // page index 2 moves by 1840 and draws 1840 to 2760.
            painter.translate(0, -page * frame.body.height());
            document->drawContents(&painter, QRectF(0, page * frame.body.height(), frame.body.width(),
                                                    frame.body.height()));
            painter.restore();
        }
        painter.end();
        return pages;
    }

    drawHeaderAndFooter(painter, frame, title, 1, 1);
    if (shown == mUi->imageView) {
        KxImageView copy(frame.body.size().toSize(), *mUi->imageView);
        copy.setPrintJobTitle(title);
        copy.paintImage(painter, frame.body);
    } else {
        // Any other view prints as it draws, scaled to the page's width.
        const qreal scale = shown->width() > 0 ? std::min<qreal>(frame.body.width() / shown->width(), 1e6) : 1;
        // One factor for both axes keeps the proportions; a view without width uses 1, avoiding a
        // division by zero.
        painter.save();
        painter.translate(frame.body.topLeft());
        painter.scale(scale, scale);
        shown->render(&painter);
        painter.restore();
    }
    painter.end();
    return 1;
}
