/*
 * Keeps the page's event subscriptions and passes each emitted event, with a copy of its current
 * listeners, to one replaceable delivery function. Two mutexes split the work: mutex_ guards the
 * listener list and the id counter, and deliver_mutex_ makes deliveries run one at a time. emit
 * takes deliver_mutex_ first and then mutex_ briefly through listeners(), so the locks are always
 * taken in that order.
 */
#include "shell/event_hub.hpp"

#include <algorithm>

namespace orvane {

EventHub::EventHub(Deliver deliver) : deliver_(std::move(deliver)) {}

void EventHub::set_deliver(Deliver deliver) {
    std::lock_guard guard(deliver_mutex_);
    deliver_ = std::move(deliver);
}

void EventHub::emit(std::string_view event, const nlohmann::json& payload) {
    // Holding deliver_mutex_ across the hand-over keeps events of all
    // threads in one order for the transport.
    std::lock_guard guard(deliver_mutex_);
    // With no transport set yet, the event is dropped, not queued.
    if (!deliver_) return;
    // listeners() returns a copy and releases mutex_ before the delivery runs, so other threads
    // may listen or unlisten meanwhile without changing the vector handed over.
    deliver_(event, payload, listeners(event));
}

std::uint64_t EventHub::listen(std::string event, nlohmann::json handler) {
    std::lock_guard guard(mutex_);
    // Ids start at 1 and only grow, so 0 never names a listener and a removed id is not handed out
    // again.
    const auto id = next_id_++;
    listeners_.push_back(EventListener{id, std::move(event), std::move(handler)});
    return id;
}

bool EventHub::unlisten(std::string_view event, std::uint64_t id) {
    std::lock_guard guard(mutex_);
    // Both id and name must match: the right id under another event name removes nothing and
    // returns false.
    const auto removed = std::erase_if(listeners_, [&](const EventListener& l) { return l.id == id && l.event == event; });
    return removed > 0;
}

std::vector<EventListener> EventHub::listeners(std::string_view event) const {
    std::lock_guard guard(mutex_);
    std::vector<EventListener> matching;
    for (const auto& listener : listeners_)
        if (listener.event == event) matching.push_back(listener);
    return matching;
}

bool is_valid_event_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

}  // namespace orvane
