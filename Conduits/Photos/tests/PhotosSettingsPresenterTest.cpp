// The photos settings sheet's rules, without widgets.
#include "PhotosSettingsPresenter.h"

#include <gtest/gtest.h>

namespace {

QVariantMap album(int id, const char *name, const char *type = "Regular")
{
    return {{QStringLiteral("ID"), id}, {QStringLiteral("Name"), QString::fromUtf8(name)},
            {QStringLiteral("Type"), QString::fromUtf8(type)}};
}

// Of these only the three Regular albums reach the pop-up, so its indexes are 0 for ID 7, 1 for ID
// 9 and 2 for ID 11. IDs 7 and 9 share a name, so a name alone cannot tell them apart.
const QVariantList kAlbums{album(1, "Library", "Library"), album(7, "Harbour"), album(9, "Harbour"),
                           album(11, "Trip")};

// Fixes the application state at Usable, so callers vary settings, albums and slots alone. The
// tests about a missing or too old application call the constructor directly.
PhotosSettingsPresenter present(const QVariantMap &settings, const QVariantList &albums = kAlbums,
                                const QStringList &slotList = {QStringLiteral("Slot1")})
{
    return PhotosSettingsPresenter(settings, albums, slotList, PhotosSettingsPresenter::PhotoApplication::Usable,
                                   QStringLiteral("/pictures"));
}

} // namespace

TEST(PhotosSettingsPresenter, albumByNameIgnoringCaseAndOKStoresTheSelectedAlbumsOwnID)
{
    // No album has ID -1, so the lookup falls back to the name, and tRIP finds Trip at index 2.
    auto sheet = present({{QStringLiteral("Album ID"), -1}, {QStringLiteral("Album Name"), QStringLiteral("tRIP")}});
    ASSERT_EQ(sheet.albums.size(), 3); // the regular ones only
    EXPECT_EQ(sheet.albumIndex, 2);
    EXPECT_EQ(sheet.okSettings().value(QStringLiteral("Album ID")).toInt(), 11);
    // Two albums of one name: the one selected is the one stored.
    sheet.albumIndex = 1;
    // A lookup by name would stop at the first Harbour and give 7; getting 9 shows that the ID is
    // taken from the selected index.
    EXPECT_EQ(sheet.okSettings().value(QStringLiteral("Album ID")).toInt(), 9);
    EXPECT_EQ(sheet.okSettings().value(QStringLiteral("Album Name")).toString(), QStringLiteral("Harbour"));
}

TEST(PhotosSettingsPresenter, noRegularAlbumLeavesThePopUpEmptyAndStoresNoName)
{
    // The one album is of type Library, which the pop-up leaves out. With nothing to select, the
    // name key must be absent; storing an empty name would fail here.
    const auto sheet = present({{QStringLiteral("Sync Option"), 0}}, {album(1, "Library", "Library")});
    EXPECT_TRUE(sheet.albums.isEmpty());
    EXPECT_FALSE(sheet.okSettings().contains(QStringLiteral("Album Name")));
}

TEST(PhotosSettingsPresenter, cardChoiceFollowsCardTypeAndUnknownNamesFallBackToTheFirstCard)
{
    // Index 0 is the first card, 1 is every card and named slots start at 2, so Slot1 is 2. Card
    // Type 2 with an unknown name, or with none, gives index 0, and OK then writes type 0 instead
    // of the 2 it was given.
    const struct {
        QVariantMap settings;
        int index;
        int storedType;
        QString storedName;
    } cases[] = {
        {{}, 0, 0, {}},
        {{{QStringLiteral("Card Type"), 1}}, 1, 1, {}},
        {{{QStringLiteral("Card Type"), 2}, {QStringLiteral("Card Name"), QStringLiteral("Slot1")}}, 2, 2,
         QStringLiteral("Slot1")},
        {{{QStringLiteral("Card Type"), 2}, {QStringLiteral("Card Name"), QStringLiteral("Nowhere")}}, 0, 0, {}},
        {{{QStringLiteral("Card Type"), 2}}, 0, 0, {}},
    };
    for (const auto &c : cases) {
        const auto sheet = present(c.settings);
        EXPECT_EQ(sheet.cardIndex, c.index);
        const QVariantMap stored = sheet.okSettings();
        EXPECT_EQ(stored.value(QStringLiteral("Card Type")).toInt(), c.storedType);
        // A missing key and an empty string both read as an empty string, so this accepts either
        // when no card is named.
        EXPECT_EQ(stored.value(QStringLiteral("Card Name")).toString(), c.storedName);
    }
}

TEST(PhotosSettingsPresenter, frequencyAndReservesAreStoredAsTheConduitReadsThem)
{
    auto sheet = present({{QStringLiteral("Sync every connection"), 0}, {QStringLiteral("Sync frequency"), 6}});
    EXPECT_EQ(sheet.frequencyTag, 1);
    EXPECT_EQ(sheet.okSettings().value(QStringLiteral("Sync every connection")).toInt(), 0);
    // Zero hours is no interval, so OK stores it as syncing on every connection, although the test
    // leaves the tag alone.
    sheet.frequencyHours = 0;
    EXPECT_EQ(sheet.okSettings().value(QStringLiteral("Sync every connection")).toInt(), 1);

    // Numbers are clamped to 0 through 65535, so 70000 becomes 65535 and -3 becomes 0. Text that
    // is no number, the empty field included, is stored as 5.
    const struct {
        const char *typed;
        int stored;
    } reserves[] = {{"25", 25}, {"70000", 65535}, {"-3", 0}, {"lots", 5}, {"", 5}};
    for (const auto &r : reserves) {
        sheet.cardReserve = QString::fromUtf8(r.typed);
        EXPECT_EQ(sheet.okSettings().value(QStringLiteral("Card Free space to leave")).toInt(), r.stored) << r.typed;
    }
}

TEST(PhotosSettingsPresenter, withoutALibraryTheFolderIsTheOptionAndJobTwoIsOff)
{
    // The stored settings ask for option 0 and for the download to the handheld, neither of which
    // can stand without a library, so the presenter has to override both.
    const PhotosSettingsPresenter sheet({{QStringLiteral("Sync Option"), 0},
                                         {QStringLiteral("Download photos to handheld"), 1},
                                         {QStringLiteral("Stored Images"), QVariantList{QVariantMap{}}},
                                         {QStringLiteral("Unknown"), 1}},
                                        {}, {}, PhotosSettingsPresenter::PhotoApplication::Missing,
                                        QStringLiteral("/pictures"));
    EXPECT_EQ(sheet.syncOption, 1);
    EXPECT_FALSE(sheet.downloadToHandheldEnabled);
    EXPECT_EQ(sheet.folderTitle(), QStringLiteral("Download photos to folder: \"pictures\""));
    const QVariantMap stored = sheet.okSettings();
    EXPECT_EQ(stored.value(QStringLiteral("Download photos to handheld")).toInt(), 0);
    // OK carries over a key it knows but the sheet does not edit, such as the list of stored
    // images, and drops a key it does not know.
    EXPECT_TRUE(stored.contains(QStringLiteral("Stored Images")));
    EXPECT_FALSE(stored.contains(QStringLiteral("Unknown")));
}

TEST(PhotosSettingsPresenter, notesSayWhyTheAlbumChoicesAreOff)
{
    using App = PhotosSettingsPresenter::PhotoApplication;
    // Job two depends on the albums and the note on both inputs: a too old application with albums
    // shows the note yet keeps job two on. The alert needs a usable application, no albums and
    // stored option 0 together.
    const struct {
        const char *what;
        App application;
        QVariantList albums;
        int storedOption;
        QString note;
        bool alert;
        bool jobTwo;
    } cases[] = {
        {"usable with albums", App::Usable, kAlbums, 0, {}, false, true},
        {"usable without albums, album stored", App::Usable, {}, 0, QStringLiteral("No iPhoto albums were found."), true,
         false},
        {"usable without albums, folder stored", App::Usable, {}, 1, QStringLiteral("No iPhoto albums were found."),
         false, false},
        {"too old, with albums", App::BeforeVersion5, kAlbums, 0,
         QStringLiteral("iPhoto support requires iPhoto 5 or later."), false, true},
        {"missing", App::Missing, {}, 0, QStringLiteral("iPhoto support requires iPhoto 5 or later."), false, false},
    };
    for (const auto &c : cases) {
        // The download switch is stored as 1 in each case, so a false downloadToHandheld below
        // comes from the presenter turning it off.
        const PhotosSettingsPresenter sheet({{QStringLiteral("Sync Option"), c.storedOption},
                                             {QStringLiteral("Download photos to handheld"), 1}},
                                            c.albums, {}, c.application, QStringLiteral("/pictures"));
        EXPECT_EQ(sheet.iPhotoNote, c.note) << c.what;
        EXPECT_EQ(sheet.noAlbumsAlert, c.alert) << c.what;
        EXPECT_EQ(sheet.downloadToHandheldEnabled, c.jobTwo) << c.what;
        EXPECT_EQ(sheet.albumsNoteShown, !c.jobTwo) << c.what;
        EXPECT_EQ(sheet.downloadToHandheld, c.jobTwo) << c.what;
        // Any note moves the sheet to option 1, the folder, whatever was stored; without a note
        // the stored option stays.
        EXPECT_EQ(sheet.syncOption, c.note.isEmpty() ? c.storedOption : 1) << c.what;
    }
}
