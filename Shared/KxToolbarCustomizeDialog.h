#pragma once

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace Kx {
class UserDefaults;
}

// One item a toolbar may show, as the customisation dialog lists it.
struct KxToolbarItemDescription
{
    QString identifier;
    QString label;
    QIcon icon;
};

// A small dialog where the user picks and orders a toolbar's items from an
// allowed set, and which keeps the choice in the user's defaults under the
// caller's key. The separator, space and flexible space may be placed any
// number of times; every other item at most once. Stored lists are read
// back leniently: identifiers neither allowed nor default are dropped, and
// a missing or unreadable entry gives the default set.
class KxToolbarCustomizeDialog : public QDialog
{
    Q_OBJECT

public:
    // Standard identifiers; they need no description of their own.
    static constexpr char kSeparatorItemIdentifier[] = "KxToolbarSeparatorItem";
    static constexpr char kSpaceItemIdentifier[] = "KxToolbarSpaceItem";
    static constexpr char kFlexibleSpaceItemIdentifier[] = "KxToolbarFlexibleSpaceItem";
    static constexpr char kCustomizeItemIdentifier[] = "KxToolbarCustomizeItem";

    // `items` describes the identifiers of both sets (standard ones may be
    // left out); `defaults` is the standard instance when null. The dialog
    // starts with the stored configuration.
    KxToolbarCustomizeDialog(QList<KxToolbarItemDescription> items,
                             QStringList defaultIdentifiers,
                             QStringList allowedIdentifiers,
                             QString defaultsKey,
                             Kx::UserDefaults *defaults = nullptr,
                             QWidget *parent = nullptr);
    ~KxToolbarCustomizeDialog() override;

    // The toolbar as currently edited, in order.
    QStringList identifiers() const;
    // Replaces the edited toolbar; unknown identifiers and extra copies of
    // a single item are dropped.
    void setIdentifiers(const QStringList &identifiers);
    // The items offered for adding, in the allowed set's order.
    QStringList availableIdentifiers() const;

    // Adds an allowed item after the selected one (at the end without a
    // selection); false when it is not allowed or already there.
    bool addIdentifier(const QString &identifier);
    void removeItemAt(int index);
    void moveItem(int from, int to);
    void restoreDefaultSet();

    // Stores the edited toolbar, emits identifiersChosen() and closes.
    void accept() override;

    // The configuration kept under `defaultsKey`, cleaned as described above.
    static QStringList storedIdentifiers(const QString &defaultsKey,
                                         const QStringList &defaultIdentifiers,
                                         const QStringList &allowedIdentifiers,
                                         Kx::UserDefaults &defaults);
    static bool isRepeatableIdentifier(const QString &identifier);
    // The built-in label of a standard identifier; empty for any other.
    static QString standardLabel(const QString &identifier);

signals:
    void identifiersChosen(const QStringList &identifiers);

private:
    static QStringList cleaned(const QStringList &identifiers,
                               const QStringList &defaultIdentifiers,
                               const QStringList &allowedIdentifiers);
    QListWidgetItem *makeItem(const QString &identifier) const;
    void updateButtons();

    const QList<KxToolbarItemDescription> mItems;
    const QStringList mDefaultIdentifiers;
    const QStringList mAllowedIdentifiers;
    const QString mDefaultsKey;
    Kx::UserDefaults *const mDefaults;
    QListWidget *mToolbarList = nullptr;
    QListWidget *mAvailableList = nullptr;
    QPushButton *mAddButton = nullptr;
    QPushButton *mRemoveButton = nullptr;
    QPushButton *mUpButton = nullptr;
    QPushButton *mDownButton = nullptr;
};
