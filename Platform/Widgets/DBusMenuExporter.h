#pragma once

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

class QAction;
class QMenu;

namespace Kx {

class DBusMenuAdaptor;

// Publishes a menu on the session bus in the desktop's menu protocol
// (com.canonical.dbusmenu), the form in which a tray item's host shows the
// item's menu and sends back the user's choice. The menu may be rebuilt
// at will: the host is told the layout changed and reads it anew; a chosen
// item's action is triggered on the main thread as a click would.
//
// Main thread only. The menu is not owned; a menu that goes away publishes
// an empty one.
class DBusMenuExporter : public QObject
{
    Q_OBJECT
public:
    // The protocol's version this side speaks.
    static constexpr uint kVersion = 3;

    explicit DBusMenuExporter(QMenu *menu, QObject *parent = nullptr);
    ~DBusMenuExporter() override;
    DBusMenuExporter(const DBusMenuExporter &) = delete;
    DBusMenuExporter &operator=(const DBusMenuExporter &) = delete;

    // Serves the menu at `path` of `bus`; false when the path is taken or
    // the bus is not connected. Once only.
    [[nodiscard]] bool publish(QDBusConnection bus, const QString &path);
    QString path() const { return mPath; }

    void setMenu(QMenu *menu);
    QMenu *menu() const;

    // The protocol's properties of one action: its label with "_" marking
    // the mnemonic, enabled, visible, toggle type and state, submenu,
    // shortcut and icon, each only where it differs from the protocol's
    // default.
    static QVariantMap itemProperties(const QAction *action);

    // For the adaptor.
    uint revision() const { return mRevision; }
    QAction *actionForId(int id) const;
    QMenu *menuForId(int id) const;
    int idForAction(QAction *action);
    void activate(int id);

signals:
    // The menu's layout changed under `parent` (0: anywhere).
    void layoutUpdated(uint revision, int parent);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QMenu *menu);
    void scheduleLayoutUpdate();

    QPointer<QMenu> mMenu;
    QString mPath;
    QDBusConnection mBus{QString()};
    DBusMenuAdaptor *mAdaptor = nullptr;
    QHash<const QAction *, int> mIds;
    QHash<int, QPointer<QAction>> mActions;
    int mNextId = 1;
    uint mRevision = 1;
    bool mUpdateScheduled = false;
};

} // namespace Kx
