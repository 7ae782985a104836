/*
 * Adds one Help-menu item per assistant that can run and starts that assistant alone when its item
 * is chosen. The constructor fills the menu once; each item carries its class name as a property,
 * from which menuItemSelected() makes a fresh engine and window.
 */
#include "KxSetupAssistantsMenus.h"

#include "Format.h"
#include "KxSetupAssistantEngine.h"
#include "KxSetupWindowController.h"
#include "ProcessShutdown.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace {

// Zero-based place of the first added item, so four existing actions stay ahead of it.
constexpr int kFirstItemIndex = 4;
const char *const kClassProperty = "assistantClass";

KxSetupAssistantsMenus *gMenus = nullptr;

// Finds the menu by its translated title, ignoring the mnemonic mark: "&Help" matches "Help".
QMenu *helpMenu(QMenuBar *bar)
{
    if (!bar)
        return nullptr;
    const QString title = KxSetupAssistantsMenus::tr("Help");
    for (QAction *action : bar->actions()) {
        if (action->text().remove(QLatin1Char('&')) == title)
            return action->menu();
    }
    return nullptr;
}

} // namespace

KxSetupAssistantsMenus *KxSetupAssistantsMenus::assistantsMenus(std::function<void()> rebuildConduitsList,
                                                                QMenuBar *mainMenu)
{
    // Later calls return the same object and ignore their arguments.
    if (!gMenus) {
        gMenus = new KxSetupAssistantsMenus(std::move(rebuildConduitsList), mainMenu);
        Kx::addShutdownStep(Kx::ShutdownStage::Managers, QStringLiteral("setup assistant menus"), [] {
            delete gMenus;
            gMenus = nullptr;
        });
    }
    return gMenus;
}

QString KxSetupAssistantsMenus::runSetupAssistantMenuItemString()
{
    return tr("Run Setup Assistant...");
}

KxSetupAssistantsMenus::KxSetupAssistantsMenus(std::function<void()> rebuildConduitsList, QMenuBar *mainMenu)
    : itsDelegate(std::move(rebuildConduitsList))
{
    const QList<KxSetupAssistantEngine::AssistantClass> assistants = KxSetupAssistantEngine::allAssistants();
    QMenu *help = helpMenu(mainMenu);
    if (!help)
        return;
    for (int i = 0; i < assistants.size(); ++i) {
        auto *item = new QAction(Kx::format(tr("Setup \"%@\"..."), assistants[i].name), help);
        item->setProperty(kClassProperty, assistants[i].className);
        // The menu owns the item, but this object is the connection's context, so deleting it cuts
        // the connection.
        connect(item, &QAction::triggered, this, [this, item] { menuItemSelected(item); });
        const QList<QAction *> existing = help->actions();
        // The action list is read again on each pass because it has grown. With six actions, item
        // 0 goes before index 4 and item 1 before index 5, which is the same old action, so the
        // items keep their order. A menu too short for the place gives null, which appends.
        QAction *before = i + kFirstItemIndex < existing.size() ? existing[i + kFirstItemIndex] : nullptr;
        help->insertAction(before, item);
        mItems.append(item);
    }
}

void KxSetupAssistantsMenus::menuItemSelected(QAction *item)
{
    const QString className = item ? item->property(kClassProperty).toString() : QString();
    // One setup window at a time: a choice made while one runs is dropped.
    if (className.isEmpty() || KxSetupWindowController::isRunning())
        return;
    std::unique_ptr<KxSetupAssistantEngine> engine = KxSetupAssistantEngine::engineWithAssistantClass(className, 0);
    if (!engine)
        return;
    engine->setDelegate(itsDelegate);
    // The intro is skipped, so the assistant's first page is up as soon as the window shows.
    KxSetupWindowController *window =
        KxSetupWindowController::setupWindowControllerWithEngine(std::move(engine), KxSetupWindowController::Intro::Skip);
    if (window)
        window->showWindow();
}

bool KxSetupAssistantsMenus::validateMenuItem()
{
    return !KxSetupWindowController::isRunning();
}
