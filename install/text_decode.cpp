/*
 * Turns an HTTP response body into UTF-8 text. decode_body_text takes the encoding from a byte
 * order mark first, then from the charset parameter of the Content-Type header, and falls back to
 * UTF-8; the chosen decoder then writes code points through append_utf8. No input fails: bytes
 * that are invalid in the chosen encoding become U+FFFD instead.
 */
#include "install/text_decode.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

namespace orvane {

namespace {

enum class Charset { utf8, utf16le, utf16be, windows1252 };

// U+FFFD, the Unicode replacement character, written for each piece of input that cannot be
// decoded.
constexpr char32_t kReplacement = 0xFFFD;

std::string lower(std::string_view s) {
    std::string out(s);
    // Each char goes through unsigned char because std::tolower on a negative value is undefined.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The encoding named by the charset parameter, when there is one we know.
std::optional<Charset> charset_of(std::string_view content_type) {
    // Parameters are examined in order; the first charset parameter decides, and an unknown name
    // there ends the search with nullopt even if another charset follows.
    std::size_t semicolon = content_type.find(';');
    while (semicolon != std::string_view::npos) {
        std::string_view rest = content_type.substr(semicolon + 1);
        const std::size_t next = rest.find(';');
        std::string_view param = trim(rest.substr(0, next));
        // Moves semicolon to the next ';' of the whole string, or to npos after the last
        // parameter.
        semicolon = next == std::string_view::npos ? next : semicolon + 1 + next;
        const std::size_t eq = param.find('=');
        if (eq == std::string_view::npos || lower(trim(param.substr(0, eq))) != "charset") continue;
        std::string_view value = trim(param.substr(eq + 1));
        // A value wrapped in double quotes is read without them; a lone quote stays, and the name
        // then matches nothing.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        const std::string name = lower(value);
        if (name == "utf-8" || name == "utf8" || name == "unicode-1-1-utf-8") return Charset::utf8;
        // A bare utf-16 label is read as little-endian; a byte order mark in the body still
        // overrides it.
        if (name == "utf-16le" || name == "utf-16") return Charset::utf16le;
        if (name == "utf-16be") return Charset::utf16be;
        // As browsers do, the Latin-1 family and ASCII are read as windows-1252.
        if (name == "iso-8859-1" || name == "latin1" || name == "l1" || name == "us-ascii" || name == "ascii" ||
            name == "windows-1252" || name == "cp1252" || name == "iso_8859-1")
            return Charset::windows1252;
        return std::nullopt;
    }
    return std::nullopt;
}

// Malformed input becomes one U+FFFD per maximal invalid subpart, the way
// browsers and most decoders do it.
void decode_utf8(std::span<const unsigned char> in, std::string& out) {
    std::size_t i = 0;
    while (i < in.size()) {
        const unsigned char b = in[i];
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        int need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        char32_t c = 0;
        // lo and hi bound only the first continuation byte: E0 and F0 raise it to refuse overlong
        // forms, ED lowers it to refuse surrogates, F4 lowers it to stop above U+10FFFF; C0, C1
        // and F5..FF are never lead bytes.
        if (b >= 0xC2 && b <= 0xDF) need = 1, c = b & 0x1F;
        else if (b >= 0xE0 && b <= 0xEF) need = 2, c = b & 0x0F, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
        else if (b >= 0xF0 && b <= 0xF4) need = 3, c = b & 0x07, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
        else {
            // A stray continuation byte or an invalid lead byte becomes one U+FFFD, and only that
            // byte is consumed.
            append_utf8(out, kReplacement);
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            const unsigned char lo_k = k == 0 ? lo : 0x80, hi_k = k == 0 ? hi : 0xBF;
            if (j >= in.size() || in[j] < lo_k || in[j] > hi_k) {
                ok = false;
                break;
            }
            c = (c << 6) | (in[j] & 0x3F);
        }
        append_utf8(out, ok ? c : kReplacement);
        // On failure j rests on the byte that broke the sequence, which is read again as a new
        // start: E2 82 41 gives one U+FFFD and then "A"; a sequence cut off by the end gives one
        // U+FFFD.
        i = j;
    }
}

void decode_utf16(std::span<const unsigned char> in, bool little, std::string& out) {
    auto unit = [&](std::size_t at) -> char32_t {
        // Each unit is two bytes in the order chosen by little; callers check that at + 1 is in
        // range.
        return little ? char32_t(in[at] | (in[at + 1] << 8)) : char32_t((in[at] << 8) | in[at + 1]);
    };
    std::size_t i = 0;
    while (i + 1 < in.size()) {
        const char32_t u = unit(i);
        i += 2;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 < in.size()) {
                const char32_t v = unit(i);
                if (v >= 0xDC00 && v <= 0xDFFF) {
                    // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                    // 0x1F600.
                    append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                    i += 2;
                    continue;
                }
            }
            // A high surrogate without a low one right after it gives U+FFFD; the following unit
            // is not consumed and is decoded on its own next.
            append_utf8(out, kReplacement);
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            // A low surrogate with no high one before it is invalid on its own.
            append_utf8(out, kReplacement);
        } else {
            append_utf8(out, u);
        }
    }
    if (i < in.size()) append_utf8(out, kReplacement);  // an odd byte at the end
}

void decode_windows1252(std::span<const unsigned char> in, std::string& out) {
    // 0x80..0x9F differ from Latin-1; the five unassigned ones map to the C1 controls.
    static constexpr char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // Bytes outside 0x80..0x9F become the code point of the same value; those inside are looked up
    // in high.
    for (const unsigned char b : in) append_utf8(out, b >= 0x80 && b <= 0x9F ? char32_t(high[b - 0x80]) : char32_t(b));
}

}  // namespace

// Writes c as one to four UTF-8 bytes chosen by its range; the decoders pass at most U+10FFFF.
// Example: U+00E9 becomes C3 A9.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string decode_body_text(std::span<const unsigned char> body, std::string_view content_type) {
    Charset charset = charset_of(content_type).value_or(Charset::utf8);
    // A byte order mark overrides the header's charset and is dropped from the text.
    if (body.size() >= 3 && body[0] == 0xEF && body[1] == 0xBB && body[2] == 0xBF) {
        charset = Charset::utf8;
        body = body.subspan(3);
    } else if (body.size() >= 2 && body[0] == 0xFF && body[1] == 0xFE) {
        charset = Charset::utf16le;
        body = body.subspan(2);
    } else if (body.size() >= 2 && body[0] == 0xFE && body[1] == 0xFF) {
        charset = Charset::utf16be;
        body = body.subspan(2);
    }
    std::string out;
    // Reserves one output byte per input byte; multibyte results, such as those from high
    // windows-1252 bytes, grow the string past that.
    out.reserve(body.size());
    switch (charset) {
    case Charset::utf8: decode_utf8(body, out); break;
    case Charset::utf16le: decode_utf16(body, true, out); break;
    case Charset::utf16be: decode_utf16(body, false, out); break;
    case Charset::windows1252: decode_windows1252(body, out); break;
    }
    return out;
}

}  // namespace orvane
