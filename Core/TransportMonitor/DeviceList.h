#pragma once

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <optional>

// Which USB handhelds the monitor serves, with their flags, and the
// model-specific options passed on to the encoding utilities. The list is
// kept in two copies: the one built into the monitor and a downloaded one
// in the support folder; the newer one is used and left in the folder.
class DeviceList
{
public:
    // The monitor's built-in copy (its bundle resources).
    static QString builtInPath();
    // "~/Library/Application Support/Corvane".
    static QString downloadFolder();
    static QString downloadedPath();

    // The monitor's list, loaded at start-up and on request.
    static DeviceList &shared();

    // Loads from the default places.
    void loadDeviceList();
    void loadDeviceList(const QString &builtInPath, const QString &downloadedPath);

    const QVariantMap &deviceListDictionary() const { return mDeviceListDictionary; }
    const QVariantMap &specialPIMInfoDictionary() const { return mSpecialPIMDictionary; }

    // The first-run download: when the user manager's "Device List Updated"
    // is NO, fetches the maker's list from `host` (a base URL: HTTPS, or
    // HTTP to a loopback address, see ServiceURL.h) into the download
    // folder, and marks it updated on success. An empty host fetches
    // nothing. The download's result.
    static int downloadIfNeeded(const QString &host);
    static QString downloadURL(const QString &host);

    // The "Flags" of a listed handheld; none for one the list does not name.
    std::optional<uint32_t> flagsFor(uint16_t vendorID, uint16_t productID) const;

    // A list's "Version": a date written month first ("12/16/2026",
    // "December 16, 2026", optionally with a time).
    static std::optional<QDateTime> versionDate(const QVariantMap &list);
    // Reads a list file, refusing files too large to be one.
    static std::optional<QVariantMap> readList(const QString &path);

private:
    QVariantMap mDeviceListDictionary;
    QVariantMap mSpecialPIMDictionary;
};
