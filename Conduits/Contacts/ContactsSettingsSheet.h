#pragma once

#include "PIMSettingsSheet.h"

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

class CvAddressBookConduit;
class QListWidget;
class QRadioButton;

// The contacts conduit's settings sheet: the sync method, the groups whose
// contacts go to the handheld, and (with Option held while it opens) the
// advanced options.
class ContactsSettingsSheet : public PIMSettingsSheet
{
    Q_OBJECT

public:
    ContactsSettingsSheet(CvAddressBookConduit *conduit, QObject *parentWindow);

    // Sets the sheet up from the settings and runs it; the new settings, or
    // nothing when cancelled.
    std::optional<QVariantMap> run(const QVariantMap &settings);

    QRadioButton *allGroups = nullptr;
    QRadioButton *selectedGroups = nullptr;
    QListWidget *groupsList = nullptr;

public Q_SLOTS:
    void contactsRadioMatrixHit();
    void configureConduitOK() override;

private:
    void readGroups();
    void setListEnabled(bool enabled);

    CvAddressBookConduit *mContacts;
    std::optional<QStringList> _prefsGroupsArray;
    QVariantMap _groupIdentifiersDictionary;
    QVariantList mEntries;
};
