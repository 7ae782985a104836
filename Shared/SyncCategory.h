#pragma once

#include "SyncObject.h"

class SyncNote;

// A category record of the notes schema.
class SyncCategory : public SyncObject
{
public:
    using SyncObject::SyncObject;

    // Localized "All Notes" and "Unfiled", from the bundle that holds this code.
    static QString libraryCategoryName();
    static QString unfiledCategoryName();

    // "" when the record has none.
    QString title() const;
    // The notes of "notes" found in the raw notes table, in that order.
    QList<SyncNote> notes() const;
    // Position 10 marks the Unfiled category, whatever its title.
    bool isUnfiled() const;
};
