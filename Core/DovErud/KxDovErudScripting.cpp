/*
 * Answers script reads and writes by passing them to the controller, its model and the stored
 * conduit profiles; beyond the controller pointer and the bus connection the object keeps no
 * state. Getters work out their value afresh on each call. A setter first looks for what was asked
 * and returns without a change or a signal when it is unknown; otherwise it acts through the
 * controller and ends in announceChange(), which reads the property back and sends it.
 * setBusConnection() has to come first for those signals to go out, and the controller must
 * outlive this object.
 */
#include "KxDovErudScripting.h"

#include "ConduitProfiles.h"
#include "KxDovErudController.h"
#include "KxDovErudModel.h"
#include "KxUserProfile.h"
#include "UserManagerSuspension.h"

#include "KxConduitSettings.h"
#include "UserManager.h"

#include <QDBusMessage>
#include <QDir>
#include <QTabWidget>
#include <QVariantMap>

namespace {

// These spellings repeat the Q_PROPERTY names of the header and are compared with case. A property
// added there needs an entry here too, or delegateHandlesKey() answers false for it.
constexpr const char *kKeys[] = {"currentHandheld", "currentProfile", "currentScriptView", "allHandhelds",
                                 "allProfiles",     "availableCards", "installPath",       "backupPath"};

} // namespace

KxDovErudScripting::KxDovErudScripting(KxDovErudController *controller, QObject *parent)
    : QObject(parent)
    , mController(controller)
{
}

bool KxDovErudScripting::delegateHandlesKey(const QString &key)
{
    return std::any_of(std::begin(kKeys), std::end(kKeys), [&key](const char *k) { return key == QLatin1String(k); });
}

QString KxDovErudScripting::currentHandheld() const
{
    return mController->getCurrentUsername();
}

// The match ignores case, but the controller gets the name as the model spells it: setting
// "office" selects a user listed as "Office". The first match wins, and its position in
// handhelds() is the index given to setCurrentUser().
void KxDovErudScripting::setCurrentHandheld(const QString &name)
{
    KxDovErudModel *model = mController->model();
    if (!model)
        return;
    const QList<KxUserProfile> &handhelds = model->handhelds();
    for (int index = 0; index < handhelds.size(); ++index) {
        if (handhelds.at(index).name().compare(name, Qt::CaseInsensitive) != 0)
            continue;
        mController->updateHandheldPopups(handhelds.at(index).name());
        mController->setCurrentUser(index);
        announceChange("currentHandheld");
        return;
    }
}

QString KxDovErudScripting::currentProfile() const
{
    return mController->model() ? mController->currentProfileName() : QString();
}

// The title that stands for all conduits is tested before the stored profiles, so a stored profile
// of the same title cannot be chosen from here.
void KxDovErudScripting::setCurrentProfile(const QString &name)
{
    KxDovErudModel *model = mController->model();
    if (!model)
        return;
    const KxConduitSettingsList &conduits = model->conduitSettings();
    if (name.compare(ConduitProfiles::allConduitsTitle(), Qt::CaseInsensitive) == 0) {
        // Ends with this branch, so the suspension is over before the table is reloaded below.
        UserManagerSuspension suspended(mController->userManager());
        for (const std::shared_ptr<KxConduitSettings> &settings : conduits)
            settings->setEnabled(true);
    } else {
        const QVariantList profiles = ConduitProfiles::storedProfiles();
        const auto profile = std::find_if(profiles.begin(), profiles.end(), [&name](const QVariant &entry) {
            return ConduitProfiles::nameOf(entry).compare(name, Qt::CaseInsensitive) == 0;
        });
        if (profile == profiles.end())
            return;
        // Built in the order of `conduits`, because the callback below uses the number it receives
        // as a position in that list.
        QStringList installed;
        for (const std::shared_ptr<KxConduitSettings> &settings : conduits)
            installed.append(settings->fileName());
        // Taken after the lookup, so an unknown profile name returns without suspending anything.
        UserManagerSuspension suspended(mController->userManager());
        (void)ConduitProfiles::applyProfile(installed, ConduitProfiles::conduitsOf(*profile),
                                            [&conduits](int conduit, bool enabled) {
                                                conduits.at(size_t(conduit))->setEnabled(enabled);
                                            });
    }
    mController->reloadConduitsTable();
    mController->selectCurrentConduitProfile();
    announceChange("currentProfile");
}

uint KxDovErudScripting::currentScriptView() const
{
    // Asked first, so a small window answers with its own code whatever tab is current.
    if (mController->isSmall())
        return kSmallWindowView;
    QTabWidget *tabs = mController->tabView();
    const QString tab = tabs && tabs->currentWidget() ? tabs->currentWidget()->objectName() : QString();
    if (tab == QLatin1String("conduits"))
        return kConduitsView;
    if (tab == QLatin1String("store"))
        return kStoreView;
    if (tab == QLatin1String("install"))
        return kInstallView;
    return 0;
}

// doZoom() is used here for both directions, so each call is made only after isSmall() shows the
// window in the opposite state; an unconditional call would flip a window that is already right.
// The change is announced even if the view was the current one before.
void KxDovErudScripting::setCurrentScriptView(uint code)
{
    if (code == kSmallWindowView) {
        if (!mController->isSmall())
            mController->doZoom();
        announceChange("currentScriptView");
        return;
    }
    if (code != kConduitsView && code != kStoreView && code != kInstallView)
        return;
    if (mController->isSmall())
        mController->doZoom();
    mController->selectTabView(code == kInstallView ? QStringLiteral("install")
                                   : code == kConduitsView ? QStringLiteral("conduits")
                                                           : QStringLiteral("store"));
    announceChange("currentScriptView");
}

QStringList KxDovErudScripting::allHandhelds() const
{
    QStringList names;
    if (KxDovErudModel *model = mController->model()) {
        for (const KxUserProfile &profile : model->handhelds())
            names.append(profile.name());
    }
    return names;
}

QStringList KxDovErudScripting::allProfiles() const
{
    QStringList names;
    for (const QVariant &profile : ConduitProfiles::storedProfiles())
        names.append(ConduitProfiles::nameOf(profile));
    return names;
}

QStringList KxDovErudScripting::availableCards() const
{
    QStringList names;
    KxDovErudModel *model = mController->model();
    // A negative index stands for no selected handheld and gives an empty list.
    const int handheld = mController->indexOfSelectedHandheld();
    if (!model || handheld < 0)
        return names;
    // Cards are numbered from 1 here, so the loop includes `count`: with two cards it asks for 1
    // and 2.
    const int count = model->memoryCardCountOnHandheld(handheld);
    for (int card = 1; card <= count; ++card)
        names.append(model->memoryCardNameForIndex(card, handheld));
    return names;
}

QString KxDovErudScripting::installPath() const
{
    QString path;
    UserManager *manager = mController->userManager();
    // An empty path must stop here as well: with the slash added below it would read as "/", the
    // root folder.
    if (!manager || manager->copyFilesToInstallDirectoryString(0, &path) != 0 || path.isEmpty())
        return {};
    return QDir::cleanPath(path) + QLatin1Char('/');
}

QString KxDovErudScripting::backupPath() const
{
    // For an install path of "/data/u1/Files To Install/", adding ".." and cleaning gives
    // "/data/u1", and the answer is "/data/u1/Backups/". Whether that folder exists is not
    // checked.
    const QString install = installPath();
    if (install.isEmpty())
        return {};
    // The sibling of the install folder inside the handheld user's folder.
    const QString userFolder = QDir::cleanPath(install + QStringLiteral(".."));
    return userFolder + QStringLiteral("/Backups/");
}

void KxDovErudScripting::announceChange(const char *property)
{
    // The connection starts out unconnected, so the setters also work without a bus and then send
    // nothing.
    if (!mConnection.isConnected())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/"), QStringLiteral("org.freedesktop.DBus.Properties"),
                                                     QStringLiteral("PropertiesChanged"));
    // The parameter hides QObject::property(), hence `this->`. Reading through the getter sends
    // the state actually reached, which can differ from what the script passed, for instance in
    // case.
    const QVariant value = this->property(property);
    // The signal's three arguments in their standard order: the interface, the changed properties
    // with their values, and the properties invalidated without a value, of which there are none.
    signal << QString::fromLatin1(kInterface)
           << QVariantMap{{QString::fromLatin1(property), value}} << QStringList();
    mConnection.send(signal);
}
