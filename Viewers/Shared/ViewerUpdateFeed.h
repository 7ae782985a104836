#pragma once

#include <QVariantList>
#include <QVariantMap>

// The extra parameters a viewer would add to its update-feed request. The
// distribution updates the suite, so nothing asks for them; the
// application name and version go only with the user's consent to send the
// system profile, which nothing here ever asks for or sends.
namespace ViewerUpdateFeed {

// `info`: the bundle's Info.plist values; `fallbackName`: "Calltrail" or
// "Texttrail".
QVariantList feedParametersForUpdater(const QVariantMap &info, const QString &fallbackName, bool sendsSystemProfile);

} // namespace ViewerUpdateFeed
