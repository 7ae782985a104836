#include "KxDovErudModel.h"

#include "KxFilesToInstallForHandheld.h"
#include "KxPathLocator.h"
#include "UserManager.h"

#include <algorithm>

KxDovErudModel::KxDovErudModel(QObject *parent)
    : QObject(parent)
{
    rebuildHandhelds();
}

KxDovErudModel::~KxDovErudModel() = default;

void KxDovErudModel::rebuildHandhelds()
{
    UserManager *manager = UserManager::defaultManager();
    QStringList names;
    for (uint16_t i = 0; i < manager->numUsers(); ++i) {
        QString name;
        if (manager->getUserName(i, &name) == 0 && !name.isEmpty())
            names.append(name);
    }
    std::sort(names.begin(), names.end(),
              [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    rebuildFilesToInstall();
    if (names != mHandhelds) {
        mHandhelds = names;
        emit handheldsChanged();
    }
}

void KxDovErudModel::rebuildFilesToInstall()
{
    const QString path = KxPathLocator::sharedPathLocator()->filesToInstallPathForHandheldWithName(QString());
    if (path.isEmpty())
        mFilesToInstall.reset();
    else
        mFilesToInstall = std::make_unique<KxFilesToInstallForHandheld>(path);
}

KxFilesToInstallForFolder *KxDovErudModel::filesToInstallFolderAtIndex(qsizetype index) const
{
    return mFilesToInstall ? mFilesToInstall->folderAtIndex(index) : nullptr;
}

int32_t KxDovErudModel::addHandheldWithName(const QString &name)
{
    UserManager *manager = UserManager::defaultManager();
    const int32_t result = manager->addUser(name);
    if (result == 0) {
        uint32_t userID = 0;
        if (manager->getIDFromName(name, &userID) == 0)
            manager->setCurrentPalmUserID(userID);
        manager->writePreferences();
    }
    rebuildHandhelds();
    return result;
}

void KxDovErudModel::rebuildConduitSettings()
{
    rebuildHandhelds();
}
