/*
 * Reads the dump line by line, with one flag telling whether indented lines belong to a record
 * being kept. ofEntity then narrows the parsed list, keeping its order.
 */
#include "TruthDump.h"

namespace HotSyncTest {

DumpedRecords parseDump(const QByteArray &dump)
{
    DumpedRecords records;
    bool inRecord = false;
    for (const QByteArray &raw : dump.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (line.startsWith(QLatin1String("record ")) && !line.endsWith(QLatin1String(" deleted"))) {
            const QString rest = line.mid(7);
            // The last space divides the two: "record a.Contact r1" gives entity "a.Contact" and
            // id "r1".
            records.append({{QStringLiteral("entity"), rest.left(rest.lastIndexOf(QLatin1Char(' ')))},
                            {QStringLiteral("id"), rest.mid(rest.lastIndexOf(QLatin1Char(' ')) + 1)}});
            inRecord = true;
        } else if (!line.startsWith(QLatin1Char(' '))) {
            // A deleted record's heading also ends up here, so the indented lines below it are not
            // added to the record before.
            inRecord = false;
        } else if (inRecord) {
            const qsizetype equals = line.indexOf(QLatin1String(" = "));
            // Splitting at the first " = " keeps a later one inside the value; quotes stay too.
            if (equals > 0)
                records.last().insert(line.left(equals).trimmed(), line.mid(equals + 3));
        }
    }
    return records;
}

DumpedRecords ofEntity(const DumpedRecords &records, const QString &entity)
{
    DumpedRecords out;
    for (const auto &record : records) {
        if (record.value(QStringLiteral("entity")) == entity)
            out << record;
    }
    return out;
}

} // namespace HotSyncTest
