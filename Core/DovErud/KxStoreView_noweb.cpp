// The build without a web engine: the store tab is always the notice.
#include "KxStoreView.h"

bool KxStoreView::isWebEngineBuilt()
{
    return false;
}

bool KxStoreView::buildWebEngineForm()
{
    return false;
}

void KxStoreView::teardownWebEngineForm()
{
}

void KxStoreView::loadInWebEngine(const QUrl &, const QString &)
{
}

bool KxStoreView::eventFilter(QObject *watched, QEvent *event)
{
    return QWidget::eventFilter(watched, event);
}

bool KxStoreView::printWebPage(QPrinter *, const std::function<void(bool)> &)
{
    return false;
}
