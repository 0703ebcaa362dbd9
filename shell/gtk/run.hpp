#pragma once
// The installer's start-up and event loop.

namespace orvane {

// Starts the application and runs its event loop on the calling (main)
// thread; the process ends when the loop ends, with no further events from
// additions still running. Start-up failures end it with status 101.
// "--automation" lets WebKitWebDriver drive the window (tests only).
[[noreturn]] void run(int argc, char** argv);

}  // namespace orvane
