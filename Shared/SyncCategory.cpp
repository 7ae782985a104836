/*
 * Reads a category's fields from the record map held by the base class and finds its notes by
 * looking up their ids in the raw notes table. The fixed category names are translated through the
 * bundle that contains this code.
 */
#include "SyncCategory.h"

#include "SyncNote.h"

#include <Bundle.h>

namespace {

// Its address names the program or plug-in this copy of the code lives in.
const char kBundleAnchor = 0;

QString localized(const QString &key)
{
    // The main bundle serves when no bundle is found for the address.
    const auto bundle = Kx::Bundle::forAddress(&kBundleAnchor);
    return (bundle ? *bundle : Kx::Bundle::mainBundle()).localizedString(key);
}

} // namespace

QString SyncCategory::libraryCategoryName()
{
    return localized(QStringLiteral("All Notes"));
}

QString SyncCategory::unfiledCategoryName()
{
    return localized(QStringLiteral("Unfiled"));
}

QString SyncCategory::title() const
{
    return _info.value(QStringLiteral("title")).toString();
}

QList<SyncNote> SyncCategory::notes() const
{
    QList<SyncNote> list;
    const QVariantMap *raw = rawNotes();
    if (!raw)
        return list;
    const QVariantList ids = _info.value(QStringLiteral("notes")).toList();
    for (const QVariant &id : ids) {
        const auto it = raw->constFind(id.toString());
        // Ids without a record in the table are skipped, so the result can be shorter than the id
        // list.
        if (it != raw->cend())
            list.append(SyncNote(it.value().toMap()));
    }
    return list;
}

bool SyncCategory::isUnfiled() const
{
    const auto it = _info.constFind(QStringLiteral("position"));
    return it != _info.cend() && it.value().toInt() == 10;
}
