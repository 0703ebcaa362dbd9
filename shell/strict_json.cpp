/*
 * Reads JSON through nlohmann's SAX interface with a Builder that builds the same tree as the
 * normal reader. The Builder also records a JSON pointer each time a key repeats within one
 * object. It keeps a stack of frames, one for each open container, holding the node's address, its
 * pointer token in its parent and the key being read. Each value goes into the top frame's
 * container. parse_strict_json returns the tree with the recorded pointers, or the parser's error,
 * and pointers_below filters those pointers by prefix.
 */
#include "shell/strict_json.hpp"

#include <optional>

namespace orvane {
namespace {

using Json = nlohmann::json;

// Escapes as JSON pointer tokens do: "a/b~c" becomes "a~1b~0c".
std::string escape_pointer_token(std::string_view token) {
    std::string out;
    for (char c : token) {
        if (c == '~') out += "~0";
        else if (c == '/') out += "~1";
        else out += c;
    }
    return out;
}

// Builds the document like the library's own DOM reader and notes each key
// that its object already holds. Frames keep only their own pointer token,
// so deep documents cost memory in proportion to their size.
class Builder final : public nlohmann::json_sax<Json> {
public:
    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        Frame& frame = frames_.back();
        // The check comes before the value is placed, and the later value overwrites the earlier
        // one, so the last one wins. For example, {"args":{"p":1,"p":2}} records "/args/p" and
        // keeps 2.
        if (frame.node->contains(k)) {
            std::string pointer;  // the root frame has no token
            // frames_[0] is the root container; each deeper frame adds its own token to build the
            // path.
            for (std::size_t i = 1; i < frames_.size(); ++i) pointer += "/" + frames_[i].token;
            duplicates_.push_back(pointer + "/" + escape_pointer_token(k));
        }
        frame.key = std::move(k);
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        // The message is kept for parse_strict_json to return.
        error_ = e.what();
        return false;
    }

    Json root;
    std::vector<std::string> duplicates_;
    std::string error_;

private:
    struct Frame {
        Json* node;
        std::string token;  // this container's pointer token within its parent
        std::string key;    // the object member being read
    };

    // Places a value in the current container; returns where it went.
    Json* place(Json&& value, std::string& token) {
        // With no open container, the value is the whole document.
        if (frames_.empty()) {
            root = std::move(value);
            return &root;
        }
        Frame& frame = frames_.back();
        if (frame.node->is_array()) {
            // The index token is the size before the push, which is the new element's index.
            token = std::to_string(frame.node->size());
            frame.node->push_back(std::move(value));
            // Only the top frame's container is ever changed, and lower frames point at its
            // ancestors, so a reallocation here leaves their pointers valid.
            return &frame.node->back();
        }
        token = escape_pointer_token(frame.key);
        // operator[] creates the member, or finds an existing one, which is then overwritten.
        Json& slot = (*frame.node)[frame.key];
        slot = std::move(value);
        return &slot;
    }

    bool put(Json&& value) {
        std::string token;
        place(std::move(value), token);
        return true;
    }

    bool open(Json&& container) {
        std::string token;
        Json* node = place(std::move(container), token);
        frames_.push_back(Frame{node, std::move(token), {}});
        return true;
    }

    bool close() {
        frames_.pop_back();
        return true;
    }

    std::vector<Frame> frames_;
};

}  // namespace

Result<StrictDocument> parse_strict_json(std::string_view text) {
    Builder builder;
    // In strict mode, anything after the document makes the parse fail.
    const bool ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true);
    if (!ok) return fail(builder.error_.empty() ? std::string("invalid JSON document") : builder.error_);
    return StrictDocument{std::move(builder.root), std::move(builder.duplicates_)};
}

std::vector<std::string> pointers_below(const std::vector<std::string>& pointers, std::string_view prefix) {
    std::vector<std::string> below;
    for (const auto& pointer : pointers) {
        // The '/' check keeps out "/argsx/y" and "/args" itself. With prefix "/args",
        // "/args/params/x" gives "/params/x".
        if (pointer.size() > prefix.size() && pointer.starts_with(prefix) && pointer[prefix.size()] == '/')
            below.push_back(pointer.substr(prefix.size()));
    }
    return below;
}

}  // namespace orvane
