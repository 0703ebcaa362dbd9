#pragma once
// The desktop's default handler on Linux: `xdg-open`, found on PATH and
// started directly (no shell), with the folder or address as its one
// argument. It is not waited for; a detached thread reaps it so no zombie
// is left behind and no SIGCHLD handler is needed.

#include <string>

#include "base/launcher.hpp"

namespace orvane {

class XdgOpenLauncher final : public Launcher {
public:
    void open_folder(const std::string& path) override;
    void open_url(const std::string& url) override;
};

// Starts `program` (looked up on PATH) with `argument` as argv[1] and
// returns without waiting; the child is reaped in the background. False
// when it could not be started.
bool spawn_detached(const char* program, const std::string& argument);

}  // namespace orvane
