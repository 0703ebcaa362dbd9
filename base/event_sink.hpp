#pragma once
// Where the backend sends its named events ("download-progress",
// "done_adding_product"). Each transport (the window's web view, the
// devserver's event stream, a test) implements it. A failure to deliver is
// the sink's own business: senders go on as if the event had been sent.

#include <string_view>

#include <nlohmann/json.hpp>

namespace orvane {

class EventSink {
public:
    virtual ~EventSink() = default;
    // May be called from any thread. nlohmann::json keeps object members in
    // ascending byte order, which is the order events are written in.
    virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

}  // namespace orvane
