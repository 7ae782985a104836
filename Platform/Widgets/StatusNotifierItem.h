#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QMenu;

namespace Kx {

// The program's item in the panel's tray, in the desktop's tray protocol
// (org.kde.StatusNotifierItem, registered with the session's
// org.kde.StatusNotifierWatcher): an icon by theme name and as pictures,
// a tooltip, a status (passive, active, needs attention) and a menu the
// host shows. Where the session has no watcher but an older system tray,
// the same item shows there as a plain tray icon; a watcher that comes
// later (a panel started after the program) gets the item registered.
//
// Hidden, the item gives up its name on the bus, so a watcher drops it.
// Main thread only.
class StatusNotifierItem : public QObject
{
    Q_OBJECT
public:
    enum class Status { Passive, Active, NeedsAttention };

    static constexpr char kWatcherService[] = "org.kde.StatusNotifierWatcher";
    static constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
    static constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
    static constexpr char kItemPath[] = "/StatusNotifierItem";
    static constexpr char kMenuPath[] = "/MenuBar";

    // `id`: the program's name for its item, the same at every start.
    explicit StatusNotifierItem(const QString &id, QObject *parent = nullptr);
    ~StatusNotifierItem() override;
    StatusNotifierItem(const StatusNotifierItem &) = delete;
    StatusNotifierItem &operator=(const StatusNotifierItem &) = delete;

    QString id() const;

    void setTitle(const QString &title);
    QString title() const;

    // The theme's icon name, and a folder of further icon themes the host
    // looks in for it (the suite's own).
    void setIconName(const QString &name, const QString &themePath = QString());
    QString iconName() const;
    // The pictures sent beside the name, for hosts without the icon.
    void setIcon(const QIcon &icon);
    QIcon icon() const;
    // A small picture over the icon (a state); a null icon removes it.
    void setOverlayIcon(const QIcon &icon);

    void setToolTip(const QString &title, const QString &text);
    QString toolTipTitle() const;
    QString toolTipText() const;

    void setStatus(Status status);
    Status status() const;
    static QString statusName(Status status);

    // The menu the host shows; not owned.
    void setContextMenu(QMenu *menu);
    QMenu *contextMenu() const;

    // Whether a click opens the menu (true) or activates the program.
    void setItemIsMenu(bool itemIsMenu);

    void setVisible(bool visible);
    bool isVisible() const;

    // The name it holds on the session bus while shown; empty without a
    // bus.
    QString serviceName() const;
    // Whether a watcher took the item's registration.
    bool isRegistered() const;

signals:
    // The user clicked the item (of an item that is not a menu).
    void activated();
    // The item was registered with a watcher, or lost it.
    void registrationChanged(bool registered);

private:
    friend class StatusNotifierItemAdaptor;
    struct Private;
    std::unique_ptr<Private> d;

    void updatePresence();
    void registerWithWatcher();
    void updateFallback();
};

} // namespace Kx
