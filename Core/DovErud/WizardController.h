#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>


class QTextBrowser;

// One of the step-by-step assistants: local HTML pages from the localized
// "docs" folder in a small window. Links of the scheme "close" hide it,
// "link:spawn_window_to_net_config_wiz" opens the Internet-sharing
// assistant, file links move between the pages and every other address
// goes to the desktop's default application. Main thread only.
class WizardController : public QObject
{
    Q_OBJECT
public:
    // `resourcesPath` empty: the main bundle's resources.
    WizardController(const QString &name, const QString &partialURL, std::function<void()> showInternetWizard,
                     const QString &resourcesPath = QString(), QObject *parent = nullptr);
    ~WizardController() override;

    QDialog *window() const { return mWindow; }
    QTextBrowser *webView() const { return mWebView; }
    // The first page for the preferred localization, else the English one.
    QUrl firstPage() const;
    void reloadURL();
    // Shows the window; a hidden one starts again at its first page.
    void showWindow();
    // How outside addresses are opened (the desktop's default unless
    // replaced).
    void setOpenURL(std::function<void(const QUrl &)> open) { mOpenURL = std::move(open); }

private:
    void decidePolicyForNavigation(const QUrl &url);

    QString mName;
    QString mPartialURL;
    QString mResourcesPath;
    std::function<void()> mShowInternetWizard;
    std::function<void(const QUrl &)> mOpenURL;
    QPointer<QDialog> mWindow;
    QTextBrowser *mWebView = nullptr;
};
