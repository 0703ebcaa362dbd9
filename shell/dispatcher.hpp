#pragma once
// The transport-independent command dispatcher. A transport (the window's
// web view bridge, the devserver's POST /ipc, a test) turns one page message
// into a CommandCall and hands it over with a Responder; the dispatcher
// checks the name (access list for "plugin:" names, exact match for the
// application's seven commands), takes the arguments, runs the command at
// once or as a task, and answers through the Responder exactly once.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/app_dir.hpp"
#include "base/launcher.hpp"
#include "base/task_runtime.hpp"
#include "base/vendor_config.hpp"
#include "install/download_product.hpp"
#include "installer_context/installer_context.hpp"
#include "shell/event_hub.hpp"

namespace orvane {

struct CommandCall {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    // JSON pointers, relative to `args`, of members written twice
    // (see parse_strict_json and pointers_below).
    std::vector<std::string> duplicate_members;
};

// A reply value, or an error reply (a JSON string for every failure of the
// protocol).
using CommandReply = std::expected<nlohmann::json, nlohmann::json>;

// Called exactly once per call: on the calling thread for the commands
// answered at once and for refused calls, on a runtime thread for tasks, on
// the picker's thread for "plugin:dialog|open". The transport marshals it to
// wherever its replies must go.
using Responder = std::function<void(CommandReply)>;

// The system folder picker ("plugin:dialog|open"). The window shows the
// platform's chooser; the devserver and tests answer a preset value.
class FolderPicker {
public:
    virtual ~FolderPicker() = default;
    // Asks for one folder. `done` is called exactly once, now or later, with
    // the chosen path or nullopt when the user cancelled.
    virtual void pick_folder(std::function<void(std::optional<std::string>)> done) = 0;
};

class Dispatcher {
public:
    // Every reference must outlive the dispatcher and every task it starts.
    Dispatcher(InstallerContext& state, EventHub& events, TaskRuntime& runtime, Launcher& launcher,
               FolderPicker& picker, VendorConfig vendor, AppDirFn app_dir);

    // Never waits for a task; may be called from any thread.
    void dispatch(CommandCall call, Responder respond);

private:
    void dispatch_plugin(const CommandCall& call, Responder& respond);

    InstallerContext& state_;
    EventHub& events_;
    TaskRuntime& runtime_;
    Launcher& launcher_;
    FolderPicker& picker_;
    AddProductServices add_product_;
};

}  // namespace orvane
