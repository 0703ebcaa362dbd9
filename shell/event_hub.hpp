#pragma once
// The backend's event sink shared by both transports. It keeps the page's
// subscriptions ("plugin:event|listen") and hands every emitted event to the
// transport together with the listeners registered for its name: the window
// sends one message per listener, the devserver streams each event once.

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/event_sink.hpp"

namespace orvane {

struct EventListener {
    std::uint64_t id;
    std::string event;
    nlohmann::json handler;  // the page's callback handle, echoed back
};

class EventHub final : public EventSink {
public:
    // Called once per emitted event, possibly from a runtime thread, with
    // the event's listeners at that moment (maybe none). Calls are
    // serialised, so a transport sees events in the order they were sent.
    using Deliver = std::function<void(std::string_view event, const nlohmann::json& payload,
                                       const std::vector<EventListener>& listeners)>;

    explicit EventHub(Deliver deliver = {});

    // Replaces the transport (for a transport built after the hub).
    void set_deliver(Deliver deliver);

    void emit(std::string_view event, const nlohmann::json& payload) override;

    // Registers a listener and returns its id (never 0, never reused).
    std::uint64_t listen(std::string event, nlohmann::json handler);
    // Removes the listener `id` of `event`; false when there was none.
    bool unlisten(std::string_view event, std::uint64_t id);

    [[nodiscard]] std::vector<EventListener> listeners(std::string_view event) const;

private:
    mutable std::mutex mutex_;        // listeners_ and next_id_
    std::mutex deliver_mutex_;        // one delivery at a time, in order
    Deliver deliver_;
    std::vector<EventListener> listeners_;
    std::uint64_t next_id_ = 1;
};

// Event names hold only letters, digits, '-', '/', ':' and '_' (and at least one).
[[nodiscard]] bool is_valid_event_name(std::string_view name);

}  // namespace orvane
