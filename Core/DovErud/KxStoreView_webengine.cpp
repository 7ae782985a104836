// The build with Qt WebEngine: the store tab's web form.
#include "KxStoreView.h"

#include <QChildEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QProgressBar>
#include <QStyle>
#include <QToolButton>
#include <QWebEngineCertificateError>
#include <QWebEngineDownloadRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <memory>

namespace {

QPixmap lockPixmap(int size, const QColor &color)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal pen = size / 8.0;
    painter.setPen(QPen(color, pen));
    painter.setBrush(Qt::NoBrush);
    const QRectF shackle(size * 0.28, size * 0.08, size * 0.44, size * 0.5);
    QPainterPath arc;
    arc.moveTo(shackle.left(), shackle.center().y() + pen);
    arc.arcTo(shackle, 180, -180);
    arc.lineTo(shackle.right(), shackle.center().y() + pen);
    painter.drawPath(arc);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(size * 0.15, size * 0.45, size * 0.7, size * 0.5), pen, pen);
    return pixmap;
}

} // namespace

bool KxStoreView::isWebEngineBuilt()
{
    return true;
}

bool KxStoreView::buildWebEngineForm()
{
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(4, 4, 4, 0);
    storeBackButton = new QToolButton(this);
    storeBackButton->setObjectName(QStringLiteral("storeBackButton"));
    storeBackButton->setIcon(style()->standardIcon(QStyle::SP_ArrowBack));
    storeBackButton->setToolTip(tr("Back"));
    storeBackButton->setEnabled(false);
    storeForwardButton = new QToolButton(this);
    storeForwardButton->setObjectName(QStringLiteral("storeForwardButton"));
    storeForwardButton->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
    storeForwardButton->setToolTip(tr("Forward"));
    storeForwardButton->setEnabled(false);
    mStoreProgressIndicator = new QProgressBar(this);
    mStoreProgressIndicator->setObjectName(QStringLiteral("storeProgressIndicator"));
    mStoreProgressIndicator->setRange(0, 100);
    mStoreProgressIndicator->setTextVisible(false);
    mStoreProgressIndicator->setMaximumWidth(120);
    mStoreProgressIndicator->hide();
    storeLockIcon = new QLabel(this);
    storeLockIcon->setObjectName(QStringLiteral("storeLockIcon"));
    storeLockIcon->setPixmap(lockPixmap(16, palette().color(QPalette::WindowText)));
    storeLockIcon->setToolTip(tr("This page came over a secure connection."));
    storeLockIcon->hide();
    bar->addWidget(storeBackButton);
    bar->addWidget(storeForwardButton);
    bar->addStretch();
    bar->addWidget(mStoreProgressIndicator);
    bar->addWidget(storeLockIcon);
    static_cast<QVBoxLayout *>(layout())->addLayout(bar);

    // A profile of its own that keeps nothing on disk: nothing the store
    // leaves behind outlives the application, and no other view's
    // downloads arrive here.
    mProfile = new QWebEngineProfile(this);
    mWebView = new QWebEngineView(this);
    mWebView->setObjectName(QStringLiteral("storeWebView"));
    // A file dropped on the tab must not become a page of the store view.
    // The engine makes its inner widget when a page first renders, and
    // that widget takes drops of its own accord.
    mWebView->setAcceptDrops(false);
    mWebView->installEventFilter(this);
    auto *page = new QWebEnginePage(mProfile, mWebView);
    // The engine's own error page would flash before the notice replaces it.
    page->settings()->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    mWebView->setPage(page);
    layout()->addWidget(mWebView);

    connect(storeBackButton, &QToolButton::clicked, mWebView, &QWebEngineView::back);
    connect(storeForwardButton, &QToolButton::clicked, mWebView, &QWebEngineView::forward);
    connect(page, &QWebEnginePage::loadingChanged, this, &KxStoreView::loadingChanged);
    connect(page, &QWebEnginePage::loadProgress, this, [this](int progress) {
        if (isLoading())
            mStoreProgressIndicator->setValue(progress);
    });
    connect(page, &QWebEnginePage::certificateError, this, [](const QWebEngineCertificateError &certificateError) {
        // Never an exception for a certificate that does not check out: the
        // store's pages sell things, and its downloads are run.
        QWebEngineCertificateError error = certificateError;
        error.rejectCertificate();
    });
    connect(mProfile, &QWebEngineProfile::downloadRequested, this, [this](QWebEngineDownloadRequest *request) {
        // The engine never writes a download: the store downloads fetch the
        // address again, name the file safely and show it in their list.
        const QUrl url = request->url();
        request->cancel();
        stopProgress();
        if (isWebAddress(url))
            emit downloadRequested(url);
    });
    return true;
}

bool KxStoreView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == mWebView && event->type() == QEvent::ChildPolished) {
        if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
            child->setAcceptDrops(false);
    }
    return QWidget::eventFilter(watched, event);
}

void KxStoreView::teardownWebEngineForm()
{
    // The page must go before its profile, which the view does not own.
    delete mWebView;
    mWebView = nullptr;
}

void KxStoreView::loadInWebEngine(const QUrl &url, const QString &agent)
{
    mProfile->setHttpUserAgent(agent);
    if (!url.isValid()) {
        urlLoadDidFail(url);
        return;
    }
    mWebView->load(url);
}

void KxStoreView::startProgress()
{
    mStoreProgressIndicator->setValue(0);
    mStoreProgressIndicator->show();
}

void KxStoreView::stopProgress()
{
    mStoreProgressIndicator->hide();
}

void KxStoreView::loadingChanged(const QWebEngineLoadingInfo &info)
{
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        startProgress();
        return;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        // Also a load that was replaced by another or became a download:
        // no store that cannot be reached.
        stopProgress();
        emit loadFinished(false);
        return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        didFinishLoad(info.url());
        emit loadFinished(true);
        return;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        // The engine counts an HTTP error status as a failure, but the
        // server answered with a page of its own (a missing item, say),
        // and that page is what the store wants shown.
        if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
            didFinishLoad(info.url());
        } else {
            stopProgress();
            urlLoadDidFail(info.url());
        }
        emit loadFinished(false);
        return;
    }
}

void KxStoreView::didFinishLoad(const QUrl &url)
{
    stopProgress();
    storeLockIcon->setVisible(isSecurePage(url));
    storeBackButton->setEnabled(mWebView->history()->canGoBack());
    storeForwardButton->setEnabled(mWebView->history()->canGoForward());
}

void KxStoreView::urlLoadDidFail(const QUrl &failingURL)
{
    if (failingURL.scheme() == QLatin1String("file") || failingURL.scheme() == QLatin1String("data"))
        return;
    if (failingURL.isValid() && mIsStoreDownload && mIsStoreDownload(failingURL))
        return;
    const QUrl address = mPublicAddress.isValid() ? mPublicAddress : mRequested;
    storeLockIcon->hide();
    mWebView->setHtml(failureNotice(address.toString()));
}

bool KxStoreView::printWebPage(QPrinter *printer, const std::function<void(bool)> &done)
{
    // The engine prints one page at a time and ignores a second request.
    if (mPrinting) {
        done(false);
        return true;
    }
    mPrinting = true;
    // One answer per print: the connection goes with its first signal.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(mWebView, &QWebEngineView::printFinished, this, [this, connection, done](bool ok) {
        QObject::disconnect(*connection);
        mPrinting = false;
        done(ok);
    });
    mWebView->print(printer);
    return true;
}
