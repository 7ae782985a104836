// Making notes and categories.
#include "nightwick_AppDelegate.h"

#include "ManualCategory.h"
#include "Memo.h"
#include "ObjContextLocker.h"
#include "SmartCategory.h"

#include <Bundle.h>

// Creates notes and manual categories in the object context, finds unused category titles and
// deletes categories. The methods that create or delete return early without a context and
// otherwise hold an ObjContextLocker until they return. A new object is assigned to the primary
// store straight after insertion, before its fields are filled in. The kind-only overload just
// forwards with an empty title.
Memo *nightwick_AppDelegate::createNewMemoWithKind(int kind, Category *category)
{
    return createNewMemoWithKind(kind, QString(QLatin1String("")), category);
}

Memo *nightwick_AppDelegate::createNewMemoWithKind(int kind, const QString &title, Category *category)
{
    if (!mContext)
        return nullptr;
    ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, createNewMemoWithKind:"));
    auto *memo = mContext->insertNewObject<Memo>(QStringLiteral("Memo"));
    if (!memo)
        return nullptr;
    mContext->assignObjectToStore(memo, primaryStore());
    memo->setKind(kind);
    memo->setTitle(title);
    // Read once, so the created and modified dates of a new note are exactly equal.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    memo->setDateCreated(now);
    memo->setDateModified(now);
    // A missing category, or one that takes no notes, falls back to mUnfiledCategory. The check
    // below covers that fallback too: if it is null or refuses notes, the note is returned with no
    // category set here.
    Category *target = category && category->allowsMemos() ? category : mUnfiledCategory;
    if (target && target->allowsMemos())
        memo->setCategory(target);
    return memo;
}

ManualCategory *nightwick_AppDelegate::createCategoryWithTitle(const QString &title)
{
    if (!mContext)
        return nullptr;
    ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, createCategoryWithTitle:"));
    auto *category = mContext->insertNewObject<ManualCategory>(QStringLiteral("ManualCategory"));
    if (!category)
        return nullptr;
    mContext->assignObjectToStore(category, primaryStore());
    category->setPosition(Category::kManualPosition);
    // Only a null title is skipped; an empty one is still set.
    if (!title.isNull())
        category->setTitle(title);
    return category;
}

QString nightwick_AppDelegate::newCategoryName()
{
    return newCategoryNameWithName(localized("New Category"));
}

QString nightwick_AppDelegate::newCategoryNameWithName(const QString &base)
{
    // Titles are compared literally: "*" and "?" in a title are characters.
    if (!categoryExistsWithTitle(base))
        return base;
    // With "New Category" and "New Category-1" both taken, the result is "New Category-2". The
    // name is not reserved, so a second call before a category is created gives the same one.
    for (int n = 1;; ++n) {
        const QString candidate = QStringLiteral("%1-%2").arg(base).arg(n);
        if (!categoryExistsWithTitle(candidate))
            return candidate;
    }
}

void nightwick_AppDelegate::deleteCategories(const QList<Category *> &categories, bool deleteNotes)
{
    if (!mContext)
        return;
    ObjContextLocker locker(mContext.get(), QStringLiteral("appdelegate, deleteCategories:"));
    for (Category *category : categories) {
        // An entry that cannot be deleted is skipped, and the rest of the list is still processed.
        if (!category || !category->isValid() || !category->canDelete())
            continue;
        // Notes must move out before their category is deleted below. No move happens when the
        // category is mUnfiledCategory itself or when that category is null.
        if (!deleteNotes && mUnfiledCategory && category != mUnfiledCategory)
            for (Memo *memo : category->memos())
                memo->setCategory(mUnfiledCategory);
        mContext->deleteObject(category);
    }
    // Runs once after the loop, so the whole batch of moves and deletions is processed together.
    mContext->processPendingChanges();
}

Category *nightwick_AppDelegate::curCategory() const
{
    return mCurrentCategory ? mCurrentCategory : mLibraryCategory;
}
