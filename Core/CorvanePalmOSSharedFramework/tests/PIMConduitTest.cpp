// The PIM template's handheld side against the fake monitor: the opening
// and closing parts, record IDs, and the category block.

#include "PIMTestFixture.h"

#include "KxProgress.h"
#include "SyncManager.h"
#include "UserManager.h"

#include <QtEndian>

#include <cstring>

namespace {

constexpr uint32_t kCreator = fourCharCode("PAMt");

// A category block: `labels` in the first slots, unique IDs 100 + slot,
// the changed-label bits 0xABCD, last unique ID 0x77, reserved byte 0x55,
// and `size` - 276 bytes of the database's own after it.
QByteArray categoryBlock(const QStringList &labels, int size = PIMConduit::kCategoryBlockSize)
{
    QByteArray block(size, '\0');
    block[0] = char(0xAB);
    block[1] = char(0xCD);
    for (int slot = 0; slot < labels.size(); ++slot) {
        const QByteArray label = labels.at(slot).toLatin1();
        // A label of 16 characters fills its slot with no NUL after it; a shorter one leaves zeros
        // behind it.
        std::memcpy(block.data() + 2 + slot * 16, label.constData(), std::size_t(std::min<qsizetype>(label.size(), 16)));
    }
    // The IDs follow the labels: 2 + 16 * 16 = 258. The last lies at byte 273, so a block must
    // have at least 274 bytes.
    for (int slot = 0; slot < 16; ++slot)
        block[258 + slot] = char(100 + slot);
    // Byte 275 exists only from a size of 276 on, so the block that is one byte too short gets
    // neither value.
    if (size > 275) {
        block[274] = char(0x77);
        block[275] = char(0x55);
    }
    // A running pattern, so that bytes of the tail that were moved, lost or cleared show in a
    // comparison.
    for (int i = PIMConduit::kCategoryBlockSize; i < size; ++i)
        block[i] = char(i & 0xFF);
    return block;
}

QVariantMap category(const QString &label, int id)
{
    return {{kPIMCategoryLabelKey, label}, {kPIMCategoryIDKey, id}};
}

// Returns all 16 bytes, zeros included, so the comparisons also prove that nothing of an older
// label is left behind the new one.
QByteArray labelAt(const QByteArray &block, int slot)
{
    return block.mid(2 + slot * 16, 16);
}

} // namespace

// Tests that need a category block put it into contacts.appInfo before start(), then call
// openDatabase(), since the conduit's reads and writes go through its open handle. Results are
// checked on the fake's own copy of the database.
class PIMConduitTest : public PIMFixture
{
protected:
    // The template's opening part alone, as a concrete conduit calls it.
    int32_t openTemplate(uint8_t firstDevice = 1)
    {
        CSyncProperties properties;
        std::memset(static_cast<void *>(&properties), 0, sizeof properties);
        properties.m_FirstDevice = firstDevice;
        KxProgress progress;
        // The qualified name calls the template's version directly and bypasses an override in the
        // test conduit.
        return conduit().PIMConduit::openConduitWithProgress(&progress, &properties);
    }
    // Opens the contacts database into the conduit's handle.
    void openDatabase()
    {
        uint8_t handle = 0;
        // A failed open ends only this helper, not the test that called it.
        ASSERT_EQ(conduit().syncManager()->openDB(PIMTestConduit::kDatabaseName, &handle, 0xD0), 0u);
        conduit().setLeftOpenHandle(handle);
    }
    // Reads from the fake, not from the conduit, so it shows what really reached the handheld.
    QByteArray appInfo() const { return monitor.database(PIMTestConduit::kDatabaseName)->appInfo; }
};

TEST_F(PIMConduitTest, readsNameAndCreatorFromItsOwnBundle)
{
    start();
    EXPECT_EQ(conduit().getConduitName(), QStringLiteral("PIM Test"));
    EXPECT_EQ(conduit().creatorID(), kCreator);
    ASSERT_TRUE(conduit().bundle());
    EXPECT_EQ(conduit().bundle()->identifier(), QString::fromLatin1(PIMTestConduit::kDomain));
}

TEST_F(PIMConduitTest, doNothingActionWritesOneLineAndOpensNothing)
{
    start();
    // The one-time action has to be in place before runSync(), which acts on it.
    ASSERT_EQ(UserManager::defaultManager()->setUserTempSyncPreferences(0, kCreator, PIMConduit::DoNothing), 0);
    EXPECT_EQ(runSync(), 0);
    EXPECT_TRUE(conduit().isDone());
    EXPECT_FALSE(conduit().engineRan);
    // The whole log is compared, so a second line would fail the test as well.
    EXPECT_EQ(syncLog(), QStringList{QStringLiteral("PIM Test does nothing this time")});
    EXPECT_EQ(monitor.count("openDB:rHandle:openMode:"), 0);
    EXPECT_EQ(conduit().syncPrefs(), PIMConduit::DoNothing);
    uint16_t action = 0;
    UserManager::defaultManager()->getUserTempSyncPreferences(0, kCreator, &action);
    EXPECT_EQ(action, PIMConduit::DoNothing) << "the one-time action stays for this run";
}

TEST_F(PIMConduitTest, onlyFirstDeviceTwoIsAHardReset)
{
    start();
    // The value 2 comes first, so the rounds after it also show that the flag does not stay set
    // from an earlier opening.
    for (const auto &[firstDevice, hardReset] : {std::pair{2, true}, {1, false}, {0, false}, {3, false}}) {
        EXPECT_EQ(openTemplate(uint8_t(firstDevice)), 0);
        EXPECT_EQ(conduit().isHardReset(), hardReset) << "m_FirstDevice " << firstDevice;
    }
}

TEST_F(PIMConduitTest, closesAHandleLeftOpenBeforeTheSync)
{
    start();
    conduit().setLeftOpenHandle(7);
    EXPECT_EQ(openTemplate(), 0);
    // Zero stands for no open database. The handle must be both closed on the handheld and
    // forgotten here.
    EXPECT_EQ(conduit().dbHandle(), 0);
    EXPECT_EQ(monitor.count("closeDBEx:bOptFlags:"), 1);
}

TEST_F(PIMConduitTest, endConduitMakesThePermanentActionTheOneTimeOneAgain)
{
    start();
    UserManager *users = UserManager::defaultManager();
    // Two different actions, so the checks can tell which one is in force: the one-time action
    // during the sync, the permanent one copied over it at the end.
    users->setUserTempSyncPreferences(0, kCreator, PIMConduit::HandheldOverwritesDesktop);
    users->setUserPermSyncPreferences(0, kCreator, PIMConduit::DesktopOverwritesHandheld);
    ASSERT_EQ(openTemplate(), 0);
    EXPECT_EQ(conduit().syncPrefs(), PIMConduit::HandheldOverwritesDesktop);
    EXPECT_EQ(conduit().endConduit(), 0);
    uint16_t action = 0;
    users->getUserTempSyncPreferences(0, kCreator, &action);
    EXPECT_EQ(action, PIMConduit::DesktopOverwritesHandheld);
    EXPECT_EQ(monitor.count("unRegisterConduit:"), 1);
}

TEST_F(PIMConduitTest, anEmptyDatabaseGivesNoIDsWithoutAPositionRead)
{
    start();
    openDatabase();
    EXPECT_TRUE(conduit().getDeviceRecordIDs().isEmpty());
    // With no records there is nothing to ask for, so the call is left out altogether.
    EXPECT_EQ(monitor.count("readPositionXMap:outData:"), 0);
}

TEST_F(PIMConduitTest, aPositionMapInPiecesGivesEveryIDInOrder)
{
    for (uint32_t id : {50u, 7u, 31u, 2u, 900u})
        addContact(id, QStringLiteral("A"), QStringLiteral("B"), QString());
    // Two IDs for each read, so five records need three reads (2 + 2 + 1). The IDs are unsorted on
    // purpose: the result must keep the database's order.
    monitor.setPositionMapLimit(2);
    start();
    openDatabase();
    const QVariantList ids = conduit().getDeviceRecordIDs();
    EXPECT_EQ(ids, (QVariantList{50u, 7u, 31u, 2u, 900u}));
    EXPECT_EQ(monitor.count("readPositionXMap:outData:"), 3);
}

TEST_F(PIMConduitTest, aCategoryBlockOf300BytesGivesSixteenSlots)
{
    contacts.appInfo = categoryBlock({QStringLiteral("Unfiled"), QStringLiteral("Business"), QString(),
                                      QStringLiteral("Sixteen bytes!!!")},
                                     300);
    start();
    openDatabase();
    const auto categories = conduit().getHandheldCategories();
    ASSERT_TRUE(categories);
    ASSERT_EQ(categories->size(), 16);
    EXPECT_EQ(categories->at(0).toMap(), category(QStringLiteral("Unfiled"), 100));
    EXPECT_EQ(categories->at(1).toMap(), category(QStringLiteral("Business"), 101));
    // An unused slot is returned with an empty label and its ID, so a position in the list is also
    // the slot number.
    EXPECT_EQ(categories->at(2).toMap(), category(QString(), 102));
    EXPECT_EQ(categories->at(3).toMap(), category(QStringLiteral("Sixteen bytes!!!"), 103))
        << "a label filling its slot has no NUL";
    EXPECT_EQ(categories->at(15).toMap(), category(QString(), 115));

}

TEST_F(PIMConduitTest, aCategoryBlockOf275BytesGivesNone)
{
    contacts.appInfo = categoryBlock({QStringLiteral("Unfiled")}, 275);
    start();
    openDatabase();
    // One byte below the full 276 the block is rejected whole: there is no list at all, rather
    // than sixteen empty categories.
    EXPECT_FALSE(conduit().getHandheldCategories());
}

TEST_F(PIMConduitTest, writingCategoriesFillsSixteenSlotsAndKeepsTheRestOfTheBlock)
{
    contacts.appInfo = categoryBlock({QStringLiteral("Old")}, 300);
    start();
    openDatabase();

    QVariantList twenty;
    // IDs run from 40 to 59. The block has room for sixteen, so the last four categories are
    // dropped.
    for (int i = 0; i < 20; ++i)
        twenty << category(QStringLiteral("C%1").arg(i), 40 + i);
    twenty[1] = category(QStringLiteral("Twenty bytes long!!!"), 41);
    conduit().writeHandheldCategories(twenty);
    QByteArray block = appInfo();
    ASSERT_EQ(block.size(), 300);
    EXPECT_EQ(labelAt(block, 0), QByteArray("C0").leftJustified(16, '\0'));
    EXPECT_EQ(labelAt(block, 1), QByteArray("Twenty bytes lo").leftJustified(16, '\0')) << "15 bytes and a NUL";
    EXPECT_EQ(labelAt(block, 15), QByteArray("C15").leftJustified(16, '\0'));
    // The ID belongs to the same entry as the label: 40 + 15 = 55.
    EXPECT_EQ(uint8_t(block.at(258 + 15)), 55);
    // The changed-label bits are carried over from the old block, not recomputed.
    EXPECT_EQ(block.left(2), QByteArray("\xAB\xCD"));
    EXPECT_EQ(block.mid(274), categoryBlock({}, 300).mid(274)) << "last unique ID, reserved byte and the tail";

    // A shorter list over a full block, so the labels C2 to C15 from the first write have to be
    // cleared.
    conduit().writeHandheldCategories({category(QStringLiteral("A"), 9), category(QStringLiteral("B"), 3),
                                       QVariantMap{{kPIMCategoryIDKey, 12}}});
    block = appInfo();
    EXPECT_EQ(labelAt(block, 0), QByteArray("A").leftJustified(16, '\0'));
    EXPECT_EQ(uint8_t(block.at(258)), 9);
    EXPECT_EQ(uint8_t(block.at(259)), 3);
    EXPECT_EQ(labelAt(block, 2), QByteArray(16, '\0')) << "a dictionary without a label leaves its slot empty";
    // The ID 12 given without a label is ignored, and the slot gets its own number like the unused
    // slots after it.
    EXPECT_EQ(uint8_t(block.at(260)), 2);
    for (int slot = 3; slot < 16; ++slot) {
        EXPECT_EQ(labelAt(block, slot), QByteArray(16, '\0')) << "slot " << slot;
        EXPECT_EQ(uint8_t(block.at(258 + slot)), slot) << "slot " << slot;
    }
}

TEST_F(PIMConduitTest, categoriesTheBlockAlreadyHoldsAreNotWrittenAgain)
{
    QByteArray held = categoryBlock({QStringLiteral("Unfiled"), QStringLiteral("Work")}, 300);
    // The IDs are set to what a write would produce: the given ones for the two categories, the
    // slot number for the rest. The 100 + slot values of the helper would count as a difference
    // and cause a write.
    held[258] = 0;
    held[259] = 1;
    for (int slot = 2; slot < 16; ++slot)
        held[258 + slot] = char(slot);
    contacts.appInfo = held;
    start();
    openDatabase();
    const QVariantList same{category(QStringLiteral("Unfiled"), 0), category(QStringLiteral("Work"), 1)};
    conduit().writeHandheldCategories(same);
    EXPECT_EQ(monitor.count("writeDBAppInfoBlock:infoData:data:"), 0);
    EXPECT_FALSE(conduit().databaseTouched());

    // One changed label is enough for the block to be written and the database to be marked as
    // touched.
    conduit().writeHandheldCategories({category(QStringLiteral("Unfiled"), 0), category(QStringLiteral("Home"), 1)});
    EXPECT_EQ(monitor.count("writeDBAppInfoBlock:infoData:data:"), 1);
    EXPECT_EQ(labelAt(appInfo(), 1), QByteArray("Home").leftJustified(16, '\0'));
    EXPECT_TRUE(conduit().databaseTouched());
}

TEST_F(PIMConduitTest, aBlockLongerThanTheBufferGoesBackWhole)
{
    contacts.appInfo = categoryBlock({QStringLiteral("Old")}, 65000);
    start();
    openDatabase();
    conduit().writeHandheldCategories({category(QStringLiteral("New"), 0)});
    const QByteArray block = appInfo();
    ASSERT_EQ(block.size(), 65000);
    EXPECT_EQ(labelAt(block, 0), QByteArray("New").leftJustified(16, '\0'));
    // The tail is compared to its very end, so a block cut off at a buffer's length or padded with
    // zeros would fail.
    EXPECT_EQ(block.mid(276), categoryBlock({}, 65000).mid(276));
}

TEST_F(PIMConduitTest, withoutABlockWritesAFreshOne)
{
    start();
    openDatabase();
    conduit().writeHandheldCategories({category(QStringLiteral("Unfiled"), 0)});
    const QByteArray block = appInfo();
    // Without an old block the new one has the standard 276 bytes and zeros in the changed-label
    // bits.
    ASSERT_EQ(block.size(), 276);
    EXPECT_EQ(block.left(2), QByteArray(2, '\0'));
    EXPECT_EQ(labelAt(block, 0), QByteArray("Unfiled").leftJustified(16, '\0'));
}

TEST_F(PIMConduitTest, findsAHandheldApplicationByItsCreator)
{
    FakeMonitor::Database application;
    application.name = "Contacts";
    application.type = fourCharCode("appl");
    application.creator = fourCharCode("PAd2");
    monitor.addDatabase(application);
    start();
    EXPECT_TRUE(conduit().doesHandheldApplicationExistByCreator(fourCharCode("PAd2")));
    // PAMt does own a database here, the contacts data, so the creator alone is not enough: the
    // type must be that of an application.
    EXPECT_FALSE(conduit().doesHandheldApplicationExistByCreator(fourCharCode("PAMt"))) << "a data database";
    // A database called Contacts was added above, yet the lookup by name is expected to answer no.
    EXPECT_FALSE(conduit().doesHandheldApplicationExistByName(QStringLiteral("Contacts")));
}
