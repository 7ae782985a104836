#include "ArchbridgeTestSupport.h"

#include "KxFinderInfo.h"
#include "KxResourceFile.h"
#include "PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace ArchbridgeFixtures {

// The folder is copied first, because the generated resource file is written into the copy. If the
// copy fails, nothing is written.
bool installBridgeBundle(const QString &path, const ConduitFixtures::Information &information)
{
    return ConduitFixtures::copyFolder(QStringLiteral(ARCHBRIDGE_BRIDGE_BUNDLE), path)
        && ConduitFixtures::writeFile(path + QStringLiteral("/Contents/Resources/Localized.rsrc"),
                                      ConduitFixtures::conduitInformationFile(information));
}

bool installFragmentFrom(const QString &library, const QString &path, const ConduitFixtures::Information &information)
{
    // QFile::copy does not create missing folders, so the parent is made beforehand.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile::remove(path);
    if (!QFile::copy(library, path))
        return false;
    KxFinderInfo finderInfo;
    finderInfo.fileType = kxFourCharCode("Gld9");
    finderInfo.fileCreator = kxFourCharCode("Gld1");
    return KxFinderInfo::write(path, finderInfo)
        && ConduitFixtures::writeFile(KxResourceFile::resourceForkPath(path),
                                      ConduitFixtures::conduitInformationFile(information));
}

bool installBridgeFragment(const QString &path, const ConduitFixtures::Information &information)
{
    return installFragmentFrom(QStringLiteral(ARCHBRIDGE_BRIDGE_FRAGMENT), path, information);
}

QString makeHostBundle(const QString &bundlePath, const QString &identifier)
{
    const QString linux = bundlePath + QStringLiteral("/Contents/Linux");
    if (!QDir().mkpath(linux))
        return {};
    const QString executable = linux + QStringLiteral("/sleep");
    QFile::remove(executable);
    if (!QFile::copy(QStringLiteral("/bin/sleep"), executable))
        return {};
    // A copy takes over the permissions of its source, so they are set outright to let the owner
    // run and replace it.
    QFile(executable).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The executable named here must match the file copied above, as the bundle is tied to its
    // running process through it.
    const QVariantMap info{{QStringLiteral("CFBundleIdentifier"), identifier},
                           {QStringLiteral("CFBundleExecutable"), QStringLiteral("sleep")},
                           {QStringLiteral("CFBundleName"), QFileInfo(bundlePath).completeBaseName()}};
    if (!Kx::writePropertyListFile(bundlePath + QStringLiteral("/Contents/Info.plist"), info,
                                   Kx::PropertyListFormat::Xml)
             .isOk())
        return {};
    const QString link = QFileInfo(bundlePath).absolutePath() + QStringLiteral("/Archbridge.app");
    QFile::remove(link);
    if (!QFile::link(QStringLiteral(ARCHBRIDGE_BUNDLE), link))
        return {};
    return executable;
}

bool writeExecutable(const QString &path, const QByteArray &header)
{
    // The zeros make the file longer than the bare header, so a reader that wants more bytes than
    // the test supplied still gets them.
    return ConduitFixtures::writeFile(path, header + QByteArray(256, '\0'));
}

} // namespace ArchbridgeFixtures
