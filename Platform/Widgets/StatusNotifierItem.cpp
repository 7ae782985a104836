/*
 * Keeps the item's state in one Private record and shows it in the tray in one of two ways: over
 * D-Bus, through an adaptor whose getters read that record, or through a QSystemTrayIcon while no
 * watcher is present. The constructor exports the item and its menu, then follows the watcher's
 * coming and going. Setters store a value, signal the host to read it again and, where the plain
 * icon has a counterpart, update that too. setVisible() leads to updatePresence(), which takes or
 * gives up the bus name, registers with the watcher and finishes in updateFallback().
 */
#include "StatusNotifierItem.h"

#include "DBusMenuExporter.h"
#include "StatusNotifierTypes.h"

#include <QCoreApplication>
#include <QCursor>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QImage>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QtEndian>

#include <atomic>

#include <unistd.h>

namespace Kx {

namespace {

const QString kWatcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");

// Sizes sent for an icon that has no pictures of its own (a scalable one).
constexpr int kPixmapSizes[] = {16, 22, 32, 48, 64};

// Renders an icon into the protocol's raw pictures, one for each size; a null icon gives an empty
// list. It runs on each read of the property, so nothing is cached.
StatusNotifierPixmapList pixmapsOf(const QIcon &icon)
{
    StatusNotifierPixmapList pixmaps;
    if (icon.isNull())
        return pixmaps;
    QList<QSize> sizes = icon.availableSizes();
    if (sizes.isEmpty()) {
        for (int size : kPixmapSizes)
            sizes.append(QSize(size, size));
    }
    for (const QSize &size : sizes) {
        // The icon may return a picture of another size than asked for, so width and height below
        // come from the image. ARGB32 keeps colours unmultiplied by alpha, one 32-bit value per
        // pixel.
        const QImage image = icon.pixmap(size).toImage().convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            continue;
        StatusNotifierPixmap pixmap;
        pixmap.width = image.width();
        pixmap.height = image.height();
        // Four bytes a pixel with no padding between rows: 22 by 22 takes 1936 bytes.
        pixmap.pixels.resize(qsizetype(image.width()) * image.height() * 4);
        auto *out = reinterpret_cast<uchar *>(pixmap.pixels.data());
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                // The protocol wants alpha, red, green, blue in byte order on any machine:
                // 0x80FF0000 goes out as 80 FF 00 00.
                qToBigEndian(line[x], out);
                out += 4;
            }
        }
        pixmaps.append(pixmap);
    }
    return pixmaps;
}

// The process id keeps programs apart and the counter keeps items within one program apart: the
// first item of process 4242 is org.kde.StatusNotifierItem-4242-1.
QString nextServiceName()
{
    static std::atomic<int> counter{0};
    return QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++counter);
}

} // namespace

// Shared with the adaptor, which holds a plain pointer to it and reads the fields at the moment a
// host asks.
struct StatusNotifierItem::Private {
    QString id;
    QString title;
    QString iconName;
    QString iconThemePath;
    QIcon icon;
    QIcon overlayIcon;
    QString toolTipTitle;
    QString toolTipText;
    Status status = Status::Active;
    QPointer<QMenu> menu;
    bool itemIsMenu = false;
    bool visible = false;
    // The watcher has accepted the item. This differs from watcherPresent, which is already true
    // while the registration call is unanswered or after it was refused.
    bool registered = false;
    bool watcherPresent = false;
    // Both the item and its menu are on the bus. While false, updatePresence() leaves the bus
    // alone and the plain tray icon is the one way to show the item.
    bool published = false;
    QString serviceName;
    QDBusConnection bus{QString()};
    DBusMenuExporter *menuExporter = nullptr;
    QDBusServiceWatcher *watcher = nullptr;
    // Exists only while it is needed; updateFallback() creates and destroys it.
    std::unique_ptr<QSystemTrayIcon> fallback;
    class StatusNotifierItemAdaptor *adaptor = nullptr;
};

// The protocol's object, answered from the item's fields.
class StatusNotifierItemAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(Kx::StatusNotifierPixmapList IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(Kx::StatusNotifierPixmapList OverlayIconPixmap READ overlayIconPixmap)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(Kx::StatusNotifierPixmapList AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(Kx::StatusNotifierToolTip ToolTip READ toolTip)
public:
    StatusNotifierItemAdaptor(StatusNotifierItem *item, StatusNotifierItem::Private *d)
        : QDBusAbstractAdaptor(item), mItem(item), d(d)
    {
        // The setters emit the adaptor's signals themselves, so nothing is forwarded from signals
        // of the item.
        setAutoRelaySignals(false);
    }

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return d->id; }
    QString title() const { return d->title; }
    QString status() const { return StatusNotifierItem::statusName(d->status); }
    int windowId() const { return 0; }
    QString iconThemePath() const { return d->iconThemePath; }
    // An object path on D-Bus cannot be empty, so a placeholder path stands for "no menu" until
    // the exporter has one.
    QDBusObjectPath menu() const
    {
        return QDBusObjectPath(d->menuExporter && !d->menuExporter->path().isEmpty()
                                   ? d->menuExporter->path()
                                   : QStringLiteral("/NO_DBUSMENU"));
    }
    bool itemIsMenu() const { return d->itemIsMenu; }
    QString iconName() const { return d->iconName; }
    StatusNotifierPixmapList iconPixmap() const { return pixmapsOf(d->icon); }
    StatusNotifierPixmapList overlayIconPixmap() const { return pixmapsOf(d->overlayIcon); }
    StatusNotifierPixmapList noPixmaps() const { return {}; }
    QString empty() const { return {}; }
    StatusNotifierToolTip toolTip() const { return {d->iconName, {}, d->toolTipTitle, d->toolTipText}; }

public slots:
    // popup() returns at once, so the host's call is answered while the menu is still open.
    void ContextMenu(int x, int y)
    {
        if (d->menu)
            d->menu->popup(QPoint(x, y));
    }
    void Activate(int x, int y)
    {
        if (d->itemIsMenu)
            ContextMenu(x, y);
        else
            emit mItem->activated();
    }
    // Accepted and ignored, so that a host sending these gets no error back.
    void SecondaryActivate(int, int) {}
    void Scroll(int, const QString &) {}

signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString &status);

private:
    StatusNotifierItem *mItem;
    StatusNotifierItem::Private *d;
};

// The adaptor is created before registerObject(), which exports the adaptors it finds on the
// object. Without a bus the constructor stops early: serviceName stays empty and the setters still
// work, since the adaptor and the exporter exist either way.
StatusNotifierItem::StatusNotifierItem(const QString &id, QObject *parent) : QObject(parent), d(std::make_unique<Private>())
{
    registerStatusNotifierTypes();
    d->id = id;
    d->title = id;
    d->adaptor = new StatusNotifierItemAdaptor(this, d.get());
    d->menuExporter = new DBusMenuExporter(nullptr, this);
    d->bus = QDBusConnection::sessionBus();
    if (!d->bus.isConnected())
        return;
    d->published = d->bus.registerObject(QLatin1String(kItemPath), this, QDBusConnection::ExportAdaptors)
                   && d->menuExporter->publish(d->bus, QLatin1String(kMenuPath));
    if (!d->published)
        return;
    d->serviceName = nextServiceName();
    d->watcher = new QDBusServiceWatcher(QLatin1String(kWatcherService), d->bus,
                                         QDBusServiceWatcher::WatchForOwnerChange, this);
    // A change of owner voids the earlier registration, even when one watcher directly replaces
    // another, because the new one knows nothing of the item. An empty new owner means the watcher
    // left, and updateFallback() may then bring up the plain icon.
    connect(d->watcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString &, const QString &, const QString &newOwner) {
                d->watcherPresent = !newOwner.isEmpty();
                if (d->registered) {
                    d->registered = false;
                    emit registrationChanged(false);
                }
                if (d->watcherPresent && d->visible)
                    registerWithWatcher();
                updateFallback();
            });
    // Asked after the subscription above is in place, so a watcher that starts in between is still
    // noticed. Later changes arrive through the signal.
    const QDBusConnectionInterface *daemon = d->bus.interface();
    d->watcherPresent = daemon && daemon->isServiceRegistered(QLatin1String(kWatcherService));
}

// The adaptor is a child that QObject deletes after d is already gone. Taking the object off the
// bus here, while d still exists, keeps calls from reaching getters with nothing left to read.
StatusNotifierItem::~StatusNotifierItem()
{
    if (d->published) {
        if (d->visible)
            d->bus.unregisterService(d->serviceName);
        d->bus.unregisterObject(QLatin1String(kItemPath));
    }
}

QString StatusNotifierItem::id() const
{
    return d->id;
}

void StatusNotifierItem::setTitle(const QString &title)
{
    if (d->title == title)
        return;
    d->title = title;
    // The signal carries no text; the host reads the Title property again, so the field must be
    // set first. The other setters follow the same order.
    emit d->adaptor->NewTitle();
}

QString StatusNotifierItem::title() const
{
    return d->title;
}

void StatusNotifierItem::setIconName(const QString &name, const QString &themePath)
{
    if (d->iconName == name && d->iconThemePath == themePath)
        return;
    d->iconName = name;
    d->iconThemePath = themePath;
    emit d->adaptor->NewIcon();
    updateFallback();
}

QString StatusNotifierItem::iconName() const
{
    return d->iconName;
}

void StatusNotifierItem::setIcon(const QIcon &icon)
{
    d->icon = icon;
    emit d->adaptor->NewIcon();
    // A picture wins over the theme name, which is used only when the picture is null.
    // updateFallback() applies the same rule.
    if (d->fallback)
        d->fallback->setIcon(icon.isNull() ? QIcon::fromTheme(d->iconName) : icon);
}

QIcon StatusNotifierItem::icon() const
{
    return d->icon;
}

// The plain tray icon has no place for an overlay, so only a D-Bus host shows it.
void StatusNotifierItem::setOverlayIcon(const QIcon &icon)
{
    d->overlayIcon = icon;
    emit d->adaptor->NewOverlayIcon();
}

void StatusNotifierItem::setToolTip(const QString &title, const QString &text)
{
    if (d->toolTipTitle == title && d->toolTipText == text)
        return;
    d->toolTipTitle = title;
    d->toolTipText = text;
    emit d->adaptor->NewToolTip();
    // The plain icon has a single tooltip string: title "Mail" and text "3 new" become two lines,
    // and an empty text leaves the title alone.
    if (d->fallback)
        d->fallback->setToolTip(text.isEmpty() ? title : title + QLatin1Char('\n') + text);
}

QString StatusNotifierItem::toolTipTitle() const
{
    return d->toolTipTitle;
}

QString StatusNotifierItem::toolTipText() const
{
    return d->toolTipText;
}

void StatusNotifierItem::setStatus(Status status)
{
    if (d->status == status)
        return;
    d->status = status;
    emit d->adaptor->NewStatus(statusName(status));
}

StatusNotifierItem::Status StatusNotifierItem::status() const
{
    return d->status;
}

QString StatusNotifierItem::statusName(Status status)
{
    switch (status) {
    case Status::Passive: return QStringLiteral("Passive");
    case Status::Active: return QStringLiteral("Active");
    case Status::NeedsAttention: return QStringLiteral("NeedsAttention");
    }
    // Reached only by a value outside the enumeration.
    return QStringLiteral("Active");
}

// The menu is held through a QPointer, so contextMenu() answers null once its owner deletes it.
void StatusNotifierItem::setContextMenu(QMenu *menu)
{
    d->menu = menu;
    d->menuExporter->setMenu(menu);
    if (d->fallback)
        d->fallback->setContextMenu(menu);
}

QMenu *StatusNotifierItem::contextMenu() const
{
    return d->menu;
}

void StatusNotifierItem::setItemIsMenu(bool itemIsMenu)
{
    // No signal goes out; the plain icon and the adaptor's Activate() read the field at the next
    // click.
    d->itemIsMenu = itemIsMenu;
}

void StatusNotifierItem::setVisible(bool visible)
{
    if (d->visible == visible)
        return;
    d->visible = visible;
    updatePresence();
}

bool StatusNotifierItem::isVisible() const
{
    return d->visible;
}

QString StatusNotifierItem::serviceName() const
{
    return d->serviceName;
}

bool StatusNotifierItem::isRegistered() const
{
    return d->registered;
}

void StatusNotifierItem::updatePresence()
{
    if (d->published) {
        if (d->visible) {
            // The name must be owned before the watcher hears of it, because the name is what the
            // registration hands over. With no watcher yet, the item just holds the name, and the
            // owner-change handler registers it later.
            if (d->bus.registerService(d->serviceName) && d->watcherPresent)
                registerWithWatcher();
        } else {
            // Giving up the name is how a watcher learns the item is gone.
            d->bus.unregisterService(d->serviceName);
            // The watcher sends no reply to a name being given up, so the state is cleared and
            // announced here.
            if (d->registered) {
                d->registered = false;
                emit registrationChanged(false);
            }
        }
    }
    updateFallback();
}

void StatusNotifierItem::registerWithWatcher()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kWatcherService), QLatin1String(kWatcherPath),
                                                       kWatcherInterface, QStringLiteral("RegisterStatusNotifierItem"));
    call << d->serviceName;
    // Never waits: a panel that is slow to answer holds nothing up.
    auto *pending = new QDBusPendingCallWatcher(d->bus.asyncCall(call), this);
    // The item is both parent and context, so a reply that comes after its destruction reaches
    // nobody.
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *reply) {
        reply->deleteLater();
        // The item may have been hidden while the call was under way; a late success then does not
        // count as registered.
        const bool registered = !reply->isError() && d->visible;
        if (reply->isError())
            qWarning("the tray's watcher refused the item: %s", qPrintable(reply->error().message()));
        // Signals changes only: a second acceptance in a row emits nothing.
        if (registered != d->registered) {
            d->registered = registered;
            emit registrationChanged(registered);
        }
    });
}

void StatusNotifierItem::updateFallback()
{
    // The watcher takes precedence, so the item does not appear twice. This is worked out afresh
    // after each change of visibility, watcher or icon name.
    const bool wanted = d->visible && !d->watcherPresent && QSystemTrayIcon::isSystemTrayAvailable();
    if (!wanted) {
        // Destroying the icon also removes it from the tray, and does nothing if there was none.
        d->fallback.reset();
        return;
    }
    if (!d->fallback) {
        d->fallback = std::make_unique<QSystemTrayIcon>();
        d->fallback->setContextMenu(d->menu);
        connect(d->fallback.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            // Trigger is the plain click. Other reasons, such as a request for the context menu,
            // are left to the menu set on the icon.
            if (reason != QSystemTrayIcon::Trigger)
                return;
            // A menu item whose menu is gone ignores the click instead of emitting activated().
            if (d->itemIsMenu && d->menu)
                d->menu->popup(QCursor::pos());
            else if (!d->itemIsMenu)
                emit activated();
        });
    }
    // Runs for an existing icon too, which is how a new name from setIconName() reaches it.
    d->fallback->setIcon(d->icon.isNull() ? QIcon::fromTheme(d->iconName) : d->icon);
    d->fallback->setToolTip(d->toolTipText.isEmpty() ? d->toolTipTitle
                                                     : d->toolTipTitle + QLatin1Char('\n') + d->toolTipText);
    d->fallback->show();
}

} // namespace Kx

#include "StatusNotifierItem.moc"
