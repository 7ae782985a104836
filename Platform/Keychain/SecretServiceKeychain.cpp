// The Secret Service through libsecret: one schema for internet passwords,
// with the server, port, protocol and account as attributes.
// glib's headers name members "signals", which Qt defines as a keyword:
// they come first.
#include <libsecret/secret.h>

#include "Keychain.h"

#include <memory>

namespace Kx {

namespace {

// libsecret gets only a pointer to the schema, so it is static and shared by each call here. With
// SECRET_SCHEMA_NONE the schema name takes part in matching, so renaming it would hide passwords
// already stored.
const SecretSchema *internetPasswordSchema()
{
    static const SecretSchema schema = {
        "com.kestrix.corvane.InternetPassword",
        SECRET_SCHEMA_NONE,
        {
            {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"port", SECRET_SCHEMA_ATTRIBUTE_INTEGER},
            {"protocol", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &schema;
}

// These words are stored as attribute values, so changing one hides entries saved under it. There
// is no default label, which lets a compiler warn about an enumerator that is not handled.
const char *protocolName(InternetProtocol protocol)
{
    switch (protocol) {
    case InternetProtocol::HTTPS: return "https";
    case InternetProtocol::FTP: return "ftp";
    case InternetProtocol::HTTP: break;
    }
    return "http";
}

using HashTable = std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)>;

// Builds the attributes that identify a target, leaving out the account so that a search or
// removal matches whichever account is stored. The table frees its keys and values with g_free, so
// each must be its own g_strdup copy.
HashTable targetAttributes(const QString &server, int port, InternetProtocol protocol)
{
    HashTable attributes(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free), g_hash_table_unref);
    // Lower case makes Store.Example.com and store.example.com the same entry.
    g_hash_table_insert(attributes.get(), g_strdup("server"), g_strdup(server.toLower().toUtf8().constData()));
    // libsecret takes integer attributes as decimal text too, so port 443 goes in as "443".
    g_hash_table_insert(attributes.get(), g_strdup("port"), g_strdup(QByteArray::number(port).constData()));
    g_hash_table_insert(attributes.get(), g_strdup("protocol"), g_strdup(protocolName(protocol)));
    return attributes;
}

class SecretServiceKeychain final : public Keychain
{
public:
    std::optional<InternetPassword> findInternetPassword(const QString &server, int port,
                                                         InternetProtocol protocol) override
    {
        HashTable attributes = targetAttributes(server, port, protocol);
        GError *error = nullptr;
        // Without SECRET_SEARCH_ALL libsecret returns at most one item. Unlocking may prompt the
        // user, and the call blocks until that is done.
        GList *items = secret_password_searchv_sync(
            internetPasswordSchema(), attributes.get(),
            SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &error);
        if (error) {
            g_error_free(error);
            return std::nullopt;
        }
        std::optional<InternetPassword> found;
        for (GList *it = items; it && !found; it = it->next) {
            auto *item = static_cast<SecretRetrievable *>(it->data);
            SecretValue *secret = secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr);
            if (!secret)
                continue;
            GHashTable *itemAttributes = secret_retrievable_get_attributes(item);
            const char *account = static_cast<const char *>(g_hash_table_lookup(itemAttributes, "account"));
            // Server, port and protocol are the caller's own values, so the result keeps the
            // caller's spelling of the server. The text is copied here because it belongs to the
            // secret, which is released below.
            InternetPassword entry{server, port, protocol, QString::fromUtf8(account ? account : ""),
                                   QString::fromUtf8(secret_value_get_text(secret))};
            g_hash_table_unref(itemAttributes);
            secret_value_unref(secret);
            found = entry;
        }
        g_list_free_full(items, g_object_unref);
        return found;
    }

    bool addInternetPassword(const InternetPassword &entry) override
    {
        HashTable attributes = targetAttributes(entry.server, entry.port, entry.protocol);
        // Storing again with the same four attributes replaces that item, while another account
        // makes a second one.
        g_hash_table_insert(attributes.get(), g_strdup("account"), g_strdup(entry.account.toUtf8().constData()));
        const QByteArray label = QStringLiteral("%1 (%2)").arg(entry.server, entry.account).toUtf8();
        GError *error = nullptr;
        const gboolean stored =
            secret_password_storev_sync(internetPasswordSchema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                        label.constData(), entry.password.toUtf8().constData(), nullptr, &error);
        if (error)
            g_error_free(error);
        return stored;
    }

    bool modifyInternetPassword(const InternetPassword &entry) override
    {
        // Clearing reports no match without an error, so this search is what detects a missing
        // entry.
        if (!findInternetPassword(entry.server, entry.port, entry.protocol))
            return false;
        // The account is an attribute, so storing bob over ann would leave both items; clearing
        // without the account removes the old one first.
        HashTable attributes = targetAttributes(entry.server, entry.port, entry.protocol);
        GError *error = nullptr;
        (void)secret_password_clearv_sync(internetPasswordSchema(), attributes.get(), nullptr, &error);
        if (error) {
            g_error_free(error);
            return false;
        }
        return addInternetPassword(entry);
    }
};

} // namespace

std::unique_ptr<Keychain> makeSecretServiceKeychain()
{
    return std::make_unique<SecretServiceKeychain>();
}

} // namespace Kx
