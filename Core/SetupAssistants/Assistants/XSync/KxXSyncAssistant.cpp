// The setup assistant of the three Sync Services conduits (contacts, tasks,
// events), offered together on one page.
#include "KxConduitAccessor.h"
#include "KxPluginBundle.h"
#include "KxResourceFile.h"
#include "KxSettingsSheetTracker.h"
#include "KxSetupAssistant.h"
#include "KxYesNoMatrix.h"
#include "SetupAssistantUI.h"
#include "UserManager.h"
#include "__LogDebug.h"
#include "gSharedLogDebug.h"
#include "ui_XSync.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <array>
#include <memory>

namespace {

constexpr uint32_t kSynchronize = 0;

struct ConduitConstants
{
    const char *conduitName;
    const char *versionKey;
    const char *closingLine;
    const char *matrixName;
};

constexpr std::array<ConduitConstants, 3> kConduits{{
    {"KestrixSyncServicesContactsConduit.plugin", "Last Contacts Conduit Version", "closing the contacts config sheet",
     "syncContacts"},
    {"KestrixSyncServicesTasksConduit.plugin", "Last Tasks Conduit Version", "closing the tasks config sheet",
     "syncTasks"},
    {"KestrixSyncServicesEventsConduit.plugin", "Last Events Conduit Version", "closing the events config sheet",
     "syncEvents"},
}};

// The outside conduits that would sync the same data, turned off when any
// of the three is used.
constexpr std::array<const char *, 2> kOutsideConduits{"Microsoft Entourage Conduit", "Now Up-To-Date Conduit"};

} // namespace

// Keeps one State per conduit and runs the three side by side. initWithPalmUserID() fills the
// states, loadNibNamed() ties them to the page's buttons, and clicks and settings sheets then
// change only what is held here. The choices and edited settings reach the user manager and the
// conduits in close(), and only when it is told to apply.
class KxXSyncAssistant : public KxSetupAssistant
{
    Q_OBJECT
public:
    // The values index both kConduits and mState, and the loops run from Contacts to Events, so
    // they must stay contiguous from 0 and in the order of the table.
    enum Conduit { Contacts = 0, Tasks = 1, Events = 2 };

    using KxSetupAssistant::initWithPalmUserID;

    // Has to run before initWithPalmUserID(), which hands the bundle kept here to the base class.
    bool initializeClass(const Kx::Bundle &bundle) override
    {
        return pluginBundle.keep(bundle, QString::fromLatin1(staticMetaObject.className()));
    }

    void initWithPalmUserID(uint32_t userID) override
    {
        KxSetupAssistant::initWithPalmUserID(userID, pluginBundle.bundle());
        for (int which = Contacts; which <= Events; ++which) {
            State &state = mState[which];
            state.configSheetIsOpen = false;
            (void)prefsInt(QLatin1String(kConduits[which].versionKey), &state.lastRunConduitVersion);
            // A snapshot taken once: awakeFromNib() uses it to preselect yes or no, and later
            // clicks do not change it. Without a user manager it is false, so the page starts at
            // no.
            state.conduitEnabled = mUserMgr && mUserMgr->isConduitEnabled(palmUserID(), conduitName(which));
            (void)loadConduit(Conduit(which));
        }
    }

    QString name() override { return QStringLiteral("Kestrix Contacts & Calendars"); }
    QString nibName() override { return QStringLiteral("XSync"); }
    QString assistantNameKey() override { return QStringLiteral("Setup Assistant - Sync Services"); }
    // The page offers three conduits; each has its own name.
    QString conduitName() override { return QString(); }

    // Loads on first use and keeps the result. A failed load leaves the pointer null, so the next
    // call tries again; a true answer means state.conduit may be dereferenced.
    bool loadConduit(Conduit which)
    {
        State &state = mState[which];
        if (!state.conduit)
            state.conduit = loadConduitWithName(conduitName(which));
        return state.conduit != nullptr;
    }
    bool conduitInstalled(Conduit which) { return conduitInstalledWithName(conduitName(which)); }
    // Answers 0 when the conduit is not installed.
    int32_t installedConduitVersion(Conduit which)
    {
        const std::optional<KxFileInfo> conduit = installedConduitWithName(conduitName(which));
        return conduit ? conduitVersionFromPList(*conduit) : 0;
    }

    bool canRun() override
    {
        // One usable conduit is enough to offer the page. The order of the tests matters:
        // loadConduit() must succeed before the conduit pointer is used.
        for (int which = Contacts; which <= Events; ++which) {
            if (conduitInstalled(Conduit(which)) && loadConduit(Conduit(which))
                && mState[which].conduit->loadOnCurrentOS())
                return true;
        }
        return false;
    }

    // False until the page is loaded, since the matrices are null before that; afterwards a single
    // yes among the three makes it true.
    bool willInstall() override
    {
        for (const State &state : mState) {
            if (state.matrix && state.matrix->isUseSelected())
                return true;
        }
        return false;
    }

    void updateButtons(QObject *)
    {
        // Each configure button follows its own choice, while the window hears the combined one.
        // With contacts at yes and the others at no, only the contacts button is enabled and the
        // window is told true.
        for (State &state : mState) {
            if (state.configButton)
                state.configButton->setEnabled(state.matrix && state.matrix->isUseSelected());
        }
        reportWillInstall();
    }

    void configContacts(QObject *) { configConduit(Contacts, ReportToWindow::Yes); }
    void configTasks(QObject *) { configConduit(Tasks, ReportToWindow::No); }
    void configEvents(QObject *) { configConduit(Events, ReportToWindow::No); }

    void close(bool apply) override
    {
        KxSetupAssistant::close(apply);
        // Set before the sheets are dismissed, so that a configConduit() call still waiting on its
        // sheet sees it on return and leaves the settings alone.
        mIsClosed = true;
        for (int which = Contacts; which <= Events; ++which) {
            State &state = mState[which];
            if (!state.conduit || !state.configSheetIsOpen)
                continue;
            if (gSharedLogDebug > 0)
                __LogDebug(QString::fromLatin1(kConduits[which].closingLine));
            state.conduit->configureConduitCancel(this);
            state.configSheetIsOpen = false;
            state.sheet.rejectOpenSheet();
        }
        // Versions are recorded before the test of apply, so a cancelled window stores them too. A
        // conduit that is not installed keeps its earlier value.
        for (int which = Contacts; which <= Events; ++which) {
            if (conduitInstalled(Conduit(which)))
                (void)setPrefsInt(QLatin1String(kConduits[which].versionKey), installedConduitVersion(Conduit(which)));
        }
        // Without a page the matrices are null, which the loop below would take as three times no
        // and disable conduits the user was never asked about.
        if (!apply || !itsView || !mUserMgr)
            return;

        bool anyUsed = false;
        for (int which = Contacts; which <= Events; ++which) {
            State &state = mState[which];
            const QString conduit = conduitName(which);
            if (!state.matrix || !state.matrix->isUseSelected()) {
                // This also covers a conduit that is not installed, because awakeFromNib() fixes
                // its choice at no.
                mUserMgr->disableConduit(palmUserID(), conduit);
                continue;
            }
            anyUsed = true;
            mUserMgr->enableConduit(palmUserID(), conduit);
            // Only contacts has its sync actions set here; tasks and events are just enabled.
            if (which == Contacts) {
                (void)mUserMgr->setUserTempSyncPreferences(palmUserID(), kContactsCreator, kSynchronize);
                (void)mUserMgr->setUserPermSyncPreferences(palmUserID(), kContactsCreator, kSynchronize);
            }
            // An invalid QVariant means there is nothing to store, as when the settings sheet was
            // never opened.
            if (state.settings.isValid() && loadConduit(Conduit(which)))
                state.conduit->storeSettingsForConduit(state.settings);
        }
        // One yes is enough, even for tasks alone. With three times no the outside conduits are
        // left as they are; they are not turned back on.
        if (anyUsed) {
            for (const char *outside : kOutsideConduits)
                mUserMgr->disableConduit(palmUserID(), QString::fromLatin1(outside));
        }
    }

protected:
    bool loadNibNamed(const QString &nib, QWidget *page) override
    {
        if (nib != nibName())
            return false;
        mForm.setupUi(page);
        connectConduit(Contacts, mForm.useContacts, mForm.doNotUseContacts, mForm.configContacts,
                       &KxXSyncAssistant::configContacts);
        connectConduit(Tasks, mForm.useTasks, mForm.doNotUseTasks, mForm.configTasks, &KxXSyncAssistant::configTasks);
        connectConduit(Events, mForm.useEvents, mForm.doNotUseEvents, mForm.configEvents,
                       &KxXSyncAssistant::configEvents);
        // Must follow all three connectConduit() calls, because it dereferences each matrix
        // without a check.
        awakeFromNib();
        return true;
    }

private:
    static constexpr uint32_t kContactsCreator = kxFourCharCode("CvSA");
    enum class ReportToWindow { No, Yes };

    struct State
    {
        int32_t lastRunConduitVersion = 0;
        bool conduitEnabled = false;
        // Shared so that a sheet still running keeps its conduit alive
        // even when the assistant goes while the sheet's loop turns.
        std::shared_ptr<KxConduitAccessor> conduit;
        // Invalid until a sheet reads or returns settings; kept between sheets so that reopening
        // one shows the earlier answer.
        QVariant settings;
        bool configSheetIsOpen = false;
        KxSettingsSheetTracker sheet;
        // Both are QPointers, which become null when the object is deleted, so code that may run
        // without a page tests them first.
        QPointer<KxYesNoMatrix> matrix;
        QPointer<QPushButton> configButton;
    };

    static QString conduitName(int which) { return QString::fromLatin1(kConduits[which].conduitName); }

    void connectConduit(Conduit which, QAbstractButton *use, QAbstractButton *doNotUse, QPushButton *configure,
                        void (KxXSyncAssistant::*action)(QObject *))
    {
        State &state = mState[which];
        state.matrix = new KxYesNoMatrix(use, doNotUse, this);
        state.matrix->setObjectName(QString::fromLatin1(kConduits[which].matrixName));
        // Captures the index and looks the matrix up at the time of the click.
        connect(state.matrix.data(), &QButtonGroup::idClicked, this, [this, which] { updateButtons(mState[which].matrix); });
        state.configButton = configure;
        connect(configure, &QPushButton::clicked, this, [this, action, configure] { (this->*action)(configure); });
    }

    void awakeFromNib()
    {
        for (int which = Contacts; which <= Events; ++which) {
            State &state = mState[which];
            if (conduitInstalled(Conduit(which))) {
                state.matrix->selectCellWithTag(state.conduitEnabled ? KxYesNoMatrix::kUseTag
                                                                     : KxYesNoMatrix::kDoNotUseTag);
            } else {
                // The choice is set to no before it is disabled, so a conduit that is not
                // installed can neither be chosen nor count in willInstall().
                state.matrix->selectCellWithTag(KxYesNoMatrix::kDoNotUseTag);
                state.matrix->setEnabled(false);
            }
        }
        updateButtons(nullptr);
    }

    void reportWillInstall()
    {
        if (SetupAssistantUI *window = ui())
            window->enableAssistant(willInstall());
    }

    // Shows the conduit's settings sheet and holds the answer in state.settings until close()
    // stores it. The call blocks while the sheet runs, and close() or the assistant's destruction
    // can happen meanwhile, so the state is checked again afterwards.
    void configConduit(Conduit which, ReportToWindow report)
    {
        if (!loadConduit(which))
            return;
        if (report == ReportToWindow::Yes)
            reportWillInstall();
        State &state = mState[which];
        state.configSheetIsOpen = true;
        // Tells a first opening from a later one. Cancelling the first sheet makes the settings
        // invalid again, so close() has nothing to store; cancelling after an accepted answer
        // keeps that answer.
        bool readJustNow = false;
        if (!state.settings.isValid()) {
            state.settings = state.conduit->readSettingsForConduit();
            readJustNow = true;
        }
        const std::shared_ptr<KxConduitAccessor> conduit = state.conduit;
        QObject *parentWindow = itsView ? itsView->window() : nullptr;
        // Becomes null if the assistant is destroyed during the sheet. The reference state would
        // then dangle as well, so no member may be touched before this is tested.
        const QPointer<KxXSyncAssistant> self(this);
        state.sheet.sheetWillOpen();
        const QVariant answered = conduit->showConduitSettingsUIWithSettings(state.settings, parentWindow);
        // The window may have been cancelled, and the assistant closed or
        // released, while the sheet ran.
        if (!self)
            return;
        state.sheet.sheetDidClose();
        // close() has already done its storing by now, so an answer arriving this late is dropped.
        if (mIsClosed) {
            state.configSheetIsOpen = false;
            return;
        }
        if (answered.isValid())
            state.settings = answered;
        else if (readJustNow)
            state.settings = QVariant();
        state.configSheetIsOpen = false;
        if (report == ReportToWindow::Yes)
            reportWillInstall();
    }

    static KxPluginBundle pluginBundle;
    std::array<State, 3> mState;
    bool mIsClosed = false;
    Ui::XSync mForm;
};

KxPluginBundle KxXSyncAssistant::pluginBundle;

KX_PRINCIPAL_CLASS(KxXSyncAssistant)

#include "KxXSyncAssistant.moc"
