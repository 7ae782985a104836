#pragma once

#include "Category.h"

#include <FetchRequest.h>
#include <Predicate.h>

#include <QMetaObject>

namespace Kx {
struct ChangeSet;
}

#include <mutex>
#include <optional>

// A saved search: its notes are the notes its predicate matches, fetched
// once and kept until a change of notes in its context makes it fetch again.
class SmartCategory : public Category
{
public:
    ~SmartCategory() override;

    Kx::Predicate predicate();
    // None gives the always-true predicate.
    void setPredicate(const std::optional<Kx::Predicate> &predicate);
    Kx::FetchRequest fetchRequest();
    // The library lives in memory but lists the notes of the database file.
    void setFetchRequestAffectedStores(const QList<Kx::PersistentStore *> &stores);

    QList<Memo *> memos() const override;
    int numMemos() override { return int(memos().size()); }
    void setNumMemos(int) override {}
    QStringList memosForSync() const override { return {}; }
    QString smartCategoryDescription() const { return {}; }
    QMap<QString, QString> syncAttributeNames() const override;

    // Drops the cached notes; the next memos() fetches.
    void refresh();
    // The stored predicate was replaced underneath (a copy between stores).
    void predicateDataChanged();

protected:
    void awakeFromInsert() override;
    void awakeFromFetch() override;
    void didTurnIntoFault() override;

private:
    void commonAwake();
    void refreshIfNotesChanged(const Kx::ChangeSet &changes);

    std::optional<Kx::FetchRequest> mFetchRequest;
    std::optional<Kx::Predicate> mPredicate;
    mutable std::recursive_mutex mMemosLock;
    mutable std::optional<QList<Memo *>> mMemos;
    bool mRefreshing = false;
    QMetaObject::Connection mObserver;
};
