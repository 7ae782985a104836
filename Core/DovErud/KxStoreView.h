#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

class QTextBrowser;

// The store tab. This build has no embedded web engine, so the tab shows
// the notice page with the store's address as a link that opens it in the
// desktop's web browser.
class KxStoreView : public QWidget
{
    Q_OBJECT
public:
    explicit KxStoreView(QWidget *parent = nullptr);

    // "CORVN-PALMOS-5-MAC (build <CFBundleVersion>)".
    static QString userAgent(const QString &bundleVersion);
    // The store's entry point from the "store host" setting with "/",
    // p=9 and lang (the first preferred language, else "en"); invalid
    // without an acceptable host.
    static QUrl storeAddress(const QString &hostSetting, const QStringList &languages);
    // The page shown when the store cannot be loaded.
    static QString failureNotice(const QString &publicAddress);

    QTextBrowser *browser() const { return mBrowser; }
    // Shows the notice for the store's address (or the given one).
    void gotoStoreURL(const QUrl &url);

private:
    QTextBrowser *mBrowser = nullptr;
};
