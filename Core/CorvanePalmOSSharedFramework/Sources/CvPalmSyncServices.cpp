// The services of the PIM engine its steps and subclasses share: hooks'
// base answers, identifiers, key maps, categories and logging.
#include "CvPalmSync.h"

#include "ISyncConstants.h"
#include "ISyncException.h"
#include "KxProgress.h"
#include "LogManager.h"
#include "PIMConduit.h"
#include "PIMDebugLog.h"

#include <QDateTime>
#include <QUuid>

#include <vector>

namespace {

constexpr uint8_t kSecretAttribute = 0x10;

QString labelOf(const QVariant &entry)
{
    return entry.toMap().value(kPIMCategoryLabelKey).toString();
}

QVariantMap categoryEntry(const QString &label, int position)
{
    return {{kPIMCategoryLabelKey, label}, {kPIMCategoryIDKey, position}};
}

} // namespace

// --- hooks

void CvPalmSync::_validateAndUpdatePreferences() {}
bool CvPalmSync::_canCategoriesBeSynchronized()
{
    return false;
}
void CvPalmSync::_updateSyncVariables() {}
int CvPalmSync::_countOfRecords()
{
    return 0;
}
void CvPalmSync::_performClientSpecificInitializations() {}
void CvPalmSync::_resyncMismatched() {}
std::optional<CvPalmSync::DeviceRecords> CvPalmSync::_readAllRecords()
{
    return std::nullopt;
}
std::optional<CvPalmSync::DeviceRecords> CvPalmSync::_readModifiedRecords()
{
    return std::nullopt;
}
std::optional<CvPalmSync::DeviceRecords> CvPalmSync::_readRecordsAfterResync(const QVariantList &)
{
    return std::nullopt;
}
void CvPalmSync::_updateDependentRecordsOnDelete(const QString &) {}
bool CvPalmSync::_deviceRecordFailsFiltering(const QVariantMap &, const QString &)
{
    return false;
}
bool CvPalmSync::_ignorePushedRecord(const QVariantMap &)
{
    return false;
}
QVariantList CvPalmSync::_recordForEntityName(const QString &, const QVariantMap &, const QString &)
{
    return {};
}
bool CvPalmSync::_deleteParentRecords(const QList<ParentDeletion> &)
{
    return false;
}
bool CvPalmSync::_addParentRecords(const QList<ParentAddition> &)
{
    return false;
}
bool CvPalmSync::_updateParentRecords(const QStringList &)
{
    return false;
}
bool CvPalmSync::_reprocessRelationshipRecords()
{
    return false;
}
void CvPalmSync::_setHandheldOverwrites(bool) {}
void CvPalmSync::_performClientSpecificUninitializations() {}
std::optional<CvPalmSync::DeviceRecords> CvPalmSync::_readDeletedRecords()
{
    return std::nullopt;
}
bool CvPalmSync::_handheldOverwrites()
{
    return false;
}
std::optional<QStringList> CvPalmSync::_containerEntityIdentifiers()
{
    return std::nullopt;
}
void CvPalmSync::_updateDeleteCleanupEntityData(const QString &, const QString &, const QString &, const QStringList &)
{
}
bool CvPalmSync::_syncRecordFailsFiltering(const QVariantMap &, const QString &)
{
    return false;
}
bool CvPalmSync::_pushDeviceRecordForEntityName(const QString &, const QString &, const ISyncChange &)
{
    return false;
}
bool CvPalmSync::_sendRecordToDevice(const QVariantMap &, uint8_t, uint32_t)
{
    return false;
}

// --- identifiers

QString CvPalmSync::GetUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString CvPalmSync::_makeClientIdentifier(const QString &base) const
{
    return PIMConduit::makeClientIdentifier(base);
}

QString CvPalmSync::_deviceIDFromObjID(uint32_t recordID) const
{
    return _clientIdentifier + QLatin1Char('_') + QString::number(recordID);
}

uint32_t CvPalmSync::_objIDFromDeviceID(const QString &deviceID) const
{
    QStringView taken(deviceID);
    const QChar first = deviceID.isEmpty() ? QChar() : deviceID.at(0);
    if (first == QLatin1Char('C') || first == QLatin1Char('E') || first == QLatin1Char('T')) {
        const qsizetype at = _clientIdentifier.isEmpty() ? -1 : deviceID.indexOf(_clientIdentifier);
        taken = at >= 0 ? taken.mid(std::min(deviceID.size(), at + _clientIdentifier.size() + 1)) : taken.mid(1);
    }
    uint64_t value = 0;
    for (const QChar c : taken) {
        if (!c.isDigit() || c.unicode() > 0x7F)
            break;
        value = value * 10 + uint64_t(c.unicode() - '0');
        if (value > UINT32_MAX)
            return 0; // no handheld record ID is that large
    }
    return static_cast<uint32_t>(value);
}

bool CvPalmSync::_isKestrixIdentifier(const QString &identifier) const
{
    const qsizetype length = _CvIdentifierPrefix.size();
    if (identifier.size() < length)
        return false;
    if (QStringView(identifier).left(length) == _CvIdentifierPrefix)
        return true;
    return identifier.size() > length && QStringView(identifier).mid(1, length) == _CvIdentifierPrefix;
}

QString CvPalmSync::_uniqueKestrixIdentifierForIdentifier(const QString &identifier) const
{
    QString candidate = identifier;
    if (!_snapshot)
        return candidate;
    for (qint64 counter = 0; !_snapshot->recordsWithIdentifiers({candidate}).isEmpty(); ++counter)
        candidate = identifier + QLatin1Char('_') + QString::number(counter);
    return candidate;
}

bool CvPalmSync::_isContact(const QString &identifier) const
{
    return identifier.size() >= 2 && identifier.at(0) == QLatin1Char('C');
}

bool CvPalmSync::_isEvent(const QString &identifier) const
{
    return identifier.size() >= 2 && identifier.at(0) == QLatin1Char('E');
}

bool CvPalmSync::_isTask(const QString &identifier) const
{
    return identifier.size() >= 2 && identifier.at(0) == QLatin1Char('T');
}

bool CvPalmSync::_isIdentifierUnique(const QString &identifier) const
{
    return _snapshot && _snapshot->recordsWithIdentifiers({identifier}).isEmpty();
}

bool CvPalmSync::_isParentEntityName(const QString &entityName) const
{
    return _parentEntityNameArray.contains(entityName);
}

QString CvPalmSync::_parentIdentifierFromChildIdentifier(const QString &childIdentifier) const
{
    // C "_" T C "_" n "_" kind ...: past C "_", past T C, past the next "_",
    // then up to the following "_".
    const qsizetype skip = _clientIdentifier.size() + 1;
    QStringView rest(childIdentifier);
    rest = rest.mid(std::min(rest.size(), skip));
    rest = rest.mid(std::min(rest.size(), skip));
    const qsizetype underscore = rest.indexOf(QLatin1Char('_'));
    rest = underscore < 0 ? QStringView() : rest.mid(underscore + 1);
    const qsizetype end = rest.indexOf(QLatin1Char('_'));
    const QStringView recordID = end < 0 ? rest : rest.left(end);
    if (recordID.isEmpty())
        return QString();
    return _typePrefix + _clientIdentifier + QLatin1Char('_') + recordID.toString();
}

// --- key maps

QVariantMap CvPalmSync::_syncRecordFromDeviceRecord(const QVariantMap &deviceRecord, const QStringList &keyMap,
                                                    const QString &)
{
    QVariantMap record;
    for (qsizetype i = 0; i + 1 < keyMap.size(); i += 2) {
        const auto found = deviceRecord.constFind(keyMap.at(i + 1));
        if (found == deviceRecord.constEnd() || !found->isValid() || found->isNull())
            continue;
        const QVariant &value = *found;
        const bool empty = (value.userType() == QMetaType::QString && value.toString().isEmpty()) ||
                           (value.userType() == QMetaType::QByteArray && value.toByteArray().isEmpty()) ||
                           ((value.userType() == QMetaType::QVariantList || value.userType() == QMetaType::QStringList) &&
                            value.toList().isEmpty()) ||
                           (value.userType() == QMetaType::QVariantMap && value.toMap().isEmpty());
        if (!empty)
            record.insert(keyMap.at(i), value);
    }
    return record;
}

std::optional<QVariantMap> CvPalmSync::_deviceRecordFromSyncRecord(const QVariantMap &, const QStringList &)
{
    return std::nullopt;
}

std::optional<QStringList> CvPalmSync::_getDataMapForEntityName(const QString &, bool)
{
    return std::nullopt;
}

QString CvPalmSync::_syncKeyInMap(const QStringList &keyMap, const QString &deviceKey)
{
    QString found;
    for (qsizetype i = 0; i + 1 < keyMap.size(); i += 2) {
        if (keyMap.at(i + 1) == deviceKey)
            found = keyMap.at(i);
    }
    return found;
}

QString CvPalmSync::_deviceKeyInMap(const QStringList &keyMap, const QString &syncKey)
{
    QString found;
    for (qsizetype i = 0; i + 1 < keyMap.size(); i += 2) {
        if (keyMap.at(i) == syncKey)
            found = keyMap.at(i + 1);
    }
    return found;
}

QString CvPalmSync::_recordTypeForMakeIdentifierForEntity(const QVariantMap &, const QString &)
{
    return QStringLiteral("");
}

QString CvPalmSync::_deviceIDForMakeIdentifierForEntity(const QVariantMap &, const QString &)
{
    return QStringLiteral("");
}

QStringList CvPalmSync::_sourceIdentifiersForRelationshipName(const QString &relationship, const QString &entityName,
                                                              const QString &targetIdentifier) const
{
    if (!_snapshot)
        return {};
    const QStringList sources = _snapshot->sourceIdentifiersForRelationship(relationship, targetIdentifier);
    const QVariantMap records = _snapshot->recordsWithIdentifiers(sources);
    QStringList kept;
    for (const QString &source : sources) {
        if (records.value(source).toMap().value(ISyncRecordEntityNameKey).toString() == entityName)
            kept << source;
    }
    return kept;
}

// --- handheld records and categories

bool CvPalmSync::_changeRecordCategory(const QVariantList &entries)
{
    std::vector<uint8_t> buffer(PIMConduit::kRecordBufferSize);
    for (const QVariant &entry : entries) {
        const QVariantMap change = entry.toMap();
        const uint32_t recordID = _objIDFromDeviceID(change.value(kCvPalmRecordIDKey).toString());
        const auto category = static_cast<int16_t>(change.value(kPIMCategoryIDKey).toInt());
        if (recordID == 0)
            continue;
        uint16_t size = 0;
        uint8_t attributes = 0;
        int16_t oldCategory = 0;
        if (_conduit->readRecordFromHandheldByID(recordID, buffer.data(), PIMConduit::kRecordBufferSize, &size,
                                                 &attributes, &oldCategory) != 0)
            continue;
        // The size is the record's, not what the buffer took: a longer
        // record would go back cut, so it stays where it is.
        if (size > PIMConduit::kRecordBufferSize)
            continue;
        // A private record stays private; the handheld marks the write as a
        // change itself.
        const uint8_t kept = attributes & kSecretAttribute;
        uint32_t writtenID = recordID;
        _conduit->writeRecordToHandheldWithAttributes(buffer.data(), size, category, &writtenID, &kept);
    }
    return true;
}

bool CvPalmSync::_deleteAllDeviceRecords()
{
    if (_conduit->handheldRecordCount() != 0)
        _conduit->deleteAllRecordsFromHandheld();
    return true;
}

QString CvPalmSync::unfiledLabel() const
{
    return _conduit->localizedString(QStringLiteral("Unfiled"));
}

QString CvPalmSync::_categoryLabelFromID(int16_t categoryID) const
{
    if (categoryID >= 0 && _categories.size() > categoryID) {
        QVariantMap entry = _categories.at(categoryID).toMap();
        if (!entry.contains(kPIMCategoryLabelKey))
            entry = _categories.at(0).toMap();
        if (entry.contains(kPIMCategoryLabelKey))
            return entry.value(kPIMCategoryLabelKey).toString();
    }
    return unfiledLabel();
}

int16_t CvPalmSync::_categoryIDFromLabel(const QString &label) const
{
    const QString wanted = label.left(kCategoryLabelLength);
    for (qsizetype i = 0; i < _categories.size(); ++i) {
        if (labelOf(_categories.at(i)).left(kCategoryLabelLength) == wanted)
            return static_cast<int16_t>(i);
    }
    return 0;
}

bool CvPalmSync::_doesCategoryExist(const QString &label) const
{
    const QString wanted = label.left(kCategoryLabelLength);
    for (const QVariant &entry : _categories) {
        if (labelOf(entry).left(kCategoryLabelLength) == wanted)
            return true;
    }
    return false;
}

int CvPalmSync::_indexOfCategoryNamed(const QString &label) const
{
    for (qsizetype i = 0; i < _categories.size(); ++i) {
        if (labelOf(_categories.at(i)) == label)
            return int(i);
    }
    return -1;
}

int16_t CvPalmSync::_addCategoryToList(const QString &label)
{
    const QString stored = label.left(kCategoryLabelLength);
    // Slot 0 is the handheld's Unfiled even when its label is empty: a new
    // category there would rename it and take in the unfiled records.
    for (qsizetype i = 1; i < _categories.size(); ++i) {
        if (labelOf(_categories.at(i)).isEmpty()) {
            _categories[i] = categoryEntry(stored, int(i));
            return static_cast<int16_t>(i);
        }
    }
    const int position = int(_categories.size());
    _categories << categoryEntry(stored, position);
    return static_cast<int16_t>(position);
}

int16_t CvPalmSync::_removeCategoryFromList(const QString &label)
{
    const int position = _indexOfCategoryNamed(label);
    if (position < 0)
        return -1;
    // A free slot keeps the positions of the others.
    _categories[position] = categoryEntry(QString(), position);
    return static_cast<int16_t>(position);
}

void CvPalmSync::_deleteAllCategories()
{
    _categories.clear();
    _addCategoryToList(unfiledLabel());
}

void CvPalmSync::_insertUnfiledCategoryAtIndexZero()
{
    const QString unfiled = unfiledLabel();
    if (_doesCategoryExist(unfiled) || _categories.size() >= kMaxUserCategories)
        return;
    for (QVariant &entry : _categories) {
        QVariantMap moved = entry.toMap();
        moved.insert(kPIMCategoryIDKey, moved.value(kPIMCategoryIDKey).toInt() + 1);
        entry = moved;
    }
    _categories.insert(0, categoryEntry(unfiled, 0));
}

// --- logging

void CvPalmSync::trace(const QString &line) const
{
    if (_useDebugLog)
        DebugLog(line);
}

void CvPalmSync::syncLog(const QString &line) const
{
    LogManager::manager()->addEntryToCurrentUser(line, kPIMLogActivity, false);
}

void CvPalmSync::logException(const QString &name, const QString &reason, const QVariantMap &userInfo) const
{
    const QString line = name + QLatin1Char(' ') + reason;
    trace(line);
    syncLog(line);
    for (const QLatin1String key : {ISyncInvalidRecordIdentifiersKey, ISyncInvalidRecordReasonsKey, ISyncInvalidRecordsKey}) {
        const auto found = userInfo.constFind(key);
        if (found == userInfo.constEnd())
            continue;
        const QString entry = QString(key) + QStringLiteral(": ") + describe(*found);
        trace(entry);
        syncLog(entry);
    }
}

void CvPalmSync::logException(const ISyncException &exception) const
{
    logException(exception.name(), exception.reason(), exception.userInfo());
}

QString CvPalmSync::localized(const QString &key, const QStringList &arguments) const
{
    const QString format = _conduit->localizedString(key);
    QString out;
    qsizetype next = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        if (format.at(i) == QLatin1Char('%') && i + 1 < format.size() &&
            (format.at(i + 1) == QLatin1Char('@') || format.at(i + 1) == QLatin1Char('d')) && next < arguments.size()) {
            out += arguments.at(next++);
            ++i;
            continue;
        }
        out += format.at(i);
    }
    return out;
}

void CvPalmSync::setStatus(const QString &key) const
{
    if (KxProgress *progress = _conduit->progress())
        progress->setPercentDone(progressValue, _conduit->localizedString(key));
}

void CvPalmSync::setPercentDone(float fraction) const
{
    if (KxProgress *progress = _conduit->progress())
        progress->setPercentDone(fraction);
}

QString CvPalmSync::describe(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::QDateTime:
        return value.toDateTime().toString(Qt::ISODateWithMs);
    case QMetaType::QByteArray:
        return QLatin1Char('<') + QString::fromLatin1(value.toByteArray().toHex()) + QLatin1Char('>');
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QStringList parts;
        for (const QVariant &item : value.toList())
            parts << describe(item);
        return QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    case QMetaType::QVariantMap: {
        QStringList parts;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            parts << it.key() + QStringLiteral(" = ") + describe(it.value());
        return QLatin1Char('{') + parts.join(QStringLiteral("; ")) + QLatin1Char('}');
    }
    default:
        return value.toString();
    }
}

QString CvPalmSync::describe(const ISyncChange &change)
{
    return QStringLiteral("{type = %1; identifier = %2; record = %3}")
        .arg(QString::number(int(change.type)), change.recordIdentifier,
             change.record ? describe(*change.record) : QStringLiteral("(none)"));
}
