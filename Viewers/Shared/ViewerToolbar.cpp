/*
 * Turns a list of item identifiers into the actions of a main-window toolbar and stores the list
 * when it changes. The constructor loads the list and builds; a later change goes through
 * setItemIdentifiers, which filters, tears down, stores and builds again. mIdentifiers holds the
 * chosen order, while mActions maps the actions really made to their identifiers, and lookups and
 * validation go by that map. The last functions find the icon of the desktop's mail program
 * through its desktop entry.
 */
#include "ViewerToolbar.h"

#include "KxToolbarCustomizeDialog.h"
#include "UserDefaults.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QToolBar>
#include <QToolButton>
#include <QWidgetAction>

const QString ViewerToolbar::kToolbarIdentifier = QStringLiteral("Toolbar Identifier");

namespace {

std::function<QIcon()> &mailIconProvider()
{
    // A plain pointer: nothing to destroy at exit.
    static auto *provider = new std::function<QIcon()>;
    return *provider;
}

// Standard items are made by build() itself: the delegate is not asked for them, told of them or
// asked to validate them.
bool isStandard(const QString &identifier)
{
    return identifier == QLatin1String(KxToolbarCustomizeDialog::kSeparatorItemIdentifier)
           || identifier == QLatin1String(KxToolbarCustomizeDialog::kSpaceItemIdentifier)
           || identifier == QLatin1String(KxToolbarCustomizeDialog::kFlexibleSpaceItemIdentifier)
           || identifier == QLatin1String(KxToolbarCustomizeDialog::kCustomizeItemIdentifier);
}

} // namespace

ViewerToolbar::ViewerToolbar(QMainWindow *window, Delegate delegate, Kx::UserDefaults &defaults, QObject *parent)
    : QObject(parent), mWindow(window), mDelegate(std::move(delegate)), mDefaults(defaults)
{
    mToolbar = new QToolBar(window);
    mToolbar->setObjectName(kToolbarIdentifier);
    mToolbar->setWindowTitle(kToolbarIdentifier);
    mToolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    mToolbar->setMovable(false);
    mToolbar->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(mToolbar, &QToolBar::customContextMenuRequested, this, [this](const QPoint &at) {
        QMenu menu(mToolbar);
        menu.addAction(tr("Customize Toolbar\u2026"), this, &ViewerToolbar::runCustomizationPalette);
        menu.exec(mToolbar->mapToGlobal(at));
    });
    window->addToolBar(Qt::TopToolBarArea, mToolbar);
    mIdentifiers = KxToolbarCustomizeDialog::storedIdentifiers(kToolbarIdentifier, mDelegate.defaultItemIdentifiers,
                                                               mDelegate.allowedItemIdentifiers, mDefaults);
    // The delegate's callbacks run inside this constructor, before the caller has the toolbar
    // pointer. mToolbar and mIdentifiers must be set by now.
    build();
}

ViewerToolbar::~ViewerToolbar() = default;

void ViewerToolbar::toggleShown()
{
    mToolbar->setVisible(!mToolbar->isVisible());
}

void ViewerToolbar::setItemIdentifiers(const QStringList &identifiers)
{
    // Order and duplicates survive the filter, and standard items pass even when the allowed list
    // lacks them. With "A" and "B" allowed, the input "B", "X", separator, "B" is kept as "B",
    // separator, "B".
    QStringList kept;
    for (const QString &identifier : identifiers)
        if (mDelegate.allowedItemIdentifiers.contains(identifier) || isStandard(identifier))
            kept.append(identifier);
    // The old items go first, so the delegate hears of their removal before it is asked for new
    // ones.
    clear();
    mIdentifiers = kept;
    mDefaults.setObject(QVariant(kept), kToolbarIdentifier);
    build();
}

void ViewerToolbar::clear()
{
    // Works on a copy with mActions already emptied, so items() is empty if the delegate asks from
    // its callback. The map is ordered by pointer, so removals are not reported in toolbar order.
    const auto actions = mActions;
    mActions.clear();
    for (auto it = actions.constBegin(); it != actions.constEnd(); ++it) {
        mToolbar->removeAction(it.key());
        // The delegate is told while the action and its view still exist. The delete below ends
        // both, since a QWidgetAction deletes its default widget.
        if (!isStandard(it.value()) && mDelegate.toolbarDidRemoveItem)
            mDelegate.toolbarDidRemoveItem(it.value());
        delete it.key();
    }
    mToolbar->clear();
}

// Appends to the toolbar, so it expects an empty one: at construction or right after clear(). An
// identifier that yields no item is skipped and gets no entry in mActions.
void ViewerToolbar::build()
{
    for (const QString &identifier : mIdentifiers) {
        QAction *action = nullptr;
        QWidget *view = nullptr;
        if (identifier == QLatin1String(KxToolbarCustomizeDialog::kSeparatorItemIdentifier)) {
            action = mToolbar->addSeparator();
        } else if (identifier == QLatin1String(KxToolbarCustomizeDialog::kSpaceItemIdentifier)
                   || identifier == QLatin1String(KxToolbarCustomizeDialog::kFlexibleSpaceItemIdentifier)) {
            auto *space = new QWidget;
            const bool flexible = identifier == QLatin1String(KxToolbarCustomizeDialog::kFlexibleSpaceItemIdentifier);
            // An expanding spacer takes the spare width and pushes later items to the far end; the
            // plain space stays 16 pixels wide.
            space->setSizePolicy(flexible ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Preferred);
            if (!flexible)
                space->setFixedWidth(16);
            action = mToolbar->addWidget(space);
        } else if (identifier == QLatin1String(KxToolbarCustomizeDialog::kCustomizeItemIdentifier)) {
            action = mToolbar->addAction(QIcon::fromTheme(QStringLiteral("configure-toolbars")),
                                         KxToolbarCustomizeDialog::standardLabel(identifier));
            connect(action, &QAction::triggered, this, &ViewerToolbar::runCustomizationPalette);
        } else {
            if (!mDelegate.itemForItemIdentifier)
                continue;
            const Item item = mDelegate.itemForItemIdentifier(identifier);
            if (item.identifier.isEmpty())
                continue;
            if (item.makeView) {
                view = item.makeView();
                if (!view)
                    continue;
                action = mToolbar->addWidget(view);
                action->setText(item.label);
                view->setToolTip(item.toolTip);
            } else {
                action = mToolbar->addAction(item.icon, item.label);
                if (item.trigger)
                    connect(action, &QAction::triggered, this, item.trigger);
            }
            action->setIconText(item.label);
            action->setToolTip(item.toolTip);
            action->setProperty("paletteLabel", item.paletteLabel);
        }
        action->setObjectName(identifier);
        // Recorded before the callback below, so itemWithIdentifier() finds the new action from
        // inside it. `view` is null there for an image item.
        mActions.insert(action, identifier);
        if (!isStandard(identifier) && mDelegate.toolbarWillAddItem)
            mDelegate.toolbarWillAddItem(identifier, action, view);
    }
    validateVisibleItems();
}

// Walks the toolbar's actions rather than the map, so with duplicates the first one in shown order
// is returned; null when the item is not shown.
QAction *ViewerToolbar::itemWithIdentifier(const QString &identifier) const
{
    for (QAction *action : mToolbar->actions())
        if (mActions.value(action) == identifier)
            return action;
    return nullptr;
}

QList<QAction *> ViewerToolbar::items() const
{
    QList<QAction *> actions;
    for (QAction *action : mToolbar->actions())
        if (mActions.contains(action))
            actions.append(action);
    return actions;
}

void ViewerToolbar::validateVisibleItems()
{
    for (QAction *action : items()) {
        const QString identifier = mActions.value(action);
        if (isStandard(identifier))
            continue;
        const bool enabled = mDelegate.validateToolbarItem ? mDelegate.validateToolbarItem(identifier) : true;
        action->setEnabled(enabled);
    }
}

void ViewerToolbar::runCustomizationPalette()
{
    QList<KxToolbarItemDescription> descriptions;
    QStringList all = mDelegate.allowedItemIdentifiers;
    for (const QString &identifier : mDelegate.defaultItemIdentifiers)
        if (!all.contains(identifier))
            all.append(identifier);
    for (const QString &identifier : all) {
        if (isStandard(identifier) || !mDelegate.itemForItemIdentifier)
            continue;
        // The item is made only for its label and icon: makeView is not called, so the palette
        // creates no views.
        const Item item = mDelegate.itemForItemIdentifier(identifier);
        if (!item.identifier.isEmpty())
            descriptions.append({identifier, item.paletteLabel, item.icon});
    }
    auto *dialog = new KxToolbarCustomizeDialog(descriptions, mDelegate.defaultItemIdentifiers,
                                                mDelegate.allowedItemIdentifiers, kToolbarIdentifier, &mDefaults,
                                                mWindow);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setIdentifiers(mIdentifiers);
    // open() returns at once, so the choice arrives by this signal. With `this` as context, the
    // connection ends if the toolbar object is destroyed first.
    connect(dialog, &KxToolbarCustomizeDialog::identifiersChosen, this,
            [this](const QStringList &identifiers) { setItemIdentifiers(identifiers); });
    dialog->open();
}

void ViewerToolbar::setMailHandlerIconProvider(std::function<QIcon()> provider)
{
    mailIconProvider() = std::move(provider);
}

QIcon ViewerToolbar::mailHandlerIcon()
{
    if (mailIconProvider())
        return mailIconProvider()();
    QProcess query;
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                              QStringLiteral("x-scheme-handler/mailto")});
    // Blocks the caller for up to three seconds. A program that is missing, too slow, crashes or
    // exits with a code other than 0 gives a null icon.
    if (!query.waitForFinished(3000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) {
        query.kill();
        query.waitForFinished(1000);
        return {};
    }
    const QString desktopId = QString::fromLocal8Bit(query.readAllStandardOutput()).trimmed();
    return iconForDesktopEntry(desktopId);
}

QIcon ViewerToolbar::iconForDesktopEntry(const QString &desktopId)
{
    // A desktop file ID names a file below an "applications" folder; no
    // path of its own.
    if (desktopId.isEmpty() || !desktopId.endsWith(QLatin1String(".desktop")) || desktopId.contains(QLatin1Char('/'))
        || desktopId.startsWith(QLatin1Char('.')))
        return {};
    const QString path = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopId);
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QString iconName;
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // Only the main group counts: a later group such as "[Desktop Action Compose]" turns
            // inEntry off, so its own Icon line is not taken.
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (inEntry && line.startsWith(QLatin1String("Icon="))) {
            // "Icon=" is five characters long, so "Icon=mail" leaves "mail". A localised
            // "Icon[de]=" line does not match the prefix.
            iconName = line.mid(5).trimmed();
            break;
        }
    }
    if (iconName.isEmpty())
        return {};
    // The existence test is needed because a QIcon made from a missing file's name is not null,
    // and callers could not tell it from a real one.
    if (QFileInfo(iconName).isAbsolute())
        return QFileInfo::exists(iconName) ? QIcon(iconName) : QIcon();
    QIcon icon = QIcon::fromTheme(iconName);
    if (icon.isNull()) {
        const QString pixmap = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                      QStringLiteral("pixmaps/") + iconName + QStringLiteral(".png"));
        if (!pixmap.isEmpty())
            icon = QIcon(pixmap);
    }
    return icon;
}
