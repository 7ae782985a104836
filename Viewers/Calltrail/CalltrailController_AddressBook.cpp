// The per-number contact cache the calls share, and the address book's
// change signal.
#include "CalltrailController.h"

#include "ABAddressBook.h"

std::optional<QVariantMap> CalltrailController::recordForNumber(const QString &number) const
{
    const auto it = mRecordsByNumber.constFind(number);
    if (it == mRecordsByNumber.constEnd())
        return std::nullopt;
    return *it;
}

void CalltrailController::addRecordForNumber(const QString &number, const QVariantMap &record)
{
    mRecordsByNumber.insert(number, record);
}

void CalltrailController::removedRecordForNumber(const QString &number)
{
    mRecordsByNumber.remove(number);
}

ABAddressBook *CalltrailController::addressBook() const
{
    // Without a book of its own the controller uses the shared one, so setAddressBook(nullptr)
    // still connects to a book if there is one.
    return mAddressBook ? mAddressBook : ABAddressBook::sharedAddressBook();
}

void CalltrailController::setAddressBook(ABAddressBook *book)
{
    // The old connection must go first, or a replaced book would still trigger addressBookChanged
    // here.
    QObject::disconnect(mBookConnection);
    mAddressBook = book;
    if (ABAddressBook *b = addressBook())
        mBookConnection = connect(b, &ABAddressBook::databaseChangedExternally, this,
                                  &CalltrailController::addressBookChanged);
}

void CalltrailController::addressBookChanged(const QVariantMap &userInfo)
{
    QStringList changed = userInfo.value(kABUpdatedRecords).toStringList();
    changed += userInfo.value(kABDeletedRecords).toStringList();
    if (changed.isEmpty())
        return;
    for (CallMO *call : allCalls()) {
        // abRecordID may itself search the book for a call not looked up yet, so this pass can
        // fill the cache as it goes.
        const QString id = call->abRecordID();
        if (!id.isEmpty() && changed.contains(id))
            call->resetRecord();
    }
    // Names may now sort or match differently, so the list is arranged again after the resets.
    if (mResort)
        mResort();
}
