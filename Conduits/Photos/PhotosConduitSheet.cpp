// The settings sheet: a window-modal dialog that mirrors the presenter,
// which holds every rule.

#include "PhotosConduit.h"

#include "Bundle.h"
#include "KxAlertPresenter.h"
#include "KxIPhoto.h"
#include "KxTableHeaderView.h"
#include "KxWindowFrame.h"
#include "PhotoAlbumTreeModel.h"
#include "PhotosSettingsPresenter.h"
#include "ReadAlbumsProgress.h"
#include "UserManager.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <utility>

namespace {

// Restoring and saving must use the same key, or the sheet forgets its position.
const QString kFrameKey = QStringLiteral("com.kestrix.corvane.palmos.iPhoto.windowframe");

// The id is the number the presenter holds for this choice: it selects the button when the sheet
// opens and comes back through checkedId(). The group does not own the button; the layout it is
// put into gives it a parent.
QRadioButton *radio(const QString &text, const char *name, QButtonGroup *group, int id)
{
    auto *button = new QRadioButton(text);
    button->setObjectName(QString::fromLatin1(name));
    group->addButton(button, id);
    return button;
}

// The value of this box is its text, not its index, since the user may type a number that is not
// among the choices. An empty setting shows the first choice.
QComboBox *reserveCombo(const char *name, const QString &text)
{
    auto *combo = new QComboBox;
    combo->setObjectName(QString::fromLatin1(name));
    combo->setEditable(true);
    for (int choice : PhotosSettingsPresenter::kReserveChoices)
        combo->addItem(QString::number(choice));
    combo->setEditText(text.isEmpty() ? QString::number(PhotosSettingsPresenter::kReserveChoices[0]) : text);
    return combo;
}

} // namespace

// Reads the stored settings, shows the sheet and writes the answer back. After Cancel there is no
// answer and the file stays untouched.
int32_t PhotosConduit::configureConduit(CSyncPreference *, const QString &, QObject *parentWindow)
{
    const auto answer = configureConduitAndReturnSettings(parentWindow, readSettingsForConduit());
    if (answer)
        storeSettingsForConduit(*answer);
    return 0;
}

// Reads the albums and card slots, builds the presenter from them and the given settings, and
// fills the controls from the presenter. While the sheet is open, the controls hold the user's
// choices, apart from the folder and the album ticks. Only after OK are they copied back to the
// presenter, whose okSettings() makes the new map. `settings` itself is not changed, and nothing
// is stored here.
std::optional<QVariantMap> PhotosConduit::configureConduitAndReturnSettings(QObject *parentWindow,
                                                                            const QVariantMap &settings)
{
    // Only a program with windows can show the sheet; Conduitor has none.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return std::nullopt;
    using App = PhotosSettingsPresenter::PhotoApplication;
    const App application =
        !KxIPhoto::hasIPhoto() ? App::Missing : KxIPhoto::hasIPhoto5OrLater() ? App::Usable : App::BeforeVersion5;
    // `importable` fills the popup of albums that photos from the handheld can go into;
    // `exportable` fills the tree of albums to send to it. Both stay empty when the photo
    // application is missing.
    QVariantList importable;
    QVariantList exportable;
    mNumAlbums = 0;
    if (application != App::Missing) {
        // Kept in the member, so opening the sheet again reuses the same library object.
        if (!mIPhoto)
            mIPhoto = KxIPhoto::iPhoto();
        // Reading a large library takes a while: a small panel shows it.
        QDialog panel(qobject_cast<QWidget *>(parentWindow));
        panel.setObjectName(QStringLiteral("progressWindow"));
        panel.setWindowTitle(localized("Photos Conduit"));
        auto *panelLayout = new QVBoxLayout(&panel);
        auto *progressText = new QLabel(localized("Reading iPhoto albums..."));
        progressText->setObjectName(QStringLiteral("progressText"));
        auto *progressIndicator = new QProgressBar;
        progressIndicator->setObjectName(QStringLiteral("progressIndicator"));
        // A range of 0 to 0 turns the bar into a busy indicator, as the length of the work is not
        // known.
        progressIndicator->setRange(0, 0);
        panelLayout->addWidget(progressText);
        panelLayout->addWidget(progressIndicator);
        // show() returns at once, so the albums can be read while the panel is up; exec() would
        // wait here until the panel was closed.
        panel.show();
        // Works on the panel and its widgets, so it is declared after the panel and destroyed
        // before it.
        ReadAlbumsProgress progress(&panel, progressIndicator, progressText);
        importable = mIPhoto->importableAlbumsWithProgress(&progress);
        mNumAlbums = uint32_t(importable.size());
        panel.close();
        exportable = mIPhoto->exportableAlbumsWithProgress(nullptr);
    }
    QStringList slotNames;
    uint16_t slotCount = 0;
    // A slot whose name cannot be read is left out, so a position in `slotNames` may differ from
    // the slot number. Without a user manager the list stays empty.
    if (mUserMgr && mUserMgr->getSlotCount(0, &slotCount) == 0) {
        for (uint16_t slot = 0; slot < slotCount; ++slot) {
            QString name;
            if (mUserMgr->copySlotName(0, slot, &name) == 0)
                slotNames << name;
        }
    }
    // From here on the presenter decides what is offered, enabled and preselected; the code below
    // only shows it and reads it back.
    PhotosSettingsPresenter model(settings, importable, slotNames, application, KxIPhoto::picturesFolderPath());
    if (model.noAlbumsAlert) {
        QMessageBox alert(QMessageBox::Warning, localized("Photos Conduit"),
                          localized("No iPhoto albums could be found. You may need to run iPhoto first and add a "
                                    "picture to your Library."),
                          QMessageBox::NoButton, qobject_cast<QWidget *>(parentWindow));
        alert.setObjectName(QStringLiteral("noAlbumsAlert"));
        // Keeps a translated text from being taken as markup.
        alert.setTextFormat(Qt::PlainText);
        alert.setInformativeText(localized("\"Download to folder\" will be set for the current sync option."));
        alert.addButton(localized("OK"), QMessageBox::AcceptRole);
        KxAlertPresenter::shared().exec(&alert);
    }
    // Declared before the sheet: its tree view must go first.
    PhotoAlbumTreeModel albumTree(exportable, model.albumsToDownload, loadAlbumImages());

    // Without a parent widget the cast gives null and the sheet stands alone. It lives on the
    // stack and takes its child controls with it when the function returns.
    QDialog window(qobject_cast<QWidget *>(parentWindow));
    window.setObjectName(QStringLiteral("PhotosConduit"));
    window.setWindowTitle(localized("Photos Conduit"));
    auto *layout = new QVBoxLayout(&window);

    auto *fromHandheld = new QCheckBox(localized("Download photos from handheld"));
    fromHandheld->setObjectName(QStringLiteral("downloadFromHandheldButton"));
    fromHandheld->setChecked(model.downloadFromHandheld);
    layout->addWidget(fromHandheld);
    auto *options = new QButtonGroup(&window);
    auto *albumRow = new QHBoxLayout;
    QRadioButton *albumCell = radio(localized("Download photos to iPhoto album:"), "albumCell", options, 0);
    albumCell->setEnabled(model.albumChoiceEnabled);
    auto *albumPopup = new QComboBox;
    albumPopup->setObjectName(QStringLiteral("albumPopup"));
    // The choice is read back as an index, so the items must keep the order of model.albums.
    for (const auto &album : model.albums)
        albumPopup->addItem(album.name, album.id);
    albumPopup->setCurrentIndex(model.albumIndex);
    albumRow->addWidget(albumCell);
    albumRow->addWidget(albumPopup, 1);
    layout->addLayout(albumRow);
    auto *folderRow = new QHBoxLayout;
    QRadioButton *folderCell = radio(model.folderTitle(), "folderCell", options, 1);
    auto *folderButton = new QPushButton(localized("Choose..."));
    folderButton->setObjectName(QStringLiteral("folderButton"));
    folderRow->addWidget(folderCell, 1);
    folderRow->addWidget(folderButton);
    layout->addLayout(folderRow);
    layout->addWidget(radio(localized("Do nothing"), "nothingCell", options, 2));
    // A stored option without a button leaves all three unchecked. checkedId() is then -1, and the
    // code after OK keeps the stored number unless the user picked something.
    if (QAbstractButton *cell = options->button(model.syncOption))
        cell->setChecked(true);
    const QIcon noteImage = window.style()->standardIcon(QStyle::SP_MessageBoxInformation);
    // Makes an icon with a wrapped text beside it. The row gets the given name and its label the
    // same name with "Text" added, so that each can be found. The row has no parent until the
    // caller puts it into a layout.
    auto note = [&](const char *name, const QString &text) {
        auto *row = new QWidget;
        row->setObjectName(QString::fromLatin1(name));
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        auto *icon = new QLabel;
        icon->setPixmap(noteImage.pixmap(16, 16));
        auto *label = new QLabel(text);
        label->setObjectName(QString::fromLatin1(name) + QStringLiteral("Text"));
        label->setWordWrap(true);
        rowLayout->addWidget(icon);
        rowLayout->addWidget(label, 1);
        return row;
    };
    // The bytes from toUtf8() are a temporary that lasts to the end of this statement, which
    // covers the call to localized().
    QWidget *iPhotoNote = note("iPhotoNote", localized(model.iPhotoNote.toUtf8().constData()));
    iPhotoNote->setVisible(!model.iPhotoNote.isEmpty());
    layout->addWidget(iPhotoNote);
    auto *remove = new QCheckBox(localized("Remove photos from handheld after downloading"));
    remove->setObjectName(QStringLiteral("removeButton"));
    remove->setChecked(model.removeAfterDownload);
    auto *duplicates = new QCheckBox(localized("Download duplicates"));
    duplicates->setObjectName(QStringLiteral("duplicatesButton"));
    duplicates->setChecked(model.downloadDuplicates);
    layout->addWidget(remove);
    layout->addWidget(duplicates);

    auto *toHandheld = new QCheckBox(localized("Download photos to handheld"));
    toHandheld->setObjectName(QStringLiteral("downloadToHandheldButton"));
    toHandheld->setChecked(model.downloadToHandheld);
    toHandheld->setEnabled(model.downloadToHandheldEnabled);
    layout->addWidget(toHandheld);
    QWidget *albumsNote =
        note("iPhotoNoteForAlbums", localized("Albums can be sent to the handheld once iPhoto has albums."));
    albumsNote->setVisible(model.albumsNoteShown);
    layout->addWidget(albumsNote);
    // Everything about sending photos to the handheld sits in this box, so disabling it disables
    // all of it at once.
    auto *job2 = new QGroupBox;
    auto *job2Layout = new QVBoxLayout(job2);
    auto *outline = new QTreeView;
    outline->setObjectName(QStringLiteral("albumOutlineView"));
    // The suite's header: a click on it sorts nothing.
    outline->setHeader(new KxTableHeaderView(Qt::Horizontal, outline));
    outline->setModel(&albumTree);
    outline->setUniformRowHeights(true);
    // Otherwise the last column would take up the spare width; here the album column takes it and
    // the photo count stays as wide as its contents.
    outline->header()->setStretchLastSection(false);
    outline->header()->setSectionResizeMode(PhotoAlbumTreeModel::EnabledColumn, QHeaderView::Stretch);
    outline->header()->setSectionResizeMode(PhotoAlbumTreeModel::PhotoCountColumn, QHeaderView::ResizeToContents);
    outline->setMinimumHeight(120);
    // Comes after setModel(), because only rows that are already there can be expanded.
    outline->expandAll();
    job2Layout->addWidget(outline);
    auto *form = new QFormLayout;
    job2Layout->addLayout(form);
    auto *targets = new QButtonGroup(&window);
    auto *targetRow = new QHBoxLayout;
    targetRow->addWidget(radio(localized("Handheld memory"), "memoryCell", targets, 0));
    targetRow->addWidget(radio(localized("Memory card"), "cardCell", targets, 1));
    // An unknown destination leaves both buttons unchecked, which is read back as 0, the
    // handheld's memory.
    if (QAbstractButton *cell = targets->button(model.destination))
        cell->setChecked(true);
    form->addRow(localized("Destination:"), targetRow);
    if (QWidget *label = form->labelForField(targetRow))
        label->setObjectName(QStringLiteral("destinationText"));
    auto *cardPopup = new QComboBox;
    cardPopup->setObjectName(QStringLiteral("cardPopup"));
    cardPopup->addItems(model.cardItems);
    cardPopup->setCurrentIndex(model.cardIndex);
    form->addRow(localized("Card:"), cardPopup);
    QComboBox *internalReserve = reserveCombo("internalReserveCombo", model.internalReserve);
    QComboBox *cardReserve = reserveCombo("cardReserveCombo", model.cardReserve);
    form->addRow(localized("Internal free space to leave (MB):"), internalReserve);
    form->addRow(localized("Card free space to leave (MB):"), cardReserve);
    auto *frequencies = new QButtonGroup(&window);
    auto *frequencyRow = new QHBoxLayout;
    frequencyRow->addWidget(radio(localized("Every HotSync"), "everyConnectionCell", frequencies, 0));
    frequencyRow->addWidget(radio(localized("Every"), "frequencyCell", frequencies, 1));
    auto *frequency = new QSpinBox;
    frequency->setObjectName(QStringLiteral("frequencyField"));
    // The range must be set before the value, which the spin box forces into it: stored hours of
    // 12000 show as 9999, and OK then returns 9999.
    frequency->setRange(0, 9999);
    frequency->setValue(model.frequencyHours);
    frequencyRow->addWidget(frequency);
    frequencies->button(model.frequencyTag)->setChecked(true);
    form->addRow(localized("Synchronize:"), frequencyRow);
    auto *scaling = new QButtonGroup(&window);
    auto *scaleRow = new QHBoxLayout;
    scaleRow->addWidget(radio(localized("Original size"), "originalSizeCell", scaling, 0));
    scaleRow->addWidget(radio(localized("Scale to fit"), "scaleCell", scaling, 1));
    auto *width = new QSpinBox;
    width->setObjectName(QStringLiteral("scaleWidthField"));
    auto *height = new QSpinBox;
    height->setObjectName(QStringLiteral("scaleHeightField"));
    // Set before the values for the same reason: a stored width of 0 shows as 1.
    for (QSpinBox *field : {width, height})
        field->setRange(1, 8192);
    width->setValue(model.scaleWidth);
    height->setValue(model.scaleHeight);
    scaleRow->addWidget(width);
    scaleRow->addWidget(height);
    if (QAbstractButton *cell = scaling->button(model.scale))
        cell->setChecked(true);
    form->addRow(localized("Photos:"), scaleRow);
    layout->addWidget(job2);

    auto *buttons = new QDialogButtonBox;
    QPushButton *cancel = buttons->addButton(localized("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    QPushButton *ok = buttons->addButton(localized("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("okButton"));
    ok->setDefault(true);
    layout->addWidget(buttons);

    // Works out the state of all dependent controls afresh from what is checked now, so it can run
    // after any change and in any order of clicks. It refers to this function's variables and is
    // valid only until the function returns; exec() below keeps them alive while the sheet is
    // open.
    const auto follow = [&] {
        const bool job1 = fromHandheld->isChecked();
        for (QWidget *control : {static_cast<QWidget *>(folderCell), static_cast<QWidget *>(remove),
                                 static_cast<QWidget *>(duplicates)})
            control->setEnabled(job1);
        // The presenter's flag is tested again here, so ticking the checkbox cannot enable an
        // album choice that the presenter has ruled out.
        albumCell->setEnabled(job1 && model.albumChoiceEnabled);
        albumPopup->setEnabled(job1 && options->checkedId() == 0 && model.albumChoiceEnabled);
        folderButton->setEnabled(job1 && options->checkedId() == 1);
        // Must come before the fields inside the box. A control in a disabled box reports itself
        // as disabled, so with the box still off, the height field would copy a wrong state from
        // the width field.
        job2->setEnabled(toHandheld->isChecked());
        frequency->setEnabled(toHandheld->isChecked() && frequencies->checkedId() == 1);
        // The size can be edited only with "Scale to fit"; at "Original size" the checked id is 0.
        width->setEnabled(toHandheld->isChecked() && scaling->checkedId() != 0);
        height->setEnabled(width->isEnabled());
        // The card controls and the internal reserve replace each other: only those for the chosen
        // destination are shown.
        const bool card = targets->checkedId() == 1;
        cardPopup->setVisible(card);
        cardReserve->setVisible(card);
        internalReserve->setVisible(!card);
        // isVisible() is false for every control before the sheet is shown.
        for (const auto &[field, shown] : {std::pair<QWidget *, bool>{cardPopup, card}, {cardReserve, card},
                                           {internalReserve, !card}}) {
            // The form keeps a label as a widget of its own, so it must be hidden along with its
            // field or it would stand there alone.
            if (QWidget *label = form->labelForField(field))
                label->setVisible(shown);
        }
    };
    // The controls were filled before any signal was connected, so the first state has to be set
    // by hand.
    follow();
    connect(fromHandheld, &QCheckBox::toggled, &window, follow);
    connect(toHandheld, &QCheckBox::toggled, &window, follow);
    // idClicked does not report setChecked(), which is enough here because no code checks a radio
    // button after this point.
    connect(options, &QButtonGroup::idClicked, &window, follow);
    connect(frequencies, &QButtonGroup::idClicked, &window, follow);
    connect(scaling, &QButtonGroup::idClicked, &window, follow);
    connect(targets, &QButtonGroup::idClicked, &window, follow);
    connect(folderButton, &QPushButton::clicked, &window, [&] {
        // Starts in the folder chosen so far, or in the pictures folder when there is none.
        const QString start = model.folderPath.isEmpty() ? KxIPhoto::picturesFolderPath() : model.folderPath;
        const QString chosen = QFileDialog::getExistingDirectory(&window, localized("Select download folder"), start,
                                                                 QFileDialog::ShowDirsOnly);
        // Empty means that the user cancelled the chooser; the earlier folder stays.
        if (chosen.isEmpty())
            return;
        // Goes straight into the presenter, before OK. Cancelling the sheet still drops it, since
        // the presenter is local to this call. The button's title is made from the folder and so
        // has to be set again.
        model.setFolderPath(chosen);
        folderCell->setText(model.folderTitle());
    });
    connect(ok, &QPushButton::clicked, &window, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, &window, &QDialog::reject);

    KxWindowFrame::restoreFrame(&window, kFrameKey);
    // Has to be set before the sheet is shown. Without a parent widget, exec() blocks the whole
    // application instead.
    if (parentWindow && window.parentWidget())
        window.setWindowModality(Qt::WindowModal);
    const bool accepted = window.exec() == QDialog::Accepted;
    // Saved after Cancel too: the position of the window is not part of the settings.
    KxWindowFrame::saveFrame(&window, kFrameKey);
    if (!accepted)
        return std::nullopt;
    model.downloadFromHandheld = fromHandheld->isChecked();
    // checkedId() is -1 when no button is checked. Here the old value is kept, while the other
    // groups below fall back to 0.
    model.syncOption = options->checkedId() < 0 ? model.syncOption : options->checkedId();
    model.albumIndex = albumPopup->currentIndex();
    model.removeAfterDownload = remove->isChecked();
    model.downloadDuplicates = duplicates->isChecked();
    model.downloadToHandheld = toHandheld->isChecked();
    model.destination = targets->checkedId() < 0 ? 0 : targets->checkedId();
    // An empty popup has the index -1, which becomes 0.
    model.cardIndex = cardPopup->currentIndex() < 0 ? 0 : cardPopup->currentIndex();
    // Both reserves are read although only one is visible, so changing the destination does not
    // lose the other. They are passed on as typed.
    model.internalReserve = internalReserve->currentText();
    model.cardReserve = cardReserve->currentText();
    model.frequencyTag = frequencies->checkedId() < 0 ? 0 : frequencies->checkedId();
    model.frequencyHours = frequency->value();
    model.scale = scaling->checkedId() < 0 ? 0 : scaling->checkedId();
    model.scaleWidth = width->value();
    model.scaleHeight = height->value();
    // The ticks live in the tree's model and not in the view, so they are fetched from there.
    model.albumsToDownload = albumTree.selectedAlbums();
    return model.okSettings();
}

// Every name the tree asks for gets an entry. An image that is not found, or a conduit without a
// bundle, gives an empty icon, so the albums are then listed without pictures.
QHash<QString, QIcon> PhotosConduit::loadAlbumImages() const
{
    QHash<QString, QIcon> icons;
    const auto &bundle = mConduitBundle;
    for (const QString &name : PhotoAlbumTreeModel::iconNames()) {
        const QString path = bundle ? bundle->pathForResource(name, QStringLiteral("png")) : QString();
        icons.insert(name, path.isEmpty() ? QIcon() : QIcon(path));
    }
    return icons;
}
