#include "KxStoreView.h"

#include "ServiceURL.h"

#include <QDesktopServices>
#include <QTextBrowser>
#include <QUrlQuery>
#include <QVBoxLayout>

KxStoreView::KxStoreView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("storeView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    mBrowser = new QTextBrowser(this);
    mBrowser->setObjectName(QStringLiteral("storeWebView"));
    mBrowser->setOpenLinks(false);
    connect(mBrowser, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        if (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))
            QDesktopServices::openUrl(url);
    });
    layout->addWidget(mBrowser);
}

QString KxStoreView::userAgent(const QString &bundleVersion)
{
    return QStringLiteral("CORVN-PALMOS-5-MAC (build %1)").arg(bundleVersion);
}

QUrl KxStoreView::storeAddress(const QString &hostSetting, const QStringList &languages)
{
    QUrl url = Kx::serviceURL(hostSetting, QStringLiteral("/"));
    if (!url.isValid())
        return {};
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("p"), QStringLiteral("9"));
    query.addQueryItem(QStringLiteral("lang"), languages.isEmpty() ? QStringLiteral("en") : languages.first());
    url.setQuery(query);
    return url;
}

QString KxStoreView::failureNotice(const QString &publicAddress)
{
    const QString link = publicAddress.toHtmlEscaped();
    return QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
                          "\"http://www.w3.org/TR/html4/loose.dtd\">\n"
                          "<html><head><title>Untitled</title></head><body><center>") +
           tr("Unable to load store. Visit: ").toHtmlEscaped() + QStringLiteral("<a href=\"%1\">%1</a>").arg(link) +
           QStringLiteral("</center></body></html>");
}

void KxStoreView::gotoStoreURL(const QUrl &url)
{
    mBrowser->setHtml(failureNotice(url.toString()));
}
