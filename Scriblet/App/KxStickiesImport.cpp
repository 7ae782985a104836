/*
 * Reads the sticky texts once, at construction, and then hands them out by index. When the file is
 * absent or does not hold a dictionary, the list stays empty and no error is raised.
 */
#include "KxStickiesImport.h"

#include <FSFindFolder.h>
#include <PropertyList.h>

#include <QDir>

std::optional<KxFileInfo> KxStickiesImport::stickiesFile()
{
    KxFileInfo folder = KxFileInfo::findFolder(Kx::kUserDomain, Kx::kPreferencesFolderType, false);
    if (folder.path().isEmpty() || !folder.isFolder())
        return std::nullopt;
    folder.resolveAlias();
    return folder.find(QStringLiteral("widget-com.apple.widget.stickies.plist"));
}

KxStickiesImport::KxStickiesImport()
{
    const auto file = stickiesFile();
    if (!file || !file->exists())
        return;
    auto plist = Kx::readPropertyListFile(file->path());
    if (!plist || plist->typeId() != QMetaType::QVariantMap)
        return;
    // QVariantMap iterates in key order, so a sticky's index follows the sorted keys, not its
    // place in the file.
    const QVariantMap entries = plist->toMap();
    for (auto it = entries.cbegin(); it != entries.cend(); ++it)
        if (it.key().endsWith(QLatin1String("-data")))
            mStickies.append(it.value().toString());
}

QString KxStickiesImport::stickyAtIndex(int index) const
{
    return index >= 0 && index < mStickies.size() ? mStickies[index] : QString(QLatin1String(""));
}
