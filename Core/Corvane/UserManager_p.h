/*
 * Gathers the dictionary keys, the logging category and the number conversions that the user
 * manager's sources have in common. Numbers go in through storedNumber, which widens them to 64
 * bits, and come back through lower32Bits, which drops the upper half again. isNumber tells by the
 * stored type whether a value is numeric at all, a question lower32Bits cannot answer because it
 * gives 0 for text that is not a number.
 */
#pragma once

// Keys and helpers the user manager's source files share; not part of the API.

#include <QLoggingCategory>
#include <QString>
#include <QVariant>

#include <cstdint>

// Declares the category only. Exactly one source file must define it with Q_LOGGING_CATEGORY, or
// the program does not link.
Q_DECLARE_LOGGING_CATEGORY(lcUserManager)

namespace UserManagerKeys {

// These texts are the keys themselves, so a changed letter no longer finds values stored under the
// old text. Being inline, each constant is one object shared by the including files.
inline const QString kUserList = QStringLiteral("User List");
inline const QString kCurrentUserID = QStringLiteral("Current User ID");
inline const QString kLogging = QStringLiteral("Logging");
// Values stored under this exact spelling are found only with this spelling.
inline const QString kVerboseLogging = QStringLiteral("Vebose Logging");
inline const QString kDeviceListUpdated = QStringLiteral("Device List Updated");
inline const QString kPcID = QStringLiteral("PC ID");

inline const QString kUsername = QStringLiteral("Username");
inline const QString kUserID = QStringLiteral("User ID");
inline const QString kPassword = QStringLiteral("Password");
inline const QString kUserPath = QStringLiteral("UserPath");
inline const QString kUserInstalled = QStringLiteral("User Installed");
inline const QString kAllowNetwork = QStringLiteral("Allow network connection");
inline const QString kAcceptedFileTypes = QStringLiteral("Accepted File Types");
inline const QString kSyncReminder = QStringLiteral("User Sync Reminder");
inline const QString kPalmAppInstalled = QStringLiteral("Palm App Installed");
inline const QString kConduitPreferences = QStringLiteral("Conduit Preferences");
inline const QString kUserLastSyncTime = QStringLiteral("User Last Sync Time");
inline const QString kDisabledConduits = QStringLiteral("Disabled Conduits");
inline const QString kBluetoothProfile = QStringLiteral("User Bluetooth Profile");
inline const QString kUSBProfile = QStringLiteral("User USB Profile");
inline const QString kNetworkProfile = QStringLiteral("User Network Profile");

inline const QString kConduitCreator = QStringLiteral("Conduit Creator");
inline const QString kConduitName = QStringLiteral("Conduit Name");
inline const QString kPermanentSyncAction = QStringLiteral("Permanent Sync Action");
inline const QString kTemporarySyncAction = QStringLiteral("Temporary Sync Action");
inline const QString kLastSyncDate = QStringLiteral("Last Sync Date");

inline const QString kFilesToInstall = QStringLiteral("Files To Install");
inline const QString kConduitSettings = QStringLiteral("Conduit Settings");
inline const QString kSyncLog = QStringLiteral("Sync Log");

} // namespace UserManagerKeys

// IDs and creator codes are 32-bit values stored as unsigned 64-bit numbers
// with a zero upper half.
inline QVariant storedNumber(uint32_t value)
{
    // The unsigned 64-bit type keeps large IDs positive: 0x80000001 is stored as 2147483649.
    return QVariant::fromValue<quint64>(value);
}

inline uint32_t lower32Bits(const QVariant &number)
{
    // The mask also brings back values held as negative ints: -1 widens to 64 set bits and comes
    // out as 0xFFFFFFFF.
    return static_cast<uint32_t>(number.toULongLong() & 0xffffffffu);
}

inline bool isNumber(const QVariant &value)
{
    // Decides by type, not by convertibility: the string "12" is refused, while a Bool passes.
    // Types not listed, Float among them, count as no number.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}
