// The main window's toolbar: its items, the user's arrangement of them
// (kept in the defaults under the toolbar's identifier), the customisation
// dialog and which items a sync leaves on.

#include "KxDovErudController.h"

#include "AlertPresenter.h"
#include "KxStoreDownloads.h"

#include "KxToolbarCustomizeDialog.h"
#include "UserDefaults.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QSet>
#include <QStyle>
#include <QToolBar>
#include <QToolButton>

namespace {

// Works in two layers: setupToolbar makes one action per identifier and registers it in
// mToolbarItems, and applyToolbarIdentifiers lays those actions out in the order of an identifier
// list. The list comes from the stored defaults at setup and later from the customisation dialog,
// so both take the same path. The actions outlive an arrangement, while separators and spaces are
// tracked in mToolbarFillers and replaced with it. A new arrangement ends in validateToolbarItems,
// which derives the enabled states from mDoingSync and the three link flags.
constexpr int kSpaceWidth = 16;
// Serves both as the toolbar's object name and as the identifier handed to the stored arrangement
// and the dialog. With another value, arrangements saved under this one would no longer be found.
const QString kToolbarIdentifier = QStringLiteral("Corvane Toolbar Identifier");

using Dialog = KxToolbarCustomizeDialog;

QString standard(const char *identifier)
{
    return QString::fromLatin1(identifier);
}

QIcon toolbarIcon(QStyle::StandardPixmap pixmap)
{
    return QApplication::style()->standardIcon(pixmap);
}

} // namespace

QString KxDovErudController::toolbarIdentifier()
{
    return kToolbarIdentifier;
}

// These strings must match the names registered in setupToolbar to the letter, spelling included,
// because applyToolbarIdentifiers skips an identifier that has no action.
QStringList KxDovErudController::toolbarDefaultItemIdentifiers()
{
    return {QStringLiteral("handhelds"),       standard(Dialog::kSeparatorItemIdentifier),
            QStringLiteral("prerefences"),     QStringLiteral("showlog"),
            QStringLiteral("showinfo"),        QStringLiteral("showdownloads"),
            standard(Dialog::kSeparatorItemIdentifier), QStringLiteral("connections"),
            standard(Dialog::kFlexibleSpaceItemIdentifier), QStringLiteral("help identifier"),
            standard(Dialog::kCustomizeItemIdentifier)};
}

// Holds the identifiers of the default arrangement, once each, plus the fixed space. A new item
// needs an entry here as well as in setupToolbar, since customizeToolbar builds its item
// descriptions from this list.
QStringList KxDovErudController::toolbarAllowedItemIdentifiers()
{
    return {QStringLiteral("prerefences"),
            QStringLiteral("handhelds"),
            QStringLiteral("showlog"),
            QStringLiteral("showinfo"),
            QStringLiteral("showdownloads"),
            QStringLiteral("connections"),
            QStringLiteral("help identifier"),
            standard(Dialog::kSeparatorItemIdentifier),
            standard(Dialog::kSpaceItemIdentifier),
            standard(Dialog::kFlexibleSpaceItemIdentifier),
            standard(Dialog::kCustomizeItemIdentifier)};
}

void KxDovErudController::setupToolbar()
{
    mToolbar = mWindow->addToolBar(tr("Toolbar"));
    mToolbar->setObjectName(kToolbarIdentifier);
    mToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    mToolbar->setMovable(false);
    // Each item is made once; an arrangement only places them.
    const auto add = [this](const QString &identifier, const QString &label, const QString &toolTip,
                            QStyle::StandardPixmap icon) {
        // The toolbar is the parent, so an action that the current arrangement leaves out stays
        // alive and can be placed again later. Its object name is what shownToolbarIdentifiers
        // reads back.
        auto *action = new QAction(toolbarIcon(icon), label, mToolbar);
        action->setObjectName(identifier);
        action->setToolTip(toolTip);
        mToolbarItems.insert(identifier, action);
        return action;
    };
    add(QStringLiteral("handhelds"), tr("Handhelds"), tr("Select current handheld"), QStyle::SP_ComputerIcon);
    add(QStringLiteral("prerefences"), tr("Preferences"), tr("Show preferences"), QStyle::SP_FileDialogDetailedView);
    QAction *log = add(QStringLiteral("showlog"), tr("Sync History"), tr("Show sync history"),
                       QStyle::SP_FileDialogContentsView);
    connect(log, &QAction::triggered, this, &KxDovErudController::showLogWindow);
    QAction *info = add(QStringLiteral("showinfo"), tr("Info"), tr("Toggle Info pane"), QStyle::SP_FileDialogInfoView);
    connect(info, &QAction::triggered, this, &KxDovErudController::showInfoAction);
    QAction *downloads =
        add(QStringLiteral("showdownloads"), tr("Downloads"), tr("Show downloads"), QStyle::SP_ArrowDown);
    connect(downloads, &QAction::triggered, this, &KxDovErudController::showStoreDownloadsWindow);
    add(QStringLiteral("connections"), tr("Connections"), tr("Toggle connections"), QStyle::SP_DriveNetIcon);
    QAction *help = add(QStringLiteral("help identifier"), tr("Help"), tr("Show Help"), QStyle::SP_DialogHelpButton);
    connect(help, &QAction::triggered, this, &KxDovErudController::openUserGuide);
    QAction *customize = add(standard(Dialog::kCustomizeItemIdentifier), Dialog::standardLabel(standard(
                                 Dialog::kCustomizeItemIdentifier)),
                             tr("Customize Toolbar"), QStyle::SP_FileDialogListView);
    connect(customize, &QAction::triggered, this, &KxDovErudController::customizeToolbar);
    // Has to come last, because an arrangement can place only the actions already in
    // mToolbarItems.
    applyToolbarIdentifiers(currentToolbarIdentifiers());
}

QStringList KxDovErudController::currentToolbarIdentifiers() const
{
    return Dialog::storedIdentifiers(kToolbarIdentifier, toolbarDefaultItemIdentifiers(),
                                     toolbarAllowedItemIdentifiers(), Kx::UserDefaults::standardUserDefaults());
}

void KxDovErudController::applyToolbarIdentifiers(const QStringList &identifiers)
{
    // clear() takes the actions off the toolbar without deleting them, which keeps the items
    // usable but means the fillers must be freed by hand.
    mToolbar->clear();
    // Separators and spaces belong to one arrangement; the items stay.
    qDeleteAll(mToolbarFillers);
    // Without this the next arrangement would delete the same pointers a second time.
    mToolbarFillers.clear();
    const QList<QAction *> connectionButtons{toolbarConnectionButton(0), toolbarConnectionButton(1),
                                             toolbarConnectionButton(2)};
    // An action can sit on the toolbar only once, while fillers may repeat: "handhelds",
    // separator, "handhelds", separator gives one handhelds item followed by two separators.
    QSet<QString> placed;
    for (const QString &identifier : identifiers) {
        if (identifier == standard(Dialog::kSeparatorItemIdentifier)) {
            mToolbarFillers.append(mToolbar->addSeparator());
        } else if (identifier == standard(Dialog::kSpaceItemIdentifier)
                   || identifier == standard(Dialog::kFlexibleSpaceItemIdentifier)) {
            auto *space = new QWidget;
            if (identifier == standard(Dialog::kSpaceItemIdentifier))
                space->setFixedWidth(kSpaceWidth);
            else
                space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            // addWidget() wraps the space in an action that owns it, so deleting the filler action
            // also deletes the widget.
            mToolbarFillers.append(mToolbar->addWidget(space));
        } else if (QAction *item = mToolbarItems.value(identifier); item && !placed.contains(identifier)) {
            placed.insert(identifier);
            mToolbar->addAction(item);
            // The connections item holds the three link buttons.
            if (identifier == QLatin1String("connections")) {
                for (QAction *button : connectionButtons) {
                    if (button)
                        mToolbar->addAction(button);
                }
            }
        }
    }
    // A button made anew for the handhelds item opens its menu at once.
    if (QAction *handhelds = mToolbarItems.value(QStringLiteral("handhelds"))) {
        // The lookup gives null when this arrangement has no handhelds item, and the cast passes
        // that null on.
        if (auto *button = qobject_cast<QToolButton *>(mToolbar->widgetForAction(handhelds)))
            button->setPopupMode(QToolButton::InstantPopup);
    }
    validateToolbarItems();
}

QStringList KxDovErudController::shownToolbarIdentifiers() const
{
    QStringList shown;
    for (QAction *action : mToolbar->actions()) {
        const QString name = action->objectName();
        // An action counts only if mToolbarItems holds that very action under its name. Separators
        // and spaces therefore drop out, and the result is the order of the items, not a full
        // arrangement that could be applied again unchanged.
        if (mToolbarItems.value(name) == action)
            shown.append(name);
    }
    return shown;
}

void KxDovErudController::customizeToolbar()
{
    // The View menu leads here too, so disabling the toolbar's own button would not be enough to
    // keep the arrangement fixed during a sync.
    if (mDoingSync)
        return;
    QList<KxToolbarItemDescription> items;
    for (const QString &identifier : toolbarAllowedItemIdentifiers()) {
        // Separators and spaces have no action of their own, so they get no description and reach
        // the dialog only through the two identifier lists.
        if (QAction *action = mToolbarItems.value(identifier))
            items.append({identifier, action->text(), action->icon()});
    }
    Dialog dialog(items, toolbarDefaultItemIdentifiers(), toolbarAllowedItemIdentifiers(), kToolbarIdentifier,
                  nullptr, mWindow);
    dialog.setObjectName(QStringLiteral("customizeToolbarDialog"));
    dialog.setWindowModality(Qt::WindowModal);
    // The new arrangement arrives through this signal, which is why the result of exec() is not
    // needed.
    connect(&dialog, &Dialog::identifiersChosen, this, &KxDovErudController::applyToolbarIdentifiers);
    (void)AlertPresenter::shared().exec(&dialog);
}

void KxDovErudController::validateToolbarItems()
{
    for (QAction *action : std::as_const(mToolbarItems))
        action->setEnabled(!mDoingSync);
    // A link button comes back as it was before the sync: Bluetooth stays
    // off without an adapter.
    const bool states[] = {mUsbButtonOn, mBtButtonOn, mNetworkButtonOn};
    // The index ties each flag to its button: 0 is USB, 1 is Bluetooth, 2 is the network. With
    // mBtButtonOn false and no sync running, button 1 stays disabled while the other two follow
    // their own flags; during a sync all three are disabled.
    for (int kind = 0; kind < 3; ++kind) {
        if (QAction *button = toolbarConnectionButton(kind))
            button->setEnabled(!mDoingSync && states[kind]);
    }
}

void KxDovErudController::showStoreDownloadsWindow()
{
    // Installs the downloads on first use, then looks them up again, since installStoreDownloads
    // returns nothing.
    if (!storeDownloads())
        installStoreDownloads();
    if (KxStoreDownloads *downloads = storeDownloads())
        downloads->showStoreDownloadsWindow();
}
