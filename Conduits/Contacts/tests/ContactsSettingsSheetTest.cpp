// The settings sheet and the bundle as the framework sees it: the group
// limit, the force-push key, the overwrite choice, the accessor's view.

#include "ContactsTestFixture.h"

#include "ConfigureConduitProgress.h"
#include "ContactSettingsKeys.h"
#include "ContactsSettingsSheet.h"
#include "CvSyncConstants.h"
#include "DesktopSourcePopup.h"
#include "ISyncConstants.h"
#include "KxAlertPresenter.h"
#include "KxConduitAccessor.h"
#include "UserDefaults.h"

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
    // The handler runs inside the presenter's signal, so both callbacks act while the dialog is
    // up. A sheet callback that clicks a button raising an alert re-enters this handler for the
    // alert before its own click returns.
    Presented(std::function<void(ContactsSettingsSheet *)> sheet, std::function<void(QMessageBox *)> alert)
    {
        mConnection = QObject::connect(&KxAlertPresenter::shared(), &KxAlertPresenter::presented,
                                       [this, sheet, alert](QDialog *dialog) {
                                           // An alert's title is recorded before its callback
                                           // runs, because the callback may close the box. Dialogs
                                           // of other kinds get no answer here.
                                           if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
                                               alerts << box->windowTitle();
                                               alert(box);
                                           } else if (auto *shown = qobject_cast<ContactsSettingsSheet *>(dialog)) {
                                               // Read at presentation, before the callback can
                                               // close the sheet.
                                               modality = shown->windowModality();
                                               sheet(shown);
                                           }
                                       });
    }
    // The connection captures this and hangs on a shared presenter that outlives the test body.
    // Without the disconnect, a later dialog would call into a destroyed object.
    ~Presented() { QObject::disconnect(mConnection); }

    // Compares the label with the button's whole text, including any mnemonic ampersand. When
    // nothing matches, no button is clicked and the box is left unanswered.
    static void click(QMessageBox *box, const QString &label)
    {
        for (QAbstractButton *button : box->buttons()) {
            if (button->text() == label)
                button->click();
        }
    }

    QStringList alerts;
    // Stays NonModal until a sheet is presented, so an expectation of WindowModal also fails when
    // no sheet came up.
    Qt::WindowModality modality = Qt::NonModal;

private:
    QMetaObject::Connection mConnection;
};

class ContactsSheetTest : public ContactsFixture
{
protected:
    // Groups "G01" ... in the truth; their identifiers in name order.
    QStringList makeGroups(int count)
    {
        QMap<QString, QVariantMap> groups;
        QStringList ids;
        for (int i = 1; i <= count; ++i) {
            // The number is padded to two digits so that string order equals numeric order: 2
            // gives "group02" and "G02", which sort before "group10" and "G10". Unpadded, "G10"
            // would come before "G2".
            const QString id = QStringLiteral("group%1").arg(i, 2, 10, QLatin1Char('0'));
            groups.insert(id, {{ISyncRecordEntityNameKey, CvContactSyncEntity_Group},
                               {CvContactSyncGroupName, QStringLiteral("G%1").arg(i, 2, 10, QLatin1Char('0'))}});
            ids << id;
        }
        desktopSync(groups);
        return ids;
    }

    // Checks the first count rows and unchecks the others, so the outcome does not depend on what
    // the sheet had loaded. Unfiled is the last row: with 16 groups, a count of 16 leaves it out
    // and 17 takes it in.
    static void chooseRows(ContactsSettingsSheet *sheet, int count)
    {
        sheet->selectedGroups->click();
        for (int row = 0; row < sheet->groupsList->count(); ++row)
            sheet->groupsList->item(row)->setCheckState(row < count ? Qt::Checked : Qt::Unchecked);
    }
};

} // namespace

TEST_F(ContactsSheetTest, FifteenGroupsAndUnfiledSaveSixteenWarn)
{
    const QStringList ids = makeGroups(16);
    TestContactsConduit conduit;

    // All 16 groups and Unfiled: the warning, and the sheet stays open.
    int okClicks = 0;
    // OK is expected to raise the warning and leave the sheet up, so the callback must finish with
    // Cancel to close it. The visibility is sampled between the two clicks.
    Presented tooMany([&](ContactsSettingsSheet *sheet) {
        chooseRows(sheet, 17);
        sheet->okButton->click();
        okClicks += sheet->isVisible() ? 1 : 0;
        sheet->cancelButton->click();
    }, [](QMessageBox *box) { Presented::click(box, QStringLiteral("OK")); });
    // A cancelled sheet returns an invalid variant, which callers can tell from an empty but valid
    // settings map.
    EXPECT_FALSE(conduit.configureConduitAndReturnSettings(nullptr, QVariantMap()).isValid());
    EXPECT_EQ(tooMany.alerts, QStringList{QStringLiteral("Warning")});
    // Counts sheets still visible after OK. A sheet that closed, or one that was never presented,
    // leaves it at 0.
    EXPECT_EQ(okClicks, 1);
    EXPECT_EQ(tooMany.modality, Qt::WindowModal);
}

TEST_F(ContactsSheetTest, SavedGroupsSetTheForcePushKeyOnlyWhenTheyChange)
{
    const QStringList ids = makeGroups(15);
    TestContactsConduit conduit;
    // Declared outside the block because the second half feeds it back in. The block ends the
    // first responder before the sheet opens again, so its row choice cannot be applied to that
    // sheet too.
    QVariantMap saved;
    {
        // Rows sort by name: G01 ... G15, then Unfiled.
        Presented fifteen([](ContactsSettingsSheet *sheet) {
            // Fifteen groups plus Unfiled is the largest selection accepted without an alert, one
            // row fewer than the 17 that bring the warning.
            chooseRows(sheet, 16);
            sheet->okButton->click();
        }, [](QMessageBox *) {});
        saved = conduit.configureConduitAndReturnSettings(nullptr, QVariantMap()).toMap();
        EXPECT_TRUE(fifteen.alerts.isEmpty());
    }
    // The truth's identifiers of the groups, in name order.
    QMap<QString, QString> byName;
    const QVariantMap groups = truthRecords({CvContactSyncEntity_Group});
    // The map iterates by identifier, not by name, so it is inverted here to get the order of the
    // sheet's rows.
    for (auto it = groups.begin(); it != groups.end(); ++it)
        byName.insert(it.value().toMap().value(CvContactSyncGroupName).toString(), it.key());
    // Two groups with one name would collapse into a single entry, so the size is checked before
    // the order is relied on. The desktop's identifiers serve only for this count; the expected
    // list is built from the truth's.
    ASSERT_EQ(byName.size(), ids.size());
    QStringList expected = byName.values();
    // Unfiled is no group record in the truth, so its fixed identifier is appended by hand, last
    // as in the sheet.
    expected << QString(kContactUnfiledGroupIdentifier);
    EXPECT_EQ(saved.value(SyncPreferencesContactGroupKey).toStringList(), expected);
    // The sheet began from empty settings, so saving 16 entries is a change and sets the key.
    EXPECT_EQ(saved.value(SyncPreferencesContactForcePushAllRecordsKey).toInt(), 1);
    // A missing key also reads as 0, so this and the next expectation accept either an absent key
    // or a stored zero.
    EXPECT_EQ(saved.value(SyncPreferencesContactAllGroupsKey).toInt(), 0);
    EXPECT_EQ(saved.value(SyncPreferencesContactDefaultStateKey).toInt(), 0);

    // The same groups in the same order leave the key as it was.
    saved.remove(SyncPreferencesContactForcePushAllRecordsKey);
    Presented again([](ContactsSettingsSheet *sheet) { sheet->okButton->click(); }, [](QMessageBox *) {});
    const QVariantMap unchanged = conduit.configureConduitAndReturnSettings(nullptr, saved).toMap();
    EXPECT_FALSE(unchanged.contains(SyncPreferencesContactForcePushAllRecordsKey));
}

TEST_F(ContactsSheetTest, OverwriteChoiceAndItsCancel)
{
    makeGroups(1);
    TestContactsConduit conduit;
    Presented always([](ContactsSettingsSheet *sheet) {
        // Choosing overwrite raises an alert at once, and it is answered within this click. The
        // choice is therefore settled before OK is pressed.
        sheet->methodOverwrite->click();
        sheet->okButton->click();
    }, [](QMessageBox *box) { Presented::click(box, QStringLiteral("Overwrite Always")); });
    const QVariantMap chosen = conduit.configureConduitAndReturnSettings(nullptr, QVariantMap()).toMap();
    // "Overwrite Always" sets both the overwrite key and the separate always key, while the
    // handheld-overwrites key stays at 0.
    EXPECT_EQ(chosen.value(SyncPreferencesContactOverwriteKey).toInt(), 1);
    EXPECT_EQ(chosen.value(kCvSyncPreferencesContactOverwriteAlwaysKey).toInt(), 1);
    EXPECT_EQ(chosen.value(SyncPreferencesContactHandheldOverwritesKey).toInt(), 0);

    bool backToSynchronize = false;
    Presented cancelled([&](ContactsSettingsSheet *sheet) {
        sheet->methodOverwrite->click();
        // Sampled straight after the click, before OK, to see the radio button itself fall back
        // and not just the saved value.
        backToSynchronize = sheet->methodSynchronize->isChecked();
        sheet->okButton->click();
    }, [](QMessageBox *box) { Presented::click(box, QStringLiteral("Cancel")); });
    const QVariantMap kept = conduit.configureConduitAndReturnSettings(nullptr, QVariantMap()).toMap();
    EXPECT_TRUE(backToSynchronize);
    EXPECT_EQ(kept.value(SyncPreferencesContactOverwriteKey).toInt(), 0);
    EXPECT_EQ(kept.value(kCvSyncPreferencesContactOverwriteAlwaysKey).toInt(), 0);
}

TEST_F(ContactsSheetTest, AdvancedButtonOnlyWithOption)
{
    TestContactsConduit conduit;
    for (const bool option : {false, true}) {
        // Set before the sheet is opened, since the button's visibility is read as soon as the
        // sheet is presented.
        ContactsSettingsSheet::setOptionDownForTesting(option);
        // Starts as the opposite of the expected value, so an iteration in which no sheet appears
        // fails instead of passing by accident.
        bool visible = !option;
        Presented look([&](ContactsSettingsSheet *sheet) {
            visible = sheet->advancedButton->isVisible();
            sheet->cancelButton->click();
        }, [](QMessageBox *) {});
        conduit.configureConduitAndReturnSettings(nullptr, QVariantMap());
        EXPECT_EQ(visible, option);
    }
    // The override is static and would carry over into later tests.
    ContactsSettingsSheet::setOptionDownForTesting(std::nullopt);
}

TEST_F(ContactsSheetTest, AccessorSeesTheStagedBundle)
{
    auto accessor = KxConduitAccessor::create(QStringLiteral(CONTACTS_BUNDLE), {}, KxConduitAccessor::LoadMode::LoadNow);
    // Fatal on failure, because the lines below dereference the accessor.
    ASSERT_TRUE(accessor);
    EXPECT_EQ(accessor->conduitType(), KxConduitAccessor::CocoaConduit);
    EXPECT_EQ(accessor->creatorID(), fourCharCode("CvSA"));
    EXPECT_TRUE(accessor->wantsUI());
    EXPECT_EQ(accessor->name(), QStringLiteral("Contacts"));
}

TEST(ConfigureConduitProgressContacts, UpdatesAtMostEverySixTicks)
{
    Kx::TestClock clock;
    const Kx::ScopedClock scoped(clock);
    clock.advance(std::chrono::seconds(1));
    QWidget panel;
    QLabel text(&panel);
    QProgressBar indicator(&panel);
    indicator.setRange(0, 10);
    indicator.setValue(0);
    ConfigureConduitProgressContacts progress(&panel, &indicator, &text);
    progress.setMessage(QStringLiteral("one"));
    EXPECT_EQ(text.text(), QStringLiteral("one"));
    EXPECT_EQ(indicator.value(), 1);
    // A tick is a sixtieth of a second, so 50 ms is 3 ticks, below the limit of 6, and "two" is
    // dropped.
    clock.advance(std::chrono::milliseconds(50)); // 3 ticks
    progress.setMessage(QStringLiteral("two"));
    EXPECT_EQ(text.text(), QStringLiteral("one"));
    // Now 110 ms, or 6.6 ticks, have passed since "one" was shown, but only 3.6 since "two" was
    // refused. The interval must therefore run from the last update shown, not from the last call.
    clock.advance(std::chrono::milliseconds(60));
    progress.setMessage(QStringLiteral("three"));
    EXPECT_EQ(text.text(), QStringLiteral("three"));
    // Two and not three: a dropped message does not advance the bar either.
    EXPECT_EQ(indicator.value(), 2);
}

TEST(DesktopSourcePopupTest, listingOfTheBridgeGivesEachKindItsSources)
{
    // Fields are separated by tabs: kind, identifier, name and an optional default mark. The task
    // list row has an empty identifier and the last line has no tabs, so neither yields a source.
    const QByteArray listing = "address book\tsystem-address-book\tPersonal\t(default)\n"
                               "address book\twork-book\tWork\n"
                               "calendar\tsystem-calendar\tPersonal\t(default)\n"
                               "task list\t\tnameless\n"
                               "garbage line\n";
    EXPECT_EQ(DesktopSourcePopup::parseListing(listing, DesktopSourceKind::AddressBook),
              (QList<DesktopSource>{{QStringLiteral("system-address-book"), QStringLiteral("Personal"), true},
                                    {QStringLiteral("work-book"), QStringLiteral("Work"), false}}));
    EXPECT_EQ(DesktopSourcePopup::parseListing(listing, DesktopSourceKind::Calendar).size(), 1);
    EXPECT_TRUE(DesktopSourcePopup::parseListing(listing, DesktopSourceKind::TaskList).isEmpty());
}

TEST_F(ContactsSheetTest, DesktopAddressBookPopupStoresTheBridgesSetting)
{
    // Replaces the real listing with two fixed sources, and checks that the contacts sheet asks
    // for address books. It must be in place before a sheet is opened.
    PIMSettingsSheet::setDesktopSourceListerForTesting([](DesktopSourceKind kind, QString *) {
        EXPECT_EQ(kind, DesktopSourceKind::AddressBook);
        return std::optional<QList<DesktopSource>>(
            {{QStringLiteral("system-address-book"), QStringLiteral("Personal"), true},
             {QStringLiteral("work-book"), QStringLiteral("Work"), false}});
    });
    // The setting lives in a domain outside the returned settings map, so a value left by an
    // earlier run would survive. Removing it makes the first sheet start from the default.
    Kx::UserDefaults shared{QStringLiteral("com.kestrix.corvane.palmos")};
    (void)shared.removeObjectForKey(QStringLiteral("PIMBridgeAddressBook"));
    TestContactsConduit conduit;

    QStringList shown;
    Presented choose([&shown](ContactsSettingsSheet *sheet) {
        for (int i = 0; i < sheet->desktopSource->popup->count(); ++i)
            shown << sheet->desktopSource->popup->itemText(i);
        // Entry 0 is the default entry, ahead of the sources, so source n sits at index n + 1 and
        // index 2 is "Work".
        sheet->desktopSource->popup->setCurrentIndex(2);
        sheet->okButton->click();
    }, [](QMessageBox *) {});
    EXPECT_TRUE(conduit.configureConduitAndReturnSettings(nullptr, QVariantMap()).isValid());
    EXPECT_EQ(shown, (QStringList{QStringLiteral("Default (Personal)"), QStringLiteral("Personal"), QStringLiteral("Work")}));
    // Read through a new object, so the value comes from the domain and not from the instance
    // above. The source's identifier is stored, not the name shown in the popup.
    EXPECT_EQ(Kx::UserDefaults(QStringLiteral("com.kestrix.corvane.palmos")).stringForKey(QStringLiteral("PIMBridgeAddressBook")),
              QStringLiteral("work-book"));

    // Cancel keeps the setting; "Default" takes it away.
    Presented cancel([](ContactsSettingsSheet *sheet) {
        EXPECT_EQ(sheet->desktopSource->popup->currentText(), QStringLiteral("Work"));
        sheet->desktopSource->popup->setCurrentIndex(0);
        sheet->cancelButton->click();
    }, [](QMessageBox *) {});
    (void)conduit.configureConduitAndReturnSettings(nullptr, QVariantMap());
    EXPECT_EQ(Kx::UserDefaults(QStringLiteral("com.kestrix.corvane.palmos")).stringForKey(QStringLiteral("PIMBridgeAddressBook")),
              QStringLiteral("work-book"));
    Presented byDefault([](ContactsSettingsSheet *sheet) {
        sheet->desktopSource->popup->setCurrentIndex(0);
        sheet->okButton->click();
    }, [](QMessageBox *) {});
    (void)conduit.configureConduitAndReturnSettings(nullptr, QVariantMap());
    EXPECT_TRUE(Kx::UserDefaults(QStringLiteral("com.kestrix.corvane.palmos")).stringForKey(QStringLiteral("PIMBridgeAddressBook")).isEmpty());
    // Takes the static lister away again so that later sheets do not get the two fixed sources.
    PIMSettingsSheet::setDesktopSourceListerForTesting({});
}
