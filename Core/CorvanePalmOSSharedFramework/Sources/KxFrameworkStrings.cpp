#include "KxFrameworkStrings.h"

#include "Bundle.h"

QString kxFrameworkString(const char *key)
{
    const QString text = QString::fromUtf8(key);
    // The framework's translations lie in the bundle holding its code, when
    // it is installed inside one.
    if (const auto bundle = Kx::Bundle::forAddress(reinterpret_cast<const void *>(&kxFrameworkString))) {
        if (auto found = bundle->findLocalizedString(text))
            return *found;
    }
    return text;
}
