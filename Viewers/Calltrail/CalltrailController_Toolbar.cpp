// The main window's toolbar: its items, their sets, the items the
// controller keeps while they are shown, and their validation.
#include "CalltrailController.h"

#include "ViewerStrings.h"
#include "ViewerToolbar.h"
#include "ViewerWindowToolbar.h"

#include <QAction>
#include <QComboBox>
#include <QMainWindow>

namespace {
// Gives the window's toolbar its call filter and the rules for when items are enabled. The
// identifier lists put the filter before the shared items, and the delegate's callbacks build its
// pop-up, remember it while it is shown and forget it on removal. A choice in the pop-up goes to
// setFilterType(), which in turn moves the pop-up when the filter changes elsewhere. Validation
// reads the current selection, so it has to run again when that changes.
const QString kFilter = QStringLiteral("Filter Toolbar Identifier");
const QString kAddSender = QStringLiteral("Add Sender Toolbar Identifier");
} // namespace

QString CalltrailController::addContactToolbarIdentifier()
{
    return kAddSender;
}

QStringList CalltrailController::toolbarDefaultItemIdentifiers()
{
    return QStringList{kFilter} + ViewerWindowToolbar::defaultItemIdentifiers(kAddSender);
}

QStringList CalltrailController::toolbarAllowedItemIdentifiers()
{
    return QStringList{kFilter} + ViewerWindowToolbar::allowedItemIdentifiers(kAddSender);
}

void CalltrailController::setupToolbar()
{
    // The filter pop-up is Calltrail's own; the shared items come from the
    // window toolbar.
    ViewerToolbar::Delegate delegate;
    delegate.defaultItemIdentifiers = toolbarDefaultItemIdentifiers();
    delegate.allowedItemIdentifiers = toolbarAllowedItemIdentifiers();
    delegate.itemForItemIdentifier = [this](const QString &identifier) {
        if (identifier != kFilter)
            return ViewerToolbar::Item();
        ViewerToolbar::Item item;
        item.identifier = identifier;
        item.label = item.paletteLabel = viewerString(QStringLiteral("Filter Calls"));
        item.toolTip = viewerString(QStringLiteral("Filter calls"));
        item.makeView = [this] {
            auto *popup = new QComboBox;
            popup->setObjectName(QStringLiteral("filterPopup"));
            // The data values carry the meaning, not the row order: -1 is no type filter, and the
            // others are compared with a call's type in searchPredicate().
            popup->addItem(viewerString(QStringLiteral("All Calls")), -1);
            popup->addItem(viewerString(QStringLiteral("Incoming")), 0);
            popup->addItem(viewerString(QStringLiteral("Outgoing")), 1);
            popup->addItem(viewerString(QStringLiteral("Missed")), 2);
            // Read when the view is made, so a pop-up added later starts on the filter in force.
            // An unknown type falls back to the first row.
            const int index = popup->findData(mFilterType);
            popup->setCurrentIndex(index >= 0 ? index : 0);
            popup->setFixedSize(popup->sizeHint());
            return popup;
        };
        return item;
    };
    delegate.toolbarWillAddItem = [this](const QString &identifier, QAction *action, QWidget *view) {
        if (identifier != kFilter)
            return;
        mFilterToolbarItem = action;
        mFilterPopup = qobject_cast<QComboBox *>(view);
        // The view already has its first index by now, so building the pop-up does not start a
        // search.
        connect(mFilterPopup, &QComboBox::currentIndexChanged, this, [this](int index) {
            if (mFilterPopup && index >= 0)
                setFilterType(mFilterPopup->itemData(index).toInt());
        });
    };
    delegate.toolbarDidRemoveItem = [this](const QString &identifier) {
        if (identifier != kFilter)
            return;
        // From here on setFilterType() leaves the pop-up alone; the filter itself stays in force.
        mFilterToolbarItem = nullptr;
        mFilterPopup = nullptr;
    };
    delegate.validateToolbarItem = [this](const QString &identifier) { return validateToolbarItem(identifier); };
    mToolbar = mWindowToolbar.install(mMainWindow.data(), std::move(delegate), prefs());
}

bool CalltrailController::validateToolbarItem(const QString &identifier)
{
    if (ViewerWindowToolbar::isAlwaysEnabled(identifier) || identifier == kFilter)
        return true;
    const QList<CallMO *> selected = selectedCalls();
    if (identifier == ViewerWindowToolbar::addressIdentifier())
        return exactlyOneWithRecord(false);
    if (identifier == ViewerWindowToolbar::emailIdentifier())
        return exactlyOneWithRecord(true);
    // Adding is offered for a single call that has no contact yet.
    if (identifier == kAddSender)
        return selected.size() == 1 && !selected.first()->addressBookRecord();
    return false;
}
