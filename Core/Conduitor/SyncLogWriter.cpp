#include "SyncLogWriter.h"

#include <QLoggingCategory>
#include "UserManager.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace {

constexpr qint64 kLogSizeLimit = 4096000;

QByteArray utf16(const QString &text, QSysInfo::Endian order)
{
    QByteArray bytes;
    bytes.reserve(text.size() * 2);
    for (const QChar c : text) {
        char unit[2];
        if (order == QSysInfo::LittleEndian)
            qToLittleEndian<quint16>(c.unicode(), unit);
        else
            qToBigEndian<quint16>(c.unicode(), unit);
        bytes.append(unit, 2);
    }
    return bytes;
}

QByteArray mark(QSysInfo::Endian order)
{
    return order == QSysInfo::LittleEndian ? QByteArray("\xFF\xFE", 2) : QByteArray("\xFE\xFF", 2);
}

Q_LOGGING_CATEGORY(lcConduitor, "corvane.conduitor")

} // namespace

SyncLogWriter::~SyncLogWriter() = default;

bool isInformationActivity(int32_t activity)
{
    return activity == -1 || activity == 19 || activity == 20 || activity == 24;
}

void conduitorDebug(const QString &line)
{
    qCDebug(lcConduitor).noquote() << line;
}

void FrameworkSyncLogWriter::debug(const QString &line)
{
    qCDebug(lcConduitor).noquote() << line;
}

void FrameworkSyncLogWriter::addEntry(uint32_t userID, const QString &entry, int32_t activity)
{
    if (!isInformationActivity(activity))
        ++mWarningCount;
    QString path;
    if (UserManager::defaultManager()->copyPathToLogString(userID, &path) != 0 || path.isEmpty())
        return;
    if (QFileInfo(path).size() > kLogSizeLimit) {
        QFile::remove(path + QStringLiteral(".old"));
        QFile::rename(path, path + QStringLiteral(".old"));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return;
    const QString line = entry + QLatin1Char('\n');
    const QByteArray head = file.read(2);
    if (head.size() < 2) {
        file.resize(0);
        file.write(mark(QSysInfo::ByteOrder) + utf16(line, QSysInfo::ByteOrder));
        return;
    }
    QSysInfo::Endian order = QSysInfo::ByteOrder;
    if (head == mark(QSysInfo::LittleEndian))
        order = QSysInfo::LittleEndian;
    else if (head == mark(QSysInfo::BigEndian))
        order = QSysInfo::BigEndian;
    file.seek(file.size());
    file.write(utf16(line, order));
}

void FrameworkSyncLogWriter::resetWarningCount()
{
    mWarningCount = 0;
}

int32_t FrameworkSyncLogWriter::warningCount() const
{
    return mWarningCount;
}
