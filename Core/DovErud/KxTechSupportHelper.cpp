/*
 * Adds a support item to the last menu of a bar and carries out what the user picks in its alert:
 * open the support page or run the report window. The item's trigger leads to
 * contactTechSupportAction, which calls showSupportWindow for the second choice. The log and
 * preference lists kept here are handed over each time that window runs. The wording comes from
 * one table through text, whose keys the window controller uses too.
 */
#include "KxTechSupportHelper.h"

#include "AlertPresenter.h"
#include "KxTechSupportHelperWindowController.h"
#include "ServiceURL.h"
#include "UserDefaults.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QHash>
#include <QMenu>
#include <QMenuBar>

namespace {

const QString kProductName = QStringLiteral("Corvane for Palm OS");

} // namespace

// The translation is looked up by the English default, not by the key, so changing a default here
// also changes what a translation has to match.
QString KxTechSupportHelper::text(const char *key)
{
    static const QHash<QByteArray, const char *> defaults{
        {"MENU_TITLE", "Contact Technical Support"},
        {"MESSAGE_TEXT_FOR_CONTACTING_SUPPORT", "Contact Technical Support"},
        {"INFORMATIVE_TEXT_FOR_CONTACTING_SUPPORT",
         "Kestrix provides many resources for assisting you with %@ at our website. If you have been unable to solve "
         "your issue, have contacted technical support and they have requested additional information, click on the "
         "'Send Additional Information' button.\n\nVisit the technical support website now?\n"},
        {"BUTTON_TITLE_FOR_VISITING_WEBSITE", "Visit technical support website"},
        {"BUTTON_TITLE_FOR_SEND_ADDITIONAL_INFO", "Send additional information"},
        {"No", "No"},
        {"TITLE_FOR_GATHERING_INFORMATION", "Gathering Information"},
        {"TITLE_FOR_SENDING_INFORMATION", "Sending Information"},
        {"MESSAGE_TEXT_FOR_ERROR", "Error"},
        {"INFORMATIVE_TEXT_FOR_ERROR",
         "%@ was unable to send the information to technical support. Please try again later."},
        {"MESSAGE_TEXT_FOR_SUCCESS", "Success"},
        {"INFORMATIVE_TEXT_FOR_SUCCESS", "%@ successfully sent your information to technical support."},
        {"INFORMATIVE_TEXT_FOR_ENTERTICKETNUMBER", "Please enter a ticket number."},
    };
    // A key without an entry stands in for its own text.
    const char *fallback = defaults.value(QByteArray(key), key);
    // The product name goes in as a value, never as part of a format.
    return QCoreApplication::translate("TechSupportHelper", fallback).replace(QLatin1String("%@"), kProductName);
}

KxTechSupportHelper::KxTechSupportHelper(const QStringList &logFiles, const QStringList &prefsFiles, QObject *parent)
    : QObject(parent)
    , _logFilesToGather(logFiles)
    , _prefsPathToGather(prefsFiles)
{
}

// Defined here because deleting the controller needs its full type, which the header only
// forward-declares.
KxTechSupportHelper::~KxTechSupportHelper() = default;

void KxTechSupportHelper::addSupportMenu(QMenuBar *mainMenu)
{
    if (!mainMenu || mainMenu->actions().isEmpty())
        return;
    // An action in the bar that opens no menu gives null, and then nothing is added.
    QMenu *last = mainMenu->actions().last()->menu();
    if (!last)
        return;
    last->addSeparator();
    // The ellipsis is added here because the support window's title uses the same text without it.
    QAction *item = last->addAction(text("MENU_TITLE") + QChar(0x2026));
    item->setObjectName(QStringLiteral("contactTechSupportAction"));
    connect(item, &QAction::triggered, this, &KxTechSupportHelper::contactTechSupportAction);
}

void KxTechSupportHelper::contactTechSupportAction()
{
    // The answer is the button's place in this list: 0 visits the website, 1 (No) does nothing, 2
    // opens the report window.
    const int answer = AlertPresenter::shared().runAlert(
        {text("MESSAGE_TEXT_FOR_CONTACTING_SUPPORT"),
         text("INFORMATIVE_TEXT_FOR_CONTACTING_SUPPORT"),
         {text("BUTTON_TITLE_FOR_VISITING_WEBSITE"), text("No"), text("BUTTON_TITLE_FOR_SEND_ADDITIONAL_INFO")},
         Alert::Style::Informational});
    if (answer == 0) {
        const QUrl page = Kx::serviceURL(Kx::UserDefaults::standardUserDefaults().stringForKey(QStringLiteral("support host")),
                                         QStringLiteral("/support/request_palmos.html"));
        if (page.isValid())
            QDesktopServices::openUrl(page);
    } else if (answer == 2) {
        showSupportWindow();
    }
}

void KxTechSupportHelper::showSupportWindow()
{
    // The source's list replaces the stored one completely, including single logs added before.
    if (mLogFilesSource)
        _logFilesToGather = mLogFilesSource();
    if (!_mainWindowController)
        _mainWindowController = std::make_unique<KxTechSupportHelperWindowController>();
    _mainWindowController->runMainWindow(_logFilesToGather, _prefsPathToGather);
}
