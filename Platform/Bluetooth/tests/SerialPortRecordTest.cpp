/*
 * Writes small property lists to a temporary folder and loads them back, checking both the records
 * that come out and the refusals. It ends with the record in the source tree, which must load and
 * stay off channel 3.
 */
#include "SerialPortRecord.h"

#include "PropertyList.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(SerialPortRecordTest, readsTheRecordAndRefusesWhatCannotBePublished)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char *name;
        QVariantMap entries;
        int channel; // 0: refused
    };
    // 30 is the last channel allowed and 31 the first one past it. "noUUID" also has no name,
    // which does not stop a record from loading.
    const Case cases[] = {
        {"complete", {{"Name", "HotSync"}, {"Channel", 5}, {"UUID", "00001101-0000-1000-8000-00805F9B34FB"}}, 5},
        {"noUUID", {{"Channel", 30}}, 30},
        {"noChannel", {{"Name", "HotSync"}}, 0},
        {"channelZero", {{"Channel", 0}}, 0},
        {"channelPastRFCOMM", {{"Channel", 31}}, 0},
        {"badUUID", {{"Channel", 1}, {"UUID", "serial"}}, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QLatin1String(c.name));
        ASSERT_TRUE(Kx::writePropertyListFile(path, c.entries, Kx::PropertyListFormat::Xml));
        QString error;
        const std::optional<Kx::SerialPortRecord> record = Kx::loadSerialPortRecord(path, &error);
        if (c.channel == 0) {
            EXPECT_FALSE(record);
            EXPECT_FALSE(error.isEmpty());
            continue;
        }
        ASSERT_TRUE(record) << error.toStdString();
        EXPECT_EQ(record->channel, c.channel);
        // One value fits both accepted cases: the upper-case UUID is normalised and the missing
        // one falls back to the default.
        EXPECT_EQ(record->uuid, QStringLiteral("00001101-0000-1000-8000-00805f9b34fb"));
    }
    // Called without an error string, so this also takes the path where the reason is dropped.
    EXPECT_FALSE(Kx::loadSerialPortRecord(dir.filePath(QStringLiteral("missing"))));
    // The monitor's own record.
    const auto shipped = Kx::loadSerialPortRecord(QStringLiteral(CORVANE_SOURCE_DIR) +
                                                  QStringLiteral("/Core/TransportMonitor/resources/SerialPortSDP.plist"));
    ASSERT_TRUE(shipped);
    EXPECT_NE(shipped->channel, 3) << "channel 3 is the non-compliant registration's";
}

} // namespace
