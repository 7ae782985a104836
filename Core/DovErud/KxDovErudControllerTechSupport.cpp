// The main controller's support report: the Help item, and the files the
// report gathers (the debug log, every handheld user's sync log and the
// shared preferences).
#include "KxDovErudController.h"

#include "KxTechSupportHelper.h"

#include "Folders.h"
#include "UserManager.h"

#include <QMainWindow>
#include <QMenuBar>

namespace {

QStringList supportLogFiles(UserManager *users)
{
    QStringList logs{Kx::folderPath(Kx::Folder::Logs) + QStringLiteral("/CorvaneLog.txt")};
    for (uint16_t i = 0; i < users->numUsers(); ++i) {
        uint32_t userID = 0;
        QString folder;
        if (users->getUserID(i, &userID) == 0 && users->copyUserDirectoryString(userID, &folder) == 0 &&
            !folder.isEmpty())
            logs.append(folder + QStringLiteral("/Sync Log"));
    }
    return logs;
}

} // namespace

void KxDovErudController::installTechSupport()
{
    if (findChild<KxTechSupportHelper *>(QStringLiteral("techSupportHelper"), Qt::FindDirectChildrenOnly))
        return;
    const QStringList prefs{Kx::folderPath(Kx::Folder::Preferences) + QStringLiteral("/com.kestrix.corvane.palmos.plist")};
    auto *helper = new KxTechSupportHelper(supportLogFiles(userManager()), prefs, this);
    helper->setObjectName(QStringLiteral("techSupportHelper"));
    helper->setLogFilesSource([this] { return supportLogFiles(userManager()); });
    helper->addSupportMenu(mWindow ? mWindow->menuBar() : nullptr);
}
