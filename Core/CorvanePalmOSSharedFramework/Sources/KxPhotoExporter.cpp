/*
 * Collects metadata items in memory and, on writing, merges them into a JPEG read from the input
 * path. The export type decides once whether an exporter exists, and the tag and write methods
 * check that flag before doing anything. An input file must be set before writing; items may be
 * added before or after that. Items stay in the list after a write, so a second write carries them
 * again.
 */
#include "KxPhotoExporter.h"

#include "AtomicFile.h"
#include "KxExifMetadata_p.h"
#include "KxFileInfo.h"
#include "KxFrameworkLog.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr uint32_t kOriginalDateTime = KxExifMetadata::kExifItemPrefix | 0x9003;
constexpr uint32_t kUserComment = KxExifMetadata::kExifItemPrefix | 0x9286;
constexpr uint32_t kMake = KxExifMetadata::kTiffItemPrefix | 0x010F;
constexpr uint32_t kModel = KxExifMetadata::kTiffItemPrefix | 0x0110;
constexpr int kFileNotFound = -43;

} // namespace

KxPhotoExporter::KxPhotoExporter(uint32_t exportType)
{
    // The result is not needed here: a failure leaves `mHasExporter` false, which the other
    // methods test.
    createExportComponentForType(exportType);
}

int KxPhotoExporter::createExportComponentForType(uint32_t exportType)
{
    mHasExporter = exportType == kJpegType;
    if (!mHasExporter) {
        kxFrameworkLog(QStringLiteral("KxPhotoExporter-createExportComponentForType: couldn't open a component, err=-1"));
        return -1;
    }
    kxFrameworkLog(QStringLiteral("KxPhotoExporter-createExportComponentForType: created exportComponent"));
    return 0;
}

int KxPhotoExporter::setInputFile(const QString &path)
{
    // The old path is cleared first, so after a failed call writeToFile() refuses to run instead
    // of exporting the previous picture.
    mInputPath.clear();
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return kFileNotFound;
    mInputPath = path;
    return 0;
}

QString KxPhotoExporter::getExportedFileExtension() const
{
    return mHasExporter ? QStringLiteral("jpg") : QString();
}

QByteArray KxPhotoExporter::exifDateText(const QDateTime &date)
{
    // Converted first so that the fields are local: 13:07:09 UTC on 5 March 2006, in a zone one
    // hour ahead, gives "2006:03:05 14:07:09".
    const QDateTime local = date.toLocalTime();
    return QString::asprintf("%04d:%02d:%02d %02d:%02d:%02d", local.date().year(), local.date().month(),
                                local.date().day(), local.time().hour(), local.time().minute(),
                                local.time().second())
        .toLatin1();
}

void KxPhotoExporter::addCreationDate(const QDateTime &date)
{
    // Stored even when invalid, which makes writeToFile() skip setting the file's date. Date items
    // added earlier stay in the list.
    creationDate = date;
    if (date.isValid())
        addTagFromDate(kOriginalDateTime, date);
}

void KxPhotoExporter::addManufacturer(const QString &text)
{
    // Only null means absent; an empty, non-null text still adds an item with no bytes.
    if (!text.isNull())
        addTagFromString(kMake, text);
}

void KxPhotoExporter::addModel(const QString &text)
{
    if (!text.isNull())
        addTagFromString(kModel, text);
}

void KxPhotoExporter::addNotes(const QString &text)
{
    if (!text.isNull())
        addTagFromString(kUserComment, text);
}

void KxPhotoExporter::addTagFromString(uint32_t type, const QString &text)
{
    if (!mHasExporter) {
        kxFrameworkLog(QStringLiteral("addTagFromString: exportComponent is NULL"));
        return;
    }
    // Items are appended without looking for an earlier one of the same type, so adding a tag
    // twice passes both on, in the order added.
    userData.append(Item{type, text.toUtf8()});
}

void KxPhotoExporter::addTagFromDate(uint32_t type, const QDateTime &date)
{
    if (!mHasExporter) {
        kxFrameworkLog(QStringLiteral("addTagFromDate: exportComponent is NULL"));
        return;
    }
    const QByteArray text = exifDateText(date);
    kxFrameworkLog(QStringLiteral("  Adding date '%1' to exported file.").arg(QString::fromLatin1(text)));
    userData.append(Item{type, text});
}

bool KxPhotoExporter::writeToFile(const QString &path, bool overwriteExisting)
{
    if (!mHasExporter) {
        kxFrameworkLog(QStringLiteral("writeToFile: exportComponent is nil!"));
        return false;
    }
    if (mInputPath.isEmpty()) {
        kxFrameworkLog(QStringLiteral("writeToFile: importComponent is nil!"));
        return false;
    }
    const QFileInfo target(path);
    // exists() follows links and is false for a link whose target is gone; the isSymLink() test
    // makes such a link count as an existing item too.
    if (target.exists() || target.isSymLink()) {
        if (target.isDir()) {
            kxFrameworkLog(QStringLiteral("\"%1\" is a directory").arg(path));
            return false;
        }
        if (!overwriteExisting)
            return false;
    }
    // The input is opened only now, so a file removed since setInputFile() is caught here, before
    // the target is touched.
    QFile input(mInputPath);
    if (!input.open(QIODevice::ReadOnly)) {
        kxFrameworkLog(QStringLiteral("writeToFile: importComponent is nil!"));
        return false;
    }
    QList<KxExifMetadata::TextItem> items;
    for (const Item &item : std::as_const(userData))
        items.append(KxExifMetadata::TextItem{item.type, item.text});
    // The whole input is read and the result built in memory before any writing, so a picture that
    // cannot be processed leaves the target as it was.
    const auto exported = KxExifMetadata::jpegWithItems(input.readAll(), items);
    if (!exported) {
        kxFrameworkLog(QStringLiteral("ExportDoExport err=-1"));
        return false;
    }
    const auto written = Kx::writeFileAtomically(path, *exported);
    if (!written) {
        kxFrameworkLog(QStringLiteral("ExportDoExport err=%1 (%2)").arg(written.code()).arg(written.message()));
        return false;
    }
    // This must follow the write, because the date belongs to the new file now at `path`. The
    // return value depends only on the write.
    if (creationDate.isValid())
        KxFileInfo(path).setCreationDate(creationDate);
    return true;
}
