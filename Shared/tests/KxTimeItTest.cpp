/*
 * Runs nested and unnamed timing guards against a temporary sink and checks what it collected,
 * expecting silence when the notes build flag is set and depth-marked lines with a balanced level
 * otherwise.
 */
#include "KxTimeIt.h"
#include "gSharedLogDebug.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <QStringList>

namespace {

QStringList nestedLines()
{
    QStringList lines;
    auto previous = KxTimeIt::sink();
    KxTimeIt::sink() = [&lines](const QString &line) { lines << line; };
    {
        KxTimeIt a(QStringLiteral("A"));
        {
            KxTimeIt b(QStringLiteral("B"));
        }
    }
    { KxTimeIt unnamed{QString()}; }
    // The sink is shared by the whole process and the lambda holds a reference to the local list,
    // so the previous sink must be back before this function returns.
    KxTimeIt::sink() = previous;
    return lines;
}

} // namespace

#ifdef KX_SHARED_NOTES_BUILD

TEST(KxTimeItNotesBuild, logsNothingAndKeepsNoCount)
{
    EXPECT_TRUE(nestedLines().isEmpty());
    EXPECT_EQ(KxTimeIt::level, 0);
    EXPECT_EQ(KxLogDebug::debugLevel(), 0);
    EXPECT_EQ(sizeof gSharedLogDebug, 4u);
}

#else

TEST(KxTimeItFrameworkBuild, nestedGuardsShowTheirDepth)
{
    const QStringList lines = nestedLines();
    // Three guards log one line on entry and one on exit, hence six. The assertion stops the test
    // before a shorter list could be indexed.
    ASSERT_EQ(lines.size(), 6) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("Task 'A' beginning."));
    EXPECT_EQ(lines[1], QStringLiteral(">Task 'B' beginning."));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^<Task 'B' took \\d+\\.\\d+ seconds\\.$")).match(lines[2]).hasMatch())
        << lines[2].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Task 'A' took \\d+\\.\\d+ seconds\\.$")).match(lines[3]).hasMatch())
        << lines[3].toStdString();
    EXPECT_EQ(lines[4], QStringLiteral("Task 'unknown' beginning."));
    EXPECT_EQ(KxTimeIt::level, 0);
}

TEST(KxTimeItFrameworkBuild, debugLevelStartsAtOneAndCanBeSet)
{
    EXPECT_EQ(KxLogDebug::debugLevel(), 1);
    KxLogDebug::setDebugLevel(3);
    EXPECT_EQ(gSharedLogDebug, 3);
    KxLogDebug::setDebugLevel(1);
}

#endif
