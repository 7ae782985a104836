#include "UnreadableSettingsAlert.h"

#include "DesktopAlert.h"
#include "Format.h"
#include "UserDefaults.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace Kx {

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("UnreadableSettings", text);
}

void showAlert(const QString &keptPath)
{
    auto *alert = new DesktopAlert(unreadableSettingsTitle(), unreadableSettingsText(keptPath), {tr("OK")},
                                   QCoreApplication::instance());
    alert->setIconName(QStringLiteral("dialog-warning"));
    alert->show();
    // The program may end soon after (Conduitor with its sync); the alert
    // stays for the user.
    alert->detach();
    alert->deleteLater();
}

} // namespace

QString unreadableSettingsText(const QString &keptPath)
{
    return format(tr("The settings file could not be read; it was kept as %@ and the settings started afresh."),
                  keptPath);
}

QString unreadableSettingsTitle()
{
    return tr("Settings could not be read");
}

void alertOnUnreadableSettings()
{
    UserDefaults::setUnreadableFileHandler([](const QString &, const QString &keptPath) {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(app, [keptPath] { showAlert(keptPath); }, Qt::QueuedConnection);
    });
}

} // namespace Kx
