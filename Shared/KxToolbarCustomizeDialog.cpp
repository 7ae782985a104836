/*
 * Lets the user build a toolbar from a list of allowed items and stores the result as a list of
 * identifiers. The toolbar list widget is itself the working state: edits change its rows, and
 * identifiers() reads them back. Stored, default and caller-given sets pass through the same
 * cleaning before they fill the list. Edits end in updateButtons(), which keeps the buttons in
 * step with what the edit methods would accept. Nothing is saved until accept().
 */
#include "KxToolbarCustomizeDialog.h"

#include "UserDefaults.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The identifier travels with the row under this role, because the visible text is a translated
// label and cannot serve as a key.
constexpr int kIdentifierRole = Qt::UserRole;

QString identifierOf(const QListWidgetItem *item)
{
    // Accepts null, which currentItem() returns when nothing is selected, and gives an empty
    // string for it.
    return item ? item->data(kIdentifierRole).toString() : QString();
}

} // namespace

KxToolbarCustomizeDialog::KxToolbarCustomizeDialog(QList<KxToolbarItemDescription> items,
                                                   QStringList defaultIdentifiers,
                                                   QStringList allowedIdentifiers,
                                                   QString defaultsKey,
                                                   Kx::UserDefaults *defaults,
                                                   QWidget *parent)
    : QDialog(parent)
    , mItems(std::move(items))
    , mDefaultIdentifiers(std::move(defaultIdentifiers))
    , mAllowedIdentifiers(std::move(allowedIdentifiers))
    , mDefaultsKey(std::move(defaultsKey))
    , mDefaults(defaults ? defaults : &Kx::UserDefaults::standardUserDefaults())
{
    setWindowTitle(tr("Customize Toolbar"));

    mToolbarList = new QListWidget(this);
    mToolbarList->setObjectName(QStringLiteral("toolbarItems"));
    mAvailableList = new QListWidget(this);
    mAvailableList->setObjectName(QStringLiteral("availableItems"));
    // Filled before the signals are connected, so updateButtons() does not run while the dialog is
    // half built.
    for (const QString &identifier : mAllowedIdentifiers)
        mAvailableList->addItem(makeItem(identifier));

    mAddButton = new QPushButton(tr("Add"), this);
    mRemoveButton = new QPushButton(tr("Remove"), this);
    mUpButton = new QPushButton(tr("Move Up"), this);
    mDownButton = new QPushButton(tr("Move Down"), this);
    auto *defaultButton = new QPushButton(tr("Restore Defaults"), this);
    defaultButton->setObjectName(QStringLiteral("restoreDefaults"));

    auto *buttons = new QVBoxLayout;
    for (QPushButton *button : {mAddButton, mRemoveButton, mUpButton, mDownButton, defaultButton})
        buttons->addWidget(button);
    buttons->addStretch();

    auto *toolbarColumn = new QVBoxLayout;
    toolbarColumn->addWidget(new QLabel(tr("Toolbar:"), this));
    toolbarColumn->addWidget(mToolbarList);
    auto *availableColumn = new QVBoxLayout;
    availableColumn->addWidget(new QLabel(tr("Available items:"), this));
    availableColumn->addWidget(mAvailableList);

    auto *lists = new QHBoxLayout;
    lists->addLayout(availableColumn);
    lists->addLayout(buttons);
    lists->addLayout(toolbarColumn);

    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(lists);
    layout->addWidget(box);

    connect(box, &QDialogButtonBox::accepted, this, &KxToolbarCustomizeDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &KxToolbarCustomizeDialog::reject);
    connect(mAddButton, &QPushButton::clicked, this, [this] {
        // With no selection this passes an empty identifier, which addIdentifier refuses unless it
        // is in the allowed list.
        addIdentifier(identifierOf(mAvailableList->currentItem()));
    });
    connect(mAvailableList, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem *item) {
        addIdentifier(identifierOf(item));
    });
    connect(mRemoveButton, &QPushButton::clicked, this, [this] {
        removeItemAt(mToolbarList->currentRow());
    });
    connect(mUpButton, &QPushButton::clicked, this, [this] {
        const int row = mToolbarList->currentRow();
        // No range test is needed here: on the top row the target is -1, and moveItem ignores it.
        moveItem(row, row - 1);
    });
    connect(mDownButton, &QPushButton::clicked, this, [this] {
        const int row = mToolbarList->currentRow();
        moveItem(row, row + 1);
    });
    connect(defaultButton, &QPushButton::clicked, this, &KxToolbarCustomizeDialog::restoreDefaultSet);
    // The toolbar selection decides Remove and the two Move buttons, the other list decides Add;
    // one slot recomputes them all.
    connect(mToolbarList, &QListWidget::currentRowChanged, this, &KxToolbarCustomizeDialog::updateButtons);
    connect(mAvailableList, &QListWidget::currentRowChanged, this, &KxToolbarCustomizeDialog::updateButtons);

    // Comes last because it ends in updateButtons(), which uses both lists and the four buttons.
    setIdentifiers(storedIdentifiers(mDefaultsKey, mDefaultIdentifiers, mAllowedIdentifiers, *mDefaults));
}

KxToolbarCustomizeDialog::~KxToolbarCustomizeDialog() = default;

QStringList KxToolbarCustomizeDialog::identifiers() const
{
    QStringList result;
    for (int row = 0; row < mToolbarList->count(); ++row)
        result << identifierOf(mToolbarList->item(row));
    return result;
}

void KxToolbarCustomizeDialog::setIdentifiers(const QStringList &identifiers)
{
    // clear() also deletes the old items. The new set is cleaned here as well, so callers may pass
    // unknown or repeated identifiers.
    mToolbarList->clear();
    for (const QString &identifier : cleaned(identifiers, mDefaultIdentifiers, mAllowedIdentifiers))
        mToolbarList->addItem(makeItem(identifier));
    updateButtons();
}

QStringList KxToolbarCustomizeDialog::availableIdentifiers() const
{
    return mAllowedIdentifiers;
}

// Returns false and changes nothing when the identifier is not allowed, or is already present and
// may not repeat.
bool KxToolbarCustomizeDialog::addIdentifier(const QString &identifier)
{
    if (!mAllowedIdentifiers.contains(identifier))
        return false;
    if (!isRepeatableIdentifier(identifier) && identifiers().contains(identifier))
        return false;
    // Inserts below the current row, or at the end when there is none: with row 1 current the new
    // item becomes row 2. It is then made current, so several additions in a row keep their order.
    const int row = mToolbarList->currentRow() < 0 ? mToolbarList->count() : mToolbarList->currentRow() + 1;
    mToolbarList->insertItem(row, makeItem(identifier));
    mToolbarList->setCurrentRow(row);
    updateButtons();
    return true;
}

void KxToolbarCustomizeDialog::removeItemAt(int index)
{
    if (index < 0 || index >= mToolbarList->count())
        return;
    // takeItem hands ownership to the caller, so the item has to be deleted here.
    delete mToolbarList->takeItem(index);
    // Removing another row may leave the current row number as it was, and then no signal comes.
    // With row 0 current and row 1 of two removed, Move Down must still go off.
    updateButtons();
}

// The target is the position in the finished list. Moving 0 to 2 in A, B, C first leaves B, C, and
// inserting at 2 gives B, C, A, so no correction is needed when moving down.
void KxToolbarCustomizeDialog::moveItem(int from, int to)
{
    const int count = mToolbarList->count();
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    QListWidgetItem *item = mToolbarList->takeItem(from);
    mToolbarList->insertItem(to, item);
    // The selection follows the item, so repeated clicks on a Move button carry the same item
    // along.
    mToolbarList->setCurrentRow(to);
    updateButtons();
}

void KxToolbarCustomizeDialog::restoreDefaultSet()
{
    // Changes only the list on screen; the stored set stays until the dialog is accepted.
    setIdentifiers(mDefaultIdentifiers);
}

void KxToolbarCustomizeDialog::accept()
{
    const QStringList chosen = identifiers();
    // Stored before the signal goes out, so a listener that reads the setting already finds the
    // new set. Cancel does not come through here and writes nothing.
    mDefaults->setObject(QVariant(chosen), mDefaultsKey);
    emit identifiersChosen(chosen);
    QDialog::accept();
}

// Static, so the stored set can be read without building a dialog. A stored empty list comes back
// empty: a toolbar the user emptied is not refilled with the defaults.
QStringList KxToolbarCustomizeDialog::storedIdentifiers(const QString &defaultsKey,
                                                        const QStringList &defaultIdentifiers,
                                                        const QStringList &allowedIdentifiers,
                                                        Kx::UserDefaults &defaults)
{
    const QVariant stored = defaults.objectForKey(defaultsKey);
    // accept() writes this type; the general list handled below is accepted as another form of the
    // same value.
    if (stored.typeId() == QMetaType::QStringList)
        return cleaned(stored.toStringList(), defaultIdentifiers, allowedIdentifiers);
    // Covers a missing value as well as one of another type. The defaults are returned as given,
    // without cleaning.
    if (stored.typeId() != QMetaType::QVariantList)
        return defaultIdentifiers;
    // A list holding anything but strings was not written by us.
    QStringList identifiers;
    for (const QVariant &value : stored.toList()) {
        // One wrong element discards the entire list instead of being skipped, so a foreign value
        // cannot leave a partial toolbar.
        if (value.typeId() != QMetaType::QString)
            return defaultIdentifiers;
        identifiers << value.toString();
    }
    return cleaned(identifiers, defaultIdentifiers, allowedIdentifiers);
}

// Separators and spaces may appear more than once; any other identifier has at most one place.
// addIdentifier, cleaned and updateButtons all depend on this one rule.
bool KxToolbarCustomizeDialog::isRepeatableIdentifier(const QString &identifier)
{
    return identifier == QLatin1String(kSeparatorItemIdentifier)
        || identifier == QLatin1String(kSpaceItemIdentifier)
        || identifier == QLatin1String(kFlexibleSpaceItemIdentifier);
}

QString KxToolbarCustomizeDialog::standardLabel(const QString &identifier)
{
    if (identifier == QLatin1String(kSeparatorItemIdentifier))
        return tr("Separator");
    if (identifier == QLatin1String(kSpaceItemIdentifier))
        return tr("Space");
    if (identifier == QLatin1String(kFlexibleSpaceItemIdentifier))
        return tr("Flexible Space");
    if (identifier == QLatin1String(kCustomizeItemIdentifier))
        return tr("Customize");
    // An empty result tells makeItem to fall back to the identifier itself.
    return {};
}

// Keeps the order and, of a non-repeatable identifier, the first occurrence. With A and the
// separator allowed and X unknown, A, separator, X, A, separator becomes A, separator, separator.
QStringList KxToolbarCustomizeDialog::cleaned(const QStringList &identifiers,
                                              const QStringList &defaultIdentifiers,
                                              const QStringList &allowedIdentifiers)
{
    QStringList result;
    for (const QString &identifier : identifiers) {
        // Defaults pass even when they are not in the allowed list, so a default set survives
        // unchanged. addIdentifier is stricter and looks at the allowed list alone.
        if (!allowedIdentifiers.contains(identifier) && !defaultIdentifiers.contains(identifier))
            continue;
        if (!isRepeatableIdentifier(identifier) && result.contains(identifier))
            continue;
        result << identifier;
    }
    return result;
}

// The item is created without a list, and the caller must insert it into one, which then owns it.
QListWidgetItem *KxToolbarCustomizeDialog::makeItem(const QString &identifier) const
{
    auto *item = new QListWidgetItem;
    item->setData(kIdentifierRole, identifier);
    const auto description = std::find_if(mItems.begin(), mItems.end(),
        [&](const KxToolbarItemDescription &d) { return d.identifier == identifier; });
    // The text is the first non-empty of the description's label, the standard label and the raw
    // identifier, so a row is not blank even for an item without a description.
    QString label = description != mItems.end() ? description->label : QString();
    if (label.isEmpty())
        label = standardLabel(identifier);
    item->setText(label.isEmpty() ? identifier : label);
    if (description != mItems.end())
        item->setIcon(description->icon);
    return item;
}

void KxToolbarCustomizeDialog::updateButtons()
{
    const int row = mToolbarList->currentRow();
    const QString candidate = identifierOf(mAvailableList->currentItem());
    // Repeats the duplicate test of addIdentifier, so Add is off when a click would be refused.
    // Change the two together.
    mAddButton->setEnabled(!candidate.isEmpty()
                           && (isRepeatableIdentifier(candidate) || !identifiers().contains(candidate)));
    mRemoveButton->setEnabled(row >= 0);
    mUpButton->setEnabled(row > 0);
    // With three items, row 2 is the last: 2 + 1 < 3 fails and the button goes off. Without a
    // selection the row is -1, which the first test excludes.
    mDownButton->setEnabled(row >= 0 && row + 1 < mToolbarList->count());
}
