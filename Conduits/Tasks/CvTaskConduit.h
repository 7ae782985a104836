#pragma once

#include "PIMEntryConduit.h"

#include <QPointer>
#include <QVariant>
#include <QVariantMap>

#include <optional>

class CalendarSettingsSheet;

// The tasks conduit: the handheld's To Do or Tasks database with the tasks
// of the desktop's calendars through the sync engine, calendars as handheld
// categories. One object serves one call: a sync, an action text or the
// settings sheet.
class CvTaskConduit : public PIMEntryConduit
{
    Q_OBJECT

public:
    static constexpr uint32_t kTasksCreator = 0x50546F64; // 'PTod'
    static constexpr uint8_t kOpenReadWriteSecret = 0xD0;

    CvTaskConduit();
    ~CvTaskConduit() override;

    QString conduitDomain() const override;
    int32_t openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties) override;
    // One engine run; the engine's result.
    bool _sync(bool pushAll);

    // The stored identifiers that occur anywhere in the calendar list, in
    // stored order.
    static QStringList _reconcilePrefsCalendarsToFullList(const QStringList &stored, const QVariantList &namesArray);

    // The engine's result of the last sync (for the tests).
    std::optional<bool> lastEngineResult() const { return mLastEngineResult; }

protected:
    bool runPIMSync(bool pushAll) override { return _sync(pushAll); }
    std::optional<QVariantMap> runSettingsSheet(QObject *parentWindow) override;
    void cancelSettingsSheet() override;

private:
    QPointer<CalendarSettingsSheet> mSheet;
    std::optional<bool> mLastEngineResult;
};
