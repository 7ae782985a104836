#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// The handheld photo database job 2 installs for one JPEG: a record
// database in the file-stream form the handheld's photo viewer reads,
// type 'Foto', creator 'CvFo'. Each record is a "DBLK" block: the tag, the
// length of the data as a big-endian u32, then at most 4096 bytes of the
// JPEG, so the data of all blocks in order is the JPEG itself.
namespace PhotoStreamDatabase {

constexpr uint32_t kType = 0x466F746F;    // 'Foto'
constexpr uint32_t kCreator = 0x4376466F; // 'CvFo'
constexpr uint16_t kStreamAttribute = 0x0080;
constexpr int kBlockDataSize = 4096;
constexpr uint32_t kFirstRecordID = 0xADB001;
// The name field holds 31 bytes and its NUL.
constexpr int kMostNameBytes = 31;

// The file's bytes; `name` is in the handheld's encoding (at most 31 bytes,
// longer names are refused with an empty answer), `created` the handheld
// time of the header's dates.
QByteArray build(const QByteArray &name, const QByteArray &jpeg, uint32_t created);

// Writes build()'s bytes atomically; false when the JPEG cannot be read or
// the file not written.
bool writeFile(const QString &path, const QByteArray &name, const QString &jpegPath, uint32_t created);

} // namespace PhotoStreamDatabase
