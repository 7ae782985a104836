#pragma once

#include <QList>
#include <QString>
#include <QVariantMap>

class SyncCategory;
class SyncNote;

// One record of the notes schema (entity com.kestrix.scriblet.Note and its
// categories), keyed by the schema's attribute names.
//
// The raw tables map record identifiers to record dictionaries. They are
// class-wide and not owned: whoever sets them keeps them alive while records
// are wrapped, and sets them and wraps records on one thread.
class SyncObject
{
public:
    SyncObject() = default;
    explicit SyncObject(QVariantMap info);

    static void setRawCategories(const QVariantMap *categories);
    static void setRawNotes(const QVariantMap *notes);
    static const QVariantMap *rawCategories();
    static const QVariantMap *rawNotes();

    // A wrapper for every record of the raw table, in the table's order.
    static QList<SyncCategory> categories();
    static QList<SyncNote> notes();

    QString uuid() const;
    const QVariantMap &info() const { return _info; }

protected:
    QVariantMap _info;
};
