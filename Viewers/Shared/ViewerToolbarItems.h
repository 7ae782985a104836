#pragma once

#include "ViewerToolbar.h"

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QStyle>

#include <functional>

class QMenu;

// The toolbar items both viewer windows show alike. ViewerWindowToolbar
// names them and keeps them; these make the item for the identifier it
// passes, with the window's state at the time the item is made.
namespace ViewerToolbarItems {

QString flexibleSpaceIdentifier();
// Flexible space, space, separator and customise: the end of each window's
// allowed items.
QStringList standardItemIdentifiers();

// The theme's icon `name`, else the style's `fallback`.
QIcon resourceIcon(const QString &name, QStyle::StandardPixmap fallback);

// A search field ("searchField") showing `text`.
ViewerToolbar::Item search(const QString &identifier, const QString &text);
// Shows or hides the info drawer, labelled by whether it is open.
ViewerToolbar::Item info(const QString &identifier, bool drawerOpen, std::function<void()> toggle);
// A pop-up ("devicesPopup") of `menu`, titled by the device shown ("All"
// when none).
ViewerToolbar::Item devices(const QString &identifier, const QString &deviceName, QMenu *menu);
// The gear ("actionButton"); the window hears its press.
ViewerToolbar::Item action(const QString &identifier);
ViewerToolbar::Item email(const QString &identifier, std::function<void()> send);
ViewerToolbar::Item address(const QString &identifier, std::function<void()> open);
ViewerToolbar::Item addContact(const QString &identifier, std::function<void()> add);

} // namespace ViewerToolbarItems
