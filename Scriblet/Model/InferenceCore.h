#pragma once

#include <Predicate.h>

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace Kx {
class ObjectModel;
class PersistentStore;
class StoreCoordinator;
}

class InferenceCore;

// A rule: when the condition holds for the core, the key has the value.
struct InferencePair {
    Kx::Predicate condition;
    QVariant value;
};

// A rule value computed when it is read: the target's operation named by
// the key, given the core.
class InferenceObject
{
public:
    using Operation = std::function<QVariant(InferenceCore &)>;
    InferenceObject() = default;
    InferenceObject(QString key, Operation operation) : mKey(std::move(key)), mOperation(std::move(operation)) {}
    const QString &key() const { return mKey; }
    QVariant evaluateWithInferenceCore(InferenceCore &core) const { return mOperation ? mOperation(core) : QVariant(); }

private:
    QString mKey;
    Operation mOperation;
};

// The application's registry of values and rules: values set directly
// (the object context, the store's address, the smart-category editor's
// choices) and values derived from them by rules. Main thread only.
class InferenceCore
{
public:
    InferenceCore();
    // A copy shares the rule sets but not the values set directly.
    InferenceCore(const InferenceCore &other);
    InferenceCore &operator=(const InferenceCore &other);
    ~InferenceCore();

    static InferenceCore &defaultCore();
    // Drops the process-wide core; the next defaultCore() makes a fresh one.
    static void resetDefaultCore();

    // An invalid value removes the key.
    void setValue(const QVariant &value, const QString &key);
    void setValue(const QVariant &value, const QString &key, const Kx::Predicate &condition);
    QVariant valueForKey(const QString &key) const;
    QVariant inferredValueForKeyPath(const QString &path);
    QVariant valueForKeyPath(const QString &path) { return inferredValueForKeyPath(path); }
    // The reader of derived values: its keys are the core's derived values.
    const Kx::KeyValueSource *inferredValues() const;

private:
    class Accessor;
    QVariantMap mBackingStore;
    QHash<QString, std::shared_ptr<QList<InferencePair>>> mInferenceStore;
    std::unique_ptr<Accessor> mAccessor;
};

// Registers the store look-ups and the smart-category editor's rules.
class InferenceRules
{
public:
    static void setup(InferenceCore &core);
};

Q_DECLARE_METATYPE(InferenceObject)
Q_DECLARE_METATYPE(Kx::StoreCoordinator *)
Q_DECLARE_METATYPE(Kx::PersistentStore *)
Q_DECLARE_METATYPE(const Kx::ObjectModel *)
