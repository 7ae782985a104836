/*
 * Turns option text into fault plan entries and tells which request functions change a database.
 * Both halves of a FUNCTION=CODE text are checked before anything is stored, so a refused text
 * leaves the plan as it was and yields a message.
 */
#include "FaultPlan.h"

namespace HandheldSim {

namespace {

// Spaces around the number are allowed. The limit is checked on the 64-bit value, before
// narrowing, so an oversized number is refused and not wrapped into range.
std::optional<quint32> parseNumber(const QString &text, quint32 maximum)
{
    bool ok = false;
    const QString t = text.trimmed();
    const qulonglong value = t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive) ? t.mid(2).toULongLong(&ok, 16)
                                                                                      : t.toULongLong(&ok, 10);
    if (!ok || value > maximum)
        return std::nullopt;
    return quint32(value);
}

} // namespace

std::optional<quint8> FaultPlan::parseFunction(const QString &text)
{
    const auto value = parseNumber(text, 0x7F);
    if (!value || *value < 0x10)
        return std::nullopt;
    return quint8(*value);
}

bool FaultPlan::changesADatabase(quint8 function)
{
    switch (function) {
    case 0x18: // CreateDB
    case 0x1A: // DeleteDB
    case 0x1C: // WriteAppBlock
    case 0x1E: // WriteSortBlock
    case 0x21: // WriteRecord
    case 0x22: // DeleteRecord
    case 0x24: // WriteResource
    case 0x25: // DeleteResource
    case 0x26: // CleanUpDatabase
    case 0x27: // ResetSyncFlags
    case 0x2C: // MoveCategory
    case 0x5E: // WriteRecordEx
    case 0x5F: // WriteResourceEx
        return true;
    default:
        return false;
    }
}

QString FaultPlan::addFailure(const QString &spec)
{
    const qsizetype equals = spec.indexOf(QLatin1Char('='));
    if (equals < 0)
        return QStringLiteral("--fail wants FUNCTION=CODE, for example 0x17=5; got \"%1\"").arg(spec);
    const auto function = parseFunction(spec.left(equals));
    const auto code = parseNumber(spec.mid(equals + 1), 0xFFFF);
    if (!function)
        return QStringLiteral("--fail: \"%1\" is not a function number (0x10 to 0x7F)").arg(spec.left(equals));
    // Code 0 is refused because in a reply it means no error.
    if (!code || *code == 0)
        return QStringLiteral("--fail: \"%1\" is not an error code (1 to 0xFFFF)").arg(spec.mid(equals + 1));
    // A later entry for the same function replaces the earlier one: 0x17=5 then 23=6 leaves code
    // 6.
    failures[*function] = quint16(*code);
    return {};
}

} // namespace HandheldSim
