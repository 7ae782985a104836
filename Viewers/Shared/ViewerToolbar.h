#pragma once

#include <QIcon>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QMainWindow;
class QToolBar;
class QWidget;

namespace Kx {
class UserDefaults;
}

// The main window's toolbar of a viewer: identifier "Toolbar Identifier",
// icons with labels, customisable, its item identifiers kept in the
// defaults under "Toolbar Identifier" after each change. The window
// controller is its delegate: it makes each item and hears when the items
// it keeps come and go.
class ViewerToolbar : public QObject
{
    Q_OBJECT
public:
    static const QString kToolbarIdentifier;

    struct Item {
        QString identifier;
        QString label;
        QString paletteLabel;
        QString toolTip;
        QIcon icon;
        // A view item: made afresh each time the item is made, owned by the
        // toolbar while it is in it.
        std::function<QWidget *()> makeView;
        // An image item's action.
        std::function<void()> trigger;
    };
    struct Delegate {
        QStringList defaultItemIdentifiers;
        QStringList allowedItemIdentifiers;
        // Null item (empty identifier) for an unknown identifier.
        std::function<Item(const QString &identifier)> itemForItemIdentifier;
        std::function<void(const QString &identifier, QAction *item, QWidget *view)> toolbarWillAddItem;
        std::function<void(const QString &identifier)> toolbarDidRemoveItem;
        std::function<bool(const QString &identifier)> validateToolbarItem;
    };

    ViewerToolbar(QMainWindow *window, Delegate delegate, Kx::UserDefaults &defaults, QObject *parent = nullptr);
    ~ViewerToolbar() override;

    QToolBar *toolbar() const { return mToolbar; }
    const Delegate &delegate() const { return mDelegate; }
    // The items shown, in order.
    QStringList itemIdentifiers() const { return mIdentifiers; }
    // Shows these items (unknown ones are left out) and keeps the choice.
    void setItemIdentifiers(const QStringList &identifiers);
    QAction *itemWithIdentifier(const QString &identifier) const;
    QList<QAction *> items() const;
    // Hides the toolbar when it is shown, shows it when hidden.
    void toggleShown();
    // Enables each shown item by the delegate's answer.
    void validateVisibleItems();
    // The customisation dialog, window-modal.
    void runCustomizationPalette();

    // The icon of the desktop's program for "mailto:" URLs, none when there
    // is none; tests put their own answer in.
    static QIcon mailHandlerIcon();
    static void setMailHandlerIconProvider(std::function<QIcon()> provider);
    // The desktop entry's Icon of the handler named by `desktopId`.
    static QIcon iconForDesktopEntry(const QString &desktopId);

private:
    void build();
    void clear();

    QPointer<QMainWindow> mWindow;
    Delegate mDelegate;
    Kx::UserDefaults &mDefaults;
    QToolBar *mToolbar = nullptr;
    QStringList mIdentifiers;
    QMap<QAction *, QString> mActions;
};
