#include "KxPalmInstallFiles.h"

#include "LogManager.h"
#include "SyncManager.h"
#include "UserManager.h"

#include <cstring>

KxPalmInstallFiles::KxPalmInstallFiles(const QString &)
    : mSyncMgr(SyncManager::manager()), mLogMgr(LogManager::manager()), mUserMgr(UserManager::defaultManager())
{
}

KxPalmInstallFiles::~KxPalmInstallFiles() = default;

void KxPalmInstallFiles::setProgress(KxProgress *progress) { mProgress = progress; }

void KxPalmInstallFiles::setSyncProperties(const CSyncProperties *syncProperties)
{
    if (syncProperties)
        std::memcpy(static_cast<void *>(&mSyncProperties), syncProperties, sizeof mSyncProperties);
    else
        mSyncProperties = CSyncProperties{};
}

void KxPalmInstallFiles::setLargeRecordSupport(bool largeRecordSupport) { mLargeRecordSupport = largeRecordSupport; }
void KxPalmInstallFiles::setInstallDirectory(const QString &path) { mInstallDirectory = path; }
void KxPalmInstallFiles::setTapwaveInstallDirectory(const QString &path) { mTapwaveInstallDirectory = path; }

int32_t KxPalmInstallFiles::doInstall() { return 0; }
int32_t KxPalmInstallFiles::doRestore() { return 0; }
int32_t KxPalmInstallFiles::processPalmFile(const QString &) { return -1; }
uint32_t KxPalmInstallFiles::countFilesToInstall() { return 0; }
void KxPalmInstallFiles::buildDirectoriesForCards() {}
QString KxPalmInstallFiles::slotMediaTypeToString(uint32_t, const QList<uint32_t> &, int) { return {}; }
void KxPalmInstallFiles::processInstallDirectory() {}
void KxPalmInstallFiles::processCardDirectories() {}
void KxPalmInstallFiles::processTapwaveDirectory() {}
int32_t KxPalmInstallFiles::getVolumeRefForSlot(uint16_t, uint16_t *) { return -1; }
bool KxPalmInstallFiles::validPalmFile(const QString &, const QByteArray &, qint64) { return false; }
int32_t KxPalmInstallFiles::processDBHeader(const QString &, QByteArray *, uint8_t *, char *, int *) { return -1; }
int32_t KxPalmInstallFiles::processDataDBRecords(uint8_t, const QByteArray &) { return -1; }
int32_t KxPalmInstallFiles::processResourceDBRecords(uint8_t, const QByteArray &) { return -1; }
void KxPalmInstallFiles::timeoutAlert() {}
void KxPalmInstallFiles::keepAlive() {}
