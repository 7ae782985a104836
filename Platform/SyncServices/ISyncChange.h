#pragma once

#include "ISyncConstants.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

// One pending change for a client. `record` is absent for a delete;
// `changes` holds {ISyncChangePropertyNameKey, ...ValueKey, ...ActionKey}
// dictionaries: every present property of an add, the changed ones of a modify.
struct ISyncChange {
    ISyncChangeType type = ISyncChangeTypeNone;
    QString recordIdentifier;
    std::optional<QVariantMap> record;
    QVariantList changes;
};
