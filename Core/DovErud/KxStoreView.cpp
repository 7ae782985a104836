/*
 * Holds the parts of the store tab that need no web engine: choosing between the web form and the
 * notice, building the notice, making the address and user agent strings, and printing. The first
 * gotoStoreURL() settles a pending choice through ensureForm(); from then on one of mWebView and
 * mBrowser is set, and that pointer decides how pages are loaded and printed. The engine's own
 * steps are called from here but defined in the web-engine source file that the build picks.
 */
#include "KxStoreView.h"

#include "Bundle.h"
#include "ServiceURL.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QPrinter>
#include <QProgressBar>
#include <QTextBrowser>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <unistd.h>

KxStoreView::KxStoreView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("storeView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The engine starts a browser of its own, so the web form is made only
    // when the store is first asked for: the application that a HotSync
    // starts never needs it.
    mWebFormPending = canEmbedWebEngine();
    if (!mWebFormPending)
        buildNoticeForm();
}

void KxStoreView::ensureForm()
{
    if (!mWebFormPending)
        return;
    // Cleared before building, so later calls return at once and form() reports the form that was
    // really made, even when the engine form fails and the notice takes its place.
    mWebFormPending = false;
    if (!buildWebEngineForm())
        buildNoticeForm();
}

KxStoreView::~KxStoreView()
{
    // Must happen before the base destructors delete the child widgets, since their order would
    // not ensure that the page goes before its profile.
    teardownWebEngineForm();
}

void KxStoreView::buildNoticeForm()
{
    mBrowser = new QTextBrowser(this);
    mBrowser->setObjectName(QStringLiteral("storeWebView"));
    // Otherwise a click would make the browser load the address into the notice itself;
    // anchorClicked is emitted either way.
    mBrowser->setOpenLinks(false);
    connect(mBrowser, &QTextBrowser::anchorClicked, this, [](const QUrl &url) {
        if (isWebAddress(url))
            QDesktopServices::openUrl(url);
    });
    layout()->addWidget(mBrowser);
}

bool KxStoreView::canEmbedWebEngine()
{
    if (!isWebEngineBuilt())
        return false;
    if (::geteuid() != 0)
        return true;
    return !qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX") ||
           qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS").split(QLatin1Char(' ')).contains(QLatin1String("--no-sandbox"));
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
    // Languages "de-DE", "en" give the query p=9&lang=de-DE; an empty list gives lang=en.
    query.addQueryItem(QStringLiteral("lang"), languages.isEmpty() ? QStringLiteral("en") : languages.first());
    url.setQuery(query);
    return url;
}

QString KxStoreView::failureNotice(const QString &publicAddress)
{
    // The address lands both in the href attribute and in the link text, so the "&" between query
    // items must become "&amp;" in both.
    const QString link = publicAddress.toHtmlEscaped();
    return QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\" "
                          "\"http://www.w3.org/TR/html4/loose.dtd\">\n"
                          "<html><head><title>Untitled</title></head><body><center>") +
           tr("Unable to load store. Visit: ").toHtmlEscaped() + QStringLiteral("<a href=\"%1\">%1</a>").arg(link) +
           QStringLiteral("</center></body></html>");
}

bool KxStoreView::isWebAddress(const QUrl &url)
{
    return url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http");
}

bool KxStoreView::isSecurePage(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

bool KxStoreView::isLoading() const
{
    // Asks for the explicit hidden flag, because isVisible() is also false while the tab itself is
    // not on screen.
    return mStoreProgressIndicator && !mStoreProgressIndicator->isHidden();
}

void KxStoreView::gotoStoreURL(const QUrl &url)
{
    mRequested = url;
    ensureForm();
    if (!mWebView) {
        mBrowser->setHtml(failureNotice(url.toString()));
        return;
    }
    const QString version = Kx::Bundle::mainBundle().infoValue(QStringLiteral("CFBundleVersion")).toString();
    loadInWebEngine(url, userAgent(version));
}

void KxStoreView::print(QPrinter *printer, std::function<void(bool ok)> done)
{
    // True means printWebPage() has taken over calling `done`, perhaps later; going on from there
    // would answer twice.
    if (mWebView && printWebPage(printer, done))
        return;
    if (!mBrowser) {
        done(false);
        return;
    }
    mBrowser->document()->print(printer);
    // Printing the notice is synchronous, so the printer's state already tells the result here.
    done(printer->printerState() != QPrinter::Error && printer->printerState() != QPrinter::Aborted);
}
