#pragma once

#include "PimSourceRegistry.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace Kx::Pim {

// One item of a source: a vCard 3.0, or one VEVENT/VTODO component (a
// detached instance is an item of its own, with its RECURRENCE-ID in `rid`).
struct PimItem {
    QString uid;
    QString rid;
    QByteArray text;

    friend bool operator==(const PimItem &, const PimItem &) = default;
};

// A connection to one address book, calendar or task list. Calls block
// until the service answers; the change callback runs on the thread's main
// context (Qt's event loop on Linux).
class PimStore
{
public:
    static std::unique_ptr<PimStore> connect(const PimSourceRegistry &registry, const PimSource &source,
                                             QString *error);
    ~PimStore();
    PimStore(const PimStore &) = delete;
    PimStore &operator=(const PimStore &) = delete;

    const PimSource &source() const { return mSource; }

    // Every item; nothing when the listing failed (never an empty list for
    // a failure).
    std::optional<QList<PimItem>> items(QString *error) const;
    // The UID the service gave the new item.
    std::optional<QString> create(const QByteArray &text, QString *error);
    bool modify(const QByteArray &text, QString *error);
    // Removes the item alone; for a detached instance, the instance alone.
    bool remove(const QString &uid, const QString &rid, QString *error);

    // Calls `changed` whenever the source's items change, until destroyed.
    bool watch(std::function<void()> changed, QString *error);

private:
    struct Private;
    PimStore(PimSource source, std::unique_ptr<Private> d);
    PimSource mSource;
    std::unique_ptr<Private> d;
};

} // namespace Kx::Pim
