// The main controller's step-by-step assistants: four windows made once,
// each shown from its Help item.
#include "KxDovErudController.h"

#include "WizardController.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

// Makes the four windows on the first call; later calls find the first one by its object name and
// return at once, so Help gets its items a single time. The main window and its Help menu must
// therefore exist before the first call.
void KxDovErudController::installWizards()
{
    if (findChild<WizardController *>(QStringLiteral("internetWizard"), Qt::FindDirectChildrenOnly))
        return;
    auto *internet = new WizardController(tr("Internet Sharing Assistant"), QStringLiteral("assistants/internet1.html"),
                                          {}, QString(), this);
    internet->setObjectName(QStringLiteral("internetWizard"));
    // The three other assistants receive this callback to bring up the Internet window. The
    // captured pointer is a child of the controller, as they are.
    const auto showInternet = [internet] { internet->showWindow(); };
    const struct
    {
        const char *objectName;
        QString title;
        const char *page;
    } others[] = {
        {"bluetoothWizard", tr("Bluetooth Synchronization Assistant"), "assistants/bluetooth_sync1.html"},
        {"avantGoWizard", tr("AvantGo Configuration Assistant"), "assistants/avantgo1.html"},
        {"networkSyncWizard", tr("Network Synchronization Assistant"), "assistants/network_sync.html"},
    };
    QList<WizardController *> wizards{internet};
    for (const auto &other : others) {
        auto *wizard = new WizardController(other.title, QLatin1String(other.page), showInternet, QString(), this);
        wizard->setObjectName(QLatin1String(other.objectName));
        wizards.append(wizard);
    }
    if (!mWindow)
        return;
    for (QAction *action : mWindow->menuBar()->actions()) {
        // The title is compared without its mnemonic mark, so "&Help" matches "Help". text()
        // returns a copy, and removing the mark leaves the menu itself unchanged.
        if (action->menu() && action->text().remove(QLatin1Char('&')) == tr("Help")) {
            action->menu()->addSeparator();
            for (WizardController *wizard : std::as_const(wizards)) {
                QAction *item = action->menu()->addAction(wizard->window()->windowTitle() + QStringLiteral("..."));
                connect(item, &QAction::triggered, wizard, &WizardController::showWindow);
            }
            break;
        }
    }
}
