#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <optional>

// The description of one installed conduit: creator code, name, version,
// running priority, whether it brings its own settings window, the handheld
// ("remote") and desktop ("local") databases it synchronises, and how to
// reach its helper application. A copyable value; a new one has every
// number 0 and every string and list null, the defaults of whatever its
// source does not give.
//
// The lists keep the difference between absent (null, isNull()) and empty;
// the counts are set whenever a list is set from a source.
class ConduitInformation
{
public:
    // The information dictionary a conduit object answers ("Conduit Name",
    // "Directory Name", "Version", "CreatorID", "Priority", "UseDefaultUI",
    // "Remote Database Names", "Local Database Names", "HelperApp
    // Identifier", "HelperApp URL", "HelperApp Name", "HelperApp Script").
    static ConduitInformation fromDictionary(const QVariantMap &dictionary);
    // The conduit-information resource ('CInf' ID 0); nothing when it is
    // cut short or a name or count is out of range (names are at most 127
    // bytes, the resource at most 32767 bytes).
    static std::optional<ConduitInformation> fromConduitInformationResource(const QByteArray &resource);
    // Sets each of the four helper-application fields whose key the
    // dictionary holds (a Carbon bundle's Info.plist).
    void applyHelperAppKeys(const QVariantMap &infoDictionary);

    int16_t nativeConduit() const { return mNativeConduit; }
    void setNativeConduit(int16_t value) { mNativeConduit = value; }
    int32_t version() const { return mVersion; }
    void setVersion(int32_t value) { mVersion = value; }
    uint32_t creatorID() const { return mCreatorID; }
    void setCreatorID(uint32_t value) { mCreatorID = value; }
    const QString &conduitName() const { return mConduitName; }
    void setConduitName(const QString &value) { mConduitName = value; }
    const QString &directoryName() const { return mDirectoryName; }
    void setDirectoryName(const QString &value) { mDirectoryName = value; }
    int16_t priority() const { return mPriority; }
    void setPriority(int16_t value) { mPriority = value; }
    // Non-zero when the conduit shows a settings window of its own.
    int16_t wantsUI() const { return mWantsUI; }
    void setWantsUI(int16_t value) { mWantsUI = value; }
    int16_t numRemoteDatabases() const { return mNumRemoteDatabases; }
    void setNumRemoteDatabases(int16_t value) { mNumRemoteDatabases = value; }
    const std::optional<QStringList> &remoteDatabaseNames() const { return mRemoteDatabaseNames; }
    void setRemoteDatabaseNames(const std::optional<QStringList> &value) { mRemoteDatabaseNames = value; }
    int16_t numLocalDatabases() const { return mNumLocalDatabases; }
    void setNumLocalDatabases(int16_t value) { mNumLocalDatabases = value; }
    const std::optional<QStringList> &localDatabaseNames() const { return mLocalDatabaseNames; }
    void setLocalDatabaseNames(const std::optional<QStringList> &value) { mLocalDatabaseNames = value; }
    const QString &helperAppIdentifier() const { return mHelperAppIdentifier; }
    void setHelperAppIdentifier(const QString &value) { mHelperAppIdentifier = value; }
    const QString &helperAppURL() const { return mHelperAppURL; }
    void setHelperAppURL(const QString &value) { mHelperAppURL = value; }
    const QString &helperAppName() const { return mHelperAppName; }
    void setHelperAppName(const QString &value) { mHelperAppName = value; }
    const QString &helperAppScript() const { return mHelperAppScript; }
    void setHelperAppScript(const QString &value) { mHelperAppScript = value; }

    // The creator code as four characters, highest byte first.
    QString creatorIDString() const;
    // One line with every field, for logs.
    QString description() const;

    bool operator==(const ConduitInformation &) const = default;

private:
    int16_t mNativeConduit = 0;
    int32_t mVersion = 0;
    uint32_t mCreatorID = 0;
    QString mConduitName;
    QString mDirectoryName;
    int16_t mPriority = 0;
    int16_t mWantsUI = 0;
    int16_t mNumRemoteDatabases = 0;
    std::optional<QStringList> mRemoteDatabaseNames;
    int16_t mNumLocalDatabases = 0;
    std::optional<QStringList> mLocalDatabaseNames;
    QString mHelperAppIdentifier;
    QString mHelperAppURL;
    QString mHelperAppName;
    QString mHelperAppScript;
};

// A creator code's four characters, highest byte first.
QString kxCreatorString(uint32_t creator);
