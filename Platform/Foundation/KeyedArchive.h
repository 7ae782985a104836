#pragma once

#include "Result.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

// Keyed object archives: a binary property list holding "$archiver",
// "$version", "$top" and an "$objects" table whose first entry is "$null",
// objects referring to each other by UID and naming their class through a
// "$class" dictionary ("$classname", "$classes"). Files written by other
// programs in this layout read back; what we write reads in theirs.
//
// Values map to Qt types as property lists do (PropertyList.h): QString,
// numbers (bool, integers, double), QByteArray, QDateTime, QVariantList,
// QVariantMap (string keys), plus the small types below. An invalid QVariant
// or a null pointer is the archive's nil.
namespace Kx {

// A colour by its components, 0 to 1, so colour values need no GUI library.
struct ArchivedColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;
    friend bool operator==(const ArchivedColor &, const ArchivedColor &) = default;
};

// Attributes over a range of an attributed string, in UTF-16 units.
struct AttributeRun {
    qsizetype location = 0;
    qsizetype length = 0;
    QVariantMap attributes;
    friend bool operator==(const AttributeRun &, const AttributeRun &) = default;
};

// A string with attribute runs. The runs are in order, touch each other and
// cover the whole string, or there are none (a string without attributes).
struct AttributedString {
    QString string;
    QList<AttributeRun> runs;
    friend bool operator==(const AttributedString &, const AttributedString &) = default;
};

// An object of a class this codec does not know (a font in an attributed
// string, say), kept with its coded fields so it can be written back.
struct ArchivedObject {
    QString className;
    QStringList classes;
    QVariantMap fields;
    friend bool operator==(const ArchivedObject &, const ArchivedObject &) = default;
};

enum KeyedArchiveError {
    KeyedArchiveMalformed = 1,
    KeyedArchiveUnsupportedValue = 2,
};

// The archive of `root`, a binary property list. Fails with
// KeyedArchiveUnsupportedValue for a value with no archived form.
Result<QByteArray> archivedDataWithRootObject(const QVariant &root);

// The root object of an archive; fails with KeyedArchiveMalformed for bytes
// that are not a keyed archive or refer to objects that are not there.
Result<QVariant> unarchiveObjectWithData(const QByteArray &bytes);

} // namespace Kx

Q_DECLARE_METATYPE(Kx::ArchivedColor)
Q_DECLARE_METATYPE(Kx::AttributedString)
Q_DECLARE_METATYPE(Kx::ArchivedObject)
