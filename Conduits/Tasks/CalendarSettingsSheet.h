#pragma once

#include "PIMSettingsSheet.h"

#include <QLatin1String>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <optional>

class PIMConduit;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QRadioButton;

// What tells the tasks sheet from the events sheet: its keys, its names and
// its calendar client.
struct CalendarSheetTraits
{
    PIMSheetKeys common;
    QLatin1String calendarKey;
    QLatin1String allCalendarsKey;
    QLatin1String dayRangeKey;
    QLatin1String fromDeviceCalendarKey;
    QLatin1String forcePushAllRecordsKey;
    QLatin1String defaultStateKey;
    // The sheet's object name.
    QString nibName;
    // Made into the calendar client's identifier with the handheld user's ID.
    QString clientBase;
    // The bundle resource (type "plist") describing that client.
    QString descriptionResource;
    std::function<void()> unregister;
    // Makes the conduit's progress object over the panel and lets it go.
    std::function<void(QWidget *panel, QProgressBar *indicator, QLabel *text)> showProgress;
    // The desktop's store the PIM bridge keeps in step with these items.
    DesktopSourceKind desktopSource = DesktopSourceKind::TaskList;
};

// The settings sheet of the tasks and events conduits: the sync method, the
// calendars whose items go to the handheld, the calendar that receives the
// handheld's new items, and how many days back the desktop's items go.
class CalendarSettingsSheet : public PIMSettingsSheet
{
    Q_OBJECT

public:
    // The day-range items' tags, in item order.
    static const QList<int> &dayRanges();

    CalendarSettingsSheet(PIMConduit *conduit, QObject *parentWindow, CalendarSheetTraits traits);

    // Sets the sheet up from the settings and runs it; the new settings, or
    // nothing when cancelled.
    std::optional<QVariantMap> run(const QVariantMap &settings);

    // The stored identifiers that occur anywhere in the flat calendar list,
    // in stored order.
    static QStringList reconcilePrefsCalendarsToFullList(const QStringList &stored, const QVariantList &namesArray);

    QRadioButton *allCalendars = nullptr;
    QRadioButton *selectedCalendars = nullptr;
    QListWidget *calendarsList = nullptr;
    QComboBox *destinationCalendarPopup = nullptr;
    QComboBox *dayRangePopup = nullptr;

public Q_SLOTS:
    void radioMatrixHit();
    void listMatrixHit();
    void configureConduitOK() override;

private:
    void readCalendars();
    void calendarMatrixSetup(const std::optional<QStringList> &stored);
    void destinationPopupSetup(const QStringList &chosen, const QString &currentItem);
    // The identifier before the first calendar titled `title`; "" for none.
    static QString identifierForTitle(const QVariantList &flat, const QString &title);
    QStringList chosenIdentifiers(const QVariantList &flat) const;
    QString shownDestination() const;
    void setListEnabled(bool enabled);

    CalendarSheetTraits mTraits;
    std::optional<QStringList> _prefCalendarArray;
    int _dayRange = 0;
    QVariantList _calNamesArray;
    QVariantList _calWritableArray;
};
