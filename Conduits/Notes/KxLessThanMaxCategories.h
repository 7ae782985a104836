#pragma once

#include <QString>
#include <QVariant>

// The settings window's check that the handheld can take the chosen
// categories: a number becomes YES when it is 16 or less. One way only.
class KxLessThanMaxCategories
{
public:
    static constexpr int kMaxCategories = 16;

    static QString transformerName() { return QStringLiteral("KxLessThanMaxCategories"); }
    static bool allowsReverseTransformation() { return false; }
    static QVariant transformedValue(const QVariant &value);
};
