#pragma once
// The one way to reach GTK and WebKit from anywhere: code runs at once when
// already on the main thread, otherwise it is posted to the default main
// context and runs there in the order posted.

#include <functional>

namespace orvane::gtk {

// Marks the calling thread as the main thread. Called once, first thing.
void set_main_thread();

[[nodiscard]] bool on_main_thread();

void run_on_main(std::function<void()> fn);

}  // namespace orvane::gtk
