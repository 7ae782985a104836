// The settings sheet: import on or off, into an album or a folder, and the
// export choices the main application reads.

#include "VideoConduit.h"

#include "KxIPhoto.h"
#include "KxWindowFrame.h"
#include "VideoConduitPrefs.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// Restoring and saving the sheet's frame both use this key, so the two calls must go on sharing
// it.
const QString kFrameKey = QStringLiteral("com.kestrix.corvane.palmos.video.windowframe");

} // namespace

// Passes the stored settings through the sheet and stores what comes back. The sync preference and
// the path are not used.
int32_t VideoConduit::configureConduit(CSyncPreference *, const QString &, QObject *parentWindow)
{
    const QVariantMap answer = configureConduitAndReturnSettings(parentWindow, VideoConduitPrefs::readSettingsForConduit());
    // An empty answer is never stored, so it cannot wipe the settings already there.
    if (!answer.isEmpty())
        (void)VideoConduitPrefs::storeSettingsForConduit(answer);
    // The result is 0 after OK and Cancel alike, and also when storing did not succeed.
    return 0;
}

// Builds the sheet, fills it from the member fields and blocks until it is closed. The OK and
// Cancel slots do the work of taking over or dropping the choices; this method then answers
// mPreferences.
QVariantMap VideoConduit::configureConduitAndReturnSettings(QObject *parentWindow, const QVariantMap &settings)
{
    // Only a program with windows can show the sheet; Conduitor has none.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return settings;
    // The controls are filled from the fields that readPreferences() sets, not from the `settings`
    // argument. That map only replaces mPreferences, so it has to be assigned after the read.
    readPreferences();
    mPreferences = settings;
    auto *parent = qobject_cast<QWidget *>(parentWindow);
    auto *window = new QDialog(parent);
    // The slots reach the sheet through this guarded pointer, which turns null if the dialog is
    // destroyed, for example together with its parent.
    configureWindow = window;
    window->setObjectName(QStringLiteral("VideoConduit"));
    window->setWindowTitle(localized("Video Conduit"));
    auto *layout = new QVBoxLayout(window);

    // The controls are made without a parent; the dialog's layout adopts them. Deleting the dialog
    // therefore deletes them too and clears the QPointer members.
    importButton = new QCheckBox(localized("Import videos from the handheld"));
    importButton->setObjectName(QStringLiteral("importButton"));
    layout->addWidget(importButton);
    auto *albumButton = new QRadioButton(localized("Into iPhoto album:"));
    albumButton->setObjectName(QStringLiteral("albumButton"));
    auto *folderButton = new QRadioButton(localized("Into folder"));
    folderButton->setObjectName(QStringLiteral("folderButton"));
    // The button ids are the stored values of _importDestination: 0 for the album, 1 for the
    // folder.
    destinationMatrix = new QButtonGroup(window);
    destinationMatrix->addButton(albumButton, 0);
    destinationMatrix->addButton(folderButton, 1);
    albumsPopup = new QComboBox;
    albumsPopup->setObjectName(QStringLiteral("albumsPopup"));
    auto *albumRow = new QHBoxLayout;
    albumRow->addWidget(albumButton);
    albumRow->addWidget(albumsPopup, 1);
    layout->addLayout(albumRow);
    folderLabel = new QLabel;
    folderLabel->setObjectName(QStringLiteral("folderLabel"));
    auto *choose = new QPushButton(localized("Choose..."));
    choose->setObjectName(QStringLiteral("chooseImportFolderButton"));
    auto *folderRow = new QHBoxLayout;
    folderRow->addWidget(folderButton);
    folderRow->addWidget(folderLabel, 1);
    folderRow->addWidget(choose);
    layout->addLayout(folderRow);
    importAllButton = new QCheckBox(localized("Import videos already imported"));
    importAllButton->setObjectName(QStringLiteral("importAllButton"));
    deleteAfterImportButton = new QCheckBox(localized("Delete videos from the handheld after importing"));
    deleteAfterImportButton->setObjectName(QStringLiteral("deleteAfterImportButton"));
    layout->addWidget(importAllButton);
    layout->addWidget(deleteAfterImportButton);

    exportButton = new QCheckBox(localized("Convert videos for the handheld"));
    exportButton->setObjectName(QStringLiteral("exportButton"));
    layout->addWidget(exportButton);
    auto *form = new QFormLayout;
    maxWidthField = new QSpinBox;
    maxWidthField->setObjectName(QStringLiteral("maxWidthField"));
    maxHeightField = new QSpinBox;
    maxHeightField->setObjectName(QStringLiteral("maxHeightField"));
    // The range must be set before the values are filled in. A spin box stops at 99 by default, so
    // a width of 320 would be cut to 99; with this range a stored 8 shows as 16.
    for (QSpinBox *field : {maxWidthField.data(), maxHeightField.data()})
        field->setRange(16, 4096);
    deviceTypePopup = new QComboBox;
    deviceTypePopup->setObjectName(QStringLiteral("deviceTypePopup"));
    // The position in this list is the stored _exportDeviceType: 0, 1 or 2. Reordering the items
    // would change the meaning of settings already stored.
    deviceTypePopup->addItems({localized("3GPP"), localized("3GPP2"), localized("MPEG-4")});
    scalePopup = new QComboBox;
    scalePopup->setObjectName(QStringLiteral("scalePopup"));
    // Index 1 stands for _scale 1; every other stored value is shown as index 0.
    scalePopup->addItems({localized("Keep the size"), localized("Fit the maximum width and height")});
    form->addRow(localized("Size:"), scalePopup);
    form->addRow(localized("Maximum width:"), maxWidthField);
    form->addRow(localized("Maximum height:"), maxHeightField);
    form->addRow(localized("Format:"), deviceTypePopup);
    layout->addLayout(form);

    auto *buttons = new QDialogButtonBox;
    QPushButton *cancel = buttons->addButton(localized("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *ok = buttons->addButton(localized("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    layout->addWidget(buttons);
    connect(choose, &QPushButton::clicked, this, &VideoConduit::chooseImportFolder);
    connect(ok, &QPushButton::clicked, this, &VideoConduit::configureConduitOK);
    connect(cancel, &QPushButton::clicked, this, &VideoConduit::configureConduitCancel);

    // The library's regular albums; the current one selected.
    for (const QVariant &album : regularAlbums()) {
        // The ID travels as item data, so OK reads it back directly and two albums with the same
        // name stay distinct.
        const QVariantMap map = album.toMap();
        albumsPopup->addItem(map.value(QStringLiteral("Name")).toString(), map.value(QStringLiteral("ID")));
    }
    // A combo box selects its first item by itself. When the stored album is gone, findData()
    // gives -1 and clears that selection, so no other album is silently taken.
    albumsPopup->setCurrentIndex(albumsPopup->findData(_importToAlbumID));
    if (albumsPopup->count() == 0) {
        // Nothing to import into: the folder is the one destination.
        albumButton->setEnabled(false);
        albumsPopup->setEnabled(false);
        auto *note = new QLabel(localized("There is no album to import into. Each folder in your Pictures folder is "
                                          "an album."));
        note->setObjectName(QStringLiteral("noAlbumsNote"));
        note->setWordWrap(true);
        // The import button is at index 0 and the album row at 1, so the note goes in at 2,
        // between the album row and the folder row.
        layout->insertWidget(layout->indexOf(importButton) + 2, note);
        // Has to come before the destination button is checked below, so that a stored 0 shows,
        // and is stored by OK, as the folder.
        _importDestination = 1;
    }
    importButton->setChecked(_import);
    // An id other than 0 or 1 has no button; neither choice is then checked, and OK keeps the
    // stored number.
    if (QAbstractButton *destination = destinationMatrix->button(_importDestination))
        destination->setChecked(true);
    folderLabel->setText(importFolderLabel());
    importAllButton->setChecked(_importAll);
    deleteAfterImportButton->setChecked(_deleteAfterImport);
    exportButton->setChecked(_export);
    scalePopup->setCurrentIndex(_scale == 1 ? 1 : 0);
    maxWidthField->setValue(_maxWidth);
    maxHeightField->setValue(_maxHeight);
    // A value outside 0 to 2 shows as the last item, and OK then stores what is shown: a stored 7
    // becomes 2.
    deviceTypePopup->setCurrentIndex(_exportDeviceType >= 0 && _exportDeviceType <= 2 ? _exportDeviceType : 2);

    KxWindowFrame::restoreFrame(window, kFrameKey);
    if (parent)
        window->setWindowModality(Qt::WindowModal);
    // Runs a nested event loop until the sheet is closed. The result can be ignored because the
    // slots have already acted on the choice.
    window->exec();
    // The frame is saved after Cancel as well as after OK, while the hidden dialog still exists.
    if (configureWindow) {
        KxWindowFrame::saveFrame(configureWindow, kFrameKey);
        configureWindow->hide();
    }
    delete configureWindow;
    return mPreferences;
}

// Changes only the field and the label; nothing is stored before OK. Closing the folder panel
// without a choice gives an empty string and keeps the earlier folder.
void VideoConduit::chooseImportFolder()
{
    const QString chosen = QFileDialog::getExistingDirectory(configureWindow, localized("Select import folder"),
                                                             _importFolder, QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return;
    _importFolder = chosen;
    if (folderLabel)
        folderLabel->setText(importFolderLabel());
}

// Copies the controls into the fields, stores them and closes the sheet. It reads the controls
// directly, so it may only run while the sheet exists.
void VideoConduit::configureConduitOK()
{
    _import = importButton->isChecked();
    // checkedId() is -1 when neither button is checked.
    _importDestination = destinationMatrix->checkedId() < 0 ? _importDestination : destinationMatrix->checkedId();
    _importAll = importAllButton->isChecked();
    _deleteAfterImport = deleteAfterImportButton->isChecked();
    _export = exportButton->isChecked();
    // Another stored value is kept while the choice is left alone.
    if (scalePopup->currentIndex() != (_scale == 1 ? 1 : 0))
        _scale = scalePopup->currentIndex();
    _maxWidth = maxWidthField->value();
    _maxHeight = maxHeightField->value();
    _exportDeviceType = deviceTypePopup->currentIndex();
    // With no album selected the data is an invalid QVariant. The old _importToAlbumID then stays
    // in the field, and mHasAlbumID alone tells writePreferences() to leave the key out.
    const QVariant album = albumsPopup->currentData();
    mHasAlbumID = album.isValid();
    if (mHasAlbumID)
        _importToAlbumID = album.toInt();
    writePreferences();
    if (configureWindow)
        configureWindow->accept();
}

// A folder picked in the sheet has already changed _importFolder, so the stored settings are read
// again instead of only closing the sheet.
void VideoConduit::configureConduitCancel()
{
    readPreferences();
    if (configureWindow)
        configureWindow->reject();
}
