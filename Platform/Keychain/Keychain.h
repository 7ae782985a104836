#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace Kx {

enum class InternetProtocol { HTTP, HTTPS, FTP };

// The keychain protocol of a URL scheme: "https" and "ftp" as themselves,
// everything else HTTP.
InternetProtocol internetProtocolForScheme(const QString &scheme);

struct InternetPassword
{
    QString server;
    int port = 0;
    InternetProtocol protocol = InternetProtocol::HTTP;
    QString account;
    QString password;
    bool operator==(const InternetPassword &) const = default;
};

// The user's stored internet passwords. Only the suite's store download
// servers are kept here. Calls block; main thread.
class Keychain
{
public:
    virtual ~Keychain() = default;

    // A password for the server, port and protocol, whatever its account.
    virtual std::optional<InternetPassword> findInternetPassword(const QString &server, int port,
                                                                 InternetProtocol protocol) = 0;
    // Stores a new entry; false when the keychain refuses.
    [[nodiscard]] virtual bool addInternetPassword(const InternetPassword &entry) = 0;
    // Gives the entry found for `entry`'s server, port and protocol the new
    // account and password; false when there is none or the change fails.
    [[nodiscard]] virtual bool modifyInternetPassword(const InternetPassword &entry) = 0;

    // The default keychain: the Secret Service unless a test installed
    // another. Released at shutdown.
    static Keychain &defaultKeychain();
    // Replaces the default keychain (tests: the in-memory one).
    static void setDefaultKeychain(std::unique_ptr<Keychain> keychain);
};

// The Secret Service of the desktop session (libsecret).
std::unique_ptr<Keychain> makeSecretServiceKeychain();

// A keychain in memory, for tests.
class MemoryKeychain : public Keychain
{
public:
    std::optional<InternetPassword> findInternetPassword(const QString &server, int port,
                                                         InternetProtocol protocol) override;
    bool addInternetPassword(const InternetPassword &entry) override;
    bool modifyInternetPassword(const InternetPassword &entry) override;

private:
    std::vector<InternetPassword> mEntries;
};

} // namespace Kx
