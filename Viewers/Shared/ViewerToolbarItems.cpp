/*
 * Makes descriptions of items, not widgets: each item gets its texts and either an icon with a
 * trigger or a makeView function for the toolbar to call later. The search text, device name and
 * drawer state are fixed when the description is made, so a later change must be applied to the
 * shown item itself.
 */
#include "ViewerToolbarItems.h"

#include "KxToolbarCustomizeDialog.h"
#include "ViewerStrings.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

namespace ViewerToolbarItems {

namespace {
// The English texts come in as keys and are translated here; the palette shows the same label as
// the toolbar.
ViewerToolbar::Item texts(const QString &identifier, const QString &label, const QString &toolTip)
{
    ViewerToolbar::Item item;
    item.identifier = identifier;
    item.label = item.paletteLabel = viewerString(label);
    item.toolTip = viewerString(toolTip);
    return item;
}
} // namespace

QString flexibleSpaceIdentifier()
{
    return QString::fromLatin1(KxToolbarCustomizeDialog::kFlexibleSpaceItemIdentifier);
}

QStringList standardItemIdentifiers()
{
    return {flexibleSpaceIdentifier(), QString::fromLatin1(KxToolbarCustomizeDialog::kSpaceItemIdentifier),
            QString::fromLatin1(KxToolbarCustomizeDialog::kSeparatorItemIdentifier),
            QString::fromLatin1(KxToolbarCustomizeDialog::kCustomizeItemIdentifier)};
}

QIcon resourceIcon(const QString &name, QStyle::StandardPixmap fallback)
{
    QIcon icon = QIcon::fromTheme(name);
    return icon.isNull() ? QApplication::style()->standardIcon(fallback) : icon;
}

ViewerToolbar::Item search(const QString &identifier, const QString &text)
{
    ViewerToolbar::Item item = texts(identifier, QStringLiteral("Search"), QStringLiteral("Search"));
    // `text` is captured by value, since the caller's string may be gone when the toolbar calls
    // this.
    item.makeView = [text] {
        auto *field = new QLineEdit;
        field->setObjectName(QStringLiteral("searchField"));
        field->setPlaceholderText(viewerString(QStringLiteral("Search")));
        field->setClearButtonEnabled(true);
        field->setMinimumWidth(80);
        field->setMaximumWidth(150);
        // Set before the field is handed over, so a listener connected to textChanged afterwards
        // does not hear this initial text as typing.
        field->setText(text);
        return field;
    };
    return item;
}

ViewerToolbar::Item info(const QString &identifier, bool drawerOpen, std::function<void()> toggle)
{
    ViewerToolbar::Item item =
        texts(identifier, drawerOpen ? QStringLiteral("Hide Info") : QStringLiteral("Show Info"),
              drawerOpen ? QStringLiteral("Hide the info drawer") : QStringLiteral("Show the info drawer"));
    item.icon = resourceIcon(QStringLiteral("DetailsDrawer"), QStyle::SP_FileDialogInfoView);
    item.trigger = std::move(toggle);
    return item;
}

ViewerToolbar::Item devices(const QString &identifier, const QString &deviceName, QMenu *menu)
{
    ViewerToolbar::Item item = texts(identifier, QStringLiteral("Devices"), QStringLiteral("Devices calls"));
    item.makeView = [deviceName, menu] {
        auto *popup = new QToolButton;
        popup->setObjectName(QStringLiteral("devicesPopup"));
        popup->setPopupMode(QToolButton::InstantPopup);
        popup->setToolButtonStyle(Qt::ToolButtonTextOnly);
        popup->setText(deviceName.isEmpty() ? viewerString(QStringLiteral("All")) : deviceName);
        // QToolButton::setMenu does not take ownership, so deleting the button leaves the menu
        // alive for the next button made from it.
        popup->setMenu(menu);
        // Measured after the text is set, since the hint depends on it. A hint of 70 by 24 becomes
        // 100 by 24; one of 130 by 24 stays. A longer name set later does not widen the button.
        popup->setFixedSize(popup->sizeHint().expandedTo(QSize(100, 0)));
        return popup;
    };
    return item;
}

ViewerToolbar::Item action(const QString &identifier)
{
    ViewerToolbar::Item item = texts(identifier, QStringLiteral("Action"), QStringLiteral("Action"));
    // No trigger is set for this item: the button's press has to be connected by whoever receives
    // the view.
    item.makeView = [] {
        auto *gear = new QToolButton;
        gear->setObjectName(QStringLiteral("actionButton"));
        gear->setIcon(resourceIcon(QStringLiteral("preferences-system"), QStyle::SP_FileDialogListView));
        gear->setFixedSize(gear->sizeHint());
        return gear;
    };
    return item;
}

ViewerToolbar::Item email(const QString &identifier, std::function<void()> send)
{
    ViewerToolbar::Item item = texts(identifier, QStringLiteral("Email"), QStringLiteral("Send email"));
    // Looked up again each time the item is made. It may be null, as no style icon steps in here.
    item.icon = ViewerToolbar::mailHandlerIcon();
    item.trigger = std::move(send);
    return item;
}

ViewerToolbar::Item address(const QString &identifier, std::function<void()> open)
{
    ViewerToolbar::Item item =
        texts(identifier, QStringLiteral("Open in Address Book"), QStringLiteral("Open in Address Book"));
    item.icon = resourceIcon(QStringLiteral("AddressBook"), QStyle::SP_DirHomeIcon);
    item.trigger = std::move(open);
    return item;
}

ViewerToolbar::Item addContact(const QString &identifier, std::function<void()> add)
{
    ViewerToolbar::Item item = texts(identifier, QStringLiteral("Add Contact"), QStringLiteral("Add Contact"));
    item.icon = resourceIcon(QStringLiteral("AddSender"), QStyle::SP_FileDialogNewFolder);
    item.trigger = std::move(add);
    return item;
}

} // namespace ViewerToolbarItems
