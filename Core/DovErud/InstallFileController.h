#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class FileSystemItem;
class FileSystemItemModel;
class QButtonGroup;
class QDialog;
class QGroupBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTreeView;

// The windows that queueing an archive or folder may need: the contents
// window, where the user picks the databases to install; the game
// installer, which shows an install descriptor's welcome and asks for the
// destination; and the progress window shown while an archive expands.
// Each runs modally through the alert presenter, so tests answer it.
//
// Main thread only.
class InstallFileController : public QObject
{
    Q_OBJECT
public:
    explicit InstallFileController(QObject *parent = nullptr);
    ~InstallFileController() override;

    // The archive or folder shown; its file name titles the root row.
    void setArchiveName(const QString &path);
    QString archiveName() const { return mArchiveName; }
    // The read-me button is enabled exactly when a path is given.
    void setReadmePath(const std::optional<QString> &path);
    std::optional<QString> readmePath() const { return mReadmePath; }
    // Whether the root folder is the expansion folder (its row then shows
    // the archive's name).
    void setExpansionFolder(const QString &folder) { mExpansionFolder = folder; }
    QString expansionFolder() const { return mExpansionFolder; }

    // Shows the contents of `rootFolder` with every database checked and
    // empty folders pruned; the checked files' full paths, or nothing when
    // cancelled.
    std::optional<QStringList> displayWindow(const QString &rootFolder);
    void installAction();
    void cancelAction();
    void readmeAction();

    void setWelcome(const QString &title);
    // Nothing shows the default text.
    void setWelcomeText(const std::optional<QString> &text);
    // -1 when cancelled, else the chosen destination's tag (0, 1 or 2).
    int displayGameInstallWindow();
    void gameInstallInstallAction();
    void gameInstallCancelAction();

    QDialog *window() const { return mWindow; }
    QTreeView *outlineView() const { return mOutlineView; }
    QPushButton *installButton() const { return mInstallButton; }
    QPushButton *readmeButton() const { return mReadmeButton; }
    QLabel *archiveNameField() const { return mArchiveNameField; }
    QLabel *titleText() const { return mTitleText; }
    FileSystemItem *rootItem() const { return mRoot.get(); }
    // Toggles an item's box as a click would.
    void setItemChecked(FileSystemItem *item, bool checked);

    QDialog *gameInstallWindow() const { return mGameInstallWindow; }
    QGroupBox *gameInstallBox() const { return mGameInstallBox; }
    QLabel *gameInstallTextField() const { return mGameInstallTextField; }
    QButtonGroup *gameInstallDestination() const { return mGameInstallDestination; }

    QDialog *progressWindow() const { return mProgressWindow; }
    QProgressBar *progressIndicator() const { return mProgressIndicator; }

private:
    void buildWindow();
    void buildGameInstallWindow();
    void buildProgressWindow();
    void updateInstallButton();

    QDialog *mWindow = nullptr;
    QLabel *mArchiveNameField = nullptr;
    QLabel *mTitleText = nullptr;
    QTreeView *mOutlineView = nullptr;
    FileSystemItemModel *mModel = nullptr;
    QPushButton *mInstallButton = nullptr;
    QPushButton *mReadmeButton = nullptr;
    QDialog *mGameInstallWindow = nullptr;
    QGroupBox *mGameInstallBox = nullptr;
    QLabel *mGameInstallTextField = nullptr;
    QButtonGroup *mGameInstallDestination = nullptr;
    QDialog *mProgressWindow = nullptr;
    QProgressBar *mProgressIndicator = nullptr;
    std::unique_ptr<FileSystemItem> mRoot;
    QString mArchiveName;
    QString mExpansionFolder;
    std::optional<QString> mReadmePath;
};
