#include "KxFilesToInstallForHandheld.h"

#include <QDir>

KxFilesToInstallForHandheld::KxFilesToInstallForHandheld(const QString &handheldInstallPath)
    : mHandheldInstallPath(handheldInstallPath)
{
    addFoldersForHandheld();
}

void KxFilesToInstallForHandheld::addFoldersForHandheld()
{
    mFolders.clear();
    mFolders.push_back(std::make_unique<KxFilesToInstallForFolder>(mHandheldInstallPath));
    if (mHandheldInstallPath.isEmpty())
        return;
    // The same listing the user manager numbers its card slots by, so that
    // folder n is the folder of slot n - 1.
    const QStringList cards = QDir(mHandheldInstallPath).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                                                   QDir::Name);
    for (const QString &card : cards)
        mFolders.push_back(std::make_unique<KxFilesToInstallForFolder>(mHandheldInstallPath + QLatin1Char('/') + card));
}

KxFilesToInstallForFolder *KxFilesToInstallForHandheld::folderAtIndex(qsizetype index) const
{
    return index >= 0 && index < count() ? mFolders[size_t(index)].get() : nullptr;
}
