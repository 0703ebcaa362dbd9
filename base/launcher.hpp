#pragma once
// Starts desktop programs on the user's behalf: the file browser for a
// folder, the web browser for an address. The window uses the desktop's
// default handler; the devserver and tests record what would have started.

#include <string>

namespace orvane {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Shows a folder in the file browser. Never fails visibly: a launcher
    // that cannot start anything drops the request.
    virtual void open_folder(const std::string& path) = 0;
    // Opens an address that has already passed the shell-open filter.
    virtual void open_url(const std::string& url) = 0;
};

}  // namespace orvane
