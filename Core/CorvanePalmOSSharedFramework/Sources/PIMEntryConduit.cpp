/*
 * Ties the conduit hooks to the settings helpers and the engine run inherited from PIMConduit.
 * Settings travel through _prefsDict, which is filled before the sheet opens and replaced only
 * when the sheet returns a map. The handheld overwrite and the slow sync both run the engine with
 * every record pushed, the fast sync without, and a failed run becomes -1.
 */
#include "PIMEntryConduit.h"

PIMEntryConduit::PIMEntryConduit(QLatin1String overwriteKey)
    : mOverwriteKey(overwriteKey)
{
    setFlags(kWantsProgressObject);
}

QVariant PIMEntryConduit::readSettingsForConduit()
{
    return readDomainSettings();
}

bool PIMEntryConduit::storeSettingsForConduit(const QVariant &settings)
{
    return storeDomainSettings(settings.toMap());
}

QString PIMEntryConduit::getActionString(CSyncPreference *, const QString &)
{
    return actionStringForOverwriteKey(mOverwriteKey);
}

int32_t PIMEntryConduit::configureConduit(CSyncPreference *, const QString &, QObject *parentWindow)
{
    const QVariant answer = configureConduitAndReturnSettings(parentWindow, QVariant());
    // Cancelling yields an invalid QVariant, so what is stored stays untouched; 0 is answered
    // either way.
    if (answer.isValid())
        storeSettingsForConduit(answer);
    return 0;
}

QVariant PIMEntryConduit::configureConduitAndReturnSettings(QObject *parentWindow, const QVariant &settingsIn)
{
    _prefsDict = settingsIn.isValid() ? settingsIn.toMap() : readSettingsForConduit().toMap();
    const std::optional<QVariantMap> answer = runSettingsSheet(parentWindow);
    if (!answer)
        return QVariant();
    _prefsDict = *answer;
    return *answer;
}

void PIMEntryConduit::configureConduitCancel(QObject *)
{
    cancelSettingsSheet();
}

int32_t PIMEntryConduit::writeAllToHandheld()
{
    return runPIMSync(true) ? 0 : -1;
}

int32_t PIMEntryConduit::doSlowSync()
{
    return runPIMSync(true) ? 0 : -1;
}

int32_t PIMEntryConduit::doFastSync()
{
    return runPIMSync(false) ? 0 : -1;
}
