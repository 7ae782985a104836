/*
 * Rebuilds a property-list tree by mutual recursion: the QVariant form branches on the stored
 * type, and the map and list forms call it again for their values until a leaf ends the descent.
 */
#include "MutableDeepCopy.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

QVariant mutableDeepCopy(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap:
        return mutableDeepCopy(value.toMap());
    case QMetaType::QVariantList:
        return mutableDeepCopy(value.toList());
    case QMetaType::QStringList: {
        QStringList copy;
        // Building from pointer and size allocates a new buffer, where a plain QString copy would
        // only share the old one.
        for (const QString &s : value.toStringList())
            copy.append(QString(s.constData(), s.size()));
        return copy;
    }
    case QMetaType::QString: {
        const QString s = value.toString();
        return QString(s.constData(), s.size());
    }
    case QMetaType::QByteArray: {
        const QByteArray b = value.toByteArray();
        return QByteArray(b.constData(), b.size());
    }
    default:
        return value;
    }
}

QVariantMap mutableDeepCopy(const QVariantMap &dictionary)
{
    QVariantMap copy;
    // Keys are strings too, so they are rebuilt like the values.
    for (auto i = dictionary.cbegin(); i != dictionary.cend(); ++i)
        copy.insert(QString(i.key().constData(), i.key().size()), mutableDeepCopy(i.value()));
    return copy;
}

QVariantList mutableDeepCopy(const QVariantList &array)
{
    QVariantList copy;
    copy.reserve(array.size());
    for (const QVariant &member : array)
        copy.append(mutableDeepCopy(member));
    return copy;
}
