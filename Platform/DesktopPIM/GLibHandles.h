#pragma once

// Owners of the GLib and GObject handles the desktop PIM layer holds. Only
// the library's sources include this header; the public ones stay free of
// GLib.

#include <glib-object.h>

#include <QString>

#include <memory>
#include <utility>

namespace Kx::Pim {

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template<typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller was given (a "transfer full" result).
template<typename T>
GObjectPtr<T> adopt(T *object)
{
    return GObjectPtr<T>(object);
}

// Holds a GError filled by a call and frees it.
class GErrorHolder
{
public:
    GErrorHolder() = default;
    ~GErrorHolder() { g_clear_error(&mError); }
    GErrorHolder(const GErrorHolder &) = delete;
    GErrorHolder &operator=(const GErrorHolder &) = delete;

    GError **out()
    {
        g_clear_error(&mError);
        return &mError;
    }
    bool isSet() const { return mError != nullptr; }
    QString message() const { return mError ? QString::fromUtf8(mError->message) : QString(); }

private:
    GError *mError = nullptr;
};

struct GFreeDeleter {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

inline QString takeString(char *owned)
{
    GCharPtr holder(owned);
    return owned ? QString::fromUtf8(owned) : QString();
}

} // namespace Kx::Pim
