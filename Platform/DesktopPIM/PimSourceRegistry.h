#pragma once

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace Kx::Pim {

enum class PimSourceKind { AddressBook, Calendar, TaskList };

// One address book, calendar or task list of the desktop's PIM service.
struct PimSource {
    QString uid;
    QString displayName;
    PimSourceKind kind = PimSourceKind::AddressBook;
    bool isDefault = false;

    friend bool operator==(const PimSource &, const PimSource &) = default;
};

QString kindName(PimSourceKind kind);

// The user's list of PIM sources on the session bus. Opening starts the
// service by bus activation when needed; every call blocks until it answers.
class PimSourceRegistry
{
public:
    // Null, with the reason in `error`, when the service is missing or does
    // not answer.
    static std::unique_ptr<PimSourceRegistry> open(QString *error);
    ~PimSourceRegistry();
    PimSourceRegistry(const PimSourceRegistry &) = delete;
    PimSourceRegistry &operator=(const PimSourceRegistry &) = delete;

    // Enabled sources of the kind, the default one first.
    QList<PimSource> sources(PimSourceKind kind) const;
    std::optional<PimSource> defaultSource(PimSourceKind kind) const;
    std::optional<PimSource> source(const QString &uid, PimSourceKind kind) const;

    // Makes a source of the local backend (files under the user's data
    // folder) and waits until the registry lists it.
    std::optional<PimSource> createLocalSource(PimSourceKind kind, const QString &displayName, QString *error);

    // The ESourceRegistry, for the store clients of this library.
    void *handle() const;

private:
    struct Private;
    explicit PimSourceRegistry(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};

} // namespace Kx::Pim
