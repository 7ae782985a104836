/*
 * Reads and stores the conduit profiles and works out, from plain lists, what the profile pop-ups
 * show and what a chosen item means. The enabled conduits are compared with each profile's list,
 * and the index of the match drives the selected item, the current name and the checks before
 * saving. Menu positions tie the functions together: the main menu has its fixed items at 0 to 3
 * and its profiles from 5 on, and the small menu has them one lower. Nothing but the defaults is
 * kept between calls, so a menu and the profile list passed along with it must belong together.
 */
#include "ConduitProfiles.h"

#include "UserDefaults.h"

#include <QCoreApplication>
#include <QVariantMap>

#include <algorithm>

namespace {

Kx::UserDefaults &defaults()
{
    return Kx::UserDefaults::standardUserDefaults();
}

void sortFileNames(QStringList &names)
{
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
}

} // namespace

QString ConduitProfiles::allConduitsTitle()
{
    return QCoreApplication::translate("ConduitProfiles", "All Conduits");
}

QString ConduitProfiles::noProfileTitle()
{
    return QCoreApplication::translate("ConduitProfiles", "No Profile");
}

QVariantList ConduitProfiles::storedProfiles()
{
    return defaults().objectForKey(QLatin1String(kProfilesKey)).toList();
}

void ConduitProfiles::storeProfiles(QVariantList profiles)
{
    // Works on the by-value copy, so the caller's own list keeps its old order. Menu positions and
    // match indexes follow the stored order, so take them from a fresh storedProfiles().
    sortProfiles(profiles);
    defaults().setObject(profiles, QLatin1String(kProfilesKey));
    defaults().synchronize();
}

QString ConduitProfiles::nameOf(const QVariant &profile)
{
    // A variant that is no map, or a map without the key, gives an empty string, which
    // matchingProfile treats as nameless.
    return profile.toMap().value(QLatin1String(kNameKey)).toString();
}

QStringList ConduitProfiles::conduitsOf(const QVariant &profile)
{
    return profile.toMap().value(QLatin1String(kConduitsKey)).toStringList();
}

void ConduitProfiles::sortProfiles(QVariantList &profiles)
{
    std::stable_sort(profiles.begin(), profiles.end(), [](const QVariant &a, const QVariant &b) {
        return nameOf(a).compare(nameOf(b), Qt::CaseInsensitive) < 0;
    });
}

bool ConduitProfiles::conduitListsEqual(QStringList first, QStringList second)
{
    // Counts duplicates too: {A, A} differs from {A}.
    if (first.size() != second.size())
        return false;
    // Both lists are copies, so the callers' order survives. Sorting ignores case but the
    // comparison below does not: {b, A} equals {A, b}, while {a} and {A} differ.
    sortFileNames(first);
    sortFileNames(second);
    return first == second;
}

int ConduitProfiles::matchingProfile(const QVariantList &profiles, const QStringList &enabled)
{
    for (int i = 0; i < profiles.size(); ++i) {
        if (conduitListsEqual(conduitsOf(profiles.at(i)), enabled))
            return nameOf(profiles.at(i)).isEmpty() ? -1 : i;
    }
    return -1;
}

QString ConduitProfiles::currentProfileName(const QVariantList &profiles, const QStringList &enabled,
                                            int conduitCount)
{
    const int match = matchingProfile(profiles, enabled);
    // A match is looked for first, so a profile that lists every installed conduit is named here,
    // whereas selectCurrent picks All Conduits for that state.
    if (match >= 0)
        return nameOf(profiles.at(match));
    return enabled.size() != conduitCount ? noProfileTitle() : allConduitsTitle();
}

QList<ConduitProfiles::Item> ConduitProfiles::buildMenu(const QVariantList &profiles)
{
    // These positions are used as literal numbers by selectCurrent and choiceForMainIndex. With
    // two profiles, index 4 is the second separator and the profiles sit at 5 and 6.
    QList<Item> items{
        {QCoreApplication::translate("ConduitProfiles", "Edit profiles..."), kEditProfilesTag, false},
        {QCoreApplication::translate("ConduitProfiles", "Save profile..."), kSaveProfileTag, false},
        {QString(), 0, true},
        {allConduitsTitle(), 0, false},
    };
    if (!profiles.isEmpty()) {
        items.append({QString(), 0, true});
        for (const QVariant &profile : profiles)
            items.append({nameOf(profile), 0, false});
    }
    return items;
}

namespace {

int indexOfTitle(const QList<ConduitProfiles::Item> &items, const QString &title, int from = 0)
{
    for (int i = from; i < items.size(); ++i) {
        if (!items.at(i).separator && items.at(i).title == title)
            return i;
    }
    return -1;
}

void removeNoProfile(QList<ConduitProfiles::Item> &items)
{
    // Starts behind the four fixed items.
    const int noProfile = indexOfTitle(items, ConduitProfiles::noProfileTitle(), 4);
    if (noProfile < 0)
        return;
    items.removeAt(noProfile);
    // selectCurrent appends a separator and the title together, so once the title is gone the
    // separator is the last item and goes too.
    if (!items.isEmpty())
        items.removeLast();
}

} // namespace

int ConduitProfiles::selectCurrent(QList<Item> &items, const QVariantList &profiles, const QStringList &enabled,
                                   int conduitCount)
{
    const bool allEnabled = enabled.size() == conduitCount;
    // With everything enabled no profile is looked for, so All Conduits wins even over a profile
    // that lists them all.
    if (!profiles.isEmpty() && !allEnabled) {
        const int match = matchingProfile(profiles, enabled);
        if (match >= 0) {
            removeNoProfile(items);
            // The bound covers a menu built from fewer profiles than were passed in: match 2
            // against a 7-item menu would be index 7, so -1 is answered.
            return 5 + match < items.size() ? 5 + match : -1;
        }
    }
    if (!allEnabled) {
        int noProfile = indexOfTitle(items, noProfileTitle(), 4);
        // Added once: a later call in the same state finds the title and appends no second pair.
        // With no profiles the pair lands at 4 and 5, and 5 is answered.
        if (noProfile < 0) {
            items.append({QString(), 0, true});
            items.append({noProfileTitle(), 0, false});
            noProfile = int(items.size()) - 1;
        }
        return noProfile;
    }
    removeNoProfile(items);
    return 3;
}

QList<ConduitProfiles::Item> ConduitProfiles::smallMenu(const QList<Item> &mainItems)
{
    QList<Item> items = mainItems;
    if (items.size() >= 2)
        items.removeAt(1);
    return items;
}

ConduitProfiles::Choice ConduitProfiles::choiceForMainIndex(int index, int profileCount)
{
    switch (index) {
    case 0: return {Action::OpenEditor, -1};
    case 1: return {Action::SaveProfile, -1};
    case 3: return {Action::EnableAll, -1};
    default: break;
    }
    // The upper bound keeps No Profile from counting as a profile: with two profiles it sits at 8,
    // and 8 - 5 = 3 is not below 2, so nothing happens.
    if (index >= 5 && index - 5 < profileCount)
        return {Action::ApplyProfile, index - 5};
    return {};
}

ConduitProfiles::Choice ConduitProfiles::choiceForSmallIndex(int index, int profileCount)
{
    if (index == 0)
        return {Action::OpenEditor, -1};
    if (index == 2)
        return {Action::EnableAll, -1};
    // Profiles start at 4 here, since the small menu lacks the Save item.
    if (index >= 4 && index - 4 < profileCount)
        return {Action::ApplyProfile, index - 4};
    return {};
}

QStringList ConduitProfiles::applyProfile(const QStringList &installed, const QStringList &profileConduits,
                                          const std::function<void(int, bool)> &setEnabled)
{
    QStringList leftOver = profileConduits;
    for (int i = 0; i < installed.size(); ++i) {
        const bool listed = profileConduits.contains(installed.at(i));
        // Called for unlisted conduits too, so applying a profile also turns off what it does not
        // name.
        setEnabled(i, listed);
        if (listed)
            leftOver.removeAll(installed.at(i));
    }
    return leftOver;
}

ConduitProfiles::SaveCheck ConduitProfiles::checkSave(const QVariantList &profiles, const QStringList &enabled,
                                                      int conduitCount, QString *matchedName)
{
    // Tested before the profiles, so a full set is reported this way even when a profile lists the
    // same conduits.
    if (enabled.size() == conduitCount)
        return SaveCheck::AllConduitsEnabled;
    const int match = matchingProfile(profiles, enabled);
    if (match >= 0) {
        if (matchedName)
            *matchedName = nameOf(profiles.at(match));
        return SaveCheck::MatchesProfile;
    }
    return SaveCheck::AskForName;
}

ConduitProfiles::NameCheck ConduitProfiles::checkName(const QVariantList &profiles, const QString &name,
                                                      const QStringList &enabled, bool checkInUse,
                                                      QString *matchedName)
{
    if (name.isEmpty())
        return NameCheck::Empty;
    if (checkInUse) {
        for (const QVariant &profile : profiles) {
            // Ignores case, as removeProfileNamed does, so a name that is found in use here is
            // also found when it is replaced.
            if (nameOf(profile).compare(name, Qt::CaseInsensitive) == 0)
                return NameCheck::NameInUse;
        }
    }
    // Runs even when the name check is skipped, so a profile being replaced still counts as a
    // match while it is in the list.
    const int match = matchingProfile(profiles, enabled);
    if (match >= 0) {
        if (matchedName)
            *matchedName = nameOf(profiles.at(match));
        return NameCheck::MatchesProfile;
    }
    return NameCheck::Accept;
}

QVariantList ConduitProfiles::appendProfile(QVariantList profiles, const QString &name, const QStringList &conduits)
{
    profiles.append(QVariantMap{{QLatin1String(kNameKey), name}, {QLatin1String(kConduitsKey), conduits}});
    // The new profile may land anywhere in the list, not at its end.
    sortProfiles(profiles);
    return profiles;
}

QVariantList ConduitProfiles::removeProfileNamed(QVariantList profiles, const QString &name)
{
    for (int i = 0; i < profiles.size(); ++i) {
        if (nameOf(profiles.at(i)).compare(name, Qt::CaseInsensitive) == 0) {
            profiles.removeAt(i);
            break;
        }
    }
    return profiles;
}
