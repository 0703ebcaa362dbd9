#pragma once
// The devserver's two platform actions, recorded instead of performed: it
// never starts a file browser or a web browser, and its folder picker
// answers whatever POST /test/pick-folder set last.

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/launcher.hpp"
#include "shell/dispatcher.hpp"

namespace orvane::devserver {

class RecordingLauncher final : public Launcher {
public:
    void open_folder(const std::string& path) override { record("open_folder", path); }
    // Only addresses that passed the shell-open filter reach here.
    void open_url(const std::string& url) override { record("shell_open", url); }

    // [{"kind": ..., "path": ...}, ...], oldest first.
    nlohmann::json launched() const {
        std::lock_guard guard(mutex_);
        return launched_;
    }

private:
    void record(const char* kind, const std::string& path) {
        std::lock_guard guard(mutex_);
        launched_.push_back({{"kind", kind}, {"path", path}});
    }

    mutable std::mutex mutex_;
    nlohmann::json launched_ = nlohmann::json::array();
};

class PresetFolderPicker final : public FolderPicker {
public:
    void set_answer(std::optional<std::string> answer) {
        std::lock_guard guard(mutex_);
        answer_ = std::move(answer);
    }

    void pick_folder(std::function<void(std::optional<std::string>)> done) override {
        std::optional<std::string> answer;
        {
            std::lock_guard guard(mutex_);
            answer = answer_;
        }
        done(std::move(answer));
    }

private:
    std::mutex mutex_;
    std::optional<std::string> answer_;  // null: a cancelled picker
};

}  // namespace orvane::devserver
