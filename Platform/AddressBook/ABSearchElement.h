#pragma once

#include "ABGlobals.h"

#include <QList>
#include <QString>
#include <QVariant>

class ABPerson;

// A test on people: one property compared with a value, or a conjunction of
// elements. A null value stands for "missing": kABEqual with it finds people
// without the property, kABNotEqual people with it. On a multi-value
// property a comparison holds when it holds for one of the values (of the
// label, when one is given).
class ABSearchElement
{
public:
    static ABSearchElement forProperty(const QString &property, const QString &label, const QString &key,
                                       const QVariant &value, ABSearchComparison comparison);
    static ABSearchElement searchElementForConjunction(ABSearchConjunction conjunction,
                                                       const QList<ABSearchElement> &children);

    bool matchesRecord(const ABPerson &person) const;

private:
    bool mIsConjunction = false;
    ABSearchConjunction mConjunction = kABSearchAnd;
    QList<ABSearchElement> mChildren;
    QString mProperty, mLabel;
    QVariant mValue;
    ABSearchComparison mComparison = kABEqual;
};
