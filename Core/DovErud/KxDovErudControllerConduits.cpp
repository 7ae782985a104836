// A conduit's settings, the conflict report, removing a conduit and the
// info drawer's conduit page.

#include "KxDovErudController.h"

#include "AlertPresenter.h"
#include "KxDovErudModel.h"
#include "KxTableView.h"

#include "Bundle.h"
#include "BusCall.h"
#include "BusNames.h"
#include "ConduitUtilities.h"
#include "KxArchbridgeLink.h"
#include "KxConduitSettings.h"
#include "KxPathLocator.h"
#include "KxResourceFile.h"
#include "PrivilegedRunner.h"
#include "Timing.h"
#include "UserManager.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDialog>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QThread>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

constexpr auto kCompatibilityWaitStep = 100ms;
constexpr auto kRebuildDelay = 100ms;

// The long version string of a 'vers' resource: the second length-prefixed
// string after the 6-byte header.
QString longVersionString(const QByteArray &vers)
{
    // Seven bytes are the header and the length of the short string, the least needed to go on.
    if (vers.size() < 7)
        return {};
    // Read as unsigned, since a length above 127 could otherwise turn negative.
    const int shortLength = uint8_t(vers.at(6));
    // With a short string "1.0" the byte at 6 is 3, so the long string's length is at 10 and its
    // text starts at 11. If that length is 5, the data needs at least 16 bytes.
    const int longAt = 7 + shortLength;
    if (longAt >= vers.size())
        return {};
    const int longLength = uint8_t(vers.at(longAt));
    if (longAt + 1 + longLength > vers.size())
        return {};
    return QString::fromLatin1(vers.mid(longAt + 1, longLength));
}

// True only for an item directly in the folder, not deeper. Links on the way to the parent are
// resolved, but the item itself is not, so a caller that minds links has to test it separately.
bool isInside(const QString &path, const QString &folder)
{
    if (folder.isEmpty())
        return false;
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    const QString parent = QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
    return !canonicalFolder.isEmpty() && parent == canonicalFolder;
}

// Makes the target's parent folder but never replaces an existing item. False tells the caller to
// try another way.
bool moveItem(const QString &source, const QString &destination)
{
    QDir().mkpath(QFileInfo(destination).absolutePath());
    if (QFileInfo::exists(destination))
        return false;
    return QDir().rename(source, destination);
}

} // namespace

void KxDovErudController::editSelectedConduitSettings()
{
    const int index = selectedConduit();
    const KxConduitSettingsList &settings = mModel->conduitSettings();
    // The index is tested for negative values before the cast, which would turn -1 into a huge
    // number.
    if (index < 0 || size_t(index) >= settings.size())
        return;
    editSettingsForConduit(settings.at(size_t(index)));
}

// A conduit takes one of two ways. The standard sheet is opened and left to
// conduitSettingsSheetDidEnd, so the method returns at once; a conduit's own window is waited for
// here, and the lists are rebuilt afterwards.
void KxDovErudController::editSettingsForConduit(const std::shared_ptr<KxConduitSettings> &settings)
{
    if (!settings)
        return;
    if (settings->useDefaultUI()) {
        showConduitSettingsSheet(settings);
        return;
    }

    mEditingConduit = true;
    // The lambda takes its own shared pointer, because the thread that runs it can outlast this
    // call.
    if (settings->loadedFromCompatibilityApp())
        runCompatibilitySettings([settings] { settings->showConduitSettingsUI(); });
    else
        settings->showConduitSettingsUI();
    mEditingConduit = false;

    mWindow->show();
    mWindow->raise();
    mWindow->activateWindow();
    // The settings argument can be a reference into the very list that is renewed here, so it must
    // not be used from this point on.
    mModel->rebuildConduitsList();
    mModel->rebuildConduitSettings();
    reloadConduitsTable();
    // Going by way of the install tab makes the conduits tab be selected anew even if it was
    // already in front.
    selectTabView(QStringLiteral("install"));
    selectTabView(QStringLiteral("conduits"));
}

void KxDovErudController::showConduitSettingsSheet(const std::shared_ptr<KxConduitSettings> &settings)
{
    // Keeps the settings alive while the sheet is open; conduitSettingsSheetDidEnd lets go of
    // them.
    mSheetSettings = settings;
    if (auto *box = mConduitSettingsSheet->findChild<QGroupBox *>(QStringLiteral("connSettingsConduitName")))
        box->setTitle(tr("%1 Settings").arg(settings->name()));
    // The checked button shows the temporary action, while the text below shows the permanent one.
    // An action without a button falls back to button 0, which has to exist.
    QAbstractButton *cell = mConnSettingsChoice->button(settings->getTempSyncAction());
    if (!cell)
        cell = mConnSettingsChoice->button(0);
    cell->setChecked(true);
    mConnSyncAction = settings->getPermanentSyncAction();
    mConnSettingsDefaultField->setText(KxConduitSettings::getTextForDefault(uint16_t(mConnSyncAction)));
    mEditingConduit = true;
    mConduitSettingsSheet->open();
}

// Runs the settings call on a thread and holds the caller until it ends or the host leaves the
// bus. mEditingConduit doubles as the end signal: the thread clears it when the call returns.
void KxDovErudController::runCompatibilitySettings(const std::function<void()> &showSettings)
{
    mEditingConduit = true;
    const QString host = mCompatibilityHostName.isEmpty()
        ? Kx::busNameFor(QLatin1String(KxArchbridge::kNameFormat))
        : mCompatibilityHostName;
    QDBusConnectionInterface *bus = QDBusConnection::sessionBus().interface();
    // Only a host seen at the start can count as gone later. Without this, a host that is not yet
    // running would end the wait at the first look.
    const bool hostWasThere = bus && bus->isServiceRegistered(host);
    // The function is copied into the thread, which may still be running after this method has
    // returned.
    QThread *thread = QThread::create([this, showSettings] {
        showSettings();
        mEditingConduit = false;
    });
    thread->start();
    // The main thread answers nothing meanwhile (the busy name does, from
    // its own thread); a host that goes away ends the wait, so that a dead
    // host cannot block every later sync.
    while (mEditingConduit) {
        Kx::Timing::sleep(kCompatibilityWaitStep);
        if (hostWasThere && !(bus && bus->isServiceRegistered(host))) {
            mEditingConduit = false;
            break;
        }
    }
    // The flag is cleared shortly before the thread ends, so even a normal return can find it
    // unfinished; it is then deleted by the same deferred way as a stuck one.
    if (thread->isFinished()) {
        thread->wait();
        delete thread;
    } else {
        // The settings call is stuck with the host gone: leave the thread
        // to end on its own.
        connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    }
    mWindow->activateWindow();
}

void KxDovErudController::conduitSettingsMakeDefault()
{
    const int chosen = mConnSettingsChoice->checkedId();
    // No checked button gives -1, which is taken as action 0. Only the pending value and its text
    // change here; the conduit's settings are not written.
    mConnSyncAction = chosen < 0 ? 0 : chosen;
    mConnSettingsDefaultField->setText(KxConduitSettings::getTextForDefault(uint16_t(mConnSyncAction)));
}

// Ends what showConduitSettingsSheet began: editing is over, the shared settings are released, and
// the table is filled again from the rebuilt lists.
void KxDovErudController::conduitSettingsSheetDidEnd()
{
    mEditingConduit = false;
    mSheetSettings.reset();
    mWindow->raise();
    mModel->rebuildConduitsList();
    mModel->rebuildConduitSettings();
    reloadConduitsTable();
}

// Works on a list of its own, so the removals below do not touch the model's conduits.
void KxDovErudController::checkForConduitConflicts()
{
    KxConduitList list;
    list.reserve(10);
    ConduitUtilities::sharedConduitUtilities()->populateConduitsList(list, KxConduitAccessor::LoadMode::LoadNow);
    UserManager *manager = userManager();
    // Without an answer for the current user, all the conduits stay in the comparison.
    const std::optional<QStringList> disabled = manager->getDisabledConduits(manager->getCurrentPalmUserID());
    if (disabled) {
        for (const QString &fileName : *disabled) {
            for (qsizetype i = 0; i < list.size(); ++i) {
                if (list.at(i)->conduitPath().endsWith(fileName)) {
                    list.removeAt(i);
                    // Each disabled name takes out one conduit at most. Leaving the loop at once
                    // also avoids going on with an index that the removal has shifted.
                    break;
                }
            }
        }
    }
    QString text = ConduitUtilities::sharedConduitUtilities()->generateConflictTextAndTrimConduits(list);
    if (text.isEmpty())
        text = tr("Corvane did not detect any conduit conflicts.");
    AlertPresenter::shared().runAlert({tr("Conduit Conflict"), text, {tr("OK")}, Alert::Style::Warning});
}

// Tries the gentlest way first: a move to the matching disabled folder, then the trash, and
// deletion only if the trash refuses. The index is checked again because the table or the list may
// have changed since the question was asked.
void KxDovErudController::removeConduitSheetDidEnd(bool confirmed)
{
    if (!confirmed)
        return;
    const int index = convertRowToConduit(mConduitsTable->currentRow());
    const KxConduitSettingsList &settings = mModel->conduitSettings();
    if (index < 0 || size_t(index) >= settings.size() || !settings.at(size_t(index))->conduit())
        return;
    const QString path = settings.at(size_t(index))->conduit()->conduitPath();
    const QString fileName = QFileInfo(path).fileName();
    const auto rebuildSoon = [this] {
        QTimer::singleShot(Kx::Timing::scaled(kRebuildDelay), this, &KxDovErudController::forceRebuildConduitsList);
    };
    UserManager *manager = userManager();
    const QString home = QDir::homePath() + QLatin1Char('/');
    QString folder;
    // The slash at the end of home keeps "/home/ab/x" from passing for a path inside "/home/a".
    // Paths outside the home folder go to the global disabled folder, the others to the user's.
    if (!path.startsWith(home)) {
        if (manager->copyPathToGlobalDisabledConduitsDirectoryString(&folder) == 0 && !folder.isEmpty()) {
            // Here the privileged move is the only attempt. Refused or failed, it does not lead on
            // to the trash or to deletion, and the list is rebuilt either way.
            if (!QFileInfo(QFileInfo(path).absolutePath()).isWritable()) {
                (void)moveConduitWithAuthorization(path, folder + QLatin1Char('/'));
                rebuildSoon();
                return;
            }
            // Fails when the disabled folder already holds an item of that name; the conduit then
            // goes on to the trash below.
            if (moveItem(path, QStringLiteral("%1/%2").arg(folder, fileName))) {
                rebuildSoon();
                return;
            }
        }
    } else if (manager->copyPathToUsersDisabledConduitsDirectoryString(&folder) == 0 && !folder.isEmpty()) {
        if (moveItem(path, QStringLiteral("%1/%2").arg(folder, fileName))) {
            rebuildSoon();
            return;
        }
    }
    // Also reached when no disabled folder could be had. Should the trash fail as well, the
    // conduit is deleted for good.
    if (!QFile::moveToTrash(path)) {
        if (QFileInfo(path).isDir())
            QDir(path).removeRecursively();
        else
            QFile::remove(path);
    }
    rebuildSoon();
}

int KxDovErudController::moveConduitWithAuthorization(const QString &source, const QString &destination)
{
    // The source must still be a conduit inside one of the conduit folders:
    // the move runs with administrator rights.
    KxPathLocator *locator = KxPathLocator::sharedPathLocator();
    const QFileInfo info(source);
    const bool isConduit = info.isDir() ? ConduitUtilities::isValidConduitBundle(source) : info.isFile();
    // A link is refused by its own test because isDir() and isFile() follow it and isInside
    // resolves only the parent. A refusal returns the same status as a run that did not take
    // place.
    if (info.isSymLink() || !isConduit
        || !(isInside(source, locator->conduitsFolderPath()) || isInside(source, locator->conduitsFolderPathForUser())))
        return Kx::PrivilegedRunner::kNotRun;
    // A failed move leaves the conduit where it is; nothing is removed after.
    return Kx::PrivilegedRunner::run(QStringLiteral("/bin/mv"), {QStringLiteral("-f"), source, destination});
}

// --- the info drawer

void KxDovErudController::displayNothing()
{
    // Pages are found by object name, the same name that infoPage returns.
    mInfoPages->setCurrentWidget(mInfoPages->findChild<QWidget *>(QStringLiteral("nothing")));
}

void KxDovErudController::displayMultipleItems()
{
    mInfoPages->setCurrentWidget(mInfoPages->findChild<QWidget *>(QStringLiteral("multiple")));
}

void KxDovErudController::displayConduitInfo()
{
    mInfoPages->setCurrentWidget(mInfoPages->findChild<QWidget *>(QStringLiteral("conduit")));
    const int index = selectedConduit();
    const KxConduitSettingsList &settings = mModel->conduitSettings();
    if (index < 0 || size_t(index) >= settings.size() || !settings.at(size_t(index))->conduit())
        return;
    const std::shared_ptr<KxConduitAccessor> &conduit = settings.at(size_t(index))->conduit();
    // The location, the folder test and the resource lookup below use the resolved path, not the
    // conduit path the list holds.
    const QString resolved = conduit->resolvedPath();
    mInfoFields.value(QStringLiteral("infoConduitName"))->setText(settings.at(size_t(index))->name());
    mInfoFields.value(QStringLiteral("infoConduitLocation"))->setText(resolved);
    // Both texts get their defaults first, since the method may return early or find nothing to
    // put in their place.
    mInfoFields.value(QStringLiteral("infoConduitInfo"))->clear();
    mInfoFields.value(QStringLiteral("infoConduitDescription"))->setText(tr("(No description available)"));
    if (QFileInfo(resolved).isDir()) {
        const Kx::Result<Kx::Bundle> bundle = Kx::Bundle::open(resolved);
        if (!bundle)
            return;
        // The localized text is preferred, and the plain entry of the bundle fills in when it is
        // empty.
        QString info = bundle.value().localizedInfoValue(QStringLiteral("CFBundleGetInfoString")).toString();
        if (info.isEmpty())
            info = bundle.value().infoValue(QStringLiteral("CFBundleGetInfoString")).toString();
        mInfoFields.value(QStringLiteral("infoConduitInfo"))->setText(info);
        const QString description =
            bundle.value().localizedInfoValue(QStringLiteral("CvConduitDescription")).toString();
        if (!description.isEmpty())
            mInfoFields.value(QStringLiteral("infoConduitDescription"))->setText(description);
    } else if (const std::optional<KxResourceFile> resources = KxResourceFile::openForkOrDataFork(resolved)) {
        // Only resource number 1 is looked up. Without it the version text stays cleared, and
        // malformed data leaves it empty too, as longVersionString then returns nothing.
        if (const KxResourceFile::Resource *vers = resources->find(kxFourCharCode("vers"), 1))
            mInfoFields.value(QStringLiteral("infoConduitInfo"))->setText(longVersionString(vers->data));
    }
}

QString KxDovErudController::infoPage() const
{
    return mInfoPages->currentWidget() ? mInfoPages->currentWidget()->objectName() : QString();
}

QString KxDovErudController::infoText(const QString &field) const
{
    // An unknown name gives a null pointer here and so an empty text. displayConduitInfo uses its
    // labels without such a test, so they have to be registered under the names it asks for.
    QLabel *label = mInfoFields.value(field);
    return label ? label->text() : QString();
}
