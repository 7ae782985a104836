// The card operations' entries in the monitor protocol server's table:
// arguments out of the call, results into the reply, in the interface
// file's order.

#include "TransportMonitorCards.h"

#include <QVariant>

#include <memory>

namespace {

// Reads the argument at `index` as T. QList::value() gives an empty variant for an index past the
// end, so a call with too few arguments reads as zero or an empty string instead of failing here.
template <typename T>
T arg(const QDBusMessage &call, int index)
{
    return qdbus_cast<T>(call.arguments().value(index));
}

// The exact type inside the variant decides the D-Bus type on the wire, so result codes and 32-bit
// values leave as unsigned 32-bit.
QVariant u32(uint32_t value)
{
    return QVariant::fromValue(static_cast<uint>(value));
}

// Keeps the variant a ushort. A plain QVariant(value) would promote it to int and change the
// reply's signature from unsigned 16-bit to signed 32-bit.
QVariant u16(uint16_t value)
{
    return QVariant::fromValue(static_cast<ushort>(value));
}

} // namespace

// Every entry has the same shape: read the arguments, call one method, reply with the result code
// first and the out values after it. A failed operation is still an ordinary reply with a nonzero
// code, not a D-Bus error.
void registerCardOperations(TransportMonitorController &controller, const CardOperationAdder &add)
{
    // Lives as long as the table's entries: each holds a share of it.
    const auto owner = std::make_shared<TransportMonitorCards>(controller);
    // The lambdas work through `c` but also capture `owner`, although their bodies never use it.
    // Without that share the object would go when this function returns and `c` would dangle. All
    // entries use the same object, so state set by one call is seen by the next.
    TransportMonitorCards &c = *owner;
    using Call = const QDBusMessage &;
    add("slotEnumerate:", [&c, owner](Call call) {
        QByteArray out;
        const uint32_t result = c.slotEnumerate(out);
        return call.createReply(QVariantList{u32(result), out});
    });
    // The second piece of the selector names an out value. Only the slot is read from the call,
    // and the type travels in the reply.
    add("slotMediaType:pui32SlotMediaType:", [&c, owner](Call call) {
        uint32_t type = 0;
        const uint32_t result = c.slotMediaType(arg<ushort>(call, 0), type);
        return call.createReply(QVariantList{u32(result), u32(type)});
    });
    add("cardPresent:", [&c, owner](Call call) { return call.createReply(QVariantList{u32(c.cardPresent(arg<ushort>(call, 0)))}); });
    add("cardInfo:data:", [&c, owner](Call call) {
        QByteArray out;
        const uint32_t result = c.cardInfo(arg<ushort>(call, 0), out);
        return call.createReply(QVariantList{u32(result), out});
    });

    // The count goes both ways: the caller's number goes in and the value the operation leaves
    // there comes back ahead of the list.
    add("vfsVolumeEnumerate:outVolumeList:", [&c, owner](Call call) {
        uint16_t count = arg<ushort>(call, 0);
        QByteArray list;
        const uint32_t result = c.vfsVolumeEnumerate(count, list);
        return call.createReply(QVariantList{u32(result), u16(count), list});
    });
    // OptionalData is not a type QVariant can be built from directly, hence fromValue(). Qt can
    // only send it if the type has been registered with its D-Bus type system beforehand.
    add("vfsVolumeInfo:outVolInfo:", [&c, owner](Call call) {
        Kx::OptionalData out;
        const uint32_t result = c.vfsVolumeInfo(arg<ushort>(call, 0), out);
        return call.createReply(QVariantList{u32(result), QVariant::fromValue(out)});
    });
    add("vfsVolumeSize:used:total:", [&c, owner](Call call) {
        uint32_t used = 0, total = 0;
        const uint32_t result = c.vfsVolumeSize(arg<ushort>(call, 0), used, total);
        return call.createReply(QVariantList{u32(result), u32(used), u32(total)});
    });
    add("vfsVolumeGetLabel:name:", [&c, owner](Call call) {
        QString label;
        const uint32_t result = c.vfsVolumeGetLabel(arg<ushort>(call, 0), label);
        return call.createReply(QVariantList{u32(result), label});
    });
    add("vfsVolumeSetLabel:name:", [&c, owner](Call call) {
        return call.createReply(QVariantList{u32(c.vfsVolumeSetLabel(arg<ushort>(call, 0), arg<QString>(call, 1)))});
    });
    add("vfsVolumeFormat:lib:params:", [&c, owner](Call call) {
        return call.createReply(QVariantList{
            u32(c.vfsVolumeFormat(arg<uchar>(call, 0), arg<ushort>(call, 1), arg<QByteArray>(call, 2)))});
    });
    add("vfsGetDefaultDirectory:type:name:", [&c, owner](Call call) {
        QString path;
        const uint32_t result = c.vfsGetDefaultDirectory(arg<ushort>(call, 0), arg<QString>(call, 1), path);
        return call.createReply(QVariantList{u32(result), path});
    });

    add("vfsDirCreate:name:", [&c, owner](Call call) {
        return call.createReply(QVariantList{u32(c.vfsDirCreate(arg<ushort>(call, 0), arg<QString>(call, 1)))});
    });
    // The iterator is argument 1, and its new value goes back in the reply. Nothing is kept here
    // between calls, so the caller must send the returned iterator with its next request to carry
    // on.
    add("vfsDirEntryEnumerate:entry:info:", [&c, owner](Call call) {
        uint32_t iterator = arg<uint>(call, 1);
        QByteArray entries;
        const uint32_t result = c.vfsDirEntryEnumerate(arg<uint>(call, 0), iterator, entries);
        return call.createReply(QVariantList{u32(result), u32(iterator), entries});
    });
    add("vfsFileCreate:name:", [&c, owner](Call call) {
        return call.createReply(QVariantList{u32(c.vfsFileCreate(arg<ushort>(call, 0), arg<QString>(call, 1)))});
    });
    add("vfsFileDelete:name:", [&c, owner](Call call) {
        return call.createReply(QVariantList{u32(c.vfsFileDelete(arg<ushort>(call, 0), arg<QString>(call, 1)))});
    });
    add("vfsFileRename:oldname:newname:", [&c, owner](Call call) {
        return call.createReply(QVariantList{
            u32(c.vfsFileRename(arg<ushort>(call, 0), arg<QString>(call, 1), arg<QString>(call, 2)))});
    });
    // The reference handed back is the caller's to keep and to give to "vfsFileClose:". No list of
    // open files is held here.
    add("vfsFileOpen:name:mode:outFileRef:", [&c, owner](Call call) {
        uint32_t fileRef = 0;
        const uint32_t result = c.vfsFileOpen(arg<ushort>(call, 0), arg<QString>(call, 1), arg<ushort>(call, 2), fileRef);
        return call.createReply(QVariantList{u32(result), u32(fileRef)});
    });
    add("vfsFileClose:", [&c, owner](Call call) { return call.createReply(QVariantList{u32(c.vfsFileClose(arg<uint>(call, 0)))}); });
    using ValueOperation = uint32_t (TransportMonitorCards::*)(uint32_t, uint32_t &);
    // These three methods share one signature, a file reference in and one 32-bit value out, so
    // one lambda serves them all. A method of another shape does not compile in this table.
    const std::pair<const char *, ValueOperation> values[] = {
        {"vfsFileSize:size:", &TransportMonitorCards::vfsFileSize},
        {"vfsFileTell:pos:", &TransportMonitorCards::vfsFileTell},
        {"vfsFileGetAttributes:attribs:", &TransportMonitorCards::vfsFileGetAttributes},
    };
    for (const auto &[selector, method] : values) {
        // `method = method` copies the pointer into the lambda, because the array is gone when the
        // call arrives and plain capture of a structured binding is not allowed before C++20. The
        // selectors are string literals and outlive the array.
        add(selector, [&c, owner, method = method](Call call) {
            uint32_t value = 0;
            const uint32_t result = (c.*method)(arg<uint>(call, 0), value);
            return call.createReply(QVariantList{u32(result), u32(value)});
        });
    }
    add("vfsFileResize:newSize:", [&c, owner](Call call) {
        return call.createReply(QVariantList{u32(c.vfsFileResize(arg<uint>(call, 0), arg<uint>(call, 1)))});
    });
    add("vfsFileSetAttributes:attribs:", [&c, owner](Call call) {
        return call.createReply(QVariantList{u32(c.vfsFileSetAttributes(arg<uint>(call, 0), arg<uint>(call, 1)))});
    });
    // The offset is read as a signed int, so that negative offsets arrive intact.
    add("vfsFileSeek:origin:offset:", [&c, owner](Call call) {
        return call.createReply(
            QVariantList{u32(c.vfsFileSeek(arg<uint>(call, 0), arg<ushort>(call, 1), arg<int>(call, 2)))});
    });
    add("vfsFileEOF:isEOF:", [&c, owner](Call call) {
        bool isEOF = false;
        const uint32_t result = c.vfsFileEOF(arg<uint>(call, 0), isEOF);
        return call.createReply(QVariantList{u32(result), isEOF});
    });
    add("vfsFileGetDate:whichDate:date:", [&c, owner](Call call) {
        uint32_t date = 0;
        const uint32_t result = c.vfsFileGetDate(arg<uint>(call, 0), arg<ushort>(call, 1), date);
        return call.createReply(QVariantList{u32(result), u32(date)});
    });
    add("vfsFileSetDate:whichDate:date:", [&c, owner](Call call) {
        return call.createReply(
            QVariantList{u32(c.vfsFileSetDate(arg<uint>(call, 0), arg<ushort>(call, 1), arg<uint>(call, 2)))});
    });
    // The data goes into the reply whatever the result, since a read that meets the end of the
    // file answers an error code together with the bytes before it.
    add("vfsFileRead:numBytes:outData:", [&c, owner](Call call) {
        QByteArray data;
        const uint32_t result = c.vfsFileRead(arg<uint>(call, 0), arg<uint>(call, 1), data);
        return call.createReply(QVariantList{u32(result), data});
    });
    // `written` is reported on failure too, so the caller can see how far a broken write came.
    add("vfsFileWrite:data:bytesWritten:", [&c, owner](Call call) {
        uint32_t written = 0;
        const uint32_t result = c.vfsFileWrite(arg<uint>(call, 0), arg<QByteArray>(call, 1), written);
        return call.createReply(QVariantList{u32(result), u32(written)});
    });
    // Card number and local ID are results here and are not read from the call. In the export
    // entry below, the same two names are arguments 2 and 3.
    add("vfsImportDatabase:name:cardNo:localID:", [&c, owner](Call call) {
        uint16_t cardNo = 0;
        uint32_t localId = 0;
        const uint32_t result = c.vfsImportDatabase(arg<ushort>(call, 0), arg<QString>(call, 1), cardNo, localId);
        return call.createReply(QVariantList{u32(result), u16(cardNo), u32(localId)});
    });
    add("vfsExportDatabase:name:cardNo:localID:", [&c, owner](Call call) {
        return call.createReply(QVariantList{u32(c.vfsExportDatabase(arg<ushort>(call, 0), arg<QString>(call, 1),
                                                                     arg<ushort>(call, 2), arg<uint>(call, 3)))});
    });
    // The first piece of the selector stands for argument 0, the file system's creator, so
    // `apiCreator` is argument 1 and `inData` argument 3.
    add("vfsCustomControl:apiCreator:selector:inData:outData:", [&c, owner](Call call) {
        QByteArray out;
        const uint32_t result = c.vfsCustomControl(arg<uint>(call, 0), arg<uint>(call, 1), arg<ushort>(call, 2),
                                                   arg<QByteArray>(call, 3), out);
        return call.createReply(QVariantList{u32(result), out});
    });

    // The path stays in the shared object and applies to later copies with a relative desktop
    // path, whichever client asks for them. The empty reply tells a waiting caller that the path
    // is set.
    add("setCurrentPath:", [&c, owner](Call call) {
        c.setCurrentPath(arg<QString>(call, 0));
        return call.createReply(QVariantList{});
    });
    // The reply is made only after the whole copy has ended, so the caller's D-Bus timeout has to
    // allow for large files.
    add("vfsFileGet:devicePath:localPath:", [&c, owner](Call call) {
        return call.createReply(
            QVariantList{u32(c.vfsFileGet(arg<ushort>(call, 0), arg<QString>(call, 1), arg<QString>(call, 2)))});
    });
    add("vfsFilePut:devicePath:localPath:", [&c, owner](Call call) {
        return call.createReply(
            QVariantList{u32(c.vfsFilePut(arg<ushort>(call, 0), arg<QString>(call, 1), arg<QString>(call, 2)))});
    });
}
