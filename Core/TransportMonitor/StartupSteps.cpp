#include "StartupSteps.h"

#include <QFileInfo>

#include <sys/stat.h>

namespace StartupSteps {

bool isCoreFrameworkPresent()
{
    return true;
}

void detectOtherTransportMonitor() {}
void checkForSyncToolAndFix() {}
void removeOtherMonitorLoginItems() {}
void downloadDeviceListIfNeeded() {}
void setReminderTime(int) {}

bool checkPrivsOnFile(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return true;
    const mode_t mode = info.st_mode;
    const bool ownerBit = (mode & S_IRWXU) != 0;
    const bool setUid = (mode & S_ISUID) != 0;
    const bool group = (mode & (S_IRGRP | S_IXGRP)) == (S_IRGRP | S_IXGRP);
    const bool other = (mode & (S_IROTH | S_IXOTH)) == (S_IROTH | S_IXOTH);
    return ownerBit && setUid && group && other;
}

bool checkPrivsOnSetupSharing(const QString &folder)
{
    for (const char *tool : {"peerscribe", "natarm", "natdisarm"}) {
        if (!checkPrivsOnFile(folder + QLatin1Char('/') + QLatin1String(tool)))
            return false;
    }
    return true;
}

} // namespace StartupSteps
