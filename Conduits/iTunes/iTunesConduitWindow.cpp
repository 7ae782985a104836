// The settings window: the library's playlists as a tree with tick boxes,
// the card, the space to leave free, the frequency and the smart-playlist
// option; without the library program only a note and OK.

#include "iTunesConduit.h"

#include "KxITunesPlaylistItem.h"
#include "KxIndeterminantProgress.h"
#include "KxTableHeaderView.h"
#include "PlaylistsText.h"
#include "KxWindowFrame.h"
#include "UserManager.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardItemModel>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>

#include <functional>

namespace {

// Turns a stored settings dictionary into widgets, runs them as a modal dialog and builds a new
// dictionary from them when OK is clicked. The playlists exist twice: the KxITunesPlaylistItem
// tree holds the tick states, and a QStandardItemModel shows them. A click goes to the item tree
// first, and the model is then rebuilt from it. The order matters: the library is read, the item
// tree is made from it, the stored choice is applied, and only then are rows added. The rows hold
// raw pointers to the items, so the item tree is released after the dialog has closed.
constexpr const char *kWindowFrameKey = "com.kestrix.corvane.palmos.iTunesConduit.windowframe";
// Where a name cell keeps the pointer to its playlist item; the count cells carry none.
constexpr int kItemRole = Qt::UserRole + 1;

// Shows the reading of the library in a small window, at most every tenth
// of a second.
class ReadPlaylistsProgress : public KxIndeterminantProgress
{
public:
    ReadPlaylistsProgress(QProgressBar *indicator, QLabel *text) : mIndicator(indicator), mText(text) {}
    void setMessage(const QString &message) override
    {
        // The timer is invalid until the first message, so that one is shown at once. Messages
        // that come too early are dropped, not kept for later: of messages at 0, 40 and 120 ms the
        // first and third appear.
        if (mLastTimeHere.isValid() && mLastTimeHere.elapsed() < 100)
            return;
        mLastTimeHere.start();
        // The caller gives the bar the range 0 to 0, which makes it a busy indicator, so this
        // value is no percentage. It starts at -1 and cycles through 0 to 99.
        mIndicator->setValue((mIndicator->value() + 1) % 100);
        mText->setText(message);
        // The progress window is shown but not run with exec, so its repaints are handled here
        // while the library is being read.
        QCoreApplication::processEvents();
    }

private:
    QProgressBar *mIndicator;
    QLabel *mText;
    QElapsedTimer mLastTimeHere;
};

// A type that matches no branch, "Regular" among them, keeps the plain file icon.
QIcon iconForType(const QString &type)
{
    QStyle::StandardPixmap icon = QStyle::SP_FileIcon;
    if (type == QLatin1String("Folder"))
        icon = QStyle::SP_DirIcon;
    else if (type == QLatin1String("Smart Playlist"))
        icon = QStyle::SP_FileDialogContentsView;
    else if (type == QLatin1String("Master"))
        icon = QStyle::SP_DriveHDIcon;
    else if (type == QLatin1String("Videos"))
        icon = QStyle::SP_MediaPlay;
    else if (type == QLatin1String("Podcasts"))
        icon = QStyle::SP_MediaVolume;
    else if (type == QLatin1String("Party Shuffle"))
        icon = QStyle::SP_BrowserReload;
    else if (type == QLatin1String("Purchased Music"))
        icon = QStyle::SP_DialogSaveButton;
    return QApplication::style()->standardIcon(icon);
}

// The item tree uses 1 for ticked, 0 for not ticked and -1 for a folder whose children differ; the
// last becomes the partial tick.
Qt::CheckState checkState(int state)
{
    return state == 1 ? Qt::Checked : state == 0 ? Qt::Unchecked : Qt::PartiallyChecked;
}

} // namespace

// An invalid QVariant means there is nothing to store: no GUI application, no library, or a dialog
// left without OK. The dictionary is built from the widgets alone and starts empty, so keys the
// window does not show, such as "Installed Files", are absent from it. storeSettingsForConduit
// puts that one back.
QVariant iTunesConduit::configureConduitAndReturnSettings(QObject *parentWindow, const QVariant &given)
{
    // Widgets need a QApplication; under a plain QCoreApplication making the dialog would abort
    // the process.
    if (!qobject_cast<QApplication *>(QCoreApplication::instance()))
        return {};
    const QVariantMap settings = given.toMap();
    auto *parent = qobject_cast<QWidget *>(parentWindow);
    QDialog window(parent);
    window.setObjectName(QStringLiteral("iTunesSettings"));
    window.setWindowTitle(localized("iTunes"));
    // With a parent only that window's hierarchy is blocked. Without one, exec makes the dialog
    // modal for the whole application.
    if (parent)
        window.setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(&window);
    // The path may also be the Music folder itself when there is no library file, so playlist
    // files alone are enough for the full window.
    const bool present = KxITunes::hasITunes() && !KxITunes::defaultPlaylistDataXMLFile().isEmpty();
    // Set only by the OK handler, so Cancel, Escape and closing the window all leave it empty.
    std::optional<QVariantMap> answer;

    auto *buttons = new QDialogButtonBox;
    QPushButton *ok = buttons->addButton(localized("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);

    if (!present) {
        auto *note = new QLabel(localized("iTunes and its library were not found. Install iTunes and open it once, "
                                          "then come back here to choose the playlists for your handheld."));
        note->setObjectName(QStringLiteral("noteText"));
        note->setWordWrap(true);
        layout->addWidget(note);
        layout->addWidget(buttons);
        QObject::connect(ok, &QPushButton::clicked, &window, &QDialog::accept);
        const int width = std::max(window.sizeHint().width(), 420);
        window.setFixedSize(width, 125);
        window.exec();
        return {};
    }

    QPushButton *cancel = buttons->addButton(localized("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    auto *tree = new QTreeView;
    tree->setObjectName(QStringLiteral("playlists"));
    auto *header = new KxTableHeaderView(Qt::Horizontal, tree);
    tree->setHeader(header);
    auto *model = new QStandardItemModel(0, 2, tree);
    model->setHorizontalHeaderLabels({localized("Playlist"), localized("Tracks")});
    tree->setModel(model);
    // Resize modes apply to existing sections, so the model with its two columns has to be set on
    // the tree first.
    tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree->header()->setStretchLastSection(false);
    layout->addWidget(tree, 1);

    // The library, read while a small window turns.
    {
        QDialog progressWindow(&window);
        auto *progressLayout = new QVBoxLayout(&progressWindow);
        auto *progressText = new QLabel;
        auto *progressIndicator = new QProgressBar;
        progressIndicator->setRange(0, 0);
        progressLayout->addWidget(progressText);
        progressLayout->addWidget(progressIndicator);
        progressWindow.show();
        // Holds plain pointers to the bar and the label, so it must not outlive progressWindow,
        // which owns them; both end with this block.
        ReadPlaylistsProgress progress(progressIndicator, progressText);
        mITunes.initWithProgress(&progress, localized("Reading iTunes playlists..."));
        progressWindow.hide();
    }
    KxITunesPlaylistItem::setupItems(mITunes.playlistNamesIDsTypesAndCount());
    const QString chosenText = settings.value(QStringLiteral("Playlists")).toString();
    if (!chosenText.isEmpty()) {
        // Text that does not parse counts as an empty choice and does not stop the window from
        // opening.
        const QStringList chosen = PlaylistsText::parse(chosenText).value_or(QStringList());
        for (int i = 0; i < KxITunesPlaylistItem::numberOfTopLevelObjects(); ++i)
            KxITunesPlaylistItem::topLevelObjectAtIndex(i)->selectPlaylists(chosen);
    }

    // True while the model is being rebuilt, so that a change signal from the rebuild is not taken
    // for a click.
    bool reloading = false;
    // A std::function because the lambda calls itself for the children, which a lambda held in
    // auto could not do by name.
    std::function<void(QStandardItem *, KxITunesPlaylistItem *)> addRows = [&](QStandardItem *under,
                                                                               KxITunesPlaylistItem *item) {
        auto *name = new QStandardItem(iconForType(item->playlistType()), item->playlistName());
        name->setCheckable(true);
        name->setCheckState(checkState(item->state()));
        name->setData(QVariant::fromValue(static_cast<void *>(item)), kItemRole);
        name->setEditable(false);
        auto *count = new QStandardItem(QString::number(item->numberOfTracks()));
        count->setEditable(false);
        under->appendRow({name, count});
        // numberOfChildren gives -1 for a playlist without children; raised to 0, it makes the
        // loop do nothing.
        for (int i = 0; i < std::max(0, item->numberOfChildren()); ++i)
            addRows(name, item->childAtIndex(i));
    };
    // Rebuilds every row, because one tick can change the state of the folders above and the
    // playlists below. Removing the rows loses their expansion, hence expandAll.
    const auto reload = [&] {
        reloading = true;
        model->removeRows(0, model->rowCount());
        for (int i = 0; i < KxITunesPlaylistItem::numberOfTopLevelObjects(); ++i)
            addRows(model->invisibleRootItem(), KxITunesPlaylistItem::topLevelObjectAtIndex(i));
        tree->expandAll();
        reloading = false;
    };
    reload();
    QObject::connect(model, &QStandardItemModel::itemChanged, &window, [&](QStandardItem *changed) {
        if (reloading || changed->column() != 0)
            return;
        auto *item = static_cast<KxITunesPlaylistItem *>(changed->data(kItemRole).value<void *>());
        if (!item)
            return;
        // Any state but unchecked sets the item to 1, so clicking a partly ticked folder ticks
        // everything under it.
        item->setState(changed->checkState() == Qt::Unchecked ? 0 : 1);
        // Queued, since the model is still emitting the signal for this cell. Rebuilding at once
        // would delete the cell while it is in use.
        QMetaObject::invokeMethod(&window, reload, Qt::QueuedConnection);
    });

    auto *cardRow = new QHBoxLayout;
    cardRow->addWidget(new QLabel(localized("Copy music to:")));
    auto *cardPopUp = new QComboBox;
    cardPopUp->setObjectName(QStringLiteral("card"));
    // These two entries must stay at index 0 and 1, because the index is stored as "Card Type".
    // With slots found, the separator takes index 2 and the names follow from 3.
    cardPopUp->addItems({localized("First card"), localized("All cards in turn")});
    uint16_t slotCount = 0;
    if (mUserMgr->getSlotCount(0, &slotCount) == 0 && slotCount > 0) {
        cardPopUp->insertSeparator(cardPopUp->count());
        for (uint16_t slot = 0; slot < slotCount; ++slot) {
            QString name;
            // A slot whose name can't be read gets no entry, so an index in the box does not give
            // the slot number. That is why a chosen card is stored by name.
            if (mUserMgr->copySlotName(0, slot, &name) == 0)
                cardPopUp->addItem(name);
        }
    }
    const int cardType = settings.value(QStringLiteral("Card Type"), 0).toInt();
    if (cardType == 1) {
        cardPopUp->setCurrentIndex(1);
    } else if (cardType == 2) {
        const int index = cardPopUp->findText(settings.value(QStringLiteral("Card Name")).toString());
        // A name not in the box gives -1 and falls back to the first card. So does a name equal to
        // one of the two fixed entries, as findText returns the first match.
        cardPopUp->setCurrentIndex(index > 1 ? index : 0);
    }
    cardRow->addWidget(cardPopUp, 1);
    layout->addLayout(cardRow);

    auto *spaceRow = new QHBoxLayout;
    spaceRow->addWidget(new QLabel(localized("Megabytes to leave free:")));
    auto *freeSpace = new QComboBox;
    freeSpace->setObjectName(QStringLiteral("freeSpace"));
    freeSpace->setEditable(true);
    freeSpace->addItems({QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("15"), QStringLiteral("25"),
                         QStringLiteral("50")});
    freeSpace->setValidator(new QIntValidator(0, 1000000, freeSpace));
    // Sets the text rather than an index, so a stored value outside the list, such as 40, is shown
    // too.
    freeSpace->setEditText(QString::number(settings.value(QStringLiteral("Free space to leave"), 5).toInt()));
    spaceRow->addWidget(freeSpace);
    layout->addLayout(spaceRow);

    auto *frequency = new QButtonGroup(&window);
    auto *every = new QRadioButton(localized("Every HotSync"));
    auto *hoursRadio = new QRadioButton(localized("Every"));
    every->setObjectName(QStringLiteral("everySync"));
    hoursRadio->setObjectName(QStringLiteral("everyHours"));
    frequency->addButton(every, 0);
    frequency->addButton(hoursRadio, 1);
    auto *hours = new QLineEdit;
    hours->setObjectName(QStringLiteral("hours"));
    hours->setValidator(new QIntValidator(0, 100000, hours));
    const int storedHours = settings.value(QStringLiteral("Sync frequency"), 4).toInt();
    // A stored 0 is shown as 4, so that switching to the hours option starts with a usable
    // interval.
    hours->setText(QString::number(storedHours == 0 ? 4 : storedHours));
    auto *frequencyRow = new QHBoxLayout;
    frequencyRow->addWidget(every);
    frequencyRow->addWidget(hoursRadio);
    frequencyRow->addWidget(hours);
    frequencyRow->addWidget(new QLabel(localized("hours")));
    layout->addLayout(frequencyRow);
    const bool everyConnection = settings.value(QStringLiteral("Sync every connection"), 1).toInt() == 1;
    (everyConnection ? every : hoursRadio)->setChecked(true);
    // The radio button was set before toggled is connected below, so the field's first state has
    // to be set here.
    hours->setEnabled(!everyConnection);
    QObject::connect(hoursRadio, &QRadioButton::toggled, hours, &QLineEdit::setEnabled);

    auto *refresh = new QCheckBox(localized("Empty the chosen smart playlists after each sync"));
    refresh->setObjectName(QStringLiteral("refresh"));
    if (settings.contains(QStringLiteral("Refresh Smart Playlists")))
        refresh->setChecked(settings.value(QStringLiteral("Refresh Smart Playlists")).toBool());
    layout->addWidget(refresh);
    layout->addWidget(buttons);

    QObject::connect(ok, &QPushButton::clicked, &window, [&] {
        QStringList ticked;
        for (int i = 0; i < KxITunesPlaylistItem::numberOfTopLevelObjects(); ++i)
            ticked << KxITunesPlaylistItem::topLevelObjectAtIndex(i)->playlists();
        QVariantMap built;
        // With nothing ticked the key is left out, which reads back as an empty text and so as no
        // choice.
        if (!ticked.isEmpty())
            built.insert(QStringLiteral("Playlists"), PlaylistsText::write(ticked));
        const int index = cardPopUp->currentIndex();
        if (index == 0 || index == 1) {
            built.insert(QStringLiteral("Card Type"), index);
        } else {
            built.insert(QStringLiteral("Card Type"), 2);
            built.insert(QStringLiteral("Card Name"), cardPopUp->currentText());
        }
        const int hourCount = hours->text().toInt();
        built.insert(QStringLiteral("Free space to leave"), freeSpace->currentText().toInt());
        built.insert(QStringLiteral("Sync frequency"), hourCount);
        // Zero hours means every sync: the hours option with 6 stores 0 here, with 0 it stores 1.
        // The hour count is stored either way.
        built.insert(QStringLiteral("Sync every connection"), frequency->checkedId() == 1 && hourCount != 0 ? 0 : 1);
        // An integer 0 or 1, as the setting has always been stored.
        built.insert(QStringLiteral("Refresh Smart Playlists"), refresh->isChecked() ? 1 : 0);
        answer = built;
        window.accept();
    });
    QObject::connect(cancel, &QPushButton::clicked, &window, &QDialog::reject);

    const QString frameKey = QString::fromLatin1(kWindowFrameKey);
    if (!KxWindowFrame::restoreFrame(&window, frameKey))
        window.resize(480, 420);
    window.exec();
    // Saved after Cancel as well, since the frame is not part of the answer.
    KxWindowFrame::saveFrame(&window, frameKey);
    KxITunesPlaylistItem::releaseRootItem();
    return answer ? QVariant(*answer) : QVariant();
}
