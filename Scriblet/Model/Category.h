#pragma once

#include "nightwickManagedObject.h"

#include <QList>
#include <optional>

#include <KxFileInfo.h>
class Memo;
class QMimeData;

// A category of notes. Positions tell the kinds apart and order them:
// 1 the library ("All Notes"), 10 Unfiled, 100 a smart category, 1000 (the
// value at insertion) a manual category. Positions 1 and 10 carry fixed
// uuids.
class Category : public nightwickManagedObject
{
public:
    static constexpr int kLibraryPosition = 1;
    static constexpr int kUnfiledPosition = 10;
    static constexpr int kSmartPosition = 100;
    static constexpr int kManualPosition = 1000;
    static const QString kLibraryUUID;
    static const QString kUnfiledUUID;

    int position() const;
    void setPosition(int position);
    QString title() const;
    void setTitle(const QString &title);
    QString titleForSync() const;
    QString uuidString() const override;

    bool isLibrary() const { return position() == kLibraryPosition; }
    bool isUnfiled() const { return position() == kUnfiledPosition; }
    bool shouldSync() const override { return !isLibrary(); }
    bool canDelete() const override { return !isLibrary() && !isUnfiled(); }
    bool canEditTitle() const override { return canDelete(); }
    bool titleIsEditable() const { return canDelete(); }
    virtual bool canEditPredicate() const { return false; }

    virtual bool allowsMemos() const { return false; }
    virtual void addMemo(Memo *) {}
    virtual void removeMemo(Memo *) {}
    virtual QList<Memo *> memos() const { return {}; }

    QList<Category *> children() const;
    Category *parent() const;
    int numSubcategories() const { return int(children().size()); }
    bool isLeaf() const { return children().isEmpty(); }

    virtual int numMemos();
    virtual void setNumMemos(int count);
    int _numMemos() const { return int(memos().size()); }

    // Library, Unfiled, smart categories by title, manual ones by title,
    // equal titles by uuid; a missing other category orders after.
    int compare(const Category *other) const;
    int compareName(const Category *other) const;

    virtual QStringList memosForSync() const;
    QVariant childrenForSync() const { return {}; }
    QVariant parentForSync() const { return {}; }
    QMap<QString, QString> syncAttributeNames() const override;
    QMap<QString, QString> syncRelationshipNames() const override;

    // A new category of the same entity in `context`, assigned to `store`,
    // with every stored attribute and the parent link (reusing a parent
    // with the same uuid there).
    nightwickManagedObject *copyToContext(Kx::ObjectContext *context, Kx::PersistentStore *store) override;

    QString preferredFilename() const override;
    // A folder named after the category holding an export of each note.
    std::optional<KxFileInfo> exportToFolder(const KxFileInfo &folder);
    std::optional<KxFileInfo> redeemFilePromise(const KxFileInfo &folder) { return exportToFolder(folder); }
    // Exports the categories into the temporary folder and lists the
    // folders made as "text/uri-list"; false when none was made.
    static bool writeCategoriesToPasteboard(const QList<Category *> &categories, QMimeData *pasteboard);

    QString description() const override;
    QString longDescription() const override;
    QString imageName() const;

    // "category" answers the category itself, so sort descriptors on that
    // key order categories by compare().
    QVariant valueForKey(const QString &key) const override;
    void setValueForKey(const QVariant &value, const QString &key) override;
};
