// The notes engines' own rules: category slots and titles, memo texts,
// content forms and the filter they hand Sync Services.

#include "EntourageSyncEngine.h"
#include "ISyncConstants.h"
#include "KxDatabaseSchema.h"
#include "KxSQLiteDataStore.h"
#include "NotesConduit.h"
#include "NotesTestSupport.h"
#include "ScribletSyncEngine.h"
#include "SyncClientInfo.h"
#include "YojimboSyncEngine.h"

#include <QStringDecoder>
#include <QTemporaryDir>

namespace {

// A memo block whose slots hold the given labels.
QByteArray blockWithLabels(const QList<QByteArray> &labels)
{
    // The block is filled with zeros, so a label shorter than its slot is ended by NUL bytes. Each
    // replace() swaps as many bytes as it writes, which keeps the block's size and the later slots
    // in place; slot 2 starts two label sizes after kLabelsOffset.
    QByteArray block(NotesSyncEngine::kMemoAppInfoSize, '\0');
    for (qsizetype i = 0; i < labels.size(); ++i)
        block.replace(NotesSyncEngine::kLabelsOffset + int(i) * NotesSyncEngine::kLabelSize, int(labels[i].size()),
                      labels[i]);
    return block;
}

// Titles are looked up among the handheld's labels without regard to case, and -1 means no slot. A
// label holds 15 bytes at most, so a long desktop title has to match by its beginning.
TEST(NotesSyncEngine, categorySlotsMatchCutAndWholeTitles)
{
    ScribletSyncEngine engine;
    engine.setPalmMemoAppInfo(blockWithLabels({"Unfiled", "Business", "A Long Category", "Sixteen Letters"}));
    struct Row {
        const char *title;
        int slot;
    };
    // "A Long Category Title" has 21 characters and finds slot 2 through its first 15. "Sixteen
    // Letters!" has 16 and finds nothing, although its first 15 are exactly the label in slot 3;
    // the 15-character title without the mark does match.
    for (const Row row : {Row{"Unfiled", 0}, Row{"business", 1}, Row{"A Long Category Title", 2},
                          Row{"Sixteen Letters!", -1}, Row{"Sixteen Letters", 3}, Row{"Travel", -1}}) {
        // Names the title in a failure message, as all rows share one EXPECT line.
        SCOPED_TRACE(row.title);
        EXPECT_EQ(engine.categoryIndexWithName(QString::fromLatin1(row.title)), row.slot);
    }
    // The static comparison takes the handheld's name first and keeps the same rules as the
    // lookup, with no engine or memo block needed.
    EXPECT_TRUE(NotesConduit::deviceCategoryNameIsEqualToDesktopCategoryName(QStringLiteral("a long category"),
                                                                            QStringLiteral("A Long Category Title 123")));
    EXPECT_FALSE(NotesConduit::deviceCategoryNameIsEqualToDesktopCategoryName(QStringLiteral("Sixteen Letters"),
                                                                             QStringLiteral("Sixteen Letters!")))
        << "a 16-character title never matches its 15-byte label";
}

TEST(NotesSyncEngine, aCutHandheldCopyEqualsItsLongDesktopText)
{
    ScribletSyncEngine engine;
    engine.setMaxNoteLength(4096);
    const QString desktop = QString(5000, QLatin1Char('y'));
    // The handheld text counts as unchanged only when it is cut exactly at the limit, here the
    // first 4096 of 5000 characters. One character less is a real edit, as the next line shows;
    // otherwise a shortened memo would be taken for a mere cut.
    EXPECT_TRUE(engine.oldMemoTextIsEqualToNewMemoText(desktop, desktop.left(4096)));
    EXPECT_FALSE(engine.oldMemoTextIsEqualToNewMemoText(desktop, desktop.left(4095)));
    EXPECT_FALSE(engine.oldMemoTextIsEqualToNewMemoText(QStringLiteral("a"), QStringLiteral("b")));
    // No earlier text and an empty text are the same, so an empty memo does not look changed.
    EXPECT_TRUE(engine.oldMemoTextIsEqualToNewMemoText(std::nullopt, QString()));
}

TEST(NotesSyncEngine, longDesktopNotesAreCutForTheHandheld)
{
    ScribletSyncEngine engine;
    engine.setMaxNoteLength(4096);
    // The content is built by the engine itself, so the note arrives in the form that
    // makeNoteRecordFields() has to decode before it can cut the text.
    const QVariantMap note{{QStringLiteral("content"), engine.contentForSyncServicesWithString(QString(5000, 'z'))},
                           {QStringLiteral("private"), true}};
    const std::optional<QVariantMap> fields = engine.makeNoteRecordFields(note, {}, std::nullopt);
    // An ASSERT, because the optional is dereferenced below.
    ASSERT_TRUE(fields);
    EXPECT_EQ(fields->value(QStringLiteral("MemoText")).toString().size(), 4096);
    // The private flag alone gives 16. The note names no category, which puts it in slot 0.
    EXPECT_EQ(fields->value(QStringLiteral("MemoAttributes")).toInt(), 16);
    EXPECT_EQ(fields->value(QStringLiteral("CategoryIndex")).toInt(), 0);
}

TEST(NotesSyncEngine, contentFormsRoundTrip)
{
    // The bullet lies outside Latin 1 and the text has a line break, so a form that loses either
    // would fail the round trip.
    const QString text = QStringLiteral("First line\n\u2022 bullet");
    ScribletSyncEngine scriblet;
    const QByteArray utf16 = scriblet.contentForSyncServicesWithString(text).toByteArray();
    // Either byte order will do, but the mark has to be there for a reader to tell which one was
    // used.
    EXPECT_TRUE(utf16.startsWith("\xFF\xFE") || utf16.startsWith("\xFE\xFF"));
    EXPECT_EQ(scriblet.noteContentStringFromNoteProperties({{QStringLiteral("content"), utf16}}, {}), text);

    YojimboSyncEngine yojimbo;
    const QVariant archive = yojimbo.contentForSyncServicesWithString(text);
    // Yojimbo's text comes from "bytes" in the second map, whereas Scriblet's comes from "content"
    // in the first.
    EXPECT_EQ(yojimbo.noteContentStringFromNoteProperties({}, {{QStringLiteral("bytes"), archive}}), text);
    // Bytes that are no archive give an empty text and not an error.
    EXPECT_EQ(yojimbo.noteContentStringFromNoteProperties({}, {{QStringLiteral("bytes"), QByteArray("junk")}}), QString());

    EntourageSyncEngine entourage;
    // When both forms are present the HTML wins over "text", and its tags are removed: the result
    // is "Hello there" and not "old".
    EXPECT_EQ(entourage.noteContentStringFromNoteProperties(
                  {{QStringLiteral("html text"), QStringLiteral("<p>Hello <b>there</b></p>")},
                   {QStringLiteral("text"), QStringLiteral("old")}},
                  {}),
              QStringLiteral("Hello there"));
    // Windows Latin 1 keeps what ISO Latin 1 lacks.
    EXPECT_EQ(entourage.noteContentStringFromNoteProperties(
                  {{QStringLiteral("html text"), QStringLiteral("<p>\u201CCaf\u00E9\u201D \u2013 5 \u20AC</p>")}}, {}),
              QStringLiteral("\u201CCaf\u00E9\u201D \u2013 5 \u20AC"));
    // Without HTML the plain text is used as it is.
    EXPECT_EQ(entourage.noteContentStringFromNoteProperties({{QStringLiteral("text"), QStringLiteral("plain")}}, {}),
              QStringLiteral("plain"));
}

TEST(NotesSyncEngine, aChangedEntourageMemoLosesItsHtml)
{
    EntourageSyncEngine engine;
    QTemporaryDir folder;
    KxSQLiteDataStore store;
    // Stands for the note as last stored, with both text forms, so the conversion has old HTML to
    // get rid of.
    auto stored = KxDatabaseRecord::databaseRecord();
    stored->setProperties({{QStringLiteral("text"), QStringLiteral("old")},
                           {QStringLiteral("html text"), QStringLiteral("<p>old</p>")}});
    const auto conversion = engine.convertPalmNoteToSyncRecord(
        {{QStringLiteral("MemoText"), QStringLiteral("new\nsecond")}}, QStringLiteral("00000001"), store, stored);
    ASSERT_TRUE(conversion);
    EXPECT_EQ(conversion->syncRecord.value(QStringLiteral("text")).toString(), QStringLiteral("new\nsecond"));
    // HTML takes precedence when a note is read, so keeping "<p>old</p>" would hide the new text.
    // An absent value and an empty one both pass here.
    EXPECT_EQ(conversion->syncRecord.value(QStringLiteral("html text")).toString(), QString());
    // The title is taken from the first line of the memo, up to the line break.
    EXPECT_EQ(conversion->syncRecord.value(QStringLiteral("title")).toString(), QStringLiteral("new"));
}

TEST(NotesSyncEngine, selectedCategoriesBecomeAMembershipFilter)
{
    QTemporaryDir folder;
    KxSQLiteDataStore store;
    store.setUseGeneratedPKField(true);
    store.setAllowNullValues(true);
    auto schema = KxDatabaseSchema::databaseSchemaWithSyncServicesSchema(
        NotesTest::conduitBundle().pathForResource(QStringLiteral("Scriblet"), QStringLiteral("syncschema")) +
        QStringLiteral("/Contents/Resources/Schema.plist"));
    // Options, location and schema are all set before createDatabase(), which builds the store
    // from them.
    store.setDataStoreLocation({{QStringLiteral("Path"), folder.path()}, {QStringLiteral("Name"), QStringLiteral("f")}});
    store.setDatabaseSchema(schema);
    ASSERT_TRUE(store.createDatabase());
    auto category = store.newRecordInEntityNamed(QStringLiteral("com.kestrix.scriblet.Category"));
    category->setValue(QStringLiteral("uuid"), QStringLiteral("category://work"));
    // The same category is known by two identifiers: "Category_W" in this store and "00000003" in
    // the selection below. Their common uuid is what ties them together.
    category->setValue(QStringLiteral("client_record_id"), QStringLiteral("Category_W"));
    category->recordChanged();
    ASSERT_TRUE(store.writeRecord(category));

    ScribletSyncEngine engine;
    const QVariantMap work{{QStringLiteral("uuid"), QStringLiteral("category://work")},
                           {QStringLiteral("record_id"), QStringLiteral("00000003")}};
    engine.setCategoriesToSync({work});
    // Selecting a category is not enough: the engine starts out syncing all of them, and the
    // selection counts only once that is switched off.
    EXPECT_FALSE(engine.syncFiltersWithDataStore(store)) << "all categories need no filter";
    engine.setSyncAllCategories(false);
    const auto filters = engine.syncFiltersWithDataStore(store);
    ASSERT_TRUE(filters);
    ASSERT_EQ(filters->size(), 1);
    // The filter lets a note through by its category's identifier, so it has to list both the
    // handheld's and the store's; with one alone, notes that refer to the category by the other
    // would be left out.
    const ISyncFilter expected = ISyncFilter::membership(
        QStringLiteral("com.kestrix.scriblet.Note"), QStringLiteral("category"), QStringLiteral("com.kestrix.scriblet.Category"),
        {QStringLiteral("00000003"), QStringLiteral("Category_W")});
    EXPECT_EQ(filters->first(), expected) << "an equal filter set compares equal";

    SyncClientInfo info;
    info.setLastFilterSet(QVariantList{filters->first().toPropertyList()});
    // If nothing was kept, value(0) yields an empty map, so the test fails on the comparisons
    // below and does not crash.
    const ISyncFilter readBack = ISyncFilter::fromPropertyList(info.lastFilterSet().toList().value(0).toMap());
    EXPECT_EQ(readBack.kind, expected.kind) << "kept as a property list";
    EXPECT_EQ(readBack.parameters.value(QStringLiteral("allowedIdentifiers")).toStringList(),
              (QStringList{"00000003", "Category_W"}));

    YojimboSyncEngine yojimbo;
    EXPECT_EQ(yojimbo.excludedNoteFlags(), (QStringList{"inTrash", "encrypted"}));
}

} // namespace

// The position depends on the slot: slot 0 gets 10 and slot 1 gets 1000, so "Unfiled" sorts first.
// Comparing QVariants also catches a missing position, since an invalid variant equals neither
// number.
TEST(NotesSyncEngine, aHandheldCategoryGetsItsPositionWhereTheSchemaHasOne)
{
    ScribletSyncEngine scriblet;
    const QVariantMap unfiled = scriblet.convertPalmCategoryToSyncRecord(
        {{QStringLiteral("CategoryIndex"), 0}, {QStringLiteral("CategoryName"), QStringLiteral("Unfiled")}}, "0");
    EXPECT_EQ(unfiled.value(QStringLiteral("position")), QVariant(10));
    const QVariantMap business = scriblet.convertPalmCategoryToSyncRecord(
        {{QStringLiteral("CategoryIndex"), 1}, {QStringLiteral("CategoryName"), QStringLiteral("Business")}}, "1");
    EXPECT_EQ(business.value(QStringLiteral("position")), QVariant(1000));
    EXPECT_EQ(business.value(QStringLiteral("title")).toString(), QStringLiteral("Business"));

    EntourageSyncEngine entourage;
    // Looks for the key itself, because a position that is present but empty would still be a
    // field this schema does not have.
    EXPECT_FALSE(entourage
                     .convertPalmCategoryToSyncRecord({{QStringLiteral("CategoryIndex"), 1},
                                                       {QStringLiteral("CategoryName"), QStringLiteral("Business")}},
                                                      "1")
                     .contains(QStringLiteral("position")));
}
