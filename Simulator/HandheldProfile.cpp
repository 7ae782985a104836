#include "HandheldProfile.h"

#include "PalmDatabaseFile.h"

#include <QVariantList>

namespace HandheldSim {

namespace {

using ProfileResult = Kx::Result<HandheldProfile>;

ProfileResult invalid(const QString &what)
{
    return ProfileResult::failure(1, QStringLiteral("profile.plist: %1").arg(what));
}

std::optional<quint32> codeFromText(const QVariant &value)
{
    const QByteArray text = value.toString().toLatin1();
    if (text.size() != 4)
        return std::nullopt;
    return fourCharCode(text.constData());
}

QString codeToText(quint32 code)
{
    QByteArray text(4, '\0');
    for (int i = 0; i < 4; ++i)
        text[i] = char((code >> (24 - 8 * i)) & 0xFF);
    return QString::fromLatin1(text);
}

QByteArray bytes(const QVariant &value)
{
    // Texts may be given as strings for convenience; data values are taken as they are.
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    return value.toString().toLatin1();
}

QDateTime localDate(const QVariant &value)
{
    return value.isValid() ? value.toDateTime().toLocalTime() : QDateTime();
}

void putDate(QVariantMap &map, const char *key, const QDateTime &date)
{
    if (date.isValid())
        map.insert(QLatin1String(key), date.toUTC());
}

} // namespace

HandheldProfile HandheldProfile::defaults()
{
    HandheldProfile p;
    p.user.name = "Simulated User";
    p.user.userId = 0;
    p.features = {
        {fourCharCode("psys"), 11, 0x05403017},
        {fourCharCode("dCJK"), 2003, 0},
        {fourCharCode("expn"), 0, 0x00000003},
    };
    p.netSync.hostName = "localhost";
    p.netSync.hostAddress = "127.0.0.1";
    p.netSync.subnetMask = "255.0.0.0";
    return p;
}

Kx::Result<HandheldProfile> HandheldProfile::fromVariant(const QVariantMap &map)
{
    HandheldProfile p = defaults();

    const QVariantMap user = map.value(QStringLiteral("user")).toMap();
    if (user.contains(QStringLiteral("name")))
        p.user.name = bytes(user.value(QStringLiteral("name")));
    p.user.password = bytes(user.value(QStringLiteral("password")));
    p.user.userId = user.value(QStringLiteral("userID")).toUInt();
    p.user.viewerId = user.value(QStringLiteral("viewerID")).toUInt();
    p.user.lastSyncPc = user.value(QStringLiteral("lastSyncPC")).toUInt();
    p.user.successfulSyncDate = localDate(user.value(QStringLiteral("successfulSyncDate")));
    p.user.lastSyncDate = localDate(user.value(QStringLiteral("lastSyncDate")));
    if (p.user.name.size() > 128 || p.user.password.size() > 128)
        return invalid(QStringLiteral("user name and password hold at most 128 bytes"));

    const QVariantMap system = map.value(QStringLiteral("system")).toMap();
    auto number = [&](const char *key, quint32 fallback) {
        const QVariant v = system.value(QLatin1String(key));
        return v.isValid() ? quint32(v.toULongLong()) : fallback;
    };
    p.system.romVersion = number("romVersion", p.system.romVersion);
    p.system.locale = number("locale", p.system.locale);
    if (system.contains(QStringLiteral("productID")))
        p.system.productId = bytes(system.value(QStringLiteral("productID")));
    if (system.contains(QStringLiteral("productName")))
        p.system.productName = bytes(system.value(QStringLiteral("productName")));
    p.system.dlpMajor = quint16(number("dlpMajor", p.system.dlpMajor));
    p.system.dlpMinor = quint16(number("dlpMinor", p.system.dlpMinor));
    p.system.compatibleMajor = quint16(number("compatibleMajor", p.system.compatibleMajor));
    p.system.compatibleMinor = quint16(number("compatibleMinor", p.system.compatibleMinor));
    p.system.maxRecordSize = number("maxRecordSize", p.system.maxRecordSize);
    if (system.contains(QStringLiteral("encoding")))
        p.system.encoding = system.value(QStringLiteral("encoding")).toString();
    if (p.system.productId.size() > 128)
        return invalid(QStringLiteral("the product ID holds at most 128 bytes"));

    if (map.contains(QStringLiteral("features"))) {
        p.features.clear();
        for (const QVariant &entry : map.value(QStringLiteral("features")).toList()) {
            const QVariantMap f = entry.toMap();
            const auto creator = codeFromText(f.value(QStringLiteral("creator")));
            if (!creator)
                return invalid(QStringLiteral("a feature's creator must be four characters"));
            p.features.append({*creator, quint16(f.value(QStringLiteral("number")).toUInt()),
                               quint32(f.value(QStringLiteral("value")).toULongLong())});
        }
    }
    for (const QVariant &entry : map.value(QStringLiteral("preferences")).toList()) {
        const QVariantMap f = entry.toMap();
        const auto creator = codeFromText(f.value(QStringLiteral("creator")));
        if (!creator)
            return invalid(QStringLiteral("a preference's creator must be four characters"));
        p.preferences.append({*creator, quint16(f.value(QStringLiteral("id")).toUInt()),
                              quint16(f.value(QStringLiteral("version")).toUInt()),
                              f.value(QStringLiteral("backedUp"), true).toBool(),
                              f.value(QStringLiteral("data")).toByteArray()});
    }

    if (map.contains(QStringLiteral("netSync"))) {
        const QVariantMap n = map.value(QStringLiteral("netSync")).toMap();
        p.netSync.lanSync = quint8(n.value(QStringLiteral("lanSync")).toUInt());
        p.netSync.hostName = bytes(n.value(QStringLiteral("hostName")));
        p.netSync.hostAddress = bytes(n.value(QStringLiteral("hostAddress")));
        p.netSync.subnetMask = bytes(n.value(QStringLiteral("subnetMask")));
    }

    if (map.contains(QStringLiteral("application"))) {
        const QVariantMap a = map.value(QStringLiteral("application")).toMap();
        p.application.isInstalled = a.value(QStringLiteral("installed"), true).toBool();
        p.application.acceptedFileTypes = a.value(QStringLiteral("acceptedFileTypes")).toStringList();
        p.application.hiddenVolume = quint16(a.value(QStringLiteral("hiddenVolume")).toUInt());
        p.application.videoKind = quint32(a.value(QStringLiteral("videoKind")).toULongLong());
        p.application.hasSonyFolders = a.value(QStringLiteral("sonyFolders")).toBool();
        p.application.hasSyncMedia = a.value(QStringLiteral("syncMedia")).toBool();
    }

    p.clockOffsetSeconds = map.value(QStringLiteral("clockOffset")).toLongLong();
    p.syncLog = map.value(QStringLiteral("syncLog")).toStringList();
    p.isResetPending = map.value(QStringLiteral("resetPending")).toBool();
    return p;
}

QVariantMap HandheldProfile::toVariant() const
{
    QVariantMap u{
        {QStringLiteral("name"), QString::fromLatin1(user.name)},
        {QStringLiteral("password"), user.password},
        {QStringLiteral("userID"), qint64(user.userId)},
        {QStringLiteral("viewerID"), qint64(user.viewerId)},
        {QStringLiteral("lastSyncPC"), qint64(user.lastSyncPc)},
    };
    putDate(u, "successfulSyncDate", user.successfulSyncDate);
    putDate(u, "lastSyncDate", user.lastSyncDate);

    const QVariantMap s{
        {QStringLiteral("romVersion"), qint64(system.romVersion)},
        {QStringLiteral("locale"), qint64(system.locale)},
        {QStringLiteral("productID"), system.productId},
        {QStringLiteral("productName"), QString::fromLatin1(system.productName)},
        {QStringLiteral("dlpMajor"), int(system.dlpMajor)},
        {QStringLiteral("dlpMinor"), int(system.dlpMinor)},
        {QStringLiteral("compatibleMajor"), int(system.compatibleMajor)},
        {QStringLiteral("compatibleMinor"), int(system.compatibleMinor)},
        {QStringLiteral("maxRecordSize"), qint64(system.maxRecordSize)},
        {QStringLiteral("encoding"), system.encoding},
    };

    QVariantList f;
    for (const HandheldFeature &feature : features)
        f.append(QVariantMap{{QStringLiteral("creator"), codeToText(feature.creator)},
                             {QStringLiteral("number"), int(feature.number)},
                             {QStringLiteral("value"), qint64(feature.value)}});
    QVariantList prefs;
    for (const HandheldPreference &pref : preferences)
        prefs.append(QVariantMap{{QStringLiteral("creator"), codeToText(pref.creator)},
                                 {QStringLiteral("id"), int(pref.id)},
                                 {QStringLiteral("version"), int(pref.version)},
                                 {QStringLiteral("backedUp"), pref.isBackedUp},
                                 {QStringLiteral("data"), pref.data}});

    return {
        {QStringLiteral("user"), u},
        {QStringLiteral("system"), s},
        {QStringLiteral("features"), f},
        {QStringLiteral("preferences"), prefs},
        {QStringLiteral("netSync"),
         QVariantMap{{QStringLiteral("lanSync"), int(netSync.lanSync)},
                     {QStringLiteral("hostName"), QString::fromLatin1(netSync.hostName)},
                     {QStringLiteral("hostAddress"), QString::fromLatin1(netSync.hostAddress)},
                     {QStringLiteral("subnetMask"), QString::fromLatin1(netSync.subnetMask)}}},
        {QStringLiteral("application"),
         QVariantMap{{QStringLiteral("installed"), application.isInstalled},
                     {QStringLiteral("acceptedFileTypes"), application.acceptedFileTypes},
                     {QStringLiteral("hiddenVolume"), int(application.hiddenVolume)},
                     {QStringLiteral("videoKind"), qint64(application.videoKind)},
                     {QStringLiteral("sonyFolders"), application.hasSonyFolders},
                     {QStringLiteral("syncMedia"), application.hasSyncMedia}}},
        {QStringLiteral("clockOffset"), clockOffsetSeconds},
        {QStringLiteral("syncLog"), syncLog},
        {QStringLiteral("resetPending"), isResetPending},
    };
}

} // namespace HandheldSim
