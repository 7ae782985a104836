/*
 * Publishes a QMenu tree on D-Bus under the com.canonical.dbusmenu interface, so another process
 * can show it and send clicks back. The adaptor answers calls by reading the live menu through the
 * exporter, which hands out integer ids for actions as a layout is built; id 0 is the root menu.
 * Event filters on the menus notice changes, and these are gathered into one raised revision and
 * one layout signal from the event loop. Clicks return the same way, as a deferred trigger of the
 * action behind the id.
 */
#include "DBusMenuExporter.h"

#include "DBusMenuTypes.h"

#include <QAction>
#include <QActionGroup>
#include <QBuffer>
#include <QDBusAbstractAdaptor>
#include <QEvent>
#include <QGuiApplication>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QPixmap>
#include <QTimer>

namespace Kx {

namespace {

// "&Open" becomes "_Open", "&&" a plain "&", and a literal "_" doubles,
// since the protocol marks the mnemonic with "_".
QString protocolLabel(const QString &text)
{
    // For example "A_B && &Copy" becomes "A__B & _Copy".
    QString label;
    label.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('_')) {
            label += QStringLiteral("__");
        } else if (c == QLatin1Char('&')) {
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
                label += QLatin1Char('&');
                ++i;
            } else if (i + 1 < text.size()) {
                // A lone "&" at the very end has no letter to mark and is dropped.
                label += QLatin1Char('_');
            }
        } else {
            label += c;
        }
    }
    return label;
}

// Gives one list for each chord of the sequence, modifiers first: Ctrl+Shift+S becomes Control,
// Shift, s, and a two-chord sequence gives two lists. PortableText keeps the key names independent
// of the user's language.
DBusMenuShortcut protocolShortcut(const QKeySequence &sequence)
{
    DBusMenuShortcut shortcut;
    for (int i = 0; i < sequence.count(); ++i) {
        const QKeyCombination combination = sequence[uint(i)];
        QStringList parts;
        const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
        if (modifiers & Qt::ControlModifier)
            parts << QStringLiteral("Control");
        if (modifiers & Qt::AltModifier)
            parts << QStringLiteral("Alt");
        if (modifiers & Qt::ShiftModifier)
            parts << QStringLiteral("Shift");
        if (modifiers & Qt::MetaModifier)
            parts << QStringLiteral("Super");
        const QString key = QKeySequence(combination.key()).toString(QKeySequence::PortableText);
        // A chord whose key has no name is left out together with its modifiers, so the result can
        // be empty; itemProperties() checks for that.
        if (key.isEmpty())
            continue;
        // Only single characters are lowered; longer names such as F5 keep their case.
        parts << (key.size() == 1 ? key.toLower() : key);
        shortcut.append(parts);
    }
    return shortcut;
}

// An empty list of names asks for all properties. Names the item does not have are left out and
// not sent as empty values.
QVariantMap filtered(const QVariantMap &properties, const QStringList &names)
{
    if (names.isEmpty())
        return properties;
    QVariantMap kept;
    for (const QString &name : names) {
        if (properties.contains(name))
            kept.insert(name, properties.value(name));
    }
    return kept;
}

} // namespace

// The protocol's object; every call is answered from the exporter's menu
// as it is at that moment.
class DBusMenuAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit DBusMenuAdaptor(DBusMenuExporter *exporter) : QDBusAbstractAdaptor(exporter), mExporter(exporter)
    {
        // Automatic relaying pairs signals of the same name, but the exporter's begins with a
        // small letter, so the two are connected by hand.
        setAutoRelaySignals(false);
        connect(exporter, &DBusMenuExporter::layoutUpdated, this, &DBusMenuAdaptor::LayoutUpdated);
    }

    uint version() const { return DBusMenuExporter::kVersion; }
    QString textDirection() const
    {
        return QGuiApplication::layoutDirection() == Qt::RightToLeft ? QStringLiteral("rtl") : QStringLiteral("ltr");
    }
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public slots:
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, Kx::DBusMenuLayoutItem &layout)
    {
        // Building the layout also gives ids to actions met for the first time, so the host can
        // use those ids in later calls.
        layout = layoutOf(parentId, recursionDepth, propertyNames);
        return mExporter->revision();
    }

    Kx::DBusMenuItemList GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
    {
        DBusMenuItemList items;
        // Unknown ids are skipped, so the reply may be shorter than the request; the host matches
        // entries by their id.
        for (int id : ids) {
            if (id == 0) {
                items.append({0, filtered(rootProperties(), propertyNames)});
            } else if (const QAction *action = mExporter->actionForId(id)) {
                items.append({id, filtered(DBusMenuExporter::itemProperties(action), propertyNames)});
            }
        }
        return items;
    }

    QDBusVariant GetProperty(int id, const QString &name)
    {
        const QAction *action = mExporter->actionForId(id);
        const QVariantMap properties = id == 0 ? rootProperties()
                                       : action ? DBusMenuExporter::itemProperties(action)
                                                : QVariantMap();
        return QDBusVariant(properties.value(name));
    }

    void Event(int id, const QString &eventId, const QDBusVariant &, uint)
    {
        // Other events, such as a menu being opened, are accepted and ignored.
        if (eventId == QLatin1String("clicked"))
            mExporter->activate(id);
    }

    QList<int> EventGroup(const Kx::DBusMenuEventList &events)
    {
        QList<int> unknown;
        for (const DBusMenuEvent &event : events) {
            // An unknown id does not stop the rest of the group: it is reported back and the other
            // events are still handled. The root has no action, so 0 is exempted by hand.
            if (event.id != 0 && !mExporter->actionForId(event.id))
                unknown.append(event.id);
            else
                Event(event.id, event.eventId, event.data, event.timestamp);
        }
        return unknown;
    }

    // The menus are whole before they are shown: nothing to update.
    bool AboutToShow(int) { return false; }

    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
    {
        for (int id : ids) {
            if (id != 0 && !mExporter->actionForId(id))
                idErrors.append(id);
        }
        // The empty result says that no menu needs a new layout; unknown ids travel in the second
        // output only.
        return {};
    }

signals:
    void ItemsPropertiesUpdated(const Kx::DBusMenuItemList &updatedProps,
                                const Kx::DBusMenuItemKeysList &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    static QVariantMap rootProperties() { return {{QStringLiteral("children-display"), QStringLiteral("submenu")}}; }

    // Depth counts the levels of children still wanted: 0 gives the item alone, 1 adds its direct
    // children, and a negative depth stays -1 all the way down and so never stops the descent. An
    // unknown id gives a bare item with no properties or children.
    DBusMenuLayoutItem layoutOf(int id, int depth, const QStringList &names)
    {
        DBusMenuLayoutItem item;
        item.id = id;
        if (id == 0) {
            item.properties = filtered(rootProperties(), names);
        } else if (const QAction *action = mExporter->actionForId(id)) {
            item.properties = filtered(DBusMenuExporter::itemProperties(action), names);
        } else {
            return item;
        }
        QMenu *menu = mExporter->menuForId(id);
        if (!menu || depth == 0)
            return item;
        // idForAction() must run before the recursive call, which finds the child again by that
        // id.
        for (QAction *child : menu->actions())
            item.children.append(layoutOf(mExporter->idForAction(child), depth < 0 ? -1 : depth - 1, names));
        return item;
    }

    // Also the adaptor's parent, so it exists as long as the adaptor does.
    DBusMenuExporter *mExporter;
};

DBusMenuExporter::DBusMenuExporter(QMenu *menu, QObject *parent) : QObject(parent)
{
    registerDBusMenuTypes();
    mAdaptor = new DBusMenuAdaptor(this);
    setMenu(menu);
}

DBusMenuExporter::~DBusMenuExporter()
{
    // The path is set only by a successful publish(), so an exporter that never got onto the bus
    // has nothing to take back.
    if (!mPath.isEmpty() && mBus.isConnected())
        mBus.unregisterObject(mPath);
}

bool DBusMenuExporter::publish(QDBusConnection bus, const QString &path)
{
    // An exporter is published once; a second call is refused. Bus and path are stored only after
    // registration succeeds, so a failed call can be repeated.
    if (!mPath.isEmpty() || !bus.isConnected())
        return false;
    if (!bus.registerObject(path, this, QDBusConnection::ExportAdaptors))
        return false;
    mBus = bus;
    mPath = path;
    return true;
}

void DBusMenuExporter::setMenu(QMenu *menu)
{
    if (mMenu == menu)
        return;
    if (mMenu)
        mMenu->removeEventFilter(this);
    mMenu = menu;
    watch(menu);
    // The host still holds the old tree and must fetch the new one.
    scheduleLayoutUpdate();
}

QMenu *DBusMenuExporter::menu() const
{
    return mMenu.data();
}

// Writes mostly what differs from the protocol's defaults: an item without "visible" or "enabled"
// counts as both, so these appear only as false. A separator carries at most its visibility and
// type.
QVariantMap DBusMenuExporter::itemProperties(const QAction *action)
{
    QVariantMap properties;
    if (!action->isVisible())
        properties.insert(QStringLiteral("visible"), false);
    if (action->isSeparator()) {
        properties.insert(QStringLiteral("type"), QStringLiteral("separator"));
        return properties;
    }
    properties.insert(QStringLiteral("label"), protocolLabel(action->text()));
    if (!action->isEnabled())
        properties.insert(QStringLiteral("enabled"), false);
    if (action->isCheckable()) {
        const QActionGroup *group = action->actionGroup();
        // Exclusive groups and those that also allow no choice both count as radio; a group
        // without exclusion keeps check marks.
        const bool radio = group && group->exclusionPolicy() != QActionGroup::ExclusionPolicy::None;
        properties.insert(QStringLiteral("toggle-type"), radio ? QStringLiteral("radio") : QStringLiteral("checkmark"));
        properties.insert(QStringLiteral("toggle-state"), action->isChecked() ? 1 : 0);
    }
    if (action->menu())
        properties.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    if (!action->shortcut().isEmpty()) {
        const DBusMenuShortcut shortcut = protocolShortcut(action->shortcut());
        if (!shortcut.isEmpty())
            properties.insert(QStringLiteral("shortcut"), QVariant::fromValue(shortcut));
    }
    const QIcon icon = action->icon();
    if (!icon.isNull()) {
        // A theme name is preferred, as the host can then draw the icon at its own size and style.
        // Other icons are sent as a 16 by 16 PNG, and left out if encoding fails.
        if (!icon.name().isEmpty()) {
            properties.insert(QStringLiteral("icon-name"), icon.name());
        } else {
            QByteArray png;
            QBuffer buffer(&png);
            if (buffer.open(QIODevice::WriteOnly) && icon.pixmap(16, 16).save(&buffer, "PNG"))
                properties.insert(QStringLiteral("icon-data"), png);
        }
    }
    return properties;
}

QAction *DBusMenuExporter::actionForId(int id) const
{
    return mActions.value(id).data();
}

QMenu *DBusMenuExporter::menuForId(int id) const
{
    if (id == 0)
        return mMenu.data();
    const QAction *action = actionForId(id);
    return action ? action->menu() : nullptr;
}

// Returns the action's id, creating one on first sight. Ids only count upwards, so an id the host
// still remembers from a removed action does not come to mean another one.
int DBusMenuExporter::idForAction(QAction *action)
{
    // The key is a bare address, so an entry counts only while the reverse map leads back to this
    // same action.
    if (const auto found = mIds.constFind(action); found != mIds.constEnd() && mActions.value(*found) == action)
        return *found;
    const int id = mNextId++;
    mIds.insert(action, id);
    mActions.insert(id, action);
    // When this runs the QAction part is already destroyed; the captured pointer serves only as a
    // key and must not be dereferenced.
    connect(action, &QObject::destroyed, this, [this, action, id] {
        mIds.remove(action);
        mActions.remove(id);
    });
    // Submenus are watched from the moment their action gets an id, so changes below the root are
    // noticed as well.
    if (QMenu *submenu = action->menu())
        watch(submenu);
    return id;
}

// Ignores unknown ids, disabled actions and actions that open a submenu; the host may act on a
// layout that has since changed.
void DBusMenuExporter::activate(int id)
{
    QAction *action = actionForId(id);
    if (!action || !action->isEnabled() || action->menu())
        return;
    // After the reply, as a click would come from the event loop.
    QTimer::singleShot(0, action, [action] { action->trigger(); });
}

bool DBusMenuExporter::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionRemoved:
    case QEvent::ActionChanged:
        scheduleLayoutUpdate();
        break;
    default:
        break;
    }
    // The event is only observed; the menu must still receive it to update itself.
    return QObject::eventFilter(watched, event);
}

void DBusMenuExporter::watch(QMenu *menu)
{
    if (!menu)
        return;
    // A menu can come here twice, first as a submenu and later as the root; removing first leaves
    // exactly one filter.
    menu->removeEventFilter(this);
    menu->installEventFilter(this);
}

void DBusMenuExporter::scheduleLayoutUpdate()
{
    // A rebuild is many changes; the host hears of them once.
    if (mUpdateScheduled)
        return;
    // Clearing ten actions and adding ten others in one go sends twenty events, but only the first
    // starts a timer, and the revision rises by one.
    mUpdateScheduled = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the signal, so a change made by a receiver schedules another update and
        // is not lost.
        mUpdateScheduled = false;
        ++mRevision;
        // Parent 0 declares the whole tree changed, whichever submenu the event came from.
        emit layoutUpdated(mRevision, 0);
    });
}

} // namespace Kx

#include "DBusMenuExporter.moc"
