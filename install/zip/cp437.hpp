#pragma once
// Names of entries without the UTF-8 flag are in IBM code page 437.

#include <string>
#include <string_view>

namespace orvane::zip {

// The name as UTF-8. Bytes below 0x80 are ASCII; the upper half follows the
// code page's full table.
[[nodiscard]] std::string cp437_to_utf8(std::string_view raw);

// Whether the bytes are well-formed UTF-8 (no overlong forms, no surrogates).
[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace orvane::zip
