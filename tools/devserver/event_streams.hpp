#pragma once
// The devserver's Server-Sent Events fan-out: every backend event becomes
// one message `data: {"event":NAME,"payload":PAYLOAD}` followed by a blank
// line, queued for every open stream in the order the backend sent them.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::devserver {

class EventStreams {
public:
    class Subscription;

    // A new stream that receives every event broadcast from now on.
    std::shared_ptr<Subscription> subscribe();
    void unsubscribe(const std::shared_ptr<Subscription>& subscription);

    void broadcast(std::string_view event, const nlohmann::json& payload);

    // Ends every stream (shutdown): waiting readers return at once.
    void close_all();

    class Subscription {
    public:
        // The next message, or nullopt after `timeout` without one (time for
        // a keep-alive comment) or once the streams are closed.
        std::optional<std::string> next(std::chrono::milliseconds timeout);
        bool closed() const;

    private:
        friend class EventStreams;
        mutable std::mutex mutex_;
        std::condition_variable cv_;
        std::deque<std::string> queue_;
        bool closed_ = false;
    };

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Subscription>> subscriptions_;
    bool closed_ = false;
};

// The SSE message for one event.
[[nodiscard]] std::string event_message(std::string_view event, const nlohmann::json& payload);

}  // namespace orvane::devserver
