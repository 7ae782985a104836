#pragma once

#include <QString>

#include <optional>
#include <utility>

namespace Kx {

// A value, or an error code with a message, for callers that must tell
// failures apart. The code's meaning belongs to the function returning it.
template <typename T>
class [[nodiscard]] Result
{
public:
    Result(T value) : mValue(std::move(value)) {}
    static Result failure(int code, QString message)
    {
        Result r;
        r.mCode = code;
        r.mMessage = std::move(message);
        return r;
    }

    bool isOk() const { return mValue.has_value(); }
    explicit operator bool() const { return isOk(); }
    const T &value() const & { return *mValue; }
    T &value() & { return *mValue; }
    T &&value() && { return std::move(*mValue); }
    const T &operator*() const & { return *mValue; }
    const T *operator->() const { return &*mValue; }
    T valueOr(T fallback) const { return mValue ? *mValue : std::move(fallback); }

    int code() const { return mCode; }
    const QString &message() const { return mMessage; }

private:
    Result() = default;
    std::optional<T> mValue;
    int mCode = 0;
    QString mMessage;
};

} // namespace Kx
