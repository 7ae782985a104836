#pragma once

#include "CorvaneConduit.h"
#include "KitRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <optional>

#include <QButtonGroup>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTableView>

class KxProgress;
class LogManager;
class QStandardItemModel;
class SyncManager;
class UserManager;
class VFSManager;

// Keeps Mac folders and folders on the handheld's expansion cards in step:
// any number of folder pairs, each with a card, a card folder and a
// direction (both ways, Mac overwrites card, card overwrites Mac). The pairs
// and what the sync remembers of them live in the handheld user's
// "Conduit Settings" folder. Lives on the thread that runs the conduits.
class FolderSyncConduit : public CorvaneConduit
{
    Q_OBJECT

public:
    static constexpr const char *kIdentifier = "com.kestrix.corvane.palmos.FolderSyncConduit";
    static constexpr uint32_t kCreator = 0x43764673; // 'CvFs'
    static constexpr uint32_t kCancelled = 0x10004411;
    static constexpr const char *kSettingsFileName = "Kestrix Folder Sync Conduit Settings.plist";

    FolderSyncConduit();
    ~FolderSyncConduit() override;

    QVariantMap getConduitInformation() override;
    QString getConduitName() override;
    QString getActionString(CSyncPreference *syncPreference, const QString &dirPath) override;
    int32_t configureConduit(CSyncPreference *syncPreference, const QString &dirPath, QObject *parentWindow) override;
    int32_t openConduitWithProgress(KxProgress *progress, CSyncProperties *syncProperties) override;

    // The settings file of the current handheld user; invalid when there is
    // no user folder or no readable file.
    Q_INVOKABLE QVariant readSettingsForConduit();
    Q_INVOKABLE bool storeSettingsForConduit(const QVariant &settings);
    // The window over `parentWindow`; the edited settings, or an invalid
    // value when it was not closed with OK.
    Q_INVOKABLE QVariant configureConduitAndReturnSettings(QObject *parentWindow, const QVariant &settings);
    // One read-modify-write of the settings file; an invalid value removes
    // the key. False when nothing could be written.
    bool setSetting(const QVariant &value, const QString &key);

    // The sync's steps, for tests that drive one.
    int32_t synchronizeFolders(KxProgress *progress);
    void collectUIInformation();
    int32_t processFolderPair(QVariantMap &pair);

    // The card path relative to a card folder: /A/B/c against /A is B/c,
    // against / it is A/B/c.
    static QString removeFirstPathComponent(const QString &path, const QString &folder);
    // Descending, ignoring case, so a folder's contents come before it.
    static bool CompareHandheldPaths(const QString &first, const QString &second);
    // "<base> (conflict <yyyy-mm-dd hh.mm>).<ext>".
    static QString conflictName(const QString &name, const QDateTime &date);
    // Whether a name from the card can stand as one Mac path component.
    static bool isUsableCardName(const QString &name);

    // Tests: called before every card call the engine makes.
    void setCardCallObserver(std::function<void()> observer) { mCardCallObserver = std::move(observer); }

    // The window's actions.
    void configureConduitOK();
    void configureConduitCancel();
    void clickAddButton();
    void clickEditButton();
    void clickRemoveButton();
    void editOKAction();
    void editCancelAction();
    void editChooseDesktopAction();
    void setDesktopSyncFolderText(const QString &path);
    void handleFileDrag(const QStringList &paths);
    // Asks before a special folder is used; true when it may be.
    bool checkPathname(const QString &path);
    // The card folder "/" with direction 1 empties the whole card: asked
    // like a special folder.
    bool checkHandheldPath(const QString &handheldPath, int direction);
    QDialog *settingsWindow() const { return configureWindow; }
    QDialog *editWindow() const { return mEditWindow; }
    QVariantList folderPairs() const { return mFolderPairsArray; }
    // The texts of a table row: desktop, direction, handheld, card.
    QStringList rowTexts(int row) const;

private:
    struct Entry {
        QString path;
        bool directory = false;
        QDateTime modDate;
        QDateTime createDate;
        int action = -1;
        // The entry of the other side it was matched with or added for.
        int counterpart = -1;
        bool matched = false;
        // Changed on both sides since the last sync.
        bool conflict = false;
        // Stays in the last-sync list (a failed copy does not).
        bool recorded = true;
    };
    // One card listing: the paths found and whether every folder was read.
    struct Listing {
        QStringList paths;
        QSet<QString> keys;
        bool complete = true;
        void add(const QString &path);
    };

    QString localized(const char *text) const;
    void log(const QString &text, int32_t activity) const;
    void setProgressMessage(const QString &text) const;
    QString settingsPath(bool createFolder) const;
    bool cancelled() const;
    void cardCall() const;

    // Card routines.
    QString volumeLabel(uint16_t volume);
    void getPathnamesForVolume(uint16_t volume, const QString &directory, bool includeFiles, Listing &listing);
    int32_t createDevicePath(uint16_t volume, const QString &path, const QString &label);
    std::optional<uint32_t> cardAttributes(uint16_t volume, const QString &path, bool *opened);

    // One-way passes.
    int32_t doDesktopOverwritesHandheld(uint16_t volume, const QString &label, const QString &handheldPath,
                                        const QString &desktopPath);
    int32_t doHandheldOverwritesDesktop(uint16_t volume, const QString &label, const QString &desktopPath,
                                        const QString &handheldPath);
    int32_t syncFileToHandheld(uint16_t volume, const QString &label, const QString &desktopPath,
                               const QString &handheldPath);
    bool syncDirectoryFromCard(uint16_t volume, const QString &label, const QString &directory);
    bool syncFileFromCard(uint16_t volume, const QString &label, const QString &sourcePath, const QString &destPath,
                          bool alwaysCopy);

    // Two-way reconciliation.
    int32_t doTwoWaySync(uint16_t volume, const QString &label, const QString &desktopPath,
                         const QString &handheldPath);
    void collectDesktopFolderInformation(const QString &desktopPath, QList<Entry> &entries);
    bool collectHandheldInformation(uint16_t volume, const QString &handheldPath, QList<Entry> &entries);
    bool saveDesktopConflict(const QString &macPath, const QDateTime &date, const QString &cardPath);
    bool saveHandheldConflict(uint16_t volume, const QString &label, const QString &cardPath, const QDateTime &date,
                              const QString &macPath);
    bool deleteCardPath(uint16_t volume, const QString &label, const QString &cardPath);
    bool removeDesktopPath(const QString &path, bool recursive);
    bool putFile(uint16_t volume, const QString &label, const QString &macPath, const QString &resolvedPath,
                 const QString &cardPath, const QDateTime &created, const QDateTime &modified);

    void protectPath(const QString &path);
    void unprotectPath(const QString &path);
    bool isProtected(const QString &path) const;

    // The window.
    void buildWindow(QObject *parentWindow);
    void buildEditWindow();
    void reloadTable();
    void setupCardMenu();
    void updateButtons();
    void showEditSheet();

    SyncManager *mSyncMgr = nullptr;
    LogManager *mLogMgr = nullptr;
    UserManager *mUserMgr = nullptr;
    VFSManager *mVFSMgr = nullptr;
    KxProgress *mProgress = nullptr;

    QPointer<QDialog> configureWindow;
    QPointer<QPushButton> mRemoveButton;
    QPointer<QPushButton> mEditButton;
    QPointer<QTableView> mTableView;
    QStandardItemModel *mTableModel = nullptr;
    QPointer<QObject> mParentWindow;
    QPointer<QDialog> mEditWindow;
    QPointer<QPushButton> mEditCancelButton;
    QPointer<QLabel> mEditPathField;
    QPointer<QComboBox> mEditHandheldPathComboBox;
    QPointer<QButtonGroup> mEditSyncTypeMatrix;
    QPointer<QComboBox> mEditCardPopUpButton;

    QStringList mHandheldFolderPathArray;
    QVariantList mFolderPairsArray;
    QStringList mCardNames;
    QString mCurrentDesktopPath;
    bool mDoingEdit = false;
    QStringList mFilesOnHandheld;
    bool mFilesOnHandheldComplete = true;
    int mCurrentArrayIndex = 0;
    QVariantMap mCurrentPairDictionary;
    bool mWriteSettings = false;
    QStringList mPathsNotToDelete;
    std::function<void()> mCardCallObserver;
};
