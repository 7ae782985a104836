/*
 * Reads, writes and watches the items of one address book, calendar or task list through the
 * blocking calls of libebook and libecal. connect() looks the source up in the registry, opens the
 * client that fits its kind and hands it to Private; later calls choose the contact or the
 * calendar half of the API from mSource.kind. Items travel as text, vCards on one side and
 * iCalendar components on the other, so callers meet no GLib type. A failing call copies the error
 * message out and returns null, false or an empty optional. watch() adds a live view, which the
 * destructor of Private takes down.
 */
#include "PimStore.h"

#include "CalendarMapping.h"
#include "GLibHandles.h"

#include <libebook/libebook.h>
#include <libecal/libecal.h>

namespace Kx::Pim {

namespace {

// How long a connect waits for a network backend to come on line. A local
// one never reports being connected; -1 asks for no wait at all (0 would
// wait for ever).
constexpr guint32 kConnectSeconds = 30;

// Decides by the backend name kept in the source's extension: "local" gives guint32(-1), any other
// name or none gives 30 seconds. `extension` has to be the one for the source's own kind, since
// the backend name is read from there.
guint32 connectWait(ESource *source, const char *extension)
{
    auto *backend = static_cast<ESourceBackend *>(e_source_get_extension(source, extension));
    const char *name = backend ? e_source_backend_get_backend_name(backend) : nullptr;
    return name && g_strcmp0(name, "local") == 0 ? guint32(-1) : kConnectSeconds;
}
// Queries in the S-expression language of the data server. items() and watch() share them, so a
// view reports on the same set that a listing returns.
const char kAllContacts[] = "(contains \"x-evolution-any-field\" \"\")";
const char kAllComponents[] = "#t";

// A null `error` means that the caller wants no reason.
void setError(QString *error, const GErrorHolder &gerror)
{
    if (error)
        *error = gerror.message();
}

// The change signals of a client view: their payload is left alone, the
// bridge lists the source again.
void viewChanged(gpointer, gpointer, gpointer userData)
{
    // Points at the function held in Private::changed, which therefore has to outlive the signal
    // connections. An empty std::function would throw when called, hence the test.
    auto *callback = static_cast<std::function<void()> *>(userData);
    if (*callback)
        (*callback)();
}

} // namespace

// Owns the client, the view if there is one, and the callback that the view's signals point to.
// Members are destroyed in reverse order, so `changed` is freed before `view` is released; the
// destructor body runs ahead of both and has to cut the connections.
struct PimStore::Private {
    GObjectPtr<EClient> client;
    // A plain GObject, because it holds either an EBookClientView or an ECalClientView. Null until
    // watch() has got a view.
    GObjectPtr<GObject> view;
    std::unique_ptr<std::function<void()>> changed;

    // For the address book kind; calendar() is for calendars and task lists, which share one
    // client class.
    EBookClient *book() const { return E_BOOK_CLIENT(client.get()); }
    ECalClient *calendar() const { return E_CAL_CLIENT(client.get()); }

    ~Private()
    {
        if (!view)
            return;
        // Matches handlers by their data pointer, which removes all three connections in one call.
        // Without it a late signal could reach the freed callback.
        g_signal_handlers_disconnect_by_data(view.get(), changed.get());
        GErrorHolder ignored;
        if (E_IS_BOOK_CLIENT_VIEW(view.get()))
            e_book_client_view_stop(E_BOOK_CLIENT_VIEW(view.get()), ignored.out());
        else
            e_cal_client_view_stop(E_CAL_CLIENT_VIEW(view.get()), ignored.out());
    }
};

PimStore::PimStore(PimSource source, std::unique_ptr<Private> p) : mSource(std::move(source)), d(std::move(p)) {}
PimStore::~PimStore() = default;

std::unique_ptr<PimStore> PimStore::connect(const PimSourceRegistry &registry, const PimSource &source,
                                            QString *error)
{
    auto *eRegistry = static_cast<ESourceRegistry *>(registry.handle());
    // Gives a reference of our own, or null when the registry does not list the UID, for example
    // because the source was deleted after `source` was read.
    auto eSource = adopt(e_source_registry_ref_source(eRegistry, source.uid.toUtf8().constData()));
    if (!eSource) {
        if (error)
            *error = QStringLiteral("no %1 has the UID %2").arg(kindName(source.kind), source.uid);
        return nullptr;
    }
    GErrorHolder gerror;
    EClient *client = nullptr;
    // The kind settles both the client class and the extension that connectWait() reads. Events
    // and tasks differ only in the source type given to the calendar client.
    switch (source.kind) {
    case PimSourceKind::AddressBook:
        client = e_book_client_connect_sync(eSource.get(), connectWait(eSource.get(), E_SOURCE_EXTENSION_ADDRESS_BOOK), nullptr, gerror.out());
        break;
    case PimSourceKind::Calendar:
        client = e_cal_client_connect_sync(eSource.get(), E_CAL_CLIENT_SOURCE_TYPE_EVENTS,
                                           connectWait(eSource.get(), E_SOURCE_EXTENSION_CALENDAR), nullptr,
                                           gerror.out());
        break;
    case PimSourceKind::TaskList:
        client = e_cal_client_connect_sync(eSource.get(), E_CAL_CLIENT_SOURCE_TYPE_TASKS,
                                           connectWait(eSource.get(), E_SOURCE_EXTENSION_TASK_LIST), nullptr,
                                           gerror.out());
        break;
    }
    if (!client) {
        setError(error, gerror);
        return nullptr;
    }
    auto p = std::make_unique<Private>();
    p->client = adopt(client);
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<PimStore>(new PimStore(source, std::move(p)));
}

std::optional<QList<PimItem>> PimStore::items(QString *error) const
{
    GErrorHolder gerror;
    QList<PimItem> out;
    GSList *list = nullptr;
    if (mSource.kind == PimSourceKind::AddressBook) {
        if (!e_book_client_get_contacts_sync(d->book(), kAllContacts, &list, nullptr, gerror.out())) {
            setError(error, gerror);
            return std::nullopt;
        }
        for (GSList *l = list; l; l = l->next) {
            auto *contact = E_CONTACT(l->data);
            PimItem item;
            // The const getter lends a string that the contact owns; fromUtf8 copies it before the
            // list is freed below.
            item.uid = QString::fromUtf8(static_cast<const char *>(e_contact_get_const(contact, E_CONTACT_UID)));
            // e_vcard_to_string returns a new string. GCharPtr frees it at the end of the
            // statement, after QByteArray has made its copy.
            item.text = QByteArray(GCharPtr(e_vcard_to_string(E_VCARD(contact), EVC_FORMAT_VCARD_30)).get());
            out << item;
        }
        g_slist_free_full(list, g_object_unref);
        return out;
    }
    if (!e_cal_client_get_object_list_sync(d->calendar(), kAllComponents, &list, nullptr, gerror.out())) {
        setError(error, gerror);
        return std::nullopt;
    }
    for (GSList *l = list; l; l = l->next) {
        auto *component = static_cast<ICalComponent *>(l->data);
        PimItem item;
        item.uid = QString::fromUtf8(i_cal_component_get_uid(component));
        item.text = QByteArray(GCharPtr(i_cal_component_as_ical_string(component)).get());
        // Read from the text just stored, so both describe the same instance. The UID cannot tell
        // a detached instance from its series, as they share it.
        item.rid = recurrenceIdOfComponent(item.text);
        out << item;
    }
    g_slist_free_full(list, g_object_unref);
    return out;
}

// Adds one item and returns its UID. New contacts and new calendar objects get it from the
// service's answer; a component with a RECURRENCE-ID is sent as a modification instead, because it
// belongs to a series that goes by the same UID.
std::optional<QString> PimStore::create(const QByteArray &text, QString *error)
{
    GErrorHolder gerror;
    if (mSource.kind == PimSourceKind::AddressBook) {
        auto contact = adopt(e_contact_new_from_vcard(text.constData()));
        gchar *uid = nullptr;
        if (!e_book_client_add_contact_sync(d->book(), contact.get(), E_BOOK_OPERATION_FLAG_NONE, &uid, nullptr,
                                            gerror.out())) {
            setError(error, gerror);
            return std::nullopt;
        }
        return takeString(uid);
    }
    auto component = adopt(i_cal_component_new_from_string(text.constData()));
    if (!component) {
        if (error)
            *error = QStringLiteral("not an iCalendar component");
        return std::nullopt;
    }
    // A detached instance joins the series it belongs to.
    if (auto rid = adopt(i_cal_component_get_recurrenceid(component.get())); rid && !i_cal_time_is_null_time(rid.get())) {
        if (!e_cal_client_modify_object_sync(d->calendar(), component.get(), E_CAL_OBJ_MOD_THIS,
                                             E_CAL_OPERATION_FLAG_NONE, nullptr, gerror.out())) {
            setError(error, gerror);
            return std::nullopt;
        }
        // The modify call hands no UID back, so it is read from the component itself.
        return QString::fromUtf8(i_cal_component_get_uid(component.get()));
    }
    gchar *uid = nullptr;
    if (!e_cal_client_create_object_sync(d->calendar(), component.get(), E_CAL_OPERATION_FLAG_NONE, &uid, nullptr,
                                         gerror.out())) {
        setError(error, gerror);
        return std::nullopt;
    }
    return takeString(uid);
}

// Has no UID parameter: the service finds the stored item by the UID inside `text`. The text must
// therefore keep the UID that items() listed.
bool PimStore::modify(const QByteArray &text, QString *error)
{
    GErrorHolder gerror;
    if (mSource.kind == PimSourceKind::AddressBook) {
        auto contact = adopt(e_contact_new_from_vcard(text.constData()));
        if (!e_book_client_modify_contact_sync(d->book(), contact.get(), E_BOOK_OPERATION_FLAG_NONE, nullptr,
                                               gerror.out())) {
            setError(error, gerror);
            return false;
        }
        return true;
    }
    auto component = adopt(i_cal_component_new_from_string(text.constData()));
    if (!component) {
        if (error)
            *error = QStringLiteral("not an iCalendar component");
        return false;
    }
    if (!e_cal_client_modify_object_sync(d->calendar(), component.get(), E_CAL_OBJ_MOD_THIS,
                                         E_CAL_OPERATION_FLAG_NONE, nullptr, gerror.out())) {
        setError(error, gerror);
        return false;
    }
    return true;
}

bool PimStore::remove(const QString &uid, const QString &rid, QString *error)
{
    GErrorHolder gerror;
    // A named local keeps the UTF-8 bytes alive during the call, which takes a bare pointer.
    const QByteArray u = uid.toUtf8();
    bool ok = false;
    if (mSource.kind == PimSourceKind::AddressBook) {
        ok = e_book_client_remove_contact_by_uid_sync(d->book(), u.constData(), E_BOOK_OPERATION_FLAG_NONE, nullptr,
                                                      gerror.out());
    } else {
        // An empty `rid` becomes null with MOD_ALL and addresses the object as a whole; a set one,
        // such as 20210315T090000Z, picks a single instance. Contacts have no use for it.
        const QByteArray r = rid.toUtf8();
        // ONLY_THIS takes a detached instance away without adding an
        // exception date to its series.
        ok = e_cal_client_remove_object_sync(d->calendar(), u.constData(), rid.isEmpty() ? nullptr : r.constData(),
                                             rid.isEmpty() ? E_CAL_OBJ_MOD_ALL : E_CAL_OBJ_MOD_ONLY_THIS,
                                             E_CAL_OPERATION_FLAG_NONE, nullptr, gerror.out());
    }
    if (!ok)
        setError(error, gerror);
    return ok;
}

bool PimStore::watch(std::function<void()> changed, QString *error)
{
    GErrorHolder gerror;
    // Stored before the view is made, since the handlers below are given this address.
    d->changed = std::make_unique<std::function<void()>>(std::move(changed));
    if (mSource.kind == PimSourceKind::AddressBook) {
        EBookClientView *view = nullptr;
        if (!e_book_client_get_view_sync(d->book(), kAllContacts, &view, nullptr, gerror.out())) {
            setError(error, gerror);
            return false;
        }
        d->view = GObjectPtr<GObject>(G_OBJECT(view));
        // Both view classes have these three signals with the same argument shape, so one handler
        // serves them. Connecting comes before the start, so that nothing the running view reports
        // is missed.
        for (const char *signal : {"objects-added", "objects-modified", "objects-removed"})
            g_signal_connect(view, signal, G_CALLBACK(viewChanged), d->changed.get());
        e_book_client_view_start(view, gerror.out());
    } else {
        ECalClientView *view = nullptr;
        if (!e_cal_client_get_view_sync(d->calendar(), kAllComponents, &view, nullptr, gerror.out())) {
            setError(error, gerror);
            return false;
        }
        d->view = GObjectPtr<GObject>(G_OBJECT(view));
        for (const char *signal : {"objects-added", "objects-modified", "objects-removed"})
            g_signal_connect(view, signal, G_CALLBACK(viewChanged), d->changed.get());
        e_cal_client_view_start(view, gerror.out());
    }
    // The start calls return nothing; a failure shows only in the error holder. The view stays in
    // `d` even then, and the destructor disconnects it.
    if (gerror.isSet()) {
        setError(error, gerror);
        return false;
    }
    return true;
}

} // namespace Kx::Pim
