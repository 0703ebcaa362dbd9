/*
 * Keeps a registry of subscriptions, each with its own lock, queue and condition variable.
 * broadcast formats a message once and appends it to every queue, next blocks one reader on its
 * own queue, and close_all marks the registry and every subscription closed. Where both locks are
 * held, the registry lock is taken first.
 */
#include "tools/devserver/event_streams.hpp"

#include <algorithm>

namespace orvane::devserver {

std::string event_message(std::string_view event, const nlohmann::json& payload) {
    const nlohmann::json message = {{"event", event}, {"payload", payload}};
    // A payload text that is not valid UTF-8 must not end the stream.
    return "data: " + message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
}

std::shared_ptr<EventStreams::Subscription> EventStreams::subscribe() {
    auto subscription = std::make_shared<Subscription>();
    std::lock_guard guard(mutex_);
    // A subscription made after close_all starts closed, so its reader returns at once.
    subscription->closed_ = closed_;
    subscriptions_.push_back(subscription);
    return subscription;
}

void EventStreams::unsubscribe(const std::shared_ptr<Subscription>& subscription) {
    std::lock_guard guard(mutex_);
    // Removes by pointer; a reader that still holds the shared_ptr keeps the subscription alive.
    std::erase(subscriptions_, subscription);
}

void EventStreams::broadcast(std::string_view event, const nlohmann::json& payload) {
    const auto message = event_message(event, payload);
    // One lock around the whole fan-out, so every stream sees one order.
    std::lock_guard guard(mutex_);
    for (const auto& subscription : subscriptions_) {
        std::lock_guard sub_guard(subscription->mutex_);
        subscription->queue_.push_back(message);
        subscription->cv_.notify_one();
    }
}

void EventStreams::close_all() {
    std::lock_guard guard(mutex_);
    closed_ = true;
    for (const auto& subscription : subscriptions_) {
        std::lock_guard sub_guard(subscription->mutex_);
        subscription->closed_ = true;
        subscription->cv_.notify_all();
    }
}

std::optional<std::string> EventStreams::Subscription::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, timeout, [&] { return closed_ || !queue_.empty(); });
    // Closing wins over queued messages: once closed, next returns nullopt even while messages
    // wait.
    if (closed_ || queue_.empty()) return std::nullopt;
    auto message = std::move(queue_.front());
    queue_.pop_front();
    return message;
}

bool EventStreams::Subscription::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace orvane::devserver
