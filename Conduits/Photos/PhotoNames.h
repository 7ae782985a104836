#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>

// The names job 2 gives a photo on the handheld, from its caption or, when
// that is empty, its file name.
namespace PhotoNames {

// Bases are cut to this many characters.
constexpr int kMostBaseCharacters = 26;
// A card file name's bytes, without its NUL.
constexpr int kMostCardNameBytes = 255;

// The photo database's base: without its extension, at most 26 characters.
QString databaseBase(const QString &title);

// The database name to try as the `attempt`-th: "<base>.jpg", then
// "<base>_1.jpg", "<base>_2.jpg"…, in the handheld's encoding. The base is
// cut further, a whole character at a time, only as far as the name needs
// to fit the handheld's 31 bytes.
QByteArray databaseName(const QString &base, uint32_t attempt);

// Base and extension of a card file: the extension ("jpg" without one)
// and the rest. A "/" cannot name a folder here: it becomes "-", so a
// caption never reaches outside the photo folder.
struct CardName {
    QString base;
    QString extension;
};
CardName cardName(const QString &title);
// "<base>.<ext>", then "<base>_1.<ext>"…
QString cardFileName(const CardName &name, uint32_t attempt);

} // namespace PhotoNames
