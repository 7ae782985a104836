#pragma once

#include "Category.h"

// A category that holds notes through its "memos" relationship; deleting
// it deletes them too (callers that keep the notes move them out first).
class ManualCategory : public Category
{
public:
    bool allowsMemos() const override { return true; }
    QList<Memo *> memos() const override;
    void addMemo(Memo *memo) override;
    void removeMemo(Memo *memo) override;

protected:
    void awakeFromInsert() override;
};
