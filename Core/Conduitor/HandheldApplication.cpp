/*
 * Locates the handheld application's file in the desktop installation, queues it by copying, and
 * interprets what the handheld reports. The functions keep no state between calls and tell failure
 * by an empty, false or absent result. Only readVersion talks to the handheld: it fetches the
 * resource body through the SyncManager and leaves the text to parseVersion.
 */
#include "HandheldApplication.h"

#include "Bundle.h"
#include "ConduitServer.h"
#include "KitRecords.h"
#include "SyncErrorCodes.h"
#include "SyncManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cctype>

namespace {

constexpr uint32_t kTverType = 0x74766572; // 'tver'
constexpr uint8_t kOpenReadOnly = 0x80;
constexpr uint16_t kMaximumVersionBody = 100;
constexpr int kMinimumAcceptedTypesAnswer = 6;

} // namespace

QString HandheldApplication::prcPath(const QString &conduitorBundlePath)
{
    const QStringList components = QDir::cleanPath(conduitorBundlePath).split(QLatin1Char('/'));
    // "/M/Contents/SharedSupport/C.app" passes because its last component but one is
    // SharedSupport. Cleaning the path first matters: a trailing slash would add an empty last
    // component and shift the test by one.
    if (components.size() < 3 || components.at(components.size() - 2) != QLatin1String("SharedSupport"))
        return {};
    const auto mainApplication = Kx::Bundle::open(ConduitServer::mainApplicationPath(conduitorBundlePath));
    if (!mainApplication)
        return {};
    return mainApplication.value().pathForResource(QStringLiteral("Corvane"), QStringLiteral("prc"));
}

bool HandheldApplication::copyInto(const QString &file, const QString &folder)
{
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        return false;
    // QSaveFile writes to a temporary file and swaps it in at commit, so each return before that
    // leaves an existing copy as it was.
    QSaveFile target(QDir(folder).filePath(QFileInfo(file).fileName()));
    if (!target.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = source.readAll();
    // readAll hands over what it got even when reading failed, so the error has to be asked for
    // separately.
    if (source.error() != QFileDevice::NoError || target.write(bytes) != bytes.size())
        return false;
    return target.commit();
}

std::optional<HandheldApplication::Version> HandheldApplication::parseVersion(const QByteArray &body)
{
    QByteArray text = body;
    if (const qsizetype end = text.indexOf('\0'); end >= 0)
        text.truncate(end);
    text.replace('.', ' ');
    // Runs of blanks collapse, so an empty place between dots is not kept: "6..1" gives the parts
    // 6 and 1, hence 6.1.0.
    const QList<QByteArray> parts = text.simplified().split(' ');
    Version version;
    int *fields[] = {&version.major, &version.minor, &version.fix};
    int read = 0;
    for (const QByteArray &part : parts) {
        if (read == 3)
            break;
        // Like reading numbers off the front: "1b2" gives 1 and stops.
        qsizetype digits = 0;
        // Nine digits at most keep the value within an int; a longer number yields its first nine
        // digits and ends the parsing.
        while (digits < part.size() && digits < 9 && std::isdigit(static_cast<unsigned char>(part.at(digits))))
            ++digits;
        if (digits == 0)
            break;
        *fields[read++] = part.left(digits).toInt();
        if (digits != part.size())
            break;
    }
    // An empty body arrives here with one empty part and nothing read. Fields that were not
    // reached stay 0, so "6.0" equals 6.0.0.
    if (read == 0)
        return std::nullopt;
    return version;
}

std::optional<HandheldApplication::Version> HandheldApplication::readVersion(SyncManager &sync,
                                                                              const char *databaseName)
{
    uint8_t handle = 0;
    if (sync.openDB(databaseName, &handle, kOpenReadOnly) != kSyncErrNone)
        return std::nullopt;
    // The database is open from here on, so no path may return before the closeDB below.
    std::optional<Version> version;
    uint16_t count = 0;
    if (sync.getDBRecordCount(handle, &count) == kSyncErrNone) {
        // The signed index lets an empty database start at -1 and skip the loop. Counting down
        // means the resource with the highest index wins if there are several.
        for (int index = int(count) - 1; index >= 0; --index) {
            CRawRecordInfo info{};
            info.m_FileHandle = handle;
            info.m_RecIndex = uint16_t(index);
            // This read passes no buffer and serves only to learn the type; a resource that cannot
            // be read is skipped and the search goes on.
            if (sync.readResRecordByIndex(&info, 0) != kSyncErrNone || info.m_RecId != kTverType)
                continue;
            uint8_t body[kMaximumVersionBody] = {};
            CRawRecordInfo withBody{};
            withBody.m_FileHandle = handle;
            withBody.m_RecIndex = uint16_t(index);
            withBody.m_pBytes = body;
            withBody.m_TotalBytes = kMaximumVersionBody;
            if (sync.readResRecordByIndex(&withBody, 1) == kSyncErrNone && withBody.m_RecSize > 0)
                version = parseVersion(QByteArray(reinterpret_cast<const char *>(body),
                                                  std::min<int>(withBody.m_RecSize, kMaximumVersionBody)));
            break;
        }
    }
    (void)sync.closeDB(handle);
    return version;
}

QStringList HandheldApplication::parseAcceptedTypes(const QByteArray &answer)
{
    QStringList types;
    if (answer.size() < kMinimumAcceptedTypesAnswer)
        return types;
    const quint32 count = qFromBigEndian<quint32>(answer.constData());
    qsizetype position = 4;
    // The count is the sender's claim, so the data's end bounds the loop too. A count of 2
    // followed by "a", NUL, "b" yields only "a": the search for the second NUL finds none.
    for (quint32 i = 0; i < count && position < answer.size(); ++i) {
        const qsizetype end = answer.indexOf('\0', position);
        if (end < 0)
            break; // the last string lacks its NUL: it came cut short
        types << QString::fromLatin1(answer.mid(position, end - position));
        position = end + 1;
    }
    return types;
}
