#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

// Running work on the main (GUI) thread from any thread.
namespace Kx {

// True on the thread that owns the QCoreApplication, and everywhere while
// there is no application object.
bool isMainThread();

namespace Detail {
// Calls `work` on the main thread and blocks until it has returned.
void runOnMainThreadAndWait(const std::function<void()> &work);
} // namespace Detail

// Runs `work` on the main thread and waits for its result. On the main
// thread itself, or while there is no application object, it is called
// directly. Otherwise it is queued to the main thread's event loop, so the
// main thread must come back to its event loop; a main thread that waits
// for the caller meanwhile deadlocks both. An exception thrown by `work` is
// rethrown in the caller.
template <typename Work>
std::invoke_result_t<Work> runOnMainThread(Work &&work)
{
    using Value = std::invoke_result_t<Work>;
    if (isMainThread())
        return std::forward<Work>(work)();

    std::exception_ptr error;
    if constexpr (std::is_void_v<Value>) {
        Detail::runOnMainThreadAndWait([&] {
            try {
                work();
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (error)
            std::rethrow_exception(error);
    } else if constexpr (std::is_reference_v<Value>) {
        std::remove_reference_t<Value> *result = nullptr;
        Detail::runOnMainThreadAndWait([&] {
            try {
                result = &work();
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (error)
            std::rethrow_exception(error);
        return static_cast<Value>(*result);
    } else {
        std::optional<Value> result;
        Detail::runOnMainThreadAndWait([&] {
            try {
                result.emplace(work());
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (error)
            std::rethrow_exception(error);
        return std::move(*result);
    }
}

} // namespace Kx
