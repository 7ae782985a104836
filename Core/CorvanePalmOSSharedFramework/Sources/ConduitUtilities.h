#pragma once

#include "KxConduitAccessor.h"

#include <QList>
#include <QString>

#include <memory>

using KxConduitList = QList<std::shared_ptr<KxConduitAccessor>>;

// The list of installed conduits, one accessor each, from the global conduit
// folder, the desktop user's conduit folder and, on a Japanese system, a
// localized global folder; and conduit conflicts: conduits that would
// synchronise the same handheld data. Conduits the user disabled stay in the
// list (the settings mark them): hosts need the whole set.
//
// Conduit thread only.
class ConduitUtilities
{
public:
    static constexpr char kConduitPackageType[] = "Gld9";
    static constexpr char kConduitBundleSignature[] = "Gld1";
    static constexpr char kAllowConduitConflictsKey[] = "Allow Conduit Conflicts";
    static constexpr char kConflictTableName[] = "ConduitConflict";

    static ConduitUtilities *sharedConduitUtilities();
    static void destroySharedConduitUtilities();

    // Appends an accessor for every conduit found. With LoadNow the conduits
    // are loaded, a user's conduit replaces a global one of the same name or
    // creator, and the list is sorted by name; otherwise only Info.plist
    // files and file attributes are read. Without a global conduit folder
    // nothing is added at all.
    void populateConduitsList(KxConduitList &list, KxConduitAccessor::LoadMode mode) const;

    // A bundle with CFBundlePackageType "Gld9", CFBundleSignature "Gld1" or
    // any CFBundleExecutable.
    static bool isValidConduitBundle(const QString &bundlePath);

    // The first group of conflicting conduits (the list holds one group, or
    // none); `outDatabaseName` (may be null) gets the shared handheld
    // database name, or a null string. Leaves every accessor unloaded.
    QList<KxConduitList> conduitConflict(const KxConduitList &list, QString *outDatabaseName) const;
    // Removes every conflicting conduit from the list and answers the text
    // telling the user about all conflicts (empty without any).
    QString generateConflictTextAndTrimConduits(KxConduitList &list) const;
};

// Sort orders for conduit lists: by name ignoring case (equal when either
// has none), and by priority, higher first (equal without information).
// Negative, 0 or positive as the first sorts before, with or after the second.
int CompareConduits(KxConduitAccessor &first, KxConduitAccessor &second, void *context);
int CompareConduitsByPriority(KxConduitAccessor &first, KxConduitAccessor &second, void *context);
