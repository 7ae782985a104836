#pragma once

#include <QDBusConnection>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <vector>

class QDBusMessage;

namespace Kx {

inline constexpr char kNotificationPath[] = "/com/kestrix/notifications";
inline constexpr char kNotificationInterface[] = "com.kestrix.DistributedNotification";
inline constexpr char kNotificationMember[] = "Notification";

struct DistributedNotification {
    QString name;
    QString object;
    QVariantMap userInfo;
    bool operator==(const DistributedNotification &) const = default;
};

// Notifications every process of the user receives: one broadcast signal
// Notification(s name, s object, a{sv} userInfo) on the session bus. A
// notification also reaches the posting process's own observers. Without a
// bus, posting does nothing and observers are kept but never called.
//
// Home thread: the thread it lives in (the default centre: the main thread);
// add and remove observers there. postNotification may be called from any
// thread.
class DistributedNotificationCenter : public QObject
{
    Q_OBJECT

public:
    using Callback = std::function<void(const DistributedNotification &notification)>;

    // The process's centre on the session bus, made on first use on the
    // main thread and deleted with the application object.
    static DistributedNotificationCenter *defaultCenter();

    explicit DistributedNotificationCenter(const QDBusConnection &connection, QObject *parent = nullptr);
    ~DistributedNotificationCenter() override;

    bool isAvailable() const;

    // Broadcasts the notification. The user information holds D-Bus values
    // only: booleans, integers, doubles, strings, byte arrays, and lists and
    // maps of them. Returns once the bus daemon has the notification, so it
    // survives the process exiting straight after. False when nothing was sent (no bus, an empty name, or a
    // value D-Bus cannot carry, which is also logged).
    bool postNotification(const QString &name, const QString &object = {}, const QVariantMap &userInfo = {});

    // Calls `callback` for each notification called `name` (with exactly
    // `object`, unless `object` is empty), until removeObserver() or until
    // `context` (when given) is destroyed. The callback runs on `context`'s
    // thread, or on this centre's without a context. Once this returns,
    // notifications posted afterwards by any process are delivered.
    // Returns an id for removeObserver().
    int addObserver(QObject *context, const QString &name, const QString &object, Callback callback);
    void removeObserver(int id);

private Q_SLOTS:
    void handleNotification(const QDBusMessage &message);

private:
    struct Observer {
        int id;
        QString name;
        QString object;
        QPointer<QObject> context;
        bool hasContext;
        Callback callback;
        QMetaObject::Connection contextConnection;
    };

    bool subscribe(const QString &name);
    void unsubscribe(const QString &name);

    QDBusConnection mConnection;
    std::vector<Observer> mObservers;
    std::map<QString, int> mSubscriptions; // notification name -> observers of it
    int mNextId = 1;
};

} // namespace Kx

Q_DECLARE_METATYPE(Kx::DistributedNotification)
