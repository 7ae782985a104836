/*
 * Reads build numbers strictly, so that whatever is not a plain run of digits counts as 0.
 */
#include "BuildNumber.h"

#include "Bundle.h"

#include <QString>
#include <QVariant>

#include <algorithm>

int BuildNumber::fromValue(const QVariant &value)
{
    const QString text = value.toString().trimmed();
    if (text.isEmpty() || !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return 0;
    bool ok = false;
    // Fails for digits beyond the range of int, such as 99999999999, which then also give 0.
    const int number = text.toInt(&ok);
    return ok ? number : 0;
}

int BuildNumber::ofBundle(const Kx::Bundle &bundle)
{
    return fromValue(bundle.infoValue(QStringLiteral("CFBundleVersion")));
}
