/*
 * Reads the download-info service's JSON answer into a DownloadInfo with strict checks and
 * positioned errors, and builds and sends the request for it. DownloadInfoReader walks the text
 * with a single cursor `pos_`. read() expects one object, and read_object sends each key through
 * read_member to a typed reader. skip_value handles unknown members, describe_value supplies the
 * wording for type errors, and error_at turns a byte offset into a line and column. form_encode
 * and download_info_url build the address, and get_download_info fetches it and either parses the
 * body or emits done_adding_product and fails.
 */
#include "install/download_info.hpp"

#include <array>
#include <charconv>
#include <cstdio>

#include "install/text_decode.hpp"

namespace orvane {

namespace {

// A reader for one DownloadInfo object that knows where it is, so that every
// error can say at which line and column the text went wrong.
class DownloadInfoReader {
public:
    // Only a view is kept, so the text must outlive the reader; parse_download_info uses it within
    // a single call.
    explicit DownloadInfoReader(std::string_view text) : s_(text) {}

    Result<DownloadInfo> read() {
        DownloadInfo info;
        skip_ws();
        if (pos_ >= s_.size()) return error_at("EOF while parsing a value", s_.size());
        if (s_[pos_] != '{') {
            // A non-object top-level value is read whole so the message can name it, e.g. "[1]"
            // gives "invalid type: sequence, expected struct DownloadInfo" at column 3, its last
            // byte.
            auto kind = describe_value();
            if (!kind) return std::unexpected(kind.error());
            return error_at("invalid type: " + *kind + ", expected struct DownloadInfo", pos_ - 1);
        }
        if (auto r = read_object(info); !r) return std::unexpected(r.error());
        skip_ws();
        // Only whitespace may follow the object; in "{...} x" the error points at the x.
        if (pos_ < s_.size()) return error_at("trailing characters", pos_);
        return info;
    }

private:
    // The members in declaration order; `seen` marks them as they come.
    static constexpr std::array<std::string_view, 10> kFields = {
        "message", "urls", "file_name", "product_name", "product_key", "download_count", "tag", "specs", "description", "release_date"};

    Result<void> read_object(DownloadInfo& info) {
        // Indexes follow kFields, and the switch in read_member depends on that order.
        std::array<bool, kFields.size()> seen{};
        ++pos_;  // '{'
        skip_ws();
        // peek() gives '\0' at the end, so an unclosed "{" enters the loop, which reports EOF.
        if (peek() == '}') {
            ++pos_;
        } else {
            for (;;) {
                skip_ws();
                if (pos_ >= s_.size()) return error_at("EOF while parsing an object", s_.size());
                if (s_[pos_] != '"') return error_at("key must be a string", pos_);
                std::string key;
                if (auto r = read_string(key); !r) return r;
                skip_ws();
                if (pos_ >= s_.size()) return error_at("EOF while parsing an object", s_.size());
                if (s_[pos_] != ':') return error_at("expected `:`", pos_);
                ++pos_;
                skip_ws();
                if (auto r = read_member(info, key, seen); !r) return r;
                skip_ws();
                if (pos_ >= s_.size()) return error_at("EOF while parsing an object", s_.size());
                if (s_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                if (s_[pos_] == '}') {
                    ++pos_;
                    break;
                }
                return error_at("expected `,` or `}`", pos_);
            }
        }
        for (std::size_t i = 0; i < kFields.size(); ++i)
            if (!seen[i]) return error_at("missing field `" + std::string(kFields[i]) + "`", pos_ - 1);
        return {};
    }

    Result<void> read_member(DownloadInfo& info, const std::string& key, std::array<bool, kFields.size()>& seen) {
        // Keys are compared exactly and are case-sensitive.
        std::size_t index = 0;
        while (index < kFields.size() && kFields[index] != key) ++index;
        // Unknown members are still checked for syntax. Repeating an unknown key is not an error,
        // because `seen` covers only known fields.
        if (index == kFields.size()) return skip_value(0);  // members we do not know are ignored
        // The cursor sits at the start of the second value, so the error names the byte just
        // before it.
        if (seen[index]) return error_at("duplicate field `" + key + "`", pos_ - 1);
        seen[index] = true;
        // By this point index is at most 9, so the default case is release_date alone.
        switch (index) {
        case 0: return read_string_value(info.message);
        case 1: return read_string_array(info.urls);
        case 2: return read_string_value(info.file_name);
        case 3: return read_string_value(info.product_name);
        case 4: return read_string_value(info.product_key);
        case 5: return read_u32(info.download_count);
        case 6: return read_string_value(info.tag);
        case 7: return read_string_value(info.specs);
        case 8: return read_string_value(info.description);
        default: return read_string_value(info.release_date);
        }
    }

    Result<void> read_string_value(std::string& out) {
        // A null or number here becomes a type error that names the value, e.g. "invalid type:
        // null, expected a string".
        if (peek() == '"') return read_string(out);
        return type_error("a string");
    }

    Result<void> read_string_array(std::vector<std::string>& out) {
        // At the end of the text peek() gives '\0', and type_error then reports EOF through
        // describe_value.
        if (peek() != '[') return type_error("a sequence");
        ++pos_;
        skip_ws();
        if (peek() == ']') {
            ++pos_;
            return {};
        }
        for (;;) {
            skip_ws();
            if (pos_ >= s_.size()) return error_at("EOF while parsing a list", s_.size());
            std::string item;
            // Every item must be a string. Items are appended, and duplicates are refused, so the
            // list is filled only once.
            if (auto r = read_string_value(item); !r) return r;
            out.push_back(std::move(item));
            skip_ws();
            if (pos_ >= s_.size()) return error_at("EOF while parsing a list", s_.size());
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == ']') {
                ++pos_;
                return {};
            }
            return error_at("expected `,` or `]`", pos_);
        }
    }

    Result<void> read_u32(std::uint32_t& out) {
        const char c = peek();
        // A quoted number such as "5" is a type error.
        if (c != '-' && !(c >= '0' && c <= '9')) return type_error("u32");
        const std::size_t start = pos_;
        auto number = scan_number();
        if (!number) return std::unexpected(number.error());
        const std::string_view text = s_.substr(start, pos_ - start);
        // Any fraction or exponent is refused even when the value is whole, e.g. 3.0 or 1e3.
        if (!number->integer) return error_at("invalid type: floating point `" + std::string(text) + "`, expected u32", pos_ - 1);
        std::uint64_t value = 0;
        // Any leading minus fails, even "-0", with "invalid value: integer `-0`".
        const bool negative = text.front() == '-';
        const auto digits = negative ? text.substr(1) : text;
        // from_chars fills 64 bits, so 4294967296 parses but fails the bound. Longer numbers
        // overflow and end in the same error.
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (negative || ec != std::errc() || value > 0xFFFFFFFFull)
            return error_at("invalid value: integer `" + std::string(text) + "`, expected u32", pos_ - 1);
        out = static_cast<std::uint32_t>(value);
        return {};
    }

    // A value of the wrong type: says what it was and what was wanted.
    Result<void> type_error(const std::string& expected) {
        const std::size_t start = pos_;
        auto kind = describe_value();
        if (!kind) return std::unexpected(kind.error());
        // describe_value fails at EOF, so this byte is read only when a value did start here.
        const char first = s_[start];
        // Containers are named at their start, scalars at their last character.
        const std::size_t at = (first == '{' || first == '[') ? start : pos_ - 1;
        return error_at("invalid type: " + *kind + ", expected " + expected, at);
    }

    // Reads (skips) one value and says what kind it was, as type errors name it.
    Result<std::string> describe_value() {
        const std::size_t start = pos_;
        const char c = peek();
        if (c == '{' || c == '[') {
            if (auto r = skip_value(0); !r) return std::unexpected(r.error());
            return std::string(c == '{' ? "map" : "sequence");
        }
        if (c == '"') {
            std::string text;
            if (auto r = read_string(text); !r) return std::unexpected(r.error());
            return "string \"" + text + "\"";
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            auto number = scan_number();
            if (!number) return std::unexpected(number.error());
            const std::string text(s_.substr(start, pos_ - start));
            if (!number->integer) return "floating point `" + text + "`";
            return "integer `" + text + "`";
        }
        // What remains is true, false, null or a syntax error from skip_value.
        if (auto r = skip_value(0); !r) return std::unexpected(r.error());
        if (c == 'n') return std::string("null");
        return "boolean `" + std::string(s_.substr(start, pos_ - start)) + "`";
    }

    Result<void> skip_value(int depth) {
        // The nesting is bounded: a value inside 129 open containers of an unknown member fails,
        // even a scalar.
        if (depth > 128) return error_at("recursion limit exceeded", pos_);
        if (pos_ >= s_.size()) return error_at("EOF while parsing a value", s_.size());
        const char c = s_[pos_];
        if (c == '"') {
            std::string ignored;
            return read_string(ignored);
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            auto number = scan_number();
            if (!number) return std::unexpected(number.error());
            return {};
        }
        // Literals match as a prefix: "nullx" consumes "null", and the caller then fails at the x.
        for (std::string_view literal : {"true", "false", "null"}) {
            if (s_.substr(pos_, literal.size()) == literal) {
                pos_ += literal.size();
                return {};
            }
        }
        if (c != '{' && c != '[') return error_at("expected value", pos_);
        const bool object = c == '{';
        const char close = object ? '}' : ']';
        ++pos_;
        skip_ws();
        if (peek() == close) {
            ++pos_;
            return {};
        }
        for (;;) {
            skip_ws();
            if (object) {
                if (pos_ >= s_.size()) return error_at("EOF while parsing an object", s_.size());
                if (s_[pos_] != '"') return error_at("key must be a string", pos_);
                std::string key;
                if (auto r = read_string(key); !r) return r;
                skip_ws();
                // One check covers both cases, since peek() gives '\0' at the end.
                if (peek() != ':') return error_at(pos_ >= s_.size() ? "EOF while parsing an object" : "expected `:`", pos_);
                ++pos_;
                skip_ws();
            }
            if (auto r = skip_value(depth + 1); !r) return r;
            skip_ws();
            if (pos_ >= s_.size()) return error_at(object ? "EOF while parsing an object" : "EOF while parsing a list", s_.size());
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == close) {
                ++pos_;
                return {};
            }
            return error_at(object ? "expected `,` or `}`" : "expected `,` or `]`", pos_);
        }
    }

    struct Number {
        bool integer;
    };

    // RFC 8259 number grammar; leaves pos_ after the number.
    Result<Number> scan_number() {
        auto digit = [&] { return pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9'; };
        bool integer = true;
        if (peek() == '-') ++pos_;
        if (!digit()) return error_at("invalid number", pos_);
        // A leading zero must stand alone: "0" passes, and "012" fails at the '1'.
        if (s_[pos_] == '0') {
            ++pos_;
            if (digit()) return error_at("invalid number", pos_);
        } else {
            while (digit()) ++pos_;
        }
        // A fraction needs at least one digit, so "1." fails.
        if (peek() == '.') {
            integer = false;
            ++pos_;
            if (!digit()) return error_at("invalid number", pos_);
            while (digit()) ++pos_;
        }
        // The exponent sign is optional, but a digit is required: "1e" fails and "1e+5" passes as
        // floating point.
        if (peek() == 'e' || peek() == 'E') {
            integer = false;
            ++pos_;
            if (peek() == '+' || peek() == '-') ++pos_;
            if (!digit()) return error_at("invalid number", pos_);
            while (digit()) ++pos_;
        }
        return Number{integer};
    }

    Result<void> read_string(std::string& out) {
        // Callers only call this with `pos_` on a quote.
        ++pos_;  // opening quote
        for (;;) {
            if (pos_ >= s_.size()) return error_at("EOF while parsing a string", s_.size());
            // Read as unsigned so that bytes of 0x80 and above skip the control check and are
            // copied as they are.
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return {};
            }
            // Raw tabs and newlines must be escaped inside strings.
            if (c < 0x20) return error_at("control character (\\u0000-\\u001F) found while parsing a string", pos_);
            if (c != '\\') {
                out.push_back(static_cast<char>(c));
                ++pos_;
                continue;
            }
            ++pos_;
            if (pos_ >= s_.size()) return error_at("EOF while parsing a string", s_.size());
            // Post-increment leaves `pos_` after the escape letter, so pos_ - 1 names it in
            // errors.
            const char e = s_[pos_++];
            switch (e) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                auto unit = read_hex4();
                if (!unit) return std::unexpected(unit.error());
                char32_t code = *unit;
                // A low surrogate may not come first.
                if (code >= 0xDC00 && code <= 0xDFFF) return error_at("lone leading surrogate in hex escape", pos_ - 1);
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (s_.substr(pos_, 2) != "\\u") return error_at("unexpected end of hex escape", pos_);
                    pos_ += 2;
                    auto low = read_hex4();
                    if (!low) return std::unexpected(low.error());
                    if (*low < 0xDC00 || *low > 0xDFFF) return error_at("lone leading surrogate in hex escape", pos_ - 1);
                    code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
                }
                append_utf8(out, code);
                break;
            }
            default: return error_at("invalid escape", pos_ - 1);
            }
        }
    }

    Result<char32_t> read_hex4() {
        char32_t value = 0;
        // `pos_` moves once per digit, ending after the fourth, so an error points at the bad
        // digit.
        for (int i = 0; i < 4; ++i, ++pos_) {
            if (pos_ >= s_.size()) return error_at("EOF while parsing a string", s_.size());
            const char c = s_[pos_];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return error_at("invalid escape", pos_);
            value = value * 16 + static_cast<char32_t>(d);
        }
        return value;
    }

    char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }

    // Only the four JSON whitespace bytes are skipped.
    void skip_ws() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
    }

    // Line and column (both from 1) of the byte at `offset`; an offset at the
    // end names the last byte.
    std::unexpected<std::string> error_at(const std::string& what, std::size_t offset) const {
        // e.g. on "ab", an offset of 2 is clamped to 1, giving column 2.
        if (offset >= s_.size() && offset > 0) offset = s_.size() - 1;
        std::size_t line = 1, line_start = 0;
        for (std::size_t i = 0; i < offset && i < s_.size(); ++i)
            if (s_[i] == '\n') ++line, line_start = i + 1;
        const std::size_t column = s_.empty() ? 0 : offset - line_start + 1;
        return fail(what + " at line " + std::to_string(line) + " column " + std::to_string(column));
    }

    std::string_view s_;
    std::size_t pos_ = 0;
};

}  // namespace

Result<DownloadInfo> parse_download_info(std::string_view json) { return DownloadInfoReader(json).read(); }

std::string form_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    // Reserves the worst case, in which every byte becomes three characters.
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // e.g. "a b&c" becomes "a+b%26c", and '~' becomes "%7E".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

std::string download_info_url(std::string_view endpoint, std::string_view purchase_key) {
    std::string url(endpoint);
    // Any '?' counts as an existing query, e.g. "/info?v=2" gets "&key=".
    url += endpoint.find('?') == std::string_view::npos ? "?key=" : "&key=";
    url += form_encode(purchase_key);
    return url;
}

void emit_done_adding_product(EventSink& events, const std::string& download_id, const std::string& message, int status) {
    events.emit("done_adding_product", {{"downloadId", download_id}, {"message", message}, {"status", status}});
}

void get_download_info(const std::shared_ptr<HttpClient>& client, const std::string& endpoint,
                       const std::string& purchase_key, const std::string& download_id, EventSink& events,
                       std::function<void(Result<DownloadInfo>)> done) {
    // The body is kept for every status because it is decoded before the status is judged.
    client->get(download_info_url(endpoint, purchase_key), BodyPolicy::always,
                [download_id, &events, done = std::move(done)](Result<HttpResponse> response) {
                    if (!response) return done(std::unexpected(std::move(response.error())));
                    // The body is decoded before the status is judged, as a
                    // body that cannot be read is a failure of its own.
                    const std::string text = decode_body_text(response->body, response->content_type);
                    const long status = response->status;
                    // Parse errors are returned without emitting an event.
                    if (status >= 200 && status <= 299) return done(parse_download_info(text));
                    // 401 is refused, and any other status, e.g. 500, is a plain failure. Both
                    // emit status 400 whatever the real status was.
                    if (status == 401) {
                        emit_done_adding_product(events, download_id, kRefusedMessage, 400);
                        return done(fail(kRefusedError));
                    }
                    emit_done_adding_product(events, download_id, kFailedMessage, 400);
                    done(fail(kFailedError));
                });
}

}  // namespace orvane
