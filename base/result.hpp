#pragma once
// Every backend operation ends in a value or in one plain error text.

#include <expected>
#include <string>
#include <utility>

namespace orvane {

template <class T = void>
using Result = std::expected<T, std::string>;

[[nodiscard]] inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

// The system's description of an error number in the form the page shows:
// "No such file or directory (os error 2)".
[[nodiscard]] std::string os_error_text(int error_number);

}  // namespace orvane
