#pragma once

#include "PIMEntryConduit.h"

#include <QPointer>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

class CalendarSettingsSheet;

// The events conduit: the handheld's Date Book or Calendar database with
// the events of the desktop's calendars, calendars as handheld categories.
// One object serves one call: a sync, an action text or the settings sheet.
class CvEventConduit : public PIMEntryConduit
{
    Q_OBJECT

public:
    static constexpr uint32_t kEventsCreator = 0x50446174; // 'PDat'
    // The Calendar database's category block with its per-category table.
    static constexpr int kCalendarCategoryBlockSize = 298;

    CvEventConduit();
    ~CvEventConduit() override;

    QString conduitDomain() const override;
    int32_t openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties) override;
    // The Date Book's standard block, or the Calendar's 298 bytes.
    void writeHandheldCategories(const QVariantList &categories) override;
    // The Calendar's block edited for the categories: bytes 0-1, 274-277
    // and 294-297 and what follows byte 297 kept.
    static void editCalendarCategoryBlock(QByteArray &block, const QVariantList &categories);

    bool _sync(bool pushAll);
    // Unregisters this handheld user's events client, so that its next sync
    // starts afresh.
    static void unregisterSyncClient();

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
