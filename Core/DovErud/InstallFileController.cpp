/*
 * Builds three parentless dialogs once and reuses them, filling in texts and contents before a
 * run. The contents window shows a FileSystemItem tree that the controller owns, through a model
 * that keeps only raw pointers into it, so the model must let go of a tree before the tree is
 * destroyed. A click on a check box goes from the view to the model's setData, on to the
 * controller's setItemChecked, and comes back as a model reset. The button slots end a dialog with
 * done(1) or done(0), and the display method waiting on it turns that code into its result.
 */
#include "InstallFileController.h"

#include "AlertPresenter.h"
#include "FileSystemItem.h"

#include <QAbstractItemModel>

#include <algorithm>
#include <functional>
#include <vector>
#include <QButtonGroup>
#include <QDesktopServices>
#include <QDialog>
#include <QFileInfo>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

// The outline's data: one top-level row, the root, and one column,
// "checkbox", whose check state is the item's.
class FileSystemItemModel : public QAbstractItemModel
{
public:
    explicit FileSystemItemModel(InstallFileController *controller)
        : QAbstractItemModel(controller)
        , mController(controller)
    {
    }

    // Swaps the tree inside a reset, because the view's indexes carry raw item pointers and would
    // dangle if they outlived the old tree. Null leaves the model empty.
    void setRoot(FileSystemItem *root)
    {
        beginResetModel();
        mRoot = root;
        endResetModel();
    }

    FileSystemItem *itemFor(const QModelIndex &index) const
    {
        return index.isValid() ? static_cast<FileSystemItem *>(index.internalPointer()) : nullptr;
    }

    // Builds the index of an item by asking its parent for the row. The root has no parent and is
    // row 0 at the top level; a null item gives the invalid index.
    QModelIndex indexFor(FileSystemItem *item) const
    {
        if (!item)
            return {};
        if (!item->parent())
            return createIndex(0, 0, item);
        return createIndex(item->parent()->indexOfChild(item), 0, item);
    }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override
    {
        if (column != 0 || row < 0)
            return {};
        if (!parent.isValid())
            return mRoot && row == 0 ? createIndex(0, 0, mRoot) : QModelIndex();
        // A valid parent index holds a non-null item, since createIndex is only called with one; a
        // null child means the row is out of range.
        FileSystemItem *child = itemFor(parent)->childAtIndex(row);
        return child ? createIndex(row, 0, child) : QModelIndex();
    }

    QModelIndex parent(const QModelIndex &child) const override
    {
        FileSystemItem *item = itemFor(child);
        // The root's parent is null, which indexFor turns into the invalid index, and that is how
        // Qt recognises a top-level row.
        return item ? indexFor(item->parent()) : QModelIndex();
    }

    int rowCount(const QModelIndex &parent = {}) const override
    {
        if (!parent.isValid())
            return mRoot ? 1 : 0;
        // Clamped because a model must not report a negative row count, whatever a leaf answers.
        return std::max(0, itemFor(parent)->numberOfChildren());
    }

    int columnCount(const QModelIndex & = {}) const override { return 1; }

    bool hasChildren(const QModelIndex &parent = {}) const override
    {
        if (!parent.isValid())
            return mRoot != nullptr;
        // Every folder can be expanded, an empty one too.
        return !itemFor(parent)->isLeaf();
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (section == 0 && orientation == Qt::Horizontal && role == Qt::DisplayRole)
            return QStringLiteral("checkbox");
        return {};
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        FileSystemItem *item = itemFor(index);
        if (!item)
            return {};
        switch (role) {
        case Qt::DisplayRole:
            // Only the root row can take the archive's name: an archive is expanded into a working
            // folder, whose own name would mean little to the user. All other rows show their
            // relative path.
            if (!item->parent()) {
                const QString archive = mController->archiveName();
                if (!archive.isEmpty() && isExpansionFolder(item->relativePath()))
                    return QFileInfo(archive).fileName();
            }
            return item->relativePath();
        case Qt::FontRole: {
            QFont font;
            font.setBold(!item->isLeaf());
            return font;
        }
        case Qt::CheckStateRole:
            // State 1 is checked and 0 unchecked; any other value is drawn as partly checked.
            return item->state() == 1 ? Qt::Checked : (item->state() == 0 ? Qt::Unchecked : Qt::PartiallyChecked);
        default:
            return {};
        }
    }

    // Hands the click to the controller, which resets the model before returning, so the index
    // passed in must not be used after the call. No dataChanged is needed, as the reset covers it.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        FileSystemItem *item = itemFor(index);
        if (!item || role != Qt::CheckStateRole)
            return false;
        // Any value but unchecked counts as checked, so a partly checked value also selects the
        // item.
        mController->setItemChecked(item, value.toInt() != Qt::Unchecked);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
    }

    // A reset also makes the view forget which folders were open, so the caller has to expand them
    // again.
    void allChanged()
    {
        // The states of a whole subtree and of every ancestor may change.
        beginResetModel();
        endResetModel();
    }

private:
    // Compares only the last path components, so "/a/Games" and "/b/Games" match. With no
    // expansion folder set nothing matches.
    bool isExpansionFolder(const QString &path) const
    {
        const QString folder = mController->expansionFolder();
        return !folder.isEmpty() && QFileInfo(path).fileName() == QFileInfo(folder).fileName();
    }

    InstallFileController *mController;
    // Not owned: it points into the tree held by the controller's mRoot.
    FileSystemItem *mRoot = nullptr;
};

InstallFileController::InstallFileController(QObject *parent)
    : QObject(parent)
{
    buildWindow();
    buildGameInstallWindow();
    buildProgressWindow();
}

// The order matters. The model is a QObject child of the controller and outlives the mRoot member,
// so it drops its pointer first. The dialogs have no parent and must be deleted by hand; each
// takes its widgets along.
InstallFileController::~InstallFileController()
{
    mModel->setRoot(nullptr);
    delete mWindow;
    delete mGameInstallWindow;
    delete mProgressWindow;
}

void InstallFileController::buildWindow()
{
    mWindow = new QDialog;
    mWindow->setObjectName(QStringLiteral("Install"));
    mWindow->setWindowTitle(tr("Install"));
    mWindow->resize(460, 420);
    auto *layout = new QVBoxLayout(mWindow);
    mArchiveNameField = new QLabel;
    mArchiveNameField->setObjectName(QStringLiteral("archiveNameField"));
    // Plain text keeps a file name such as "<b>x" from being rendered as markup.
    mArchiveNameField->setTextFormat(Qt::PlainText);
    layout->addWidget(mArchiveNameField);
    mTitleText = new QLabel;
    mTitleText->setObjectName(QStringLiteral("titleText"));
    mTitleText->setTextFormat(Qt::PlainText);
    mTitleText->setWordWrap(true);
    layout->addWidget(mTitleText);
    mOutlineView = new QTreeView;
    mOutlineView->setObjectName(QStringLiteral("outlineView"));
    mModel = new FileSystemItemModel(this);
    mOutlineView->setModel(mModel);
    mOutlineView->header()->hide();
    // Stops text editing only; check boxes still reach setData.
    mOutlineView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(mOutlineView, 1);
    auto *buttons = new QHBoxLayout;
    mReadmeButton = new QPushButton(tr("Read Me"));
    mReadmeButton->setObjectName(QStringLiteral("readmeButton"));
    mReadmeButton->setEnabled(false);
    connect(mReadmeButton, &QPushButton::clicked, this, &InstallFileController::readmeAction);
    buttons->addWidget(mReadmeButton);
    buttons->addStretch();
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    connect(cancel, &QPushButton::clicked, this, &InstallFileController::cancelAction);
    buttons->addWidget(cancel);
    mInstallButton = new QPushButton(tr("Install"));
    mInstallButton->setObjectName(QStringLiteral("installButton"));
    mInstallButton->setDefault(true);
    connect(mInstallButton, &QPushButton::clicked, this, &InstallFileController::installAction);
    buttons->addWidget(mInstallButton);
    layout->addLayout(buttons);
}

void InstallFileController::buildGameInstallWindow()
{
    mGameInstallWindow = new QDialog;
    mGameInstallWindow->setObjectName(QStringLiteral("gameInstallWindow"));
    mGameInstallWindow->setWindowTitle(tr("Game Installer"));
    auto *layout = new QVBoxLayout(mGameInstallWindow);
    mGameInstallBox = new QGroupBox;
    mGameInstallBox->setObjectName(QStringLiteral("gameInstallBox"));
    auto *box = new QVBoxLayout(mGameInstallBox);
    mGameInstallTextField = new QLabel;
    mGameInstallTextField->setObjectName(QStringLiteral("gameInstallTextField"));
    mGameInstallTextField->setTextFormat(Qt::PlainText);
    mGameInstallTextField->setWordWrap(true);
    box->addWidget(mGameInstallTextField);
    mGameInstallDestination = new QButtonGroup(mGameInstallWindow);
    const QStringList destinations{tr("Internal storage"), tr("SD card"), tr("Second SD card")};
    for (int tag = 0; tag < destinations.size(); ++tag) {
        auto *cell = new QRadioButton(destinations.at(tag));
        cell->setObjectName(QStringLiteral("gameInstallDestination%1").arg(tag));
        // The loop index becomes the button's id, so checkedId() later answers 0, 1 or 2 in the
        // order of the list above.
        mGameInstallDestination->addButton(cell, tag);
        box->addWidget(cell);
    }
    layout->addWidget(mGameInstallBox);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(tr("Cancel"));
    connect(cancel, &QPushButton::clicked, this, &InstallFileController::gameInstallCancelAction);
    buttons->addWidget(cancel);
    auto *install = new QPushButton(tr("Install"));
    install->setObjectName(QStringLiteral("gameInstallButton"));
    install->setDefault(true);
    connect(install, &QPushButton::clicked, this, &InstallFileController::gameInstallInstallAction);
    buttons->addWidget(install);
    layout->addLayout(buttons);
}

void InstallFileController::buildProgressWindow()
{
    mProgressWindow = new QDialog;
    mProgressWindow->setObjectName(QStringLiteral("progressWindow"));
    mProgressWindow->setWindowTitle(tr("Expanding"));
    auto *layout = new QVBoxLayout(mProgressWindow);
    layout->addWidget(new QLabel(tr("Expanding the archive...")));
    mProgressIndicator = new QProgressBar;
    mProgressIndicator->setObjectName(QStringLiteral("progressIndicator"));
    // An empty range makes Qt draw a busy indicator instead of a percentage.
    mProgressIndicator->setRange(0, 0);
    layout->addWidget(mProgressIndicator);
}

void InstallFileController::setArchiveName(const QString &path)
{
    mWindow->raise();
    mArchiveName = path;
    const QString name = QFileInfo(path).fileName();
    // Looks at the disk, so a path that does not exist gets the archive wording.
    if (QFileInfo(path).isDir()) {
        mArchiveNameField->setText(tr("Folder name: %1").arg(name));
        mTitleText->setText(
            tr("Multiple files were detected in the selected folder. Select the files you wish to install."));
    } else {
        mArchiveNameField->setText(tr("Archive name: %1").arg(name));
        mTitleText->setText(
            tr("Multiple files were detected in the selected archive. Select the files you wish to install."));
    }
}

void InstallFileController::setReadmePath(const std::optional<QString> &path)
{
    mReadmePath = path;
    mReadmeButton->setEnabled(path.has_value());
}

// Builds a fresh tree, prunes it, then blocks in a modal run until a button slot or closing the
// window ends it. The tree is kept afterwards, so rootItem() stays usable until the next call
// replaces it.
std::optional<QStringList> InstallFileController::displayWindow(const QString &rootFolder)
{
    // Must come before the assignment below, which destroys the previous tree while the model
    // would still point into it.
    mModel->setRoot(nullptr);
    mRoot = std::make_unique<FileSystemItem>(rootFolder, nullptr);

    // Children come after their parent, so walking backwards prunes the
    // folders that only held empty folders too.
    std::vector<FileSystemItem *> rows;
    // Lists the tree before anything is removed, since removing children during this recursion
    // would shift the indexes it counts with.
    const std::function<void(FileSystemItem *)> collect = [&](FileSystemItem *item) {
        rows.push_back(item);
        for (int i = 0; i < item->numberOfChildren(); ++i)
            collect(item->childAtIndex(i));
    };
    collect(mRoot.get());
    // Example: root holds A, and A holds only the empty folder B, so rows is root, A, B.
    // Backwards, B is removed first, A then has no children and goes too. The root has no parent
    // and stays even when nothing is left.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        FileSystemItem *item = *it;
        if (item->isLeaf() || item->numberOfChildren() > 0)
            item->setState(1);
        else if (item->parent())
            item->parent()->removeChild(item);
    }
    mModel->setRoot(mRoot.get());
    // Needed after each reset, which leaves the tree collapsed.
    mOutlineView->expandAll();
    updateInstallButton();
    const int code = AlertPresenter::shared().exec(mWindow);
    mWindow->hide();
    // Closing the window without a button gives a code other than 1 and so counts as cancelling.
    if (code != 1)
        return std::nullopt;
    return mRoot->pathArray();
}

// The state has to change before the reset so that the view reads the new values, and the button
// is updated last from the resulting selection.
void InstallFileController::setItemChecked(FileSystemItem *item, bool checked)
{
    item->setState(checked ? 1 : 0);
    mModel->allChanged();
    mOutlineView->expandAll();
    updateInstallButton();
}

void InstallFileController::updateInstallButton()
{
    // With no file selected, or before a tree exists, there is nothing to install and the button
    // is disabled.
    mInstallButton->setEnabled(mRoot && !mRoot->pathArray().isEmpty());
}

void InstallFileController::installAction()
{
    mWindow->done(1);
}

void InstallFileController::cancelAction()
{
    mWindow->done(0);
}

// Leaves the contents window open, so the user can read and then still choose.
void InstallFileController::readmeAction()
{
    if (mReadmePath)
        QDesktopServices::openUrl(QUrl::fromLocalFile(*mReadmePath));
}

void InstallFileController::setWelcome(const QString &title)
{
    mGameInstallWindow->raise();
    mGameInstallBox->setTitle(title);
}

void InstallFileController::setWelcomeText(const std::optional<QString> &text)
{
    mGameInstallWindow->raise();
    // Only a missing value brings the default; an empty string is shown as an empty label.
    mGameInstallTextField->setText(text ? *text : tr("Use this game installer to install games onto your Zodiac."));
}

int InstallFileController::displayGameInstallWindow()
{
    // Selects the first destination on every run, so an earlier choice does not carry over. As the
    // group is exclusive, one button is always checked and -1 can only mean cancelled.
    mGameInstallDestination->button(0)->setChecked(true);
    const int code = AlertPresenter::shared().exec(mGameInstallWindow);
    mGameInstallWindow->hide();
    if (code != 1)
        return -1;
    return mGameInstallDestination->checkedId();
}

void InstallFileController::gameInstallInstallAction()
{
    mGameInstallWindow->done(1);
}

void InstallFileController::gameInstallCancelAction()
{
    mGameInstallWindow->done(0);
}
