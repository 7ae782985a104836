#pragma once

#include "PIMConduit.h"

#include <QPointer>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class CalendarSettingsSheet;

// The tasks conduit: the handheld's To Do or Tasks database with the tasks
// of the desktop's calendars through the sync engine, calendars as handheld
// categories. One object serves one call: a sync, an action text or the
// settings sheet.
class CvTaskConduit : public PIMConduit
{
    Q_OBJECT

public:
    static constexpr uint32_t kTasksCreator = 0x50546F64; // 'PTod'
    static constexpr uint8_t kOpenReadWriteSecret = 0xD0;

    CvTaskConduit();
    ~CvTaskConduit() override;

    bool hasNewApplication() const override { return mHasTasksApplication; }
    QString conduitDomain() const override;
    std::optional<QVariantMap> prefsDict() override { return _prefsDict; }

    QString getActionString(CSyncPreference *syncPreference, const QString &dirPath) override;
    Q_INVOKABLE QVariant readSettingsForConduit() override;
    Q_INVOKABLE bool storeSettingsForConduit(const QVariant &settings) override;
    int32_t configureConduit(CSyncPreference *syncPreference, const QString &dirPath, QObject *parentWindow) override;
    // The settings sheet over `parentWindow`; the new settings, or invalid
    // when cancelled. Invalid `settings`: the stored ones.
    Q_INVOKABLE QVariant configureConduitAndReturnSettings(QObject *parentWindow, const QVariant &settings);
    Q_INVOKABLE void configureConduitCancel(QObject *sender);

    int32_t openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties) override;
    int32_t writeAllToHandheld() override;
    int32_t doSlowSync() override;
    int32_t doFastSync() override;
    int32_t writeAllToDesktop() override { return 0; }
    // One engine run; the engine's result.
    bool _sync(bool pushAll);

    // The stored identifiers that occur anywhere in the calendar list, in
    // stored order.
    static QStringList _reconcilePrefsCalendarsToFullList(const QStringList &stored, const QVariantList &namesArray);

    // The engine's result of the last sync (for the tests).
    std::optional<bool> lastEngineResult() const { return mLastEngineResult; }

protected:
    bool runPIMSync(bool pushAll) override { return _sync(pushAll); }

private:

    QPointer<CalendarSettingsSheet> mSheet;
    bool mHasTasksApplication = false;
    std::optional<bool> mLastEngineResult;
};
