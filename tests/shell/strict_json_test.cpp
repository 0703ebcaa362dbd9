/*
 * Tests parse_strict_json, which yields the parsed value together with a JSON pointer for every
 * repeated object member, and pointers_below, which keeps and rebases the pointers under a prefix.
 */
#include "shell/strict_json.hpp"

#include <gtest/gtest.h>

namespace orvane {
namespace {

using Json = nlohmann::json;
using Pointers = std::vector<std::string>;

// One pointer is noted per extra repetition, so three "a" members give "/a" twice; keys are
// escaped as in JSON Pointer ("/" as ~1, "~" as ~0), array positions appear as indices, and an
// empty key gives "/".
TEST(StrictJson, NotesEveryRepeatedMemberByItsPointer) {
    struct Case {
        const char* text;
        Pointers duplicates;
        const char* value;  // what the document reads as (last repetition wins)
    } cases[] = {
        {R"({"a":1,"b":2})", {}, R"({"a":1,"b":2})"},
        {R"({"a":1,"a":2})", {"/a"}, R"({"a":2})"},
        {R"({"a":1,"a":2,"a":3})", {"/a", "/a"}, R"({"a":3})"},
        {R"({"cmd":"x","args":{"params":{"installPath":"/a","product_key":"k","installPath":"/b"}}})",
         {"/args/params/installPath"}, R"({"args":{"params":{"installPath":"/b","product_key":"k"}},"cmd":"x"})"},
        {R"([{"k":1},{"k":2,"k":3}])", {"/1/k"}, R"([{"k":1},{"k":3}])"},
        {R"({"x":[[],[{"a/b":1,"a/b":2,"m~n":0,"m~n":1}]]})", {"/x/1/0/a~1b", "/x/1/0/m~0n"}, R"({"x":[[],[{"a/b":2,"m~n":1}]]})"},
        {R"({"":1,"":2})", {"/"}, R"({"":2})"},
        // Equal keys in different objects are not repetitions.
        {R"({"a":{"a":1},"b":{"a":2}})", {}, R"({"a":{"a":1},"b":{"a":2}})"},
        // A repeated container member: the second one replaces the first.
        {R"({"p":{"x":1},"p":{"y":2}})", {"/p"}, R"({"p":{"y":2}})"},
        {R"("\u00e9")", {}, R"("é")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto doc = parse_strict_json(c.text);
        ASSERT_TRUE(doc) << doc.error();
        EXPECT_EQ(doc->duplicate_members, c.duplicates);
        EXPECT_EQ(doc->value, Json::parse(c.value));
    }
}

TEST(StrictJson, RefusesWhatIsNotOneJsonDocument) {
    // Empty input, unclosed containers, a trailing comma, two documents, single quotes, an invalid
    // UTF-8 byte, NaN and a leading zero must all fail with a non-empty message.
    for (const char* text : {"", "{", R"({"a":1,})", "{} {}", "[1,2", "tru", "{'a':1}", "\"\xff\"", "NaN", "01"}) {
        SCOPED_TRACE(text);
        const auto doc = parse_strict_json(text);
        ASSERT_FALSE(doc);
        EXPECT_FALSE(doc.error().empty());
    }
}

TEST(StrictJson, DeepNestingIsReadWithoutRecursion) {
    const std::size_t depth = 100000;
    // 100000 nested arrays; a parser that recursed once per level would risk exhausting the stack.
    const std::string text = std::string(depth, '[') + std::string(depth, ']');
    const auto doc = parse_strict_json(text);
    ASSERT_TRUE(doc) << doc.error();
    EXPECT_TRUE(doc->value.is_array());
}

TEST(StrictJson, PointersBelowAPrefixBecomeRelative) {
    const Pointers pointers = {"/args/params/a", "/args", "/argsx/y", "/cmd", "/args/b"};
    // "/argsx/y" is excluded because the prefix must end at a segment boundary, "/args" itself is
    // excluded as it is not below, and the empty prefix keeps every pointer unchanged.
    EXPECT_EQ(pointers_below(pointers, "/args"), (Pointers{"/params/a", "/b"}));
    EXPECT_EQ(pointers_below(pointers, ""), pointers);
}

}  // namespace
}  // namespace orvane
