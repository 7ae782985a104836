#pragma once

#include <QString>

class QMenu;
class ViewerToolbar;

// What both viewer windows' controllers answer and do under the same
// names: the toolbar items, menus and action menu they share call these.
class ViewerWindow
{
public:
    virtual QString searchString() const = 0;
    // The search field's text as the user types it.
    virtual void setSearchString(const QString &text) = 0;
    virtual QString currentDeviceName() const = 0;
    virtual QMenu *devicesMenu() const = 0;
    // Null until the window has made its toolbar.
    virtual ViewerToolbar *toolbar() const = 0;
    virtual bool isDrawerOpen() const = 0;
    virtual void toggleDetailsDrawer() = 0;
    virtual void toggleToolbar() = 0;
    virtual void gearButtonAction() = 0;
    virtual void openContact() = 0;
    virtual void sendEmail() = 0;
    virtual void addContact() = 0;

protected:
    ~ViewerWindow() = default;
};
