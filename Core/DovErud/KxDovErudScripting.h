#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>

class KxDovErudController;

// What scripts may read and set of the main application, as properties of
// the interface com.kestrix.corvane.palmos.Scripting at "/" on the name
// "com.kestrix.corvane.palmos.scripting-<login>". Unknown names and view
// codes change nothing; what cannot be found reads as an empty string or
// list. After a script sets one of the three writable keys,
// PropertiesChanged goes out with its new value.
//
// Main thread only.
class KxDovErudScripting : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.kestrix.corvane.palmos.Scripting")
    Q_PROPERTY(QString currentHandheld READ currentHandheld WRITE setCurrentHandheld)
    Q_PROPERTY(QString currentProfile READ currentProfile WRITE setCurrentProfile)
    Q_PROPERTY(uint currentScriptView READ currentScriptView WRITE setCurrentScriptView)
    Q_PROPERTY(QStringList allHandhelds READ allHandhelds)
    Q_PROPERTY(QStringList allProfiles READ allProfiles)
    Q_PROPERTY(QStringList availableCards READ availableCards)
    Q_PROPERTY(QString installPath READ installPath)
    Q_PROPERTY(QString backupPath READ backupPath)

public:
    static constexpr char kInterface[] = "com.kestrix.corvane.palmos.Scripting";
    static constexpr char kBusName[] = "com.kestrix.corvane.palmos.scripting-%@";

    // Four-character view codes, most significant byte first.
    static constexpr uint kSmallWindowView = 0x7377696E; // 'swin'
    static constexpr uint kConduitsView = 0x636E6474;    // 'cndt'
    static constexpr uint kStoreView = 0x73687074;       // 'shpt'
    static constexpr uint kInstallView = 0x696E7374;     // 'inst'

    explicit KxDovErudScripting(KxDovErudController *controller, QObject *parent = nullptr);

    // Where PropertiesChanged goes (the connection serving the name).
    void setBusConnection(const QDBusConnection &connection) { mConnection = connection; }

    // Whether the application answers the key through these properties.
    static bool delegateHandlesKey(const QString &key);

    QString currentHandheld() const;
    void setCurrentHandheld(const QString &name);
    QString currentProfile() const;
    void setCurrentProfile(const QString &name);
    // 0 when the full window shows a tab without a code.
    uint currentScriptView() const;
    void setCurrentScriptView(uint code);
    QStringList allHandhelds() const;
    QStringList allProfiles() const;
    QStringList availableCards() const;
    // Both end in "/"; empty without a current handheld.
    QString installPath() const;
    QString backupPath() const;

private:
    void announceChange(const char *property);

    KxDovErudController *mController;
    QDBusConnection mConnection{QString()};
};
