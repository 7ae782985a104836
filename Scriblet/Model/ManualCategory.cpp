/*
 * Updates numMemos with each change to the memos relationship: adding recounts the members
 * afterwards, while removing stores the count read beforehand less one. Changing the relationship
 * by another route leaves the stored count as it was.
 */
#include "ManualCategory.h"

#include "Memo.h"

void ManualCategory::awakeFromInsert()
{
    Category::awakeFromInsert();
    setPosition(kManualPosition);
}

QList<Memo *> ManualCategory::memos() const
{
    QList<Memo *> list;
    for (Kx::ManagedObject *object : toMany(QStringLiteral("memos")))
        if (auto *memo = dynamic_cast<Memo *>(object))
            list.append(memo);
    return list;
}

void ManualCategory::addMemo(Memo *memo)
{
    addToMany(QStringLiteral("memos"), memo);
    set(int(memos().size()), QStringLiteral("numMemos"));
}

void ManualCategory::removeMemo(Memo *memo)
{
    const int before = numMemos();
    removeFromMany(QStringLiteral("memos"), memo);
    set(before - 1, QStringLiteral("numMemos"));
}
