// The start-up window: a busy bar and the step the launch is at, from the
// window's making until the launch ends.
#include "nightwick_AppDelegate.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

void nightwick_AppDelegate::showPleaseWait()
{
    mPleaseWaitDetail.clear();
    if (mPleaseWait || !mEnvironment.showsWindow || !qobject_cast<QApplication *>(QCoreApplication::instance()))
        return;
    auto *window = new QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window->setObjectName(QStringLiteral("pleaseWait"));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(localized("Kestrix Scriblet"));
    auto *layout = new QVBoxLayout(window);
    auto *title = new QLabel(localized("Starting up..."), window);
    mPleaseWaitDetailLabel = new QLabel(window);
    mPleaseWaitDetailLabel->setObjectName(QStringLiteral("pleaseWaitDetail"));
    auto *bar = new QProgressBar(window);
    bar->setObjectName(QStringLiteral("pleaseWaitProgress"));
    bar->setRange(0, 0); // busy: no known end
    bar->setTextVisible(false);
    bar->setMinimumWidth(280);
    layout->addWidget(title);
    layout->addWidget(bar);
    layout->addWidget(mPleaseWaitDetailLabel);
    mPleaseWait = window;
    window->show();
    window->raise();
    QCoreApplication::processEvents();
}

void nightwick_AppDelegate::setPleaseWaitDetail(const QString &detail)
{
    mPleaseWaitDetail = detail;
    if (mPleaseWaitDetailLabel && mPleaseWait) {
        mPleaseWaitDetailLabel->setText(detail);
        // The launch holds the event loop: the text shows now or never.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }
    emit pleaseWaitDetailChanged(detail);
}

void nightwick_AppDelegate::closePleaseWait()
{
    if (mPleaseWait)
        mPleaseWait->close();
    mPleaseWait = nullptr;
    mPleaseWaitDetailLabel = nullptr;
}
