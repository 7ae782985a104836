/*
 * Encodes conduit information as big-endian bytes and sets up test conduits on disk. An install
 * function copies a fixture whose path is a build-time macro, then writes a resource file beside
 * or inside the copy, built from the caller's Information. The functions that touch the disk
 * return false at the first failed copy or write and leave in place what was already made.
 */
#include "ConduitFixtures.h"

#include "KxFinderInfo.h"
#include "PropertyList.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace ConduitFixtures {

namespace {

// The high byte goes first whatever the host's byte order: 0x0100 becomes 01 00.
void put16(QByteArray &to, uint16_t value)
{
    to.append(char(value >> 8)).append(char(value));
}

void put32(QByteArray &to, uint32_t value)
{
    put16(to, uint16_t(value >> 16));
    put16(to, uint16_t(value));
}

// One length byte comes before the text, with no terminator or padding, so a text may have at most
// 255 bytes.
void putCounted(QByteArray &to, const QByteArray &text)
{
    to.append(char(text.size())).append(text);
}

} // namespace

// The order of the calls is the layout, so it must not change. Signed fields keep their bit
// pattern, so -1 is written as FF FF, and each list follows a 16-bit count. With empty names and
// lists the result is 20 bytes long.
QByteArray conduitInformation(const Information &information)
{
    QByteArray bytes;
    put16(bytes, uint16_t(information.nativeConduit));
    put32(bytes, uint32_t(information.version));
    put32(bytes, information.creator);
    putCounted(bytes, information.name);
    putCounted(bytes, information.directory);
    put16(bytes, uint16_t(information.priority));
    put16(bytes, uint16_t(information.wantsUI));
    put16(bytes, uint16_t(information.remote.size()));
    for (const QByteArray &name : information.remote)
        putCounted(bytes, name);
    put16(bytes, uint16_t(information.local.size()));
    for (const QByteArray &name : information.local)
        putCounted(bytes, name);
    return bytes;
}

QByteArray conduitInformationFile(const Information &information)
{
    KxResourceFile::Resource resource;
    resource.type = kxFourCharCode("CInf");
    resource.id = 0;
    resource.data = conduitInformation(information);
    return KxResourceFile::build({resource});
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool copyFolder(const QString &from, const QString &to)
{
    if (!QDir().mkpath(to))
        return false;
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // The path below the source folder is kept: with from /a and to /b, /a/c/d is copied to
        // /b/c/d.
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else {
            QDir().mkpath(QFileInfo(target).absolutePath());
            // QFile::copy refuses to replace an existing file, so an older copy has to go first.
            QFile::remove(target);
            if (!QFile::copy(source, target))
                return false;
        }
    }
    return true;
}

bool installFragment(const QString &path, const Information &information)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    if (!QFile::copy(QStringLiteral(CFW_FRAGMENT_FILE), path))
        return false;
    // The type and creator are written after the copy because they belong to the new file at this
    // path. If that fails, the resource file is not written.
    KxFinderInfo finderInfo;
    finderInfo.fileType = kxFourCharCode("Gld9");
    finderInfo.fileCreator = kxFourCharCode("Gld1");
    return KxFinderInfo::write(path, finderInfo)
        && writeFile(KxResourceFile::resourceForkPath(path), conduitInformationFile(information));
}

bool installCarbonBundle(const QString &path, const Information &information)
{
    // The copy merges into a bundle already at the path: files of the same name are replaced,
    // others stay.
    return copyFolder(QStringLiteral(CFW_CARBON_BUNDLE), path)
        && writeFile(path + QStringLiteral("/Contents/Resources/Localized.rsrc"), conduitInformationFile(information));
}

bool editInfoPlist(const QString &bundlePath, const QVariantMap &changes)
{
    const QString plist = bundlePath + QStringLiteral("/Contents/Info.plist");
    auto read = Kx::readPropertyListFile(plist);
    if (!read)
        return false;
    // Changes are made to a copy in memory and written once, so keys that are not named keep their
    // values and a failed read leaves the file alone.
    QVariantMap info = read->toMap();
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        if (it.value().isValid())
            info.insert(it.key(), it.value());
        else
            info.remove(it.key());
    }
    return Kx::writePropertyListFile(plist, info, Kx::PropertyListFormat::Xml).isOk();
}

} // namespace ConduitFixtures
