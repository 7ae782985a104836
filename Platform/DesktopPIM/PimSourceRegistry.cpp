/*
 * Opens the Evolution Data Server source registry and lists, finds and creates address books,
 * calendars and task lists in it. open() hands out an object only once the registry has listed at
 * least one source. The lookups by default or by UID go through sources(), which asks the registry
 * on each call, so no list is kept here. createLocalSource() commits a new source and then polls
 * the same lookup until it shows up.
 */
#include "PimSourceRegistry.h"

#include "GLibHandles.h"

#include <libedataserver/libedataserver.h>

namespace Kx::Pim {

namespace {

// The name serves twice: as the filter when listing, and as the extension that gives a new source
// its kind.
const char *extensionName(PimSourceKind kind)
{
    switch (kind) {
    case PimSourceKind::AddressBook: return E_SOURCE_EXTENSION_ADDRESS_BOOK;
    case PimSourceKind::Calendar: return E_SOURCE_EXTENSION_CALENDAR;
    case PimSourceKind::TaskList: return E_SOURCE_EXTENSION_TASK_LIST;
    }
    return E_SOURCE_EXTENSION_ADDRESS_BOOK;
}

} // namespace

QString kindName(PimSourceKind kind)
{
    switch (kind) {
    case PimSourceKind::AddressBook: return QStringLiteral("address book");
    case PimSourceKind::Calendar: return QStringLiteral("calendar");
    case PimSourceKind::TaskList: return QStringLiteral("task list");
    }
    return {};
}

struct PimSourceRegistry::Private {
    GObjectPtr<ESourceRegistry> registry;

    // Returns a new reference that the caller must release, or null without a default; sources()
    // hands it to adopt().
    ESource *defaultOf(PimSourceKind kind) const
    {
        switch (kind) {
        case PimSourceKind::AddressBook: return e_source_registry_ref_default_address_book(registry.get());
        case PimSourceKind::Calendar: return e_source_registry_ref_default_calendar(registry.get());
        case PimSourceKind::TaskList: return e_source_registry_ref_default_task_list(registry.get());
        }
        return nullptr;
    }
};

PimSourceRegistry::PimSourceRegistry(std::unique_ptr<Private> p) : d(std::move(p)) {}
PimSourceRegistry::~PimSourceRegistry() = default;

std::unique_ptr<PimSourceRegistry> PimSourceRegistry::open(QString *error)
{
    GErrorHolder gerror;
    ESourceRegistry *registry = e_source_registry_new_sync(nullptr, gerror.out());
    if (!registry) {
        if (error)
            *error = gerror.message();
        return nullptr;
    }
    auto p = std::make_unique<Private>();
    p->registry = adopt(registry);
    // Without the service on the bus the registry still opens, empty; a
    // running service always lists its built-in sources.
    GList *all = e_source_registry_list_sources(registry, nullptr);
    // GLib's empty list is a null pointer, so this one test covers both no answer and no sources.
    const bool answered = all != nullptr;
    g_list_free_full(all, g_object_unref);
    if (!answered) {
        if (error)
            *error = QStringLiteral("the source registry (org.gnome.evolution.dataserver.Sources5) is not on the session bus");
        return nullptr;
    }
    return std::unique_ptr<PimSourceRegistry>(new PimSourceRegistry(std::move(p)));
}

QList<PimSource> PimSourceRegistry::sources(PimSourceKind kind) const
{
    QList<PimSource> out;
    const auto fallback = adopt(d->defaultOf(kind));
    const QString defaultUid = fallback ? QString::fromUtf8(e_source_get_uid(fallback.get())) : QString();
    // Only enabled sources are listed, so the lookups built on this list do not find a disabled
    // one, even by its exact UID.
    GList *list = e_source_registry_list_enabled(d->registry.get(), extensionName(kind));
    for (GList *l = list; l; l = l->next) {
        auto *source = E_SOURCE(l->data);
        PimSource s;
        s.uid = QString::fromUtf8(e_source_get_uid(source));
        s.displayName = QString::fromUtf8(e_source_get_display_name(source));
        s.kind = kind;
        s.isDefault = s.uid == defaultUid;
        // The default goes first and the rest keep the registry's order: A, B, C with B as default
        // gives B, A, C.
        if (s.isDefault)
            out.prepend(s);
        else
            out.append(s);
    }
    g_list_free_full(list, g_object_unref);
    return out;
}

std::optional<PimSource> PimSourceRegistry::defaultSource(PimSourceKind kind) const
{
    for (const PimSource &s : sources(kind))
        if (s.isDefault)
            return s;
    return std::nullopt;
}

// The kind must match too: a calendar's UID asked for as a task list finds nothing.
std::optional<PimSource> PimSourceRegistry::source(const QString &uid, PimSourceKind kind) const
{
    for (const PimSource &s : sources(kind))
        if (s.uid == uid)
            return s;
    return std::nullopt;
}

std::optional<PimSource> PimSourceRegistry::createLocalSource(PimSourceKind kind, const QString &displayName,
                                                              QString *error)
{
    GErrorHolder gerror;
    // Without a D-Bus object this is a scratch source with a generated UID, known only to this
    // process until the commit below.
    auto source = adopt(e_source_new(nullptr, nullptr, gerror.out()));
    if (!source) {
        if (error)
            *error = gerror.message();
        return std::nullopt;
    }
    e_source_set_display_name(source.get(), displayName.toUtf8().constData());
    e_source_set_parent(source.get(), "local-stub");
    // Asking for the extension creates it, which makes the source one of this kind, so it must
    // come before the commit. The cast holds because all three extension types derive from
    // ESourceBackend.
    auto *backend = static_cast<ESourceBackend *>(e_source_get_extension(source.get(), extensionName(kind)));
    e_source_backend_set_backend_name(backend, "local");
    if (!e_source_registry_commit_source_sync(d->registry.get(), source.get(), nullptr, gerror.out())) {
        if (error)
            *error = gerror.message();
        return std::nullopt;
    }
    const QString uid = QString::fromUtf8(e_source_get_uid(source.get()));
    // The registry learns of the new source through its object manager, on
    // this thread's main context.
    for (int round = 0; round < 500; ++round) {
        if (auto made = this->source(uid, kind))
            return made;
        // FALSE keeps the iteration from blocking when nothing is pending. The sleep of 10,000
        // microseconds then paces the loop, so 500 rounds give up after about five seconds. Other
        // handlers on this context can run here too.
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(10000);
    }
    // The commit has succeeded by now, so the source may exist in the service although the caller
    // gets none.
    if (error)
        *error = QStringLiteral("the new %1 did not appear in the registry").arg(kindName(kind));
    return std::nullopt;
}

// The pointer is borrowed: it stays valid while this object lives, and the caller must not release
// it.
void *PimSourceRegistry::handle() const
{
    return d->registry.get();
}

} // namespace Kx::Pim
