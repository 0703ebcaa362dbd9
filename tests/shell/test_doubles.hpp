/*
 * Recording test doubles: RecordingLauncher stores a kind and path pair for each open request
 * under a mutex, and launched() returns a copy, so tests may read it while other threads record.
 * PresetPicker answers synchronously with its public answer.
 */
#pragma once
// Recording stand-ins for the platform actions (the devserver has its own).

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/launcher.hpp"
#include "shell/dispatcher.hpp"

namespace orvane::testing {

class RecordingLauncher final : public Launcher {
public:
    void open_folder(const std::string& path) override { record("open_folder", path); }
    void open_url(const std::string& url) override { record("open_url", url); }

    std::vector<std::pair<std::string, std::string>> launched() const {
        std::lock_guard guard(mutex_);
        return launched_;
    }

private:
    void record(std::string kind, const std::string& path) {
        std::lock_guard guard(mutex_);
        launched_.emplace_back(std::move(kind), path);
    }
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> launched_;
};

class PresetPicker final : public FolderPicker {
public:
    // The callback runs before pick_folder returns; an unset answer reports that no folder was
    // picked.
    void pick_folder(std::function<void(std::optional<std::string>)> done) override { done(answer); }
    std::optional<std::string> answer;
};

}  // namespace orvane::testing
