/*
 * Checks how records track their need to be saved, and how change records are built, filtered,
 * found and sorted. Records start as New, become Clean on recordSaved and Dirty on a change that
 * counts; the first test walks one record through these states in order, so each step depends on
 * the one before.
 */
#include "KxChangeRecord.h"
#include "KxDataStore.h"

#include <gtest/gtest.h>

TEST(KxDatabaseRecord, observedKeysMarkAStoredRecordChanged)
{
    auto record = KxDatabaseRecord::databaseRecord();
    EXPECT_EQ(record->recordState(), KxRecordState::New);
    record->startAutoObserving(QStringList{QStringLiteral("title")});
    record->setValue(QStringLiteral("title"), QStringLiteral("x"));
    // An observed change does not turn New into Dirty: the record has not been saved yet.
    EXPECT_EQ(record->recordState(), KxRecordState::New);

    record->recordSaved();
    // Only keys given to startAutoObserving count, so this value is set without marking the
    // record.
    record->setValue(QStringLiteral("other"), 1);
    EXPECT_EQ(record->recordState(), KxRecordState::Clean);
    record->setValue(QStringLiteral("title"), QStringLiteral("y"));
    EXPECT_EQ(record->recordState(), KxRecordState::Dirty);

    record->recordSaved();
    record->stopAutoObserving();
    record->setValue(QStringLiteral("title"), QStringLiteral("z"));
    EXPECT_EQ(record->recordState(), KxRecordState::Clean);
    // The identifier marks the record Dirty even after observing has stopped.
    record->setIdentifier(4);
    EXPECT_EQ(record->recordState(), KxRecordState::Dirty);

    // For a state outside the known ones, recordChanged leaves the value alone and the description
    // falls back to "Undefined".
    record->setRecordState(static_cast<KxRecordState>(7));
    record->recordChanged();
    EXPECT_EQ(int(record->recordState()), 7);
    EXPECT_TRUE(record->description().endsWith(QStringLiteral("Record state = Undefined\n")));
}

TEST(KxDatabaseRecord, setPropertiesKeepsItsOwnCopy)
{
    auto record = KxDatabaseRecord::databaseRecord();
    QVariantMap values{{QStringLiteral("a"), 1}};
    record->setProperties(values);
    // Added to the caller's map after the call, so a size of 1 shows the record did not see it.
    values.insert(QStringLiteral("b"), 2);
    EXPECT_EQ(record->properties().size(), 1);
}

TEST(KxChangeRecord, factoriesAndDescription)
{
    auto change = KxChangeRecord::changeRecordOfTypeForClientRecordIdentifer(QStringLiteral("add"),
                                                                             QStringLiteral("Note_00000001"));
    EXPECT_EQ(change->recordState(), KxRecordState::New);
    // The short factory leaves the key out altogether rather than storing an empty name, and the
    // description then says "Name not set".
    EXPECT_FALSE(change->contains(QStringLiteral("entityName")));
    EXPECT_EQ(change->description(), QStringLiteral("ID = Note_00000001 Type = add Entity = Name not set Process order = 0"));

    auto later = KxChangeRecord::changeRecordOfTypeForClientRecordIdentifer(
        QStringLiteral("modify"), QStringLiteral("N2"), QStringLiteral("com.kestrix.scriblet.Note"), 3);
    EXPECT_EQ(later->entityName(), QStringLiteral("com.kestrix.scriblet.Note"));
    EXPECT_EQ(later->processOrder(), 3);

    const KxRecordList changes{change, later};
    const KxRecordList adds = KxDataStore::recordsMatching({{QStringLiteral("type"), QStringLiteral("add")}}, changes);
    ASSERT_EQ(adds.size(), 1);
    EXPECT_EQ(adds.first(), change);
    // Empty criteria match every record.
    EXPECT_EQ(KxDataStore::recordsMatching({}, changes).size(), 2);
    EXPECT_EQ(KxDatabaseRecord::databaseRecordWithValue(changes, QStringLiteral("N2"),
                                                        QStringLiteral("clientRecordIdentifier")),
              later);
    // Passed in reverse, so the order 0 record comes first only if sorting follows the key path.
    EXPECT_EQ(KxDatabaseRecord::sortRecords({later, change}, QStringLiteral("properties.processOrder")).first(),
              change);
}

TEST(KxDatabaseError, describesItself)
{
    const KxDatabaseError none;
    EXPECT_EQ(none.number(), 0);
    EXPECT_EQ(none.description(), QStringLiteral("KxDatabaseError. Number = 0 Message = \"No error.\""));
}
