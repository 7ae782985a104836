#pragma once

#include "KxDovErudModel.h"

#include <QString>

// The conduits table's sort order: rows are indexes into the model's
// conduit settings; the column decides the key ("enabled" disabled first,
// "lastSyncDateString" by date with never-synced last, "nextSyncDescription"
// and anything else by text ignoring case); descending swaps the operands.
struct ConduitSortContext {
    QString column;
    bool descending = false;
    const KxConduitSettingsList *settings = nullptr;
};

// Negative, 0 or positive.
int CompareConduitRows(int first, int second, const ConduitSortContext &context);
