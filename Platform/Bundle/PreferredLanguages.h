#pragma once

#include <QStringList>

#include <optional>

namespace Kx {

// The user's languages, most preferred first, as BCP 47 tags ("ja-JP",
// "ja", "en"): the session's (LANGUAGE, LC_ALL, LC_MESSAGES, LANG), with
// the C locale read as English; never empty. Bundles look their localized
// resources up in this order.
QStringList preferredLanguages();

// Answers `languages` from preferredLanguages() for the life of the object,
// then puts the previous answer back.
class ScopedPreferredLanguages
{
public:
    explicit ScopedPreferredLanguages(const QStringList &languages);
    ~ScopedPreferredLanguages();
    ScopedPreferredLanguages(const ScopedPreferredLanguages &) = delete;
    ScopedPreferredLanguages &operator=(const ScopedPreferredLanguages &) = delete;

private:
    std::optional<QStringList> mPrevious;
};

} // namespace Kx
