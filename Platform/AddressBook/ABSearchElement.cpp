/*
 * Builds search elements and runs them against a person. An element is either a leaf, which
 * compares one property, or a conjunction, which asks its children recursively. A leaf first turns
 * the property into a list of strings, one per value, and then decides on that list, so single
 * values and multi-values share the same comparison.
 */
#include "ABSearchElement.h"

#include "ABPerson.h"

#include <algorithm>

// The key parameter is unnamed and has no effect on the element.
ABSearchElement ABSearchElement::forProperty(const QString &property, const QString &label, const QString &,
                                             const QVariant &value, ABSearchComparison comparison)
{
    ABSearchElement e;
    e.mProperty = property;
    e.mLabel = label;
    e.mValue = value;
    e.mComparison = comparison;
    return e;
}

ABSearchElement ABSearchElement::searchElementForConjunction(ABSearchConjunction conjunction,
                                                             const QList<ABSearchElement> &children)
{
    ABSearchElement e;
    e.mIsConjunction = true;
    e.mConjunction = conjunction;
    e.mChildren = children;
    return e;
}

namespace {

bool compare(const QString &have, const QString &want, ABSearchComparison comparison)
{
    switch (comparison) {
    case kABEqual:
        return have == want;
    case kABNotEqual:
        return have != want;
    case kABEqualCaseInsensitive:
        return have.compare(want, Qt::CaseInsensitive) == 0;
    case kABContainsSubString:
        return have.contains(want);
    case kABContainsSubStringCaseInsensitive:
        return have.contains(want, Qt::CaseInsensitive);
    case kABPrefixMatch:
        return have.startsWith(want);
    case kABPrefixMatchCaseInsensitive:
        return have.startsWith(want, Qt::CaseInsensitive);
    }
    return false;
}

} // namespace

bool ABSearchElement::matchesRecord(const ABPerson &person) const
{
    // An empty conjunction follows the standard algorithms: "and" without children matches
    // everybody, "or" without children nobody.
    if (mIsConjunction) {
        auto test = [&](const ABSearchElement &c) { return c.matchesRecord(person); };
        return mConjunction == kABSearchAnd ? std::all_of(mChildren.begin(), mChildren.end(), test)
                                            : std::any_of(mChildren.begin(), mChildren.end(), test);
    }
    QStringList values;
    const QVariant v = person.valueForProperty(mProperty);
    // The label narrows multi-values only, and its case counts; a single value is taken whatever
    // label was given.
    if (v.canConvert<ABMultiValue>() && v.userType() == qMetaTypeId<ABMultiValue>()) {
        const ABMultiValue multi = v.value<ABMultiValue>();
        for (qsizetype i = 0; i < multi.count(); ++i)
            if (mLabel.isEmpty() || multi.labelAtIndex(i) == mLabel)
                values << multi.valueAtIndex(i).toString();
    } else if (v.isValid()) {
        values << v.toString();
    }
    // With a label given, "missing" means that no value carries that label, even if the property
    // has others.
    if (!mValue.isValid() || mValue.isNull()) {
        const bool missing = values.isEmpty();
        return mComparison == kABNotEqual ? !missing : missing;
    }
    const QString want = mValue.toString();
    // One value is enough, also for kABNotEqual: with "a" and "b" stored, "not equal to a" holds
    // because of "b". Without values nothing matches, not even kABNotEqual.
    return std::any_of(values.begin(), values.end(), [&](const QString &have) { return compare(have, want, mComparison); });
}
