/*
 * Checks the PIM source registry and store end to end against a service on a private session bus.
 * The fixture starts the service, and the one test then works in order through the default
 * sources, a new local address book, a connection to it, and a contact written and read back.
 */
#include "PimStore.h"
#include "PimTestService.h"
#include "TestEnvironment.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace Kx::Pim;

namespace {

class PimService : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        mRegistry = Kx::Test::startPimService(&why);
        // A skip here also keeps the test body from running, so the test can use mRegistry without
        // a null check.
        if (!mRegistry)
            GTEST_SKIP() << qPrintable(why);
    }
    std::unique_ptr<PimSourceRegistry> mRegistry;
};

} // namespace

TEST_F(PimService, runsOnThePrivateBusWithAFreshRegistryAndKeepsALocalAddressBook)
{
    // The built-in sources are there from the start: the defaults.
    for (PimSourceKind kind : {PimSourceKind::AddressBook, PimSourceKind::Calendar, PimSourceKind::TaskList})
        EXPECT_TRUE(mRegistry->defaultSource(kind)) << qPrintable(kindName(kind));

    QString error;
    const auto book = mRegistry->createLocalSource(PimSourceKind::AddressBook, QStringLiteral("Test Contacts"), &error);
    ASSERT_TRUE(book) << qPrintable(error);
    EXPECT_FALSE(book->isDefault);
    EXPECT_EQ(mRegistry->source(book->uid, PimSourceKind::AddressBook)->displayName, QStringLiteral("Test Contacts"));

    auto store = PimStore::connect(*mRegistry, *book, &error);
    ASSERT_TRUE(store) << qPrintable(error);
    // A failed read gives no value, while an empty book gives a value holding an empty list; the
    // two are checked apart.
    const auto empty = store->items(&error);
    ASSERT_TRUE(empty) << qPrintable(error);
    EXPECT_TRUE(empty->isEmpty());
    const auto uid = store->create("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada Lovelace\r\nN:Lovelace;Ada;;;\r\nEND:VCARD\r\n",
                                   &error);
    ASSERT_TRUE(uid) << qPrintable(error);
    const auto one = store->items(&error);
    ASSERT_TRUE(one);
    // This must stop the test on a mismatch, because first() below needs an element.
    ASSERT_EQ(one->size(), 1);
    EXPECT_EQ(one->first().uid, *uid);
    EXPECT_TRUE(one->first().text.contains("Lovelace;Ada"));

    // The service keeps its files inside the temporary home.
    EXPECT_TRUE(QDir(Kx::Test::homeDir() + QStringLiteral("/.config/evolution/sources")).exists());
}
