// The conduit-profile pop-ups of the main and the small window.

#include "KxDovErudController.h"

#include "AlertPresenter.h"
#include "ConduitProfileController.h"
#include "ConduitProfiles.h"
#include "HandheldWindowController.h"
#include "KxDovErudModel.h"

#include "Timing.h"
#include "UserManager.h"
#include "UserManagerSuspension.h"

#include <QComboBox>
#include <QInputDialog>
#include <QMainWindow>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

// Wait before the delayed rebuild of the profile menus, used by saveCurrentProfile and
// editConduitProfiles. Both pass it through Timing::scaled, so the real wait can differ from 100
// ms.
constexpr auto kRebuildDelay = 100ms;

// Replaces the whole content of a pop-up. Separators take up an index just like titled rows, so
// positions in the list and in the pop-up agree and selected can be used for both; -1 leaves
// nothing selected. Signals are not blocked here, so a slot on currentIndexChanged would run
// during each refill, whereas activated is emitted only for the user's own choices.
void fillPopup(QComboBox *popup, const QList<ConduitProfiles::Item> &items, int selected)
{
    popup->clear();
    for (const ConduitProfiles::Item &item : items) {
        if (item.separator)
            popup->insertSeparator(popup->count());
        else
            popup->addItem(item.title, item.tag);
    }
    popup->setCurrentIndex(selected);
}

// The reverse of fillPopup. A row counts as a separator only when it has neither a title nor user
// data; a row with an empty title but a stored tag stays an ordinary item, since its data is
// valid. Separators come back with tag 0.
QList<ConduitProfiles::Item> itemsOf(const QComboBox *popup)
{
    QList<ConduitProfiles::Item> items;
    for (int i = 0; i < popup->count(); ++i) {
        const QString title = popup->itemText(i);
        const bool separator = title.isEmpty() && !popup->itemData(i).isValid();
        items.append({title, separator ? 0 : popup->itemData(i).toInt(), separator});
    }
    return items;
}

} // namespace

// Lists the enabled conduits in model order. This list is what gets compared with the stored
// profiles and what a newly saved profile contains.
QStringList KxDovErudController::enabledConduitFileNames()
{
    QStringList names;
    for (const std::shared_ptr<KxConduitSettings> &settings : mModel->conduitSettings()) {
        if (settings->enabled())
            names.append(settings->fileName());
    }
    return names;
}

// The main pop-up has to be filled first, because selectCurrentConduitProfile reads its items back
// from the pop-up instead of building them again. The temporary index -1 is replaced in that
// second step. The small window has a list of its own and may not exist yet.
void KxDovErudController::buildConduitProfilesMenu()
{
    fillPopup(mConduitProfilePopup, ConduitProfiles::buildMenu(ConduitProfiles::storedProfiles()), -1);
    selectCurrentConduitProfile();
    if (mHandheldWindowController)
        mHandheldWindowController->rebuildProfileList();
}

// Makes both pop-ups show the profile that fits the conduits enabled now. It works on the rows
// already in the main pop-up, so profiles added to or removed from the store appear only after
// buildConduitProfilesMenu. The small pop-up and the dock menu are derived from the same rows and
// have to follow them.
void KxDovErudController::selectCurrentConduitProfile()
{
    QList<ConduitProfiles::Item> items = itemsOf(mConduitProfilePopup);
    const int selected = ConduitProfiles::selectCurrent(items, ConduitProfiles::storedProfiles(),
                                                        enabledConduitFileNames(),
                                                        int(mModel->conduitSettings().size()));
    fillPopup(mConduitProfilePopup, items, selected);
    const QList<ConduitProfiles::Item> small = ConduitProfiles::smallMenu(items);
    // Main positions above 1 move up by one in the small menu: 5 becomes 4 and 2 becomes 1.
    // Positions 1, 0 and -1 stay as they are, so "nothing selected" carries over.
    fillPopup(mSmallConduitsPopup, small, selected > 1 ? selected - 1 : selected);
    buildDockMenu();
}

QString KxDovErudController::currentProfileName()
{
    return ConduitProfiles::currentProfileName(ConduitProfiles::storedProfiles(), enabledConduitFileNames(),
                                               int(mModel->conduitSettings().size()));
}

// One suspension of the user manager spans the whole loop and ends when the function returns.
// Neither the table nor the pop-ups are refreshed here; that is left to the callers.
void KxDovErudController::setAllConduitsEnabled(bool enabled)
{
    UserManagerSuspension suspended(userManager());
    for (const std::shared_ptr<KxConduitSettings> &settings : mModel->conduitSettings())
        settings->setEnabled(enabled);
}

void KxDovErudController::enableAllConduits()
{
    setAllConduitsEnabled(true);
}

// Takes a position in the stored profile list, not a menu position, and ignores one out of range.
// Conduits that are installed are switched even when others of the profile are missing;
// reportMissing only decides whether the user is told. Callers reload the table and the pop-ups
// afterwards.
void KxDovErudController::applyProfile(int index, bool reportMissing)
{
    const QVariantList profiles = ConduitProfiles::storedProfiles();
    if (index < 0 || index >= profiles.size())
        return;
    // Must stay in model order: the callback below receives a position in this list and uses it
    // directly as an index into conduitSettings().
    QStringList installed;
    for (const std::shared_ptr<KxConduitSettings> &settings : mModel->conduitSettings())
        installed.append(settings->fileName());
    QStringList missing;
    {
        // The inner block ends the suspension before the alert opens, so the user manager is not
        // held while the user reads the message.
        UserManagerSuspension suspended(userManager());
        missing = ConduitProfiles::applyProfile(installed, ConduitProfiles::conduitsOf(profiles.at(index)),
                                                [this](int conduit, bool enabled) {
                                                    mModel->conduitSettings().at(size_t(conduit))->setEnabled(enabled);
                                                });
    }
    if (reportMissing && !missing.isEmpty()) {
        AlertPresenter::shared().runAlert(
            {tr("Corvane"),
             tr("The conduit profile \"%1\" contains a conduit that is not available. Edit the profile to correct "
                "this issue.")
                 .arg(ConduitProfiles::nameOf(profiles.at(index))),
             {tr("OK")},
             Alert::Style::Warning});
    }
}

// Carries out a choice from the main pop-up. Some rows are commands rather than profiles, so the
// selection is worked out again at the end in each case, even after a cancelled save; otherwise
// the pop-up would keep showing the command that was picked.
void KxDovErudController::selectConduitProfile(int index)
{
    const ConduitProfiles::Choice choice =
        ConduitProfiles::choiceForMainIndex(index, int(ConduitProfiles::storedProfiles().size()));
    switch (choice.action) {
    case ConduitProfiles::Action::OpenEditor: editConduitProfiles(); break;
    case ConduitProfiles::Action::SaveProfile: saveCurrentProfile(); break;
    case ConduitProfiles::Action::EnableAll:
        enableAllConduits();
        reloadConduitsTable();
        break;
    case ConduitProfiles::Action::ApplyProfile:
        applyProfile(choice.profile, true);
        reloadConduitsTable();
        break;
    case ConduitProfiles::Action::Nothing: break;
    }
    selectCurrentConduitProfile();
}

// Same course as selectConduitProfile, but the small menu has its own index mapping, missing
// conduits are not reported, and a save action would be ignored along with Nothing.
void KxDovErudController::selectSmallConduitProfile(int index)
{
    const ConduitProfiles::Choice choice =
        ConduitProfiles::choiceForSmallIndex(index, int(ConduitProfiles::storedProfiles().size()));
    switch (choice.action) {
    case ConduitProfiles::Action::OpenEditor: editConduitProfiles(); break;
    case ConduitProfiles::Action::EnableAll:
        enableAllConduits();
        reloadConduitsTable();
        break;
    case ConduitProfiles::Action::ApplyProfile:
        applyProfile(choice.profile, false);
        reloadConduitsTable();
        break;
    default: break;
    }
    selectCurrentConduitProfile();
}

// Stores the enabled conduits as a new profile. The set is read once at the start, so the checks
// and the stored profile agree even if the settings change while a dialog is open. Two cases end
// before a name is asked for: all conduits enabled, and a set that a stored profile already has.
void KxDovErudController::saveCurrentProfile()
{
    const QStringList enabled = enabledConduitFileNames();
    const int count = int(mModel->conduitSettings().size());
    // The rebuild runs later from the event loop. With the controller as the timer's context
    // object, it is dropped if the controller is destroyed first.
    const auto rebuildSoon = [this] {
        QTimer::singleShot(Kx::Timing::scaled(kRebuildDelay), this, &KxDovErudController::buildConduitProfilesMenu);
    };
    QString matched;
    switch (ConduitProfiles::checkSave(ConduitProfiles::storedProfiles(), enabled, count, &matched)) {
    case ConduitProfiles::SaveCheck::AllConduitsEnabled:
        AlertPresenter::shared().runAlert(
            {tr("Corvane"), tr("A profile with all conduits selected cannot be saved. Use \"All Conduits\" instead."),
             {tr("OK")}, Alert::Style::Informational});
        rebuildSoon();
        return;
    case ConduitProfiles::SaveCheck::MatchesProfile:
        AlertPresenter::shared().runAlert({tr("Corvane"),
                                           tr("The profile \"%1\" contains the selected conduits.").arg(matched),
                                           {tr("OK")}, Alert::Style::Informational});
        return;
    case ConduitProfiles::SaveCheck::AskForName: break;
    }

    bool checkInUse = true;
    for (;;) {
        // A null name means cancelled and leaves the loop. An accepted dialog whose text is null
        // gets a non-null string instead, so that it is not taken for a cancel.
        QString name;
        // When set, this function supplies the name in place of the dialog. It is called again for
        // each rejected name, so it has to return null at some point or give an acceptable name.
        if (mProfileNameAsker) {
            name = mProfileNameAsker();
        } else {
            QInputDialog window(mWindow);
            window.setObjectName(QStringLiteral("conduitProfileNameWindow"));
            window.setLabelText(tr("Profile name:"));
            if (AlertPresenter::shared().exec(&window) != QDialog::Accepted)
                name = QString();
            else
                name = window.textValue().isNull() ? QStringLiteral("") : window.textValue();
        }
        if (name.isNull())
            break;
        const QVariantList profiles = ConduitProfiles::storedProfiles();
        const ConduitProfiles::NameCheck check =
            ConduitProfiles::checkName(profiles, name, enabled, checkInUse, &matched);
        // Asks again without a message.
        if (check == ConduitProfiles::NameCheck::Empty)
            continue;
        if (check == ConduitProfiles::NameCheck::NameInUse) {
            const int answer = AlertPresenter::shared().runAlert(
                {tr("Conduit Profiles"),
                 tr("The name \"%1\" is already in use by another profile. Would you like to replace the profile?")
                     .arg(name),
                 {tr("Yes"), tr("No")},
                 Alert::Style::Critical});
            // The answer is the button's position: 0 is Yes. Anything else returns to the name
            // question with the stored profiles untouched.
            if (answer != 0)
                continue;
            ConduitProfiles::storeProfiles(ConduitProfiles::removeProfileNamed(profiles, name));
            checkInUse = false;
            // Checked once more against the list without the replaced profile, so that profile can
            // no longer count as the one holding the same conduits.
            const ConduitProfiles::NameCheck again = ConduitProfiles::checkName(
                ConduitProfiles::storedProfiles(), name, enabled, false, &matched);
            if (again != ConduitProfiles::NameCheck::Accept) {
                AlertPresenter::shared().runAlert(
                    {tr("Conduit Profiles"),
                     tr("The profile \"%1\" contains the selected conduits. Choose a new name.").arg(matched),
                     {tr("OK")}, Alert::Style::Critical});
                continue;
            }
        } else if (check == ConduitProfiles::NameCheck::MatchesProfile) {
            AlertPresenter::shared().runAlert(
                {tr("Conduit Profiles"),
                 tr("The profile \"%1\" contains the selected conduits. Choose a new name.").arg(matched),
                 {tr("OK")}, Alert::Style::Critical});
            continue;
        }
        // The store is read again because the replace branch may have shortened it; profiles still
        // contains the removed entry and would bring it back.
        ConduitProfiles::storeProfiles(ConduitProfiles::appendProfile(ConduitProfiles::storedProfiles(), name, enabled));
        buildConduitProfilesMenu();
        if (mConduitProfileController)
            mConduitProfileController->rebuildProfileList();
        selectCurrentConduitProfile();
        break;
    }
    rebuildSoon();
}

// Creates the editor's controller on first use and keeps it. Until then the pointer is null, which
// is why saveCurrentProfile tests it before asking for a rebuild.
ConduitProfileController *KxDovErudController::conduitProfileController()
{
    if (!mConduitProfileController)
        mConduitProfileController = new ConduitProfileController(this, this);
    return mConduitProfileController;
}

void KxDovErudController::editConduitProfiles()
{
    conduitProfileController()->displayWindow();
    QTimer::singleShot(Kx::Timing::scaled(kRebuildDelay), this, &KxDovErudController::buildConduitProfilesMenu);
}
