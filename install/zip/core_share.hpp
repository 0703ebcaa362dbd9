#pragma once
// The machine's cores shared among the extractions running at once.
//
// Each extraction holds a core for its whole run and waits for one when all
// are taken: four parts arriving together on two cores are decoded two at
// a time, which is as fast as four at once and needs half the memory. An
// extraction borrows cores that nobody waits for to run helper threads,
// which give them back as soon as someone does.

#include <condition_variable>
#include <mutex>

namespace orvane::zip {

class CoreShare {
public:
    explicit CoreShare(unsigned cores);
    // The process's share, as many cores as the machine has.
    [[nodiscard]] static CoreShare& machine();

    void acquire();                   // waits for a core
    [[nodiscard]] bool try_borrow();  // a core that nobody waits for
    void release();
    [[nodiscard]] bool contended() const;  // someone waits for a core

private:
    mutable std::mutex mutex_;
    std::condition_variable freed_;
    unsigned free_;
    unsigned waiting_ = 0;
};

}  // namespace orvane::zip
