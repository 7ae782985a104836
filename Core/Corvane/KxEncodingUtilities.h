#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <mutex>

class SyncManager;

// The handheld's text encoding and a few per-model options, per process.
//
// The encoding is learned from the handheld's features (setupEncoding...),
// mapped to a string encoding (Kx::NSStringEncoding numbers) and may be
// overridden by the current handheld user's "Mac Encoding" value. Record
// text and card path names are converted through it in both directions;
// decoding never fails: bytes the handheld encoding does not take are read
// as code page 1252, which maps every byte.
//
// Thread-safe. The shared instance lives until destroySharedUtilities();
// pointers to it must not be kept past that.
class KxEncodingUtilities
{
public:
    static KxEncodingUtilities *sharedUtilities();
    static void destroySharedUtilities();

    // Reads the handheld's encoding through the sync manager ('psys' 11, 3
    // when it cannot be read; 'dCJK' 2003 wins when it can be read), then
    // setDeviceEncoding(). setupEncoding() uses SyncManager::manager(). A
    // failed message throws KxMonitorConnectionError, as the manager does.
    void setupEncoding();
    void setupEncodingWithSyncManager(SyncManager *manager);
    // Stores the handheld's Palm encoding number and derives the string
    // encoding (setMacEncoding).
    void setDeviceEncoding(uint32_t palmEncoding);
    void setMacEncoding();

    // The string encoding of the handheld's text (0 until set up; 8 is
    // Shift-JIS).
    uint32_t deviceEncoding() const;
    // The Palm encoding number last stored by setDeviceEncoding().
    uint32_t palmEncodingNumber() const;
    // The string encoding a Palm encoding number maps to, before overrides.
    static uint32_t macEncodingForPalmEncoding(uint32_t palmEncoding);

    // Sets the three model flags from the option lists of the monitor's
    // device list for this handheld ('psys' 21 and 20), and the video file
    // extensions. An empty dictionary changes nothing.
    void setupSpecialPIMInfo(const QVariantMap &info, SyncManager *manager);
    // Whether info[option] lists {"Manufacturer": manuID, "DeviceID":
    // deviceID}, both as four characters.
    bool optionEnabledForDevice(const QVariantMap &info, const QString &option, uint32_t deviceID,
                                uint32_t manuID) const;

    bool hasAnniversaryField() const;
    bool hasTreoFieldLabels() const;
    bool hasTreoPhotos() const;
    QStringList videoFileExtensions() const;

    // The text in the handheld encoding; characters it lacks become "?".
    QByteArray convertToDeviceEncoding(const QString &text) const;
    // The text of handheld bytes.
    QString convertFromDeviceEncoding(const QByteArray &bytes) const;

    // A card path as the handheld's bytes (the array's data is
    // NUL-terminated): components the handheld encoding cannot hold travel
    // as percent-escaped UTF-8.
    QByteArray convertToCString(const QString &path) const;
    // A card path from the handheld, percent escapes removed; a null string
    // for a null pointer.
    QString convertFromCString(const char *cString) const;

private:
    KxEncodingUtilities();

    mutable std::mutex mMutex;
    uint32_t mDeviceEncoding = 0;
    uint32_t mMacEncoding = 0;
    bool mHasAnniversaryField = false;
    bool mHasTreoFieldLabels = false;
    bool mHasTreoPhotos = false;
    QStringList mVideoFileExtensions;
};
