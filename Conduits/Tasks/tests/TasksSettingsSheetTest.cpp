// The settings sheet of the tasks conduit against a private truth: what a
// first opening stores, the destination pop-up, the day range, the category
// limit, same-titled calendars, and the bundle as the framework sees it.

#include "TasksTestFixture.h"

#include "CalendarSettingsSheet.h"
#include "ConfigureConduitProgress.h"
#include "CvSyncConstants.h"
#include "ISyncConstants.h"
#include "KxAlertPresenter.h"
#include "KxConduitAccessor.h"
#include "KxEncodingUtilities.h"
#include "TaskSettingsKeys.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>

#include <functional>

namespace {

// Answers the sheet and the alerts over it as they are presented.
class Presented
{
public:
    // The connection captures this, so the object must stay in place while dialogs are shown. Two
    // live objects would both answer the same dialog, which is why several tests close one in a
    // block before making the next.
    Presented(std::function<void(CalendarSettingsSheet *)> sheet,
              std::function<void(QMessageBox *)> alert = [](QMessageBox *) {})
    {
        mConnection = QObject::connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented,
                                       [this, sheet, alert](QDialog *dialog) {
                                           if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                                               // Noted before the handler runs, so the title is
                                               // recorded even if the handler closes the box.
                                               alerts << box->windowTitle();
                                               alert(box);
                                           } else if (auto *shown = qobject_cast<CalendarSettingsSheet *>(dialog)) {
                                               sheet(shown);
                                           }
                                       });
    }
    // The presenter is shared and outlives the test, so without this a later dialog would call
    // into a destroyed object.
    ~Presented() { QObject::disconnect(mConnection); }

    // Compares the whole button text, including any mnemonic sign. A label that matches no button
    // clicks nothing and leaves the box open.
    static void click(QMessageBox *box, const QString &label)
    {
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == label)
                button->click();
        }
    }

    QStringList alerts;

private:
    // The lambda is connected without a receiver, so this handle is what lets the destructor end
    // exactly this connection.
    QMetaObject::Connection mConnection;
};

// Left in row order, not sorted, because the order of the rows is part of what the tests check.
QStringList rowTitles(const QListWidget *list)
{
    QStringList out;
    for (int row = 0; row < list->count(); ++row)
        out << list->item(row)->text();
    return out;
}

// Kept in item order, since the first item is the one the pop-up falls back to.
QStringList popupTitles(const QComboBox *popup)
{
    QStringList out;
    for (int i = 0; i < popup->count(); ++i)
        out << popup->itemText(i);
    return out;
}

class TasksSheetTest : public TasksFixture
{
protected:
    void SetUp() override
    {
        TasksFixture::SetUp();
        // The truth with its first calendar, as the sync services make it.
        desktopSync({});
    }

    // Calendars of these titles in the truth; their identifiers, in order.
    QStringList addCalendars(const QStringList &titles, bool readOnly = false)
    {
        QMap<QString, QVariantMap> records;
        QStringList ids;
        for (const QString &title : titles) {
            // The counter runs on between calls, so calendars added later get new keys and do not
            // replace earlier ones, even under the same title.
            const QString id = QStringLiteral("cal-%1").arg(mNextCalendar++);
            records.insert(id, {{ISyncRecordEntityNameKey, CvCalendarSyncEntity_Calendar},
                                {CvCalendarSyncCalendarTitle, title},
                                {QStringLiteral("read only"), readOnly}});
            ids << id;
        }
        desktopSync(records);
        // The truth's identifiers are looked up again by title after the sync; the keys made above
        // are not what the caller gets.
        QStringList global;
        const QVariantMap calendars = truthRecords({CvCalendarSyncEntity_Calendar});
        // Goes by the given titles first, so the results follow their order: for "Work" and "Zoo",
        // index 0 is Work and index 1 is Zoo. If a title occurs more than once in the truth, each
        // of its calendars is added and the list is longer than the titles.
        for (const QString &title : titles) {
            for (auto it = calendars.begin(); it != calendars.end(); ++it) {
                if (it.value().toMap().value(CvCalendarSyncCalendarTitle).toString() == title &&
                    !global.contains(it.key()))
                    global << it.key();
            }
        }
        return global;
    }

    // Switches to the selected state first, since the list is disabled while all calendars are
    // chosen. It then sets each row, so rows past count are turned off whatever they were before,
    // and a count of 0 clears the list.
    static void chooseRows(CalendarSettingsSheet *sheet, int count)
    {
        sheet->selectedCalendars->click();
        for (int row = 0; row < sheet->calendarsList->count(); ++row)
            sheet->calendarsList->item(row)->setCheckState(row < count ? Qt::Checked : Qt::Unchecked);
    }

    int mNextCalendar = 1;
};

} // namespace

TEST_F(TasksSheetTest, FirstOpeningSelectsEveryCalendarAndStoresAllCalendars)
{
    addCalendars({QStringLiteral("Work")});
    TestTasksConduit conduit;
    QStringList rows;
    bool allRowsOn = true;
    bool listEnabled = true;
    {
        // The handler copies what it sees into locals and the test checks them after the call, so
        // nothing reads the sheet once it has closed.
        Presented first([&](CalendarSettingsSheet *sheet) {
            rows = rowTitles(sheet->calendarsList);
            for (int row = 0; row < sheet->calendarsList->count(); ++row)
                allRowsOn = allRowsOn && sheet->calendarsList->item(row)->checkState() == Qt::Checked;
            listEnabled = sheet->calendarsList->isEnabled();
            EXPECT_TRUE(sheet->allCalendars->isChecked());
            // Answers the sheet from inside the handler; no one else would close it.
            sheet->okButton->click();
        });
        EXPECT_EQ(conduit.configureConduit(nullptr, QString(), nullptr), 0);
    }
    EXPECT_EQ(rows, (QStringList{QStringLiteral("Calendar"), QStringLiteral("Work")}));
    EXPECT_TRUE(allRowsOn);
    // The rows are all ticked but cannot be changed while all calendars is on.
    EXPECT_FALSE(listEnabled);
    const QVariantMap stored = storedSettings();
    EXPECT_EQ(stored.value(SyncPreferencesTaskAllCalendarsKey).toInt(), 1);
    // Both identifiers are stored along with the all calendars flag, not in place of it.
    EXPECT_EQ(stored.value(SyncPreferencesTaskCalendarKey).toStringList().size(), 2);
    EXPECT_EQ(stored.value(SyncPreferencesTaskForcePushAllRecordsKey).toInt(), 1);
    EXPECT_EQ(stored.value(SyncPreferencesTaskDefaultStateKey).toInt(), 0);
    EXPECT_EQ(stored.value(SyncPreferencesTaskFromDeviceCalendarKey).toString(),
              calendarNamed(QStringLiteral("Calendar")));

    // Cancel stores nothing.
    storeSettings({});
    // Cancel also answers 0, so the result cannot tell it from OK. The settings were emptied just
    // before, so anything stored here would show.
    Presented cancelled([](CalendarSettingsSheet *sheet) { sheet->cancelButton->click(); });
    EXPECT_EQ(conduit.configureConduit(nullptr, QString(), nullptr), 0);
    EXPECT_TRUE(storedSettings().isEmpty());
}

TEST_F(TasksSheetTest, DestinationOffersOnlyWritableChosenCalendars)
{
    // The flag makes this calendar read-only; the two added next are writable.
    const QStringList holidays = addCalendars({QStringLiteral("Holidays")}, true);
    const QStringList work = addCalendars({QStringLiteral("Work"), QStringLiteral("Zoo")});
    TestTasksConduit conduit;

    // A stored destination that is offered is shown; the read-only calendar
    // is listed but not offered.
    QStringList offered;
    QString shown;
    QVariantMap saved;
    {
        Presented all([&](CalendarSettingsSheet *sheet) {
            offered = popupTitles(sheet->destinationCalendarPopup);
            shown = sheet->destinationCalendarPopup->currentText();
            EXPECT_TRUE(rowTitles(sheet->calendarsList).contains(QStringLiteral("Holidays")));
            sheet->okButton->click();
        });
        // The settings are passed in and returned by the call, so the destination can be set
        // without storing it first.
        saved = conduit.configureConduitAndReturnSettings(
                           nullptr, QVariantMap{{SyncPreferencesTaskFromDeviceCalendarKey, work.at(1)}})
                    .toMap();
    }
    EXPECT_EQ(offered, (QStringList{QStringLiteral("Calendar"), QStringLiteral("Work"), QStringLiteral("Zoo")}));
    EXPECT_EQ(shown, QStringLiteral("Zoo"));
    EXPECT_EQ(saved.value(SyncPreferencesTaskFromDeviceCalendarKey).toString(), work.at(1));

    // Turning rows off in the selected state narrows the pop-up; a shown
    // calendar that goes falls back to the first item.
    Presented narrowed([&](CalendarSettingsSheet *sheet) {
        sheet->selectedCalendars->click();
        for (int row = 0; row < sheet->calendarsList->count(); ++row) {
            const QString title = sheet->calendarsList->item(row)->text();
            // Leaves out Zoo, which is the saved destination, and Calendar. Of the two that stay,
            // Holidays is read-only, so Work is the single choice left.
            const bool on = title == QStringLiteral("Holidays") || title == QStringLiteral("Work");
            sheet->calendarsList->item(row)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        }
        // Read right after the rows change and before OK, so the pop-up has to follow each change
        // at once.
        offered = popupTitles(sheet->destinationCalendarPopup);
        sheet->okButton->click();
    });
    const QVariantMap chosen = conduit.configureConduitAndReturnSettings(nullptr, saved).toMap();
    EXPECT_EQ(offered, QStringList{QStringLiteral("Work")});
    EXPECT_EQ(chosen.value(SyncPreferencesTaskFromDeviceCalendarKey).toString(), work.at(0));
    // The read-only calendar cannot be a destination but is still saved as chosen for the sync,
    // and the identifiers follow the order of the rows.
    EXPECT_EQ(chosen.value(SyncPreferencesTaskCalendarKey).toStringList(), (QStringList{holidays.at(0), work.at(0)}));
    EXPECT_EQ(chosen.value(SyncPreferencesTaskAllCalendarsKey).toInt(), 0);
}

TEST_F(TasksSheetTest, DayRangeOutsideTheItemsOpensNoLimit)
{
    TestTasksConduit conduit;
    struct Case
    {
        QVariant stored;
        int item;
        bool forcePush;
    };
    // 30 is not among the items, so the first one is shown and saving it changes the setting,
    // which asks for a full push. 56 is the item at index 4 and stays as it was. With nothing
    // stored, the first item is shown and no push is asked for.
    for (const Case &c : {Case{30, 0, true}, Case{56, 4, false}, Case{QVariant(), 0, false}}) {
        const QStringList calendars{calendarNamed(QStringLiteral("Calendar"))};
        // The calendar choice is given and left alone, so the push flag depends on the day range
        // and not on a change of calendars.
        QVariantMap settings{{SyncPreferencesTaskCalendarKey, calendars}};
        if (c.stored.isValid())
            settings.insert(SyncPreferencesTaskDayRangeKey, c.stored);
        // Starts at -1, which no case expects, so a sheet that was not presented would fail the
        // test.
        int item = -1;
        Presented look([&](CalendarSettingsSheet *sheet) {
            item = sheet->dayRangePopup->currentIndex();
            sheet->okButton->click();
        });
        const QVariantMap saved = conduit.configureConduitAndReturnSettings(nullptr, settings).toMap();
        EXPECT_EQ(item, c.item) << c.stored.toInt();
        EXPECT_EQ(saved.value(SyncPreferencesTaskDayRangeKey).toInt(), CalendarSettingsSheet::dayRanges().at(c.item));
        EXPECT_EQ(saved.value(SyncPreferencesTaskForcePushAllRecordsKey).toInt(), c.forcePush ? 1 : 0)
            << c.stored.toInt();
    }
}

TEST_F(TasksSheetTest, FifteenCalendarsAndUnfiledSaveSixteenWarn)
{
    QStringList titles;
    // Padded to two digits, C01 to C15, so that alphabetical order is also numerical order.
    // Without the padding C10 would come before C2.
    for (int i = 1; i <= 15; ++i)
        titles << QStringLiteral("C%1").arg(i, 2, 10, QLatin1Char('0'));
    titles << QStringLiteral("Unfiled");
    addCalendars(titles);
    TestTasksConduit conduit;

    // "Calendar", C01 ... C15 and Unfiled: 17 rows. Sixteen without Unfiled
    // warn; fifteen and Unfiled save.
    int stayedOpen = 0;
    {
        Presented tooMany([&](CalendarSettingsSheet *sheet) {
            // The first sixteen rows are Calendar and C01 to C15, which leaves Unfiled out.
            chooseRows(sheet, 16);
            sheet->okButton->click();
            // The click on OK returns after the warning has been answered. The sheet must still be
            // visible then, which shows that the warning did not close it.
            stayedOpen += sheet->isVisible() ? 1 : 0;
            sheet->cancelButton->click();
        }, [](QMessageBox *box) { Presented::click(box, QStringLiteral("OK")); });
        // An invalid value is the answer after Cancel, so the selection that was refused is not
        // returned.
        EXPECT_FALSE(conduit.configureConduitAndReturnSettings(nullptr, QVariantMap()).isValid());
        EXPECT_EQ(tooMany.alerts, QStringList{QStringLiteral("Warning")});
    }
    EXPECT_EQ(stayedOpen, 1);

    Presented fits([&](CalendarSettingsSheet *sheet) {
        chooseRows(sheet, 15);
        // Rows count from 0, so 16 is the seventeenth row, Unfiled. With Calendar and C01 to C14
        // that makes sixteen chosen calendars, the same number that warned above, so Unfiled does
        // not count towards the limit.
        sheet->calendarsList->item(16)->setCheckState(Qt::Checked);
        sheet->okButton->click();
    });
    const QVariantMap saved = conduit.configureConduitAndReturnSettings(nullptr, QVariantMap()).toMap();
    EXPECT_TRUE(fits.alerts.isEmpty());
    EXPECT_EQ(saved.value(SyncPreferencesTaskCalendarKey).toStringList().size(), 16);
}

TEST_F(TasksSheetTest, SameTitledCalendarsStandForTheFirst)
{
    addCalendars({QStringLiteral("Home")});
    addCalendars({QStringLiteral("Home")});
    const QVariantMap calendars = truthRecords({CvCalendarSyncEntity_Calendar});
    QStringList homes;
    for (auto it = calendars.begin(); it != calendars.end(); ++it) {
        if (it.value().toMap().value(CvCalendarSyncCalendarTitle).toString() == QStringLiteral("Home"))
            homes << it.key();
    }
    // Both calendars must exist in the truth, or the check for equal identifiers below would prove
    // nothing.
    ASSERT_EQ(homes.size(), 2);
    TestTasksConduit conduit;
    Presented both([&](CalendarSettingsSheet *sheet) {
        // Clears the rows first, so that the two Home rows are the only ones chosen.
        chooseRows(sheet, 0);
        for (int row = 0; row < sheet->calendarsList->count(); ++row) {
            if (sheet->calendarsList->item(row)->text() == QStringLiteral("Home"))
                sheet->calendarsList->item(row)->setCheckState(Qt::Checked);
        }
        sheet->okButton->click();
    });
    const QStringList saved =
        conduit.configureConduitAndReturnSettings(nullptr, QVariantMap()).toMap().value(SyncPreferencesTaskCalendarKey).toStringList();
    // Two rows were ticked and two identifiers are saved, but they are the same one twice.
    ASSERT_EQ(saved.size(), 2);
    EXPECT_EQ(saved.at(0), saved.at(1));
    // Accepts either identifier, because the test does not fix which of the two calendars is
    // listed first.
    EXPECT_TRUE(homes.contains(saved.at(0)));
}

TEST_F(TasksSheetTest, AccessorSeesTheStagedBundle)
{
    // Loads the built bundle from the path given by the build, so the values below come from the
    // bundle itself and not from classes linked into the test.
    auto accessor = KxConduitAccessor::create(QStringLiteral(TASKS_BUNDLE), {}, KxConduitAccessor::LoadMode::LoadNow);
    ASSERT_TRUE(accessor);
    EXPECT_EQ(accessor->conduitType(), KxConduitAccessor::CocoaConduit);
    // The same code under which the sync tests store the temporary preference for this conduit.
    EXPECT_EQ(accessor->creatorID(), fourCharCode("CvST"));
    EXPECT_TRUE(accessor->wantsUI());
    EXPECT_EQ(accessor->name(), QStringLiteral("Tasks"));
}

TEST(ConfigureConduitProgressTasks, IsIndeterminateFromTheStart)
{
    // Declared before its children so that they are destroyed first. In the reverse order the
    // panel would delete widgets that live on the stack.
    QWidget panel;
    QLabel text(&panel);
    QProgressBar indicator(&panel);
    // A definite range first, so that the check below shows a change made by the constructor. Qt
    // draws a bar with minimum and maximum both 0 as busy, without a percentage.
    indicator.setRange(0, 10);
    const ConfigureConduitProgressTasks progress(&panel, &indicator, &text);
    EXPECT_EQ(indicator.minimum(), 0);
    EXPECT_EQ(indicator.maximum(), 0);
}
