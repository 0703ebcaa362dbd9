/*
 * Counts free cores under one mutex: acquire blocks until one is free, try_borrow takes one only
 * while nobody is blocked, and release returns one and wakes a single waiter.
 */
#include "install/zip/core_share.hpp"

#include <algorithm>
#include <thread>

namespace orvane::zip {

// hardware_concurrency may report 0, so at least one core is kept; otherwise acquire would wait
// forever.
CoreShare::CoreShare(unsigned cores) : free_(std::max(1u, cores)) {}

CoreShare& CoreShare::machine() {
    static CoreShare share(std::thread::hardware_concurrency());
    return share;
}

void CoreShare::acquire() {
    std::unique_lock lock(mutex_);
    ++waiting_;
    freed_.wait(lock, [&] { return free_ > 0; });
    --waiting_;
    --free_;
}

bool CoreShare::try_borrow() {
    std::lock_guard lock(mutex_);
    if (free_ == 0 || waiting_ > 0) return false;
    --free_;
    return true;
}

void CoreShare::release() {
    {
        std::lock_guard lock(mutex_);
        ++free_;
    }
    freed_.notify_one();
}

bool CoreShare::contended() const {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
}

}  // namespace orvane::zip
