#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

class QLabel;
class QPrinter;
class QProgressBar;
class QTextBrowser;
class QToolButton;
class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

// The store tab. Where the build embeds a web engine (and it may run, see
// canEmbedWebEngine()), the tab is a web view with back and forward
// buttons, a lock icon for HTTPS pages and a progress indicator; a page
// that fails to load is replaced by the notice; certificate errors are
// always refused; whatever the view cannot show is handed on through
// downloadRequested() instead of being downloaded by the engine.
// Otherwise the tab shows the notice with the store's address as a link
// that opens it in the desktop's web browser. Main thread only.
class KxStoreView : public QWidget
{
    Q_OBJECT
public:
    enum class Form { Notice, WebEngine };

    explicit KxStoreView(QWidget *parent = nullptr);
    ~KxStoreView() override;

    // "CORVN-PALMOS-5-MAC (build <CFBundleVersion>)".
    static QString userAgent(const QString &bundleVersion);
    // The store's entry point from the "store host" setting with "/",
    // p=9 and lang (the first preferred language, else "en"); invalid
    // without an acceptable host.
    static QUrl storeAddress(const QString &hostSetting, const QStringList &languages);
    // The page shown when the store cannot be loaded.
    static QString failureNotice(const QString &publicAddress);
    // Whether the lock icon shows for a page loaded from `url`.
    static bool isSecurePage(const QUrl &url);
    // Whether this build has the web engine and it can start here. Chromium
    // will not start as root with its sandbox on, and the sandbox is never
    // turned off on the store's behalf: as root the web form is used only
    // when the caller turned the sandbox off itself
    // (QTWEBENGINE_DISABLE_SANDBOX, or --no-sandbox in
    // QTWEBENGINE_CHROMIUM_FLAGS).
    static bool canEmbedWebEngine();

    // The form the view shows once the store is asked for.
    Form form() const { return mWebView || mWebFormPending ? Form::WebEngine : Form::Notice; }
    // The notice form's page; nullptr in the web form and before the first
    // gotoStoreURL().
    QTextBrowser *browser() const { return mBrowser; }
    // The web form's parts; nullptr in the notice form and before the
    // first gotoStoreURL().
    QWebEngineView *webView() const { return mWebView; }
    QToolButton *backButton() const { return storeBackButton; }
    QToolButton *forwardButton() const { return storeForwardButton; }
    QLabel *lockIcon() const { return storeLockIcon; }
    QProgressBar *progressIndicator() const { return mStoreProgressIndicator; }
    bool isLoading() const;

    // The address the notice offers; the requested one while none is set.
    void setPublicAddress(const QUrl &address) { mPublicAddress = address; }
    // Tells which failed addresses belong to a store download: their
    // failure is the downloads' to report, not the page's.
    void setStoreDownloadFilter(std::function<bool(const QUrl &)> isStoreDownload)
    {
        mIsStoreDownload = std::move(isStoreDownload);
    }

    // Sets the user agent and loads `url` (the notice form shows the notice
    // for it).
    void gotoStoreURL(const QUrl &url);

    // Prints the page shown (the web page, else the notice) on `printer`,
    // which the caller keeps until `done` has been called with whether it
    // printed; false at once when nothing is shown.
    void print(QPrinter *printer, std::function<void(bool ok)> done);

signals:
    // The web view met something it cannot show: the address to download.
    void downloadRequested(const QUrl &url);
    // A main-frame load of the web form ended (the notice's own included).
    void loadFinished(bool ok);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildNoticeForm();
    void ensureForm();
    // In the build's web-engine file: false when the build has none.
    bool buildWebEngineForm();
    void teardownWebEngineForm();
    void loadInWebEngine(const QUrl &url, const QString &agent);
    static bool isWebEngineBuilt();
    // In the build's web-engine file: false when there is no web page.
    bool printWebPage(QPrinter *printer, const std::function<void(bool ok)> &done);
    // Only pages of the web leave the view: for the desktop's browser or
    // the store downloads.
    static bool isWebAddress(const QUrl &url);

    void loadingChanged(const QWebEngineLoadingInfo &info);
    void didFinishLoad(const QUrl &url);
    void urlLoadDidFail(const QUrl &failingURL);
    void startProgress();
    void stopProgress();

    bool mWebFormPending = false;
    bool mPrinting = false;
    QTextBrowser *mBrowser = nullptr;
    QWebEngineProfile *mProfile = nullptr;
    QWebEngineView *mWebView = nullptr;
    QToolButton *storeBackButton = nullptr;
    QToolButton *storeForwardButton = nullptr;
    QLabel *storeLockIcon = nullptr;
    QProgressBar *mStoreProgressIndicator = nullptr;
    QUrl mPublicAddress;
    QUrl mRequested;
    std::function<bool(const QUrl &)> mIsStoreDownload;
};
