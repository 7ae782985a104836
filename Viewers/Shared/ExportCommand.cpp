/*
 * Passes an export request from D-Bus to the function given at construction. publish() registers
 * the object before it claims the name, so whoever finds the name also finds the object.
 */
#include "ExportCommand.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QUrl>

ExportCommand::ExportCommand(Target target, QObject *parent) : QObject(parent), mTarget(std::move(target)) {}

bool ExportCommand::publish(const QString &serviceName)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    if (!bus.registerObject(QStringLiteral("/ExportCommand"), this, QDBusConnection::ExportAllSlots))
        return false;
    return bus.registerService(serviceName);
}

void ExportCommand::Export(const QString &filename, bool selected)
{
    if (filename.isEmpty() || !mTarget)
        return;
    // A file URL names the file as well as its path does.
    const QUrl url(filename);
    mTarget(url.isLocalFile() ? url.toLocalFile() : filename, selected);
}
