#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QAction;
class QMenuBar;

// The Help-menu items that run one setup assistant ("Setup "<name>"...").
// One per process, made at start-up on the main thread.
class KxSetupAssistantsMenus : public QObject
{
    Q_OBJECT
public:
    // The process-wide object, made on first use with the delegate (told to
    // rebuild the conduit list after a run) and the main menu bar whose
    // "Help" menu gets the items. Released at shutdown.
    static KxSetupAssistantsMenus *assistantsMenus(std::function<void()> rebuildConduitsList = {},
                                                   QMenuBar *mainMenu = nullptr);
    // The title of the command that runs every assistant.
    static QString runSetupAssistantMenuItemString();

    KxSetupAssistantsMenus(std::function<void()> rebuildConduitsList, QMenuBar *mainMenu);

    // The items added, in order.
    const QList<QAction *> &items() const { return mItems; }
    void menuItemSelected(QAction *item);
    // Enabled only while no setup window runs.
    static bool validateMenuItem();

private:
    std::function<void()> itsDelegate;
    QList<QAction *> mItems;
};
