/*
 * Keeps two class-wide pointers to the caller's raw tables and wraps their records on demand. The
 * lists are built afresh on each call from the tables set at that moment, so the setters come
 * first.
 */
#include "SyncObject.h"

#include "SyncCategory.h"
#include "SyncNote.h"

namespace {
const QVariantMap *gRawCategories = nullptr;
const QVariantMap *gRawNotes = nullptr;
} // namespace

SyncObject::SyncObject(QVariantMap info) : _info(std::move(info)) {}

void SyncObject::setRawCategories(const QVariantMap *categories)
{
    gRawCategories = categories;
}

void SyncObject::setRawNotes(const QVariantMap *notes)
{
    gRawNotes = notes;
}

const QVariantMap *SyncObject::rawCategories()
{
    return gRawCategories;
}

const QVariantMap *SyncObject::rawNotes()
{
    return gRawNotes;
}

QList<SyncCategory> SyncObject::categories()
{
    QList<SyncCategory> list;
    // With no table set the list is empty; otherwise records come in the order of the map's keys.
    if (gRawCategories)
        for (auto it = gRawCategories->cbegin(); it != gRawCategories->cend(); ++it)
            list.append(SyncCategory(it.value().toMap()));
    return list;
}

QList<SyncNote> SyncObject::notes()
{
    QList<SyncNote> list;
    if (gRawNotes)
        for (auto it = gRawNotes->cbegin(); it != gRawNotes->cend(); ++it)
            list.append(SyncNote(it.value().toMap()));
    return list;
}

QString SyncObject::uuid() const
{
    return _info.value(QStringLiteral("uuid")).toString();
}
