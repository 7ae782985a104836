#pragma once

// The truth as kxsync-tool dumps it, read back for the checks of whole
// syncs.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

namespace HotSyncTest {

// One entry per record that is not deleted: its entity under "entity", its
// identifier under "id" and its properties as their dumped text.
using DumpedRecords = QList<QMap<QString, QString>>;

DumpedRecords parseDump(const QByteArray &dump);
DumpedRecords ofEntity(const DumpedRecords &records, const QString &entity);

} // namespace HotSyncTest
