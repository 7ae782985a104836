#pragma once

// The filters the listing calls make for one call. Not part of the API.

#include "KxFileInfo.h"
#include "KxFileInfoFilter.h"

#include <QList>
#include <QString>
#include <QStringList>

class _FindItemFilter : public KxFileInfoFilter
{
public:
    enum class Count { All, OnlyOne };
    _FindItemFilter(const QString &nameToFind, Qt::CaseSensitivity sensitivity, Count count);
    bool includeItem(const KxFileInfo &item, bool *stopAccumulating) override;

private:
    QString nameToFind;
    bool ignoreCase;
    bool findOnlyOne;
};

// Carries a deep walk: descends into every folder entry before the entry
// itself is judged appended, so deeper items come first. `walking` holds
// the real paths of the folders being walked, so a link back up is not
// entered again.
class _GoDeepFilter : public KxFileInfoFilter
{
public:
    _GoDeepFilter(KxFileInfoFilter *filter, QList<KxFileInfo> &array, QStringList &walking);
    bool includeItem(const KxFileInfo &item, bool *stopAccumulating) override;

private:
    KxFileInfoFilter *realFilter;
    QList<KxFileInfo> &theArray;
    QStringList &walking;
};
