/*
 * Chooses between the built-in and the downloaded handheld list and answers look-ups from the
 * chosen one. loadDeviceList reads the downloaded copy first, compares the dates of the two, and
 * replaces the downloaded file when the built-in list wins; the two dictionaries it fills then
 * serve flagsFor and the accessors. downloadIfNeeded only puts a new file in the support folder,
 * so its content counts from the next loadDeviceList on.
 */
#include "DeviceList.h"
#include "ServiceURL.h"

#include "MonitorLog.h"
#include "SafeDownloadURL.h"

#include "UserManager.h"

#include "Bundle.h"
#include "Folders.h"
#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr qint64 kMaxListBytes = 4 * 1024 * 1024;
const QString kFileName = QStringLiteral("DeviceList.plist");

} // namespace

QString DeviceList::builtInPath()
{
    return Kx::Bundle::mainBundle().resourcesPath() + QLatin1Char('/') + kFileName;
}

QString DeviceList::downloadFolder()
{
    return Kx::libraryPath(QStringLiteral("Application Support/Corvane"));
}

QString DeviceList::downloadedPath()
{
    return downloadFolder() + QLatin1Char('/') + kFileName;
}

std::optional<QVariantMap> DeviceList::readList(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Asks for one byte over the limit: getting 4194305 bytes proves the file too large without
    // reading the rest of it, while a file of exactly 4194304 still passes.
    const QByteArray bytes = file.read(kMaxListBytes + 1);
    if (bytes.size() > kMaxListBytes)
        return std::nullopt;
    const auto value = Kx::readPropertyList(bytes);
    if (!value || value.value().typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value.value().toMap();
}

std::optional<QDateTime> DeviceList::versionDate(const QVariantMap &list)
{
    const QVariant version = list.value(QStringLiteral("Version"));
    // A property list can hold a real date, which needs no parsing; text goes through the forms
    // below.
    if (version.typeId() == QMetaType::QDateTime)
        return version.toDateTime();
    const QString text = version.toString().simplified();
    if (text.isEmpty())
        return std::nullopt;
    // Each form must match the whole text, so "12/16/2026" fails every form here for want of a
    // time and is read further down as midnight on 16 December 2026.
    static const char *const dateTimeForms[] = {
        "M/d/yyyy h:mm", "M/d/yyyy h:mm:ss", "M/d/yy h:mm", "M-d-yyyy h:mm",
        "MMMM d, yyyy h:mm", "MMM d, yyyy h:mm",
    };
    for (const char *form : dateTimeForms) {
        const QDateTime when = QDateTime::fromString(text, QLatin1String(form));
        if (when.isValid())
            return when;
    }
    static const char *const dateForms[] = {
        "M/d/yyyy", "M/d/yy", "M-d-yyyy", "M.d.yyyy", "MMMM d, yyyy", "MMMM d yyyy",
        "MMM d, yyyy", "MMM d yyyy", "yyyy-MM-dd",
    };
    for (const char *form : dateForms) {
        const QDate day = QDate::fromString(text, QLatin1String(form));
        if (day.isValid())
            return QDateTime(day, QTime(0, 0));
    }
    return std::nullopt;
}

DeviceList &DeviceList::shared()
{
    // Plain data; left to the process's end rather than freed at exit.
    static DeviceList *list = new DeviceList;
    return *list;
}

void DeviceList::loadDeviceList()
{
    loadDeviceList(builtInPath(), downloadedPath());
}

void DeviceList::loadDeviceList(const QString &builtIn, const QString &downloaded)
{
    MonitorLog::log(QStringLiteral("Loading device list"));
    std::optional<QVariantMap> used = readList(downloaded);
    std::optional<QVariantMap> embedded;
    bool useDownloaded = false;
    if (used) {
        const std::optional<QDateTime> downloadedDate = versionDate(*used);
        MonitorLog::log(QStringLiteral("Date of app support list: %1")
                                 .arg(downloadedDate ? downloadedDate->toString(Qt::ISODate) : QString()));
        // The built-in list is needed for the comparison even if the downloaded one wins; equal
        // dates keep the downloaded list.
        embedded = readList(builtIn);
        const std::optional<QDateTime> embeddedDate = embedded ? versionDate(*embedded) : std::nullopt;
        MonitorLog::log(QStringLiteral("Date of embedded support list: %1")
                                 .arg(embeddedDate ? embeddedDate->toString(Qt::ISODate) : QString()));
        // A downloaded list without a readable date cannot be shown to be
        // newer, so it loses to a dated built-in list.
        useDownloaded = !embedded || !embeddedDate
                        || (downloadedDate && !(*downloadedDate < *embeddedDate));
    }
    if (!useDownloaded) {
        MonitorLog::log(QStringLiteral("Using device list from app"));
        // Still empty here only when the downloaded list could not be read, since the comparison
        // has otherwise loaded it.
        if (!embedded)
            embedded = readList(builtIn);
        used = embedded;
        const QString folder = QFileInfo(downloaded).absolutePath();
        QDir().mkpath(folder);
        if (embedded) {
            // Keeps the folder holding the newer list for the other programs.
            QFile::remove(downloaded);
            if (!Kx::writePropertyListFile(downloaded, *embedded, Kx::PropertyListFormat::Xml))
                MonitorLog::log(QStringLiteral("Could not write the device list to %1").arg(downloaded));
        }
    }
    // With neither list readable, the dictionaries of an earlier load stay as they are.
    if (!used)
        return;
    // Each dictionary is replaced only if the list has its key; otherwise the earlier content
    // remains.
    const auto devices = used->constFind(QStringLiteral("PalmOSDevices"));
    if (devices != used->constEnd())
        mDeviceListDictionary = devices->toMap();
    const auto pim = used->constFind(QStringLiteral("PIMInfo"));
    if (pim != used->constEnd())
        mSpecialPIMDictionary = pim->toMap();
}

std::optional<uint32_t> DeviceList::flagsFor(uint16_t vendorID, uint16_t productID) const
{
    // Keys are decimal text, so vendor 0x0830 is looked up as "2096".
    const auto vendor = mDeviceListDictionary.constFind(QString::number(vendorID));
    if (vendor == mDeviceListDictionary.constEnd())
        return std::nullopt;
    const QVariantMap products = vendor->toMap();
    const auto product = products.constFind(QString::number(productID));
    if (product == products.constEnd())
        return std::nullopt;
    // A listed product without "Flags" gives 0, which differs from the nullopt of an unlisted one.
    return uint32_t(product->toMap().value(QStringLiteral("Flags")).toLongLong());
}

QString DeviceList::downloadURL(const QString &host)
{
    return Kx::serviceURL(host, QStringLiteral("/DeviceList/PalmOS/v2/Release.plist")).toString();
}

int DeviceList::downloadIfNeeded(const QString &host)
{
    UserManager *users = UserManager::defaultManager();
    // 0 is also the answer when there was nothing to do, so it does not prove that a file was
    // fetched.
    if (users->deviceListUpdated() || host.trimmed().isEmpty())
        return 0;
    const QString url = downloadURL(host.trimmed());
    if (url.isEmpty()) {
        MonitorLog::log(QStringLiteral("the device list host is not an HTTPS address"));
        return kSafeDownloadFailed;
    }
    QDir().mkpath(downloadFolder());
    const int result = SafeDownloadURL(url, downloadedPath());
    // The mark stays unset after a failure, so a later call tries again.
    if (result == 0)
        users->setDeviceListUpdated(true);
    MonitorLog::log(QStringLiteral("err: %1").arg(result));
    return result;
}
