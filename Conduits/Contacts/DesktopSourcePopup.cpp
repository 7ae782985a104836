/*
 * Fills a combo box with the PIM stores the bridge program reports and keeps the user's pick in
 * the shared preferences domain. load() calls the lister, by default listInstalledSources(), which
 * runs the bridge and passes its output to parseListing(); the resulting UIDs become the items'
 * data. store() reads the current item's data back, so load() has to come first: an unfilled
 * pop-up yields an empty UID, which would remove the stored choice. Both use the key settingsKey()
 * gives for the kind set at construction.
 */
#include "DesktopSourcePopup.h"

#include "Bundle.h"
#include "UserDefaults.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>

namespace {

constexpr char kSharedDomain[] = "com.kestrix.corvane.palmos";
constexpr char kBridgeBundle[] = "Corvane PIM Bridge.app";
// The service may have to start first.
constexpr int kListingTimeoutMs = 20000;

QString listingName(DesktopSourceKind kind)
{
    switch (kind) {
    case DesktopSourceKind::AddressBook: return QStringLiteral("address book");
    case DesktopSourceKind::Calendar: return QStringLiteral("calendar");
    case DesktopSourceKind::TaskList: return QStringLiteral("task list");
    }
    return {};
}

} // namespace

DesktopSourcePopup::DesktopSourcePopup(DesktopSourceKind kind, const QString &label, QWidget *parent, Lister lister)
    : QWidget(parent), mKind(kind), mLister(lister ? std::move(lister) : Lister(&DesktopSourcePopup::listInstalledSources))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *text = new QLabel(label, this);
    popup = new QComboBox(this);
    text->setBuddy(popup);
    layout->addWidget(text);
    layout->addWidget(popup, 1);
}

QString DesktopSourcePopup::settingsKey(DesktopSourceKind kind)
{
    switch (kind) {
    case DesktopSourceKind::AddressBook: return QStringLiteral("PIMBridgeAddressBook");
    case DesktopSourceKind::Calendar: return QStringLiteral("PIMBridgeCalendar");
    case DesktopSourceKind::TaskList: return QStringLiteral("PIMBridgeTaskList");
    }
    return {};
}

QList<DesktopSource> DesktopSourcePopup::parseListing(const QByteArray &listing, DesktopSourceKind kind)
{
    QList<DesktopSource> sources;
    const QString wanted = listingName(kind);
    for (const QByteArray &line : listing.split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        // Skips lines of another kind, lines with fewer than three fields or no UID, and the empty
        // piece split() leaves after a final newline. For Calendar, a line with the fields
        // calendar, ab12, Home and (default) gives UID ab12, name Home and isDefault true; without
        // the fourth field isDefault is false.
        if (fields.size() < 3 || QString::fromUtf8(fields[0]) != wanted || fields[1].isEmpty())
            continue;
        sources.append({QString::fromUtf8(fields[1]), QString::fromUtf8(fields[2]),
                        fields.size() > 3 && fields[3] == "(default)"});
    }
    return sources;
}

std::optional<QList<DesktopSource>> DesktopSourcePopup::listInstalledSources(DesktopSourceKind kind, QString *error)
{
    // The bridge's bundle lies beside the main application's, which loads
    // the conduits' sheets.
    const QString folder = QFileInfo(Kx::Bundle::mainBundle().path()).path();
    const auto bundle = Kx::Bundle::open(folder + QLatin1Char('/') + QLatin1String(kBridgeBundle));
    const QString executable = bundle ? bundle.value().executablePath() : QString();
    if (executable.isEmpty()) {
        *error = tr("The PIM bridge (corvane-pim-bridge) is not installed.");
        return std::nullopt;
    }
    QProcess bridge;
    bridge.start(executable, {QStringLiteral("--list-sources")});
    // waitForFinished() is also false when the program could not be started. A crash or a nonzero
    // exit code discards the listing even if sources were printed, and the bridge's standard error
    // becomes the reason shown to the user.
    if (!bridge.waitForFinished(kListingTimeoutMs) || bridge.exitStatus() != QProcess::NormalExit
        || bridge.exitCode() != 0) {
        // After a timeout the bridge is still running, so it is stopped here.
        bridge.kill();
        const QString why = QString::fromUtf8(bridge.readAllStandardError()).trimmed();
        *error = why.isEmpty() ? tr("The desktop's address books and calendars are not available.") : why;
        return std::nullopt;
    }
    return parseListing(bridge.readAllStandardOutput(), kind);
}

void DesktopSourcePopup::load()
{
    popup->clear();
    QString error;
    const std::optional<QList<DesktopSource>> sources = mLister(mKind, &error);
    // Stays empty when the listing failed or marks no default; if several sources are marked, the
    // last one's name is shown.
    QString defaultName;
    if (sources) {
        for (const DesktopSource &s : *sources)
            if (s.isDefault)
                defaultName = s.name;
    }
    // Added even when the listing failed, so index 0 exists and carries the empty UID that stands
    // for the service's default.
    popup->addItem(defaultName.isEmpty() ? tr("Default") : tr("Default (%1)").arg(defaultName), QString());
    if (sources) {
        for (const DesktopSource &s : *sources)
            popup->addItem(s.name, s.uid);
    }
    popup->setToolTip(sources ? QString() : error);

    const QString stored = Kx::UserDefaults{QLatin1String(kSharedDomain)}.stringForKey(settingsKey(mKind));
    if (stored.isEmpty()) {
        popup->setCurrentIndex(0);
        return;
    }
    int index = popup->findData(stored);
    if (index < 0) {
        // The stored UID stands in for the name, which is unknown here, and is also the item's
        // data, so store() finds it unchanged.
        popup->addItem(tr("%1 (not available)").arg(stored), stored);
        index = popup->count() - 1;
    }
    popup->setCurrentIndex(index);
}

void DesktopSourcePopup::store() const
{
    Kx::UserDefaults shared{QLatin1String(kSharedDomain)};
    const QString uid = popup->currentData().toString();
    if (uid == shared.stringForKey(settingsKey(mKind)))
        return;
    // Default is kept as an absent key, not as an empty string.
    if (uid.isEmpty())
        (void)shared.removeObjectForKey(settingsKey(mKind));
    else
        (void)shared.setObject(uid, settingsKey(mKind));
}
