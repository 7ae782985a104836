#pragma once

#include "PIMConduit.h"

#include <QLatin1String>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <cstdint>
#include <optional>

// The entry the contacts, tasks and events conduits share: the settings
// under conduitDomain(), the action text from the overwrite key, the
// settings sheet and the sync calls, which all run runPIMSync(). A conduit
// names its overwrite key and shows its own sheet.
class PIMEntryConduit : public PIMConduit
{
    Q_OBJECT

public:
    std::optional<QVariantMap> prefsDict() override { return _prefsDict; }

    QString getActionString(CSyncPreference *syncPreference, const QString &dirPath) override;
    Q_INVOKABLE QVariant readSettingsForConduit() override;
    Q_INVOKABLE bool storeSettingsForConduit(const QVariant &settings) override;
    int32_t configureConduit(CSyncPreference *syncPreference, const QString &dirPath, QObject *parentWindow) override;
    // The settings sheet over `parentWindow`; the new settings, or invalid
    // when cancelled. Invalid `settings`: the stored ones.
    Q_INVOKABLE QVariant configureConduitAndReturnSettings(QObject *parentWindow, const QVariant &settings);
    Q_INVOKABLE void configureConduitCancel(QObject *sender);

    int32_t writeAllToHandheld() override;
    int32_t doSlowSync() override;
    int32_t doFastSync() override;
    int32_t writeAllToDesktop() override { return 0; }

protected:
    explicit PIMEntryConduit(QLatin1String overwriteKey);

    // Shows the conduit's sheet over `parentWindow` on settings(); the
    // settings OK kept, or nothing when cancelled.
    virtual std::optional<QVariantMap> runSettingsSheet(QObject *parentWindow) = 0;
    // Cancels the sheet that runSettingsSheet() shows, if any.
    virtual void cancelSettingsSheet() = 0;

private:
    QLatin1String mOverwriteKey;
};
