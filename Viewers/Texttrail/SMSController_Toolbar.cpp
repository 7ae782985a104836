// The main window's toolbar: its item sets and their validation; the items
// themselves are the ones both viewers share.
#include "SMSController.h"

#include "ViewerToolbar.h"
#include "ViewerWindowToolbar.h"

#include <QMainWindow>

namespace {
// Gives the shared window toolbar this viewer's one item of its own, for adding a contact, and
// decides which items are enabled. setupToolbar() passes the item sets and a validation callback
// to the toolbar; senderSelectionDidChange() has the visible items validated again, since the
// answers depend on the selected sender.
const QString kAddSender = QStringLiteral("Add Contact Toolbar Identifier");
} // namespace

QString SMSController::addContactToolbarIdentifier()
{
    return kAddSender;
}

QStringList SMSController::toolbarDefaultItemIdentifiers()
{
    return ViewerWindowToolbar::defaultItemIdentifiers(kAddSender);
}

QStringList SMSController::toolbarAllowedItemIdentifiers()
{
    return ViewerWindowToolbar::allowedItemIdentifiers(kAddSender);
}

// The main window must exist already, so awakeFromNib() calls this after buildWindow().
void SMSController::setupToolbar()
{
    ViewerToolbar::Delegate delegate;
    delegate.defaultItemIdentifiers = toolbarDefaultItemIdentifiers();
    delegate.allowedItemIdentifiers = toolbarAllowedItemIdentifiers();
    delegate.validateToolbarItem = [this](const QString &identifier) { return validateToolbarItem(identifier); };
    mToolbar = mWindowToolbar.install(mMainWindow.data(), std::move(delegate), prefs());
}

// The add item is the opposite of the address item: it needs a selected sender without a person.
// An identifier not named here is disabled.
bool SMSController::validateToolbarItem(const QString &identifier)
{
    if (ViewerWindowToolbar::isAlwaysEnabled(identifier))
        return true;
    if (identifier == ViewerWindowToolbar::addressIdentifier())
        return selectedSenderHasRecord(false);
    if (identifier == ViewerWindowToolbar::emailIdentifier())
        return selectedSenderHasRecord(true);
    if (identifier == kAddSender)
        return selectedSenderLacksRecord();
    return false;
}
