#pragma once

#include "Bundle.h"
#include "CvReferences.h"
#include "KitRecords.h"
#include "PlugIn.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

class KxProgress;

// The status callback a conduit gets for its sync when it asks for no
// progress object, the same the Carbon conduits get: takes a string the
// conduit keeps owning (the callee retains what it keeps).
using CorvaneConduitProgressFn = void (*)(CvStringRef text);

// The base class of the suite's own conduits: the principal class of a
// conduit bundle derives from it, overrides what it needs, and is made
// through conduit(). Every operation has an empty default, so a subclass
// that only names itself (getConduitName) is a working conduit whose sync
// answers 0 at once. Conduit objects live on the thread that runs the
// conduits (Conduitor's main thread).
class CorvaneConduit : public QObject
{
    Q_OBJECT

public:
    // mFlags bit 0: run the sync with a progress object
    // (openConduitWithProgress) instead of a callback (openConduit).
    static constexpr uint32_t kWantsProgressObject = 0x1;

    CorvaneConduit();
    ~CorvaneConduit() override;

    // Makes an instance of the plug-in's principal class and records the
    // plug-in's bundle as the process-wide conduit bundle and as the bundle
    // of that class. The object keeps the plug-in loaded while it lives. A
    // null object when the plug-in has no principal class.
    static Kx::PlugInObject conduit(const std::shared_ptr<const Kx::PlugIn> &plugIn);

    // The bundle most recently passed to conduit(), for every conduit of the
    // process alike (so with two conduits loaded, the second's). A conduit
    // looking for its own resources uses classBundle() instead.
    static std::optional<Kx::Bundle> conduitBundle();
    // The bundle conduit() recorded for this object's class, else the bundle
    // holding the class's code.
    std::optional<Kx::Bundle> classBundle() const;

    // The conduit's description: the keys "Conduit Name", "Directory Name",
    // "Version", "CreatorID", "Priority", "UseDefaultUI", "Remote Database
    // Names", "Local Database Names" and "HelperApp …". Empty: none.
    virtual QVariantMap getConduitInformation();
    // The settings dialog for a sync action; writes the chosen sync type
    // into `syncPreference`. `parentWindow` may be null.
    virtual int32_t configureConduit(CSyncPreference *syncPreference, const QString &dirPath, QObject *parentWindow);
    // The sync, with a status callback; 0 or a sync error code.
    virtual int32_t openConduit(CorvaneConduitProgressFn progress, CSyncProperties *syncProperties);
    // The sync, with a progress object that lives for this call only.
    virtual int32_t openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties);
    // The text saying what the next sync will do; empty: none.
    virtual QString getActionString(CSyncPreference *syncPreference, const QString &dirPath);
    // The display name; empty: none.
    virtual QString getConduitName();
    virtual uint32_t getFlags();
    virtual void setFlags(uint32_t flags);

protected:
    // The bundle conduit() recorded for the class `className`, if any.
    static std::optional<Kx::Bundle> bundleForClassName(const char *className);

    uint32_t mFlags = 0;
};
