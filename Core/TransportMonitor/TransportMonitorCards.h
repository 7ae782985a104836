#pragma once

#include "BusValues.h"

#include <QByteArray>
#include <QDBusMessage>
#include <QString>

#include <cstdint>
#include <functional>

class TransportMonitorController;

// The monitor's card operations: expansion slots and cards, card volumes,
// folders and files, database import and export, raw card-file transfers
// and whole-file copies between a desktop path and a card path. Each is a
// raw Desktop Link request by function number on the controller's session,
// with the controller's session and cancel checks. Card paths come and go
// as Unicode text and travel to the handheld in its encoding.
//
// Desktop paths are POSIX paths, absolute or relative to the folder last
// given by setCurrentPath(). The classic colon-separated form of older
// desktops has no meaning on Linux, where ":" is an ordinary character of
// a file name, and is not interpreted.
//
// Main thread only, as the controller's handheld operations.
class TransportMonitorCards
{
public:
    explicit TransportMonitorCards(TransportMonitorController &controller);

    uint32_t slotEnumerate(QByteArray &out);
    uint32_t slotMediaType(uint16_t slot, uint32_t &mediaType);
    uint32_t cardPresent(uint16_t slot);
    uint32_t cardInfo(uint16_t slot, QByteArray &out);

    uint32_t vfsVolumeEnumerate(uint16_t &count, QByteArray &volumes);
    uint32_t vfsVolumeInfo(uint16_t volume, Kx::OptionalData &out);
    uint32_t vfsVolumeSize(uint16_t volume, uint32_t &used, uint32_t &total);
    uint32_t vfsVolumeGetLabel(uint16_t volume, QString &label);
    uint32_t vfsVolumeSetLabel(uint16_t volume, const QString &label);
    uint32_t vfsVolumeFormat(uint8_t flags, uint16_t library, const QByteArray &parameters);
    uint32_t vfsGetDefaultDirectory(uint16_t volume, const QString &type, QString &path);

    uint32_t vfsDirCreate(uint16_t volume, const QString &path);
    // `iterator` in and out; 0xFFFFFFFF is the end. Entries in the bulk
    // form (attributes, name, pad).
    uint32_t vfsDirEntryEnumerate(uint32_t folder, uint32_t &iterator, QByteArray &entries);
    uint32_t vfsFileCreate(uint16_t volume, const QString &path);
    uint32_t vfsFileDelete(uint16_t volume, const QString &path);
    uint32_t vfsFileRename(uint16_t volume, const QString &path, const QString &newName);
    uint32_t vfsFileOpen(uint16_t volume, const QString &path, uint16_t mode, uint32_t &fileRef);
    uint32_t vfsFileClose(uint32_t fileRef);
    uint32_t vfsFileSize(uint32_t fileRef, uint32_t &size);
    uint32_t vfsFileResize(uint32_t fileRef, uint32_t size);
    uint32_t vfsFileSeek(uint32_t fileRef, uint16_t origin, int32_t offset);
    uint32_t vfsFileTell(uint32_t fileRef, uint32_t &position);
    uint32_t vfsFileEOF(uint32_t fileRef, bool &isEOF);
    uint32_t vfsFileGetAttributes(uint32_t fileRef, uint32_t &attributes);
    uint32_t vfsFileSetAttributes(uint32_t fileRef, uint32_t attributes);
    uint32_t vfsFileGetDate(uint32_t fileRef, uint16_t whichDate, uint32_t &date);
    uint32_t vfsFileSetDate(uint32_t fileRef, uint16_t whichDate, uint32_t date);
    // In chunks of the session's card transfer size; 0x2A07 with the bytes
    // before the end of the file.
    uint32_t vfsFileRead(uint32_t fileRef, uint32_t count, QByteArray &data);
    uint32_t vfsFileWrite(uint32_t fileRef, const QByteArray &data, uint32_t &written);
    uint32_t vfsImportDatabase(uint16_t volume, const QString &path, uint16_t &cardNo, uint32_t &localId);
    uint32_t vfsExportDatabase(uint16_t volume, const QString &path, uint16_t cardNo, uint32_t localId);
    uint32_t vfsCustomControl(uint32_t fsCreator, uint32_t apiCreator, uint16_t selector, const QByteArray &in,
                              QByteArray &out);

    // One raw transfer: at most `maxBytes` into `bytes`; a transfer that
    // stops early answers an error, never success.
    uint32_t vfsRawFileRead(uint32_t fileRef, char *bytes, uint32_t maxBytes, uint32_t &actualBytes);
    uint32_t vfsRawFileWrite(uint32_t fileRef, const char *bytes, uint32_t length);

    // Card file to desktop file: written beside the target and renamed into
    // place, so a failed copy leaves what was there. A folder at the target
    // answers -48 and is left alone.
    uint32_t vfsFileGet(uint16_t volume, const QString &devicePath, const QString &localPath);
    // Desktop file to card file; an empty card path puts it into the card's
    // default folder for the file's extension.
    uint32_t vfsFilePut(uint16_t volume, const QString &devicePath, const QString &localPath);
    void setCurrentPath(const QString &path);
    // Creates every folder of `path` that is missing; 0 when all are there.
    uint32_t createDevicePath(uint16_t volume, const QString &path);

private:
    uint32_t check(const char *operation) const;
    QByteArray cardText(const QString &text) const;
    QString textFromCard(const char *bytes, std::size_t length) const;
    QString localPathFor(const QString &path) const;

    TransportMonitorController &mController;
    QString mCurrentPath;
};

// Adds the card operations of `controller`'s session to the monitor
// protocol server's table.
using CardOperationAdder = std::function<void(const char *selector, std::function<QDBusMessage(const QDBusMessage &)>)>;
void registerCardOperations(TransportMonitorController &controller, const CardOperationAdder &add);
