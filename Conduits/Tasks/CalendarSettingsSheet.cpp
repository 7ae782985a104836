/*
 * Builds and runs a settings dialog for choosing which calendars to sync, where new handheld items
 * go and how far back to sync, with keys and resources supplied by traits. run() copies the
 * settings, reads the calendars, fills the widgets and then shows the sheet. Calendars arrive as
 * flat lists of three entries each, identifier first and title second, and the widgets hold titles
 * that are mapped back to identifiers. Clicks on the radios or the list refill the destination
 * popup, and OK writes the choices into the working copy before accepting it.
 */
#include "CalendarSettingsSheet.h"

#include "CvCalendarList.h"
#include "PIMConduit.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

namespace {

// Matched by position with dayRanges(), and the constructor walks both with one index, so a new
// entry belongs in both at the same place.
const char *const kDayRangeTitles[] = {"No limit", "1 week", "2 weeks", "4 weeks", "8 weeks", "6 months", "1 year"};

} // namespace

// Values are days, with 0 for no limit. They are stored as they stand in the settings, so changing
// one makes an already stored value unknown to the popup.
const QList<int> &CalendarSettingsSheet::dayRanges()
{
    static const QList<int> ranges{0, 7, 14, 28, 56, 180, 360};
    return ranges;
}

// The base class is initialised before mTraits, so it reads `traits` while that is still whole.
// After the move, the body has to use mTraits.
CalendarSettingsSheet::CalendarSettingsSheet(PIMConduit *conduit, QObject *parentWindow, CalendarSheetTraits traits)
    : PIMSettingsSheet(conduit, parentWindow, traits.common,
                       "Are you sure you want to unregister the sync client? This action will reset ALL data and is "
                       "not reversible.",
                       traits.unregister),
      mTraits(std::move(traits))
{
    setObjectName(mTraits.nibName);
    auto *calendars = new QGroupBox(text("Calendars"), this);
    auto *calendarsLayout = new QVBoxLayout(calendars);
    allCalendars = new QRadioButton(text("All calendars"), calendars);
    selectedCalendars = new QRadioButton(text("Selected calendars"), calendars);
    auto *radio = new QButtonGroup(this);
    radio->addButton(allCalendars, 0);
    radio->addButton(selectedCalendars, 1);
    calendarsList = new QListWidget(calendars);
    calendarsLayout->addWidget(allCalendars);
    calendarsLayout->addWidget(selectedCalendars);
    calendarsLayout->addWidget(calendarsList);
    content()->addWidget(calendars);

    auto *form = new QFormLayout;
    destinationCalendarPopup = new QComboBox(this);
    dayRangePopup = new QComboBox(this);
    // The day count travels as item data, which lets OK read it without going through the title.
    for (qsizetype i = 0; i < dayRanges().size(); ++i)
        dayRangePopup->addItem(text(kDayRangeTitles[i]), dayRanges().at(i));
    form->addRow(text("New handheld items go to:"), destinationCalendarPopup);
    form->addRow(text("Sync items of the past:"), dayRangePopup);
    content()->addLayout(form);
    addDesktopSourcePopup(mTraits.desktopSource, mTraits.desktopSource == DesktopSourceKind::Calendar
                                                     ? text("Desktop calendar:")
                                                     : text("Desktop task list:"));

    // idClicked comes from user clicks and not from setChecked(), so filling the sheet does not
    // trigger it. itemChanged below also fires when code changes a check state, which is why the
    // bulk changes block the list's signals.
    connect(radio, &QButtonGroup::idClicked, this, &CalendarSettingsSheet::radioMatrixHit);
    connect(calendarsList, &QListWidget::itemChanged, this, &CalendarSettingsSheet::listMatrixHit);
}

QStringList CalendarSettingsSheet::reconcilePrefsCalendarsToFullList(const QStringList &stored,
                                                                     const QVariantList &namesArray)
{
    // Drops identifiers of calendars that are gone and keeps the stored order of the rest.
    QStringList out;
    for (const QString &id : stored) {
        if (namesArray.contains(id))
            out << id;
    }
    return out;
}

QString CalendarSettingsSheet::identifierForTitle(const QVariantList &flat, const QString &title)
{
    // Titles sit at 1, 4, 7 and so on, each right after its identifier: a title found at 4 returns
    // entry 3. The first match wins, and an unknown title gives an empty string.
    for (qsizetype i = 1; i < flat.size(); i += 3) {
        if (flat.at(i).toString() == title)
            return flat.at(i - 1).toString();
    }
    return QString();
}

void CalendarSettingsSheet::readCalendars()
{
    // The progress panel lives on the stack and owns its label and bar, so they vanish with it at
    // the end of the read. The showProgress hook is optional.
    QWidget panel(this, Qt::Dialog);
    auto *panelLayout = new QVBoxLayout(&panel);
    auto *label = new QLabel(&panel);
    auto *indicator = new QProgressBar(&panel);
    panelLayout->addWidget(label);
    panelLayout->addWidget(indicator);
    panel.setWindowModality(Qt::ApplicationModal);
    panel.show();
    if (mTraits.showProgress)
        mTraits.showProgress(&panel, indicator, label);

    // Cleared first, so that without a bundle the sheet shows no calendars instead of those of an
    // earlier run.
    _calNamesArray.clear();
    _calWritableArray.clear();
    if (const auto bundle = mConduit->bundle()) {
        const CvCalendarList list(*bundle, PIMConduit::makeClientIdentifier(mTraits.clientBase),
                                  bundle->pathForResource(mTraits.descriptionResource, QStringLiteral("plist")));
        _calNamesArray = list.sortedListWithReadOnly(true);
        _calWritableArray = list.sortedListWithReadOnly(false);
    }
    panel.close();
}

std::optional<QVariantMap> CalendarSettingsSheet::run(const QVariantMap &settings)
{
    mSettings = settings;
    noteOptionKey();
    // The order matters from here on: the list's rows come from the calendars just read, and the
    // destination popup is filled from the rows' check states.
    readCalendars();

    // No stored selection is kept apart from an empty one. OK treats the first as a change even if
    // nothing is ticked.
    if (mSettings.contains(mTraits.calendarKey))
        _prefCalendarArray = mSettings.value(mTraits.calendarKey).toStringList();
    else
        _prefCalendarArray.reset();
    calendarMatrixSetup(_prefCalendarArray);

    _dayRange = mSettings.value(mTraits.dayRangeKey, 0).toInt();
    // A stored value that is not in the table shows as "No limit" while _dayRange keeps it. A
    // stored 10 therefore differs from the shown 0, and OK replaces it and requests a full push.
    const qsizetype rangeItem = dayRanges().indexOf(_dayRange);
    dayRangePopup->setCurrentIndex(rangeItem < 0 ? 0 : int(rangeItem));

    QStringList chosenWritable;
    for (int row = 0; row < calendarsList->count(); ++row) {
        if (calendarsList->item(row)->checkState() != Qt::Checked)
            continue;
        // Looking the title up among the writable calendars filters out the others, which yield an
        // empty identifier. If none is left, the popup offers every writable calendar.
        const QString id = identifierForTitle(_calWritableArray, calendarsList->item(row)->text());
        if (!id.isEmpty())
            chosenWritable << id;
    }
    destinationPopupSetup(chosenWritable, mSettings.value(mTraits.fromDeviceCalendarKey, QString()).toString());
    setUpMethod();
    return runSheet();
}

void CalendarSettingsSheet::calendarMatrixSetup(const std::optional<QStringList> &stored)
{
    // A missing key counts as all calendars.
    const bool all = mSettings.value(mTraits.allCalendarsKey, true).toBool();
    const QStringList chosen =
        stored && !stored->isEmpty() ? reconcilePrefsCalendarsToFullList(*stored, _calNamesArray) : QStringList();

    // Without this, every check state set below would call listMatrixHit() and rebuild the
    // destination popup from a half-filled list.
    const QSignalBlocker blocker(calendarsList);
    calendarsList->clear();
    for (qsizetype i = 0; i + 1 < _calNamesArray.size(); i += 3) {
        auto *item = new QListWidgetItem(_calNamesArray.at(i + 1).toString(), calendarsList);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        item->setCheckState(Qt::Unchecked);
    }
    if (all) {
        mSettings.insert(mTraits.allCalendarsKey, 1);
        allCalendars->setChecked(true);
        for (int row = 0; row < calendarsList->count(); ++row)
            calendarsList->item(row)->setCheckState(Qt::Checked);
        setListEnabled(false);
    } else {
        mSettings.insert(mTraits.allCalendarsKey, 0);
        selectedCalendars->setChecked(true);
        for (const QString &id : chosen) {
            const qsizetype at = _calNamesArray.indexOf(id);
            // Rows were added one for each group of three, so the position divided by 3 is the
            // row: an identifier at 6 belongs to row 2.
            if (QListWidgetItem *item = at < 0 ? nullptr : calendarsList->item(int(at / 3)))
                item->setCheckState(Qt::Checked);
        }
        setListEnabled(true);
    }
    calendarsList->scrollToTop();
}

// Fills the popup with the writable calendars among `chosen`, or with all writable ones if
// `chosen` is empty, and selects `currentItem` if it is among them.
void CalendarSettingsSheet::destinationPopupSetup(const QStringList &chosen, const QString &currentItem)
{
    QStringList titles;
    int noted = -1;
    if (!chosen.isEmpty()) {
        for (const QString &id : chosen) {
            const qsizetype at = _calWritableArray.indexOf(id);
            // The click handlers pass every ticked calendar, including ones that cannot be written
            // to; those have no entry here and are skipped.
            if (at < 0 || at + 1 >= _calWritableArray.size())
                continue;
            // Taken before the title is appended, so the size is the index it is about to get.
            if (id == currentItem)
                noted = int(titles.size());
            titles << _calWritableArray.at(at + 1).toString();
        }
    } else {
        for (qsizetype i = 0; i + 1 < _calWritableArray.size(); i += 3) {
            if (_calWritableArray.at(i).toString() == currentItem)
                noted = int(titles.size());
            titles << _calWritableArray.at(i + 1).toString();
        }
    }
    destinationCalendarPopup->clear();
    for (qsizetype i = 0; i < titles.size(); ++i)
        destinationCalendarPopup->addItem(titles.at(i), int(i));
    if (titles.isEmpty())
        destinationCalendarPopup->setCurrentIndex(-1);
    else
        destinationCalendarPopup->setCurrentIndex(noted < 0 || noted >= titles.size() ? 0 : noted);
}

// Identifiers of the ticked rows in list order; OK relies on that order when it compares them with
// the stored selection.
QStringList CalendarSettingsSheet::chosenIdentifiers(const QVariantList &flat) const
{
    QStringList out;
    for (int row = 0; row < calendarsList->count(); ++row) {
        if (calendarsList->item(row)->checkState() == Qt::Checked)
            out << identifierForTitle(flat, calendarsList->item(row)->text());
    }
    return out;
}

QString CalendarSettingsSheet::shownDestination() const
{
    // An empty popup has index -1 and yields an empty identifier, which OK stores as the
    // destination.
    if (destinationCalendarPopup->currentIndex() < 0)
        return QString();
    return identifierForTitle(_calNamesArray, destinationCalendarPopup->currentText());
}

void CalendarSettingsSheet::setListEnabled(bool enabled)
{
    calendarsList->setEnabled(enabled);
}

void CalendarSettingsSheet::radioMatrixHit()
{
    // Switching to selected calendars leaves the ticks and the destination as they are and just
    // unlocks the list.
    if (!allCalendars->isChecked()) {
        setListEnabled(true);
        return;
    }
    {
        // Ticks all rows silently, so the popup is rebuilt once at the end and not once for every
        // row.
        const QSignalBlocker blocker(calendarsList);
        for (int row = 0; row < calendarsList->count(); ++row)
            calendarsList->item(row)->setCheckState(Qt::Checked);
    }
    setListEnabled(false);
    destinationPopupSetup(chosenIdentifiers(_calNamesArray), shownDestination());
}

void CalendarSettingsSheet::listMatrixHit()
{
    // Both arguments are evaluated before the call clears the popup, so the destination on show
    // survives the refill if it is still offered.
    destinationPopupSetup(chosenIdentifiers(_calNamesArray), shownDestination());
}

void CalendarSettingsSheet::configureConduitOK()
{
    const QString unfiled = mConduit->localizedString(QStringLiteral("Unfiled"));
    bool hasUnfiled = false;
    for (int row = 0; row < calendarsList->count(); ++row) {
        // The title is compared with the localized word, so this depends on the calendar bearing
        // the name in the conduit's language.
        if (calendarsList->item(row)->checkState() == Qt::Checked && calendarsList->item(row)->text() == unfiled)
            hasUnfiled = true;
    }
    const QStringList identifiers = chosenIdentifiers(_calNamesArray);
    // Returns before anything is written, so the sheet stays open with the settings untouched by
    // OK.
    if (warnOfTooManyCategories(identifiers.size(), hasUnfiled))
        return;

    mSettings.insert(mTraits.allCalendarsKey, allCalendars->isChecked() ? 1 : 0);
    mSettings.insert(mTraits.calendarKey, identifiers);
    // The comparison includes order: a stored b, a against rows a, b counts as changed and
    // requests a full push, as does a stored calendar that has disappeared.
    if (!_prefCalendarArray || *_prefCalendarArray != identifiers)
        mSettings.insert(mTraits.forcePushAllRecordsKey, 1);
    storeMethod();
    const int range = dayRangePopup->currentData().toInt();
    // Written just when it differs from what run() loaded, because a new range also requires
    // pushing all records again.
    if (range != _dayRange) {
        mSettings.insert(mTraits.dayRangeKey, range);
        mSettings.insert(mTraits.forcePushAllRecordsKey, 1);
    }
    mSettings.insert(mTraits.fromDeviceCalendarKey, shownDestination());
    mSettings.insert(mTraits.defaultStateKey, 0);
    // Comes last, after the working copy has received every value.
    acceptSettings();
}
