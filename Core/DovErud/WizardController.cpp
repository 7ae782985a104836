/*
 * Shows local HTML pages in a QTextBrowser inside a dialog and decides what a clicked link does.
 * The constructor builds the window, turns off the browser's own link handling and loads the first
 * page, so a click arrives at decidePolicyForNavigation. That method hides the window, calls the
 * Internet-wizard callback, moves to another local page or hands the address to mOpenURL. The
 * browser's current source is the navigation state: relative links resolve against it, and
 * reloadURL sets it back to the page firstPage picks.
 */
#include "WizardController.h"

#include "Bundle.h"
#include "PreferredLanguages.h"

#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QTextBrowser>
#include <QVBoxLayout>

WizardController::WizardController(const QString &name, const QString &partialURL,
                                   std::function<void()> showInternetWizard, const QString &resourcesPath,
                                   QObject *parent)
    : QObject(parent)
    , mName(name)
    , mPartialURL(partialURL)
    , mResourcesPath(resourcesPath.isEmpty() ? Kx::Bundle::mainBundle().resourcesPath() : resourcesPath)
    , mShowInternetWizard(std::move(showInternetWizard))
    , mOpenURL([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    mWindow = new QDialog;
    mWindow->setObjectName(QStringLiteral("wizardWindow"));
    mWindow->setWindowTitle(mName);
    mWindow->resize(520, 420);
    auto *layout = new QVBoxLayout(mWindow);
    mWebView = new QTextBrowser(mWindow);
    mWebView->setObjectName(QStringLiteral("webView"));
    // Every link comes through here first; nothing is followed on its own.
    mWebView->setOpenLinks(false);
    mWebView->setOpenExternalLinks(false);
    connect(mWebView, &QTextBrowser::anchorClicked, this, &WizardController::decidePolicyForNavigation);
    layout->addWidget(mWebView);
    reloadURL();
}

WizardController::~WizardController()
{
    // The dialog has no parent, so it is deleted here, and its layout and browser go with it. If
    // it is gone already the QPointer is null, and deleting null does nothing.
    delete mWindow.data();
}

QUrl WizardController::firstPage() const
{
    const QStringList languages = Kx::preferredLanguages();
    const QString language = languages.isEmpty() ? QStringLiteral("English") : languages.first();
    // With the language "French" and the page "a.html" this looks for French.lproj/docs/a.html
    // under the resources folder.
    const QString localized =
        mResourcesPath + QLatin1Char('/') + language + QStringLiteral(".lproj/docs/") + mPartialURL;
    if (QFileInfo::exists(localized))
        return QUrl::fromLocalFile(localized);
    return QUrl::fromLocalFile(mResourcesPath + QStringLiteral("/English.lproj/docs/") + mPartialURL);
}

void WizardController::reloadURL()
{
    mWebView->setSource(firstPage());
}

void WizardController::showWindow()
{
    // A window already on screen keeps its page, so the user's place is not lost.
    if (!mWindow->isVisible())
        reloadURL();
    mWindow->show();
    mWindow->raise();
}

void WizardController::decidePolicyForNavigation(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("close")) {
        mWindow->hide();
        return;
    }
    if (scheme == QLatin1String("link")) {
        const QString rest = url.toString().mid(5);
        if (rest.compare(QLatin1String("spawn_window_to_net_config_wiz"), Qt::CaseInsensitive) == 0) {
            if (mShowInternetWizard)
                mShowInternetWizard();
            return;
        }
    }
    // Relative links resolve against the page shown.
    const QUrl resolved = mWebView->source().resolved(url);
    if (resolved.isLocalFile() && scheme != QLatin1String("link")) {
        mWebView->setSource(resolved);
        return;
    }
    mOpenURL(resolved);
}
