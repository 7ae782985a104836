/*
 * Checks what a conduit inherits from CorvaneConduit when it overrides nothing but its name: the
 * operations answer 0 and the strings come back empty. The other tests use the base class
 * directly, for its flags and for the factory given null.
 */
#include "CorvaneConduit.h"

#include <gtest/gtest.h>

namespace {

// A conduit that only names itself.
class NamedOnlyConduit : public CorvaneConduit
{
public:
    QString getConduitName() override { return QStringLiteral("Named Only"); }
};

TEST(CorvaneConduitTest, baseOperationsAreEmpty)
{
    NamedOnlyConduit conduit;
    CSyncProperties properties{};
    CSyncPreference preference{};
    EXPECT_EQ(conduit.getConduitName(), QLatin1String("Named Only"));
    EXPECT_TRUE(conduit.getConduitInformation().isEmpty());
    EXPECT_EQ(conduit.openConduit(nullptr, &properties), 0);
    EXPECT_EQ(conduit.openConduitWithProgress(nullptr, &properties), 0);
    EXPECT_EQ(conduit.configureConduit(&preference, QString(), nullptr), 0);
    // isNull() is stricter than isEmpty(): an empty but non-null string would fail here.
    EXPECT_TRUE(conduit.getActionString(&preference, QString()).isNull());
}

TEST(CorvaneConduitTest, flagsStartAtZeroAndKeepWhatIsSet)
{
    CorvaneConduit conduit;
    EXPECT_EQ(conduit.getFlags(), 0u);
    conduit.setFlags(CorvaneConduit::kWantsProgressObject);
    // The literal also pins kWantsProgressObject to 1.
    EXPECT_EQ(conduit.getFlags(), 1u);
}

TEST(CorvaneConduitTest, conduitWithoutPlugInMakesNothing)
{
    EXPECT_EQ(CorvaneConduit::conduit(nullptr), nullptr);
}

} // namespace
