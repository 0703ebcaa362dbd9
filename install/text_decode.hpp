#pragma once
// Turns an HTTP body into text: the charset named by Content-Type when it is
// one we know, UTF-8 otherwise; a byte-order mark overrides both and is
// dropped; malformed sequences become U+FFFD. The result is always UTF-8.

#include <span>
#include <string>
#include <string_view>

namespace orvane {

// Appends one code point as UTF-8.
void append_utf8(std::string& out, char32_t code_point);

[[nodiscard]] std::string decode_body_text(std::span<const unsigned char> body, std::string_view content_type);

}  // namespace orvane
