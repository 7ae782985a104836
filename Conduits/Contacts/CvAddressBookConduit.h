#pragma once

#include "PIMEntryConduit.h"

#include <QPointer>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class ContactsSettingsSheet;

// The contacts conduit: the handheld's Address or Contacts database with the
// desktop's contacts through the sync engine, groups as handheld
// categories. One object serves one call: a sync, an action text or the
// settings sheet.
class CvAddressBookConduit : public PIMEntryConduit
{
    Q_OBJECT

public:
    static constexpr uint32_t kContactsCreator = 0x50416464; // 'PAdd'
    static constexpr uint8_t kOpenReadWriteSecret = 0xD0;

    CvAddressBookConduit();
    ~CvAddressBookConduit() override;

    QString conduitDomain() const override;
    int32_t openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties) override;
    // One engine run; the engine's result.
    bool _sync(bool pushAll);

    // The stored identifiers that some entry has as its "id", in stored
    // order; and the "id" of every entry.
    static QStringList _reconcilePrefsGroupsToFullList(const QStringList &stored, const QVariantList &entries);
    static QStringList extractGroupNames(const QVariantList &entries);
    // The sheet's group order: the "name" values without regard to case.
    static bool compareTitles(const QVariant &a, const QVariant &b);

    // The engine's result of the last sync (for the tests).
    std::optional<bool> lastEngineResult() const { return mLastEngineResult; }

protected:
    bool runPIMSync(bool pushAll) override { return _sync(pushAll); }
    std::optional<QVariantMap> runSettingsSheet(QObject *parentWindow) override;
    void cancelSettingsSheet() override;

private:
    QPointer<ContactsSettingsSheet> mSheet;
    std::optional<bool> mLastEngineResult;
};
