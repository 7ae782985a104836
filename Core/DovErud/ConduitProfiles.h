#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <functional>

// The logic of the conduit-profile pop-ups, without widgets: the stored
// profiles ("conduitProfiles": dictionaries {"conduitProfileName",
// "conduitProfileConduits"} kept sorted by name ignoring case), the items
// of the main and the small pop-up, which item stands for the enabled
// conduits, what a chosen item does, and the checks of saving a profile.
//
// "E" below is the list of the enabled conduits' bundle file names, "N" the
// number of installed conduits.
class ConduitProfiles
{
public:
    static constexpr int kEditProfilesTag = 2000;
    static constexpr int kSaveProfileTag = 2001;
    static constexpr char kProfilesKey[] = "conduitProfiles";
    static constexpr char kNameKey[] = "conduitProfileName";
    static constexpr char kConduitsKey[] = "conduitProfileConduits";

    struct Item {
        QString title;
        int tag = 0;
        bool separator = false;
        bool operator==(const Item &) const = default;
    };

    static QString allConduitsTitle();
    static QString noProfileTitle();

    static QVariantList storedProfiles();
    // Sorts by name and stores them (synchronised).
    static void storeProfiles(QVariantList profiles);
    static QString nameOf(const QVariant &profile);
    static QStringList conduitsOf(const QVariant &profile);

    // Equal when, each sorted by file name ignoring case, they are equal
    // element by element.
    static bool conduitListsEqual(QStringList first, QStringList second);
    // Index of the first profile whose list equals `enabled`, -1 when none;
    // a nameless match ends the search (-1).
    static int matchingProfile(const QVariantList &profiles, const QStringList &enabled);
    static QString currentProfileName(const QVariantList &profiles, const QStringList &enabled, int conduitCount);

    // The main pop-up: Edit, Save, separator, All Conduits, and the profiles
    // after a separator.
    static QList<Item> buildMenu(const QVariantList &profiles);
    // Selects the item for the state, adding or removing the trailing
    // separator and "No Profile"; answers the selected index (-1 none).
    static int selectCurrent(QList<Item> &items, const QVariantList &profiles, const QStringList &enabled,
                             int conduitCount);
    // The small window's copy: the main items without item 1.
    static QList<Item> smallMenu(const QList<Item> &mainItems);

    enum class Action { Nothing, OpenEditor, SaveProfile, EnableAll, ApplyProfile };
    struct Choice {
        Action action = Action::Nothing;
        int profile = -1;
    };
    static Choice choiceForMainIndex(int index, int profileCount);
    static Choice choiceForSmallIndex(int index, int profileCount);

    // Sets each conduit to whether its file name is listed; answers the
    // listed names no installed conduit has.
    static QStringList applyProfile(const QStringList &installed, const QStringList &profileConduits,
                                    const std::function<void(int index, bool enabled)> &setEnabled);

    enum class SaveCheck { AllConduitsEnabled, MatchesProfile, AskForName };
    static SaveCheck checkSave(const QVariantList &profiles, const QStringList &enabled, int conduitCount,
                               QString *matchedName);
    enum class NameCheck { Empty, NameInUse, MatchesProfile, Accept };
    // `checkInUse` false after the user agreed to replace.
    static NameCheck checkName(const QVariantList &profiles, const QString &name, const QStringList &enabled,
                               bool checkInUse, QString *matchedName);
    static QVariantList appendProfile(QVariantList profiles, const QString &name, const QStringList &conduits);
    static QVariantList removeProfileNamed(QVariantList profiles, const QString &name);
    static void sortProfiles(QVariantList &profiles);
};
