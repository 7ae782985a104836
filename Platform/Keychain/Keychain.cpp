/*
 * Holds one process-wide keychain behind a lock, created on first use or set by the caller, and
 * implements a keychain that keeps its entries in memory. A shutdown step deletes the shared one.
 * In-memory entries are found by server, port and protocol.
 */
#include "Keychain.h"

#include "ProcessShutdown.h"

#include <mutex>

namespace Kx {

namespace {

std::mutex gLock;
Keychain *gDefault = nullptr;

// The account takes no part, so two accounts on one target count as the same; "Host" and "host"
// match too.
bool sameTarget(const InternetPassword &entry, const QString &server, int port, InternetProtocol protocol)
{
    return entry.server.compare(server, Qt::CaseInsensitive) == 0 && entry.port == port && entry.protocol == protocol;
}

} // namespace

InternetProtocol internetProtocolForScheme(const QString &scheme)
{
    const QString lower = scheme.toLower();
    if (lower == QLatin1String("https"))
        return InternetProtocol::HTTPS;
    if (lower == QLatin1String("ftp"))
        return InternetProtocol::FTP;
    return InternetProtocol::HTTP;
}

// The lock guards the pointer, not calls on the keychain returned. The reference ends when that
// keychain is replaced or shut down.
Keychain &Keychain::defaultKeychain()
{
    const std::lock_guard<std::mutex> guard(gLock);
    if (!gDefault) {
        gDefault = makeSecretServiceKeychain().release();
        addShutdownStep(ShutdownStage::Services, QStringLiteral("keychain"), [] {
            const std::lock_guard<std::mutex> inner(gLock);
            delete gDefault;
            gDefault = nullptr;
        });
    }
    return *gDefault;
}

void Keychain::setDefaultKeychain(std::unique_ptr<Keychain> keychain)
{
    const std::lock_guard<std::mutex> guard(gLock);
    delete gDefault;
    gDefault = keychain.release();
    // Clearing the pointer matters when more than one such step runs: the later one finds null,
    // which delete ignores.
    addShutdownStep(ShutdownStage::Services, QStringLiteral("keychain"), [] {
        const std::lock_guard<std::mutex> inner(gLock);
        delete gDefault;
        gDefault = nullptr;
    });
}

std::optional<InternetPassword> MemoryKeychain::findInternetPassword(const QString &server, int port,
                                                                     InternetProtocol protocol)
{
    for (const InternetPassword &entry : mEntries) {
        if (sameTarget(entry, server, port, protocol))
            return entry;
    }
    return std::nullopt;
}

bool MemoryKeychain::addInternetPassword(const InternetPassword &entry)
{
    // Duplicates are not refused; a search returns the earliest match.
    mEntries.push_back(entry);
    return true;
}

// Changes the first match only, in account and password; without a match nothing is added.
bool MemoryKeychain::modifyInternetPassword(const InternetPassword &entry)
{
    for (InternetPassword &stored : mEntries) {
        if (sameTarget(stored, entry.server, entry.port, entry.protocol)) {
            stored.account = entry.account;
            stored.password = entry.password;
            return true;
        }
    }
    return false;
}

} // namespace Kx
