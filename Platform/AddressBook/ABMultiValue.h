/*
 * Holds labelled values in the order they were added, duplicates included. A metatype declaration
 * lets the whole list travel inside a QVariant, which is how a person stores it under a property.
 */
#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

// An ordered list of labelled values (phones, e-mail addresses, screen names).
class ABMultiValue
{
public:
    qsizetype count() const { return mEntries.size(); }
    QVariant valueAtIndex(qsizetype index) const;
    QString labelAtIndex(qsizetype index) const;
    void addValue(const QVariant &value, const QString &label);

    // Order counts: the same entries added in another order make an unequal list.
    bool operator==(const ABMultiValue &other) const = default;

private:
    struct Entry {
        QVariant value;
        QString label;
        bool operator==(const Entry &) const = default;
    };
    QList<Entry> mEntries;
};

Q_DECLARE_METATYPE(ABMultiValue)
