#pragma once
// A JSON document reader that notes every object member written twice.
// The usual reader keeps the last of two equal keys silently; argument
// records must refuse them, so the transports parse the page's messages with
// this and pass the duplicates on in CommandCall::duplicate_members.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace orvane {

struct StrictDocument {
    nlohmann::json value;  // the document; of two equal keys the last wins
    // JSON pointers ("/args/params/installPath") of members that appeared
    // more than once in their object, in document order.
    std::vector<std::string> duplicate_members;
};

// Parses one whole JSON document (RFC 8259, UTF-8); the error is the
// reader's description.
[[nodiscard]] Result<StrictDocument> parse_strict_json(std::string_view text);

// The pointers of `pointers` that lie below `prefix` (e.g. "/args"), made
// relative to it: "/args/params/x" → "/params/x".
[[nodiscard]] std::vector<std::string> pointers_below(const std::vector<std::string>& pointers,
                                                      std::string_view prefix);

}  // namespace orvane
