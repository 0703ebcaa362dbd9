#pragma once
// The one piece of managed state: the library store behind the library lock.
// The lock carries a poisoned mark, set when an operation fails while holding
// it and never cleared; every later attempt fails with "Failed to acquire lock!".

#include <mutex>
#include <type_traits>
#include <utility>

#include "base/result.hpp"
#include "installer_context/settings.hpp"

namespace orvane {

inline constexpr const char* kLockPoisoned = "Failed to acquire lock!";

class InstallerContext {
public:
    explicit InstallerContext(RuntimeSetting setting) : setting_(std::move(setting)) {}

    // Runs `fn(RuntimeSetting&)` under the library lock. `fn` returns a
    // Result; an error poisons the lock. Returns fn's result, or the poisoned
    // message without running fn.
    template <class F>
    auto with_library(F&& fn) -> std::invoke_result_t<F, RuntimeSetting&> {
        std::lock_guard guard(mutex_);
        if (poisoned_) return fail(kLockPoisoned);
        auto result = std::forward<F>(fn)(setting_);
        if (!result) poisoned_ = true;
        return result;
    }

    // Runs `fn(const RuntimeSetting&)` under the lock without looking at
    // the poisoned mark: a failed operation leaves the in-memory library as
    // it was, so it can still be consulted (never changed) afterwards.
    template <class F>
    auto inspect(F&& fn) const {
        std::lock_guard guard(mutex_);
        return std::forward<F>(fn)(setting_);
    }

    bool poisoned() const {
        std::lock_guard guard(mutex_);
        return poisoned_;
    }

private:
    mutable std::mutex mutex_;
    bool poisoned_ = false;
    RuntimeSetting setting_;
};

}  // namespace orvane
