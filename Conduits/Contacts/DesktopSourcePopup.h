#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;

// Which of the desktop's PIM stores a conduit's items meet.
enum class DesktopSourceKind { AddressBook, Calendar, TaskList };

// One address book, calendar or task list of the desktop's PIM service.
struct DesktopSource {
    QString uid;
    QString name;
    bool isDefault = false;

    friend bool operator==(const DesktopSource &, const DesktopSource &) = default;
};

// The pop-up of a PIM conduit's sheet that picks the desktop address book,
// calendar or task list the PIM bridge keeps in step with the truth. The
// sources come from the bridge's own listing (corvane-pim-bridge
// --list-sources), the choice goes to the bridge's setting in the shared
// preferences domain; the first item, "Default", stores no source, so the
// service's default is taken.
class DesktopSourcePopup : public QWidget
{
    Q_OBJECT

public:
    // Lists the sources of a kind; nothing, with the reason, when the bridge
    // or the service cannot say.
    using Lister = std::function<std::optional<QList<DesktopSource>>(DesktopSourceKind, QString *error)>;

    // `lister` empty: the installed bridge's listing.
    DesktopSourcePopup(DesktopSourceKind kind, const QString &label, QWidget *parent, Lister lister = {});

    // Fills the pop-up and selects the stored source. A stored source the
    // service no longer lists stays, marked missing, so OK keeps it.
    void load();
    // Writes the selected source to the bridge's setting.
    void store() const;

    static QString settingsKey(DesktopSourceKind kind);
    // The sources of `kind` in the bridge's listing (one per line: kind,
    // UID, name and "(default)", separated by tabs).
    static QList<DesktopSource> parseListing(const QByteArray &listing, DesktopSourceKind kind);
    // The installed bridge's listing.
    static std::optional<QList<DesktopSource>> listInstalledSources(DesktopSourceKind kind, QString *error);

    QComboBox *popup = nullptr;

private:
    DesktopSourceKind mKind;
    Lister mLister;
};
