#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

// The decisions of the menu-bar item that depend on nothing but their
// inputs: the helper applications of the installed conduits, the name of
// the conduit profile in force, and the status picture.

// One conduit's answer to "which helper application": its path (or web
// address), its kind (0 application, 1 web address, 2 script), the script
// source for a script, and whether it names the main application.
struct HelperAnswer {
    QString path;
    int kind = 0;
    QString script;
    bool ourApp = false;
};

// One helper application of the menu.
struct HelperApp {
    QString name;   // "App Name": the file name without extension, ":" shown as "/"
    QString path;   // "App Path"
    QString script; // "App Script": the source, for script helpers

    friend bool operator==(const HelperApp &, const HelperApp &) = default;
};

// The menu's helper applications: web addresses, the main application and
// empty answers left out, one entry per path and per name (names compared
// without regard to case, the first kept), sorted by name ignoring case.
QList<HelperApp> helperAppArray(const QList<HelperAnswer> &answers);

// The conduit profile whose conduits (the stored "conduitProfiles"
// dictionaries' "conduitProfileConduits") are exactly the installed ones
// less the disabled ones, in any order; else `allConduits` when none is
// disabled, else `noProfile`.
QString currentConduitProfileName(const QStringList &installedConduits, const QStringList &disabledConduits,
                                  const QVariantList &profiles, const QString &allConduits, const QString &noProfile);

// The status picture for the monitor's state: "configfornothing",
// "syncing" or "sharingnet"; `previous` for a connection in another mode.
QString statusPictureName(bool connected, int mode, const QString &previous);
