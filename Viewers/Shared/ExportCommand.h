#pragma once

#include <QDBusAbstractAdaptor>
#include <QObject>
#include <QString>

#include <functional>

// The scripting export of a viewer: the method Export(s filename,
// b selected) on the viewer's session-bus name, interface
// "com.kestrix.corvane.ExportCommand", path "/ExportCommand". It hands the
// path and the flag to the viewer's export; without a filename it does
// nothing. It answers nothing in every case.
class ExportCommand : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.kestrix.corvane.ExportCommand")
public:
    using Target = std::function<void(const QString &path, bool selected)>;

    explicit ExportCommand(Target target, QObject *parent = nullptr);

    // Puts the command on the session bus under `serviceName`; false when
    // the bus or the name cannot be had.
    bool publish(const QString &serviceName);

public Q_SLOTS:
    Q_NOREPLY void Export(const QString &filename, bool selected);

private:
    Target mTarget;
};
