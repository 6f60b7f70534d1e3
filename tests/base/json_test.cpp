#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/os_error.hpp"
#include "helpers/wine_skip.hpp"

namespace quor {
namespace {

TEST(Json, KeysAscendingAndCompact) {
    auto value = parse_json(R"({"z":1,"a":{"y":[1, 2],"b":"x"}})");
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(dump_compact(*value), R"({"a":{"b":"x","y":[1,2]},"z":1})");
}

TEST(Json, InvalidUtf8NeverThrowsOnDump) {
    Json value = std::string("a\xFF" "b");
    EXPECT_EQ(dump_compact(value), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(Json, ErrorsCarryLineAndColumn) {
    const auto bad = parse_json("{\n  \"a\": tru }");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().ends_with(" at line 2 column 11")) << bad.error();
}

TEST(Json, NestingLimit) {
    const std::string ok = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(parse_json(ok).has_value());
    const std::string deep = std::string(129, '[') + std::string(129, ']');
    const auto r = parse_json(deep);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 129");
    // Brackets inside strings do not count.
    EXPECT_TRUE(parse_json("\"" + std::string(1000, '[') + "\"").has_value());
    // Far deeper input is refused just the same, without exhausting the stack.
    EXPECT_FALSE(parse_json(std::string(1000000, '[')).has_value());
}

// What the lenient reading makes of texts the strict reading refuses: the
// value, as compact text, or nothing where the text stays broken.
TEST(Json, LenientReading) {
    const std::string deep = std::string(129, '[') + std::string(129, ']');
    struct Case {
        std::string text;
        std::optional<std::string> value;
    };
    const std::vector<Case> cases = {
        {R"({"a":"x\ud800y"})", "{\"a\":\"x\xEF\xBF\xBDy\"}"},
        {R"({"a":"\udc80"})", "{\"a\":\"\xEF\xBF\xBD\"}"},
        {R"({"a":"\ud800"})", "{\"a\":\"\xEF\xBF\xBD\"}"},
        {R"({"a":"\ud83d\ud83d\ude00"})", "{\"a\":\"\xEF\xBF\xBD\xF0\x9F\x98\x80\"}"},
        {R"({"\udc80":1})", "{\"\xEF\xBF\xBD\":1}"},
        {"{\"a\":\"\xff\xc3\"}", "{\"a\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
        {"{\"a\":\"t\tb\x01\"}", "{\"a\":\"t\\tb\\u0001\"}"},
        {R"({"a":1e400,"b":-1e999,"c":1e-400,"d":1e308})", R"({"a":null,"b":null,"c":0.0,"d":1e+308})"},
        {R"({"a":)" + deep + R"(,"b":"]"})", "{\"a\":" + std::string(127, '[') + "null" + std::string(127, ']') +
                                                 R"(,"b":"]"})"},
        // Escapes the standard does not have: the backslash and the
        // character after it (a whole UTF-8 one) as one U+FFFD.
        {R"({"a":"\x"})", "{\"a\":\"\xEF\xBF\xBD\"}"},
        {R"({"a":"p\qr\u12g\u"})", "{\"a\":\"p\xEF\xBF\xBDr\xEF\xBF\xBD" "12g\xEF\xBF\xBD\"}"},
        {"{\"a\":\"\\\xC3\xA9\\\n\"}", "{\"a\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
        // What follows the first whole value is not read.
        {R"({"a":1}{"a":2})", R"({"a":1})"},
        {R"({"a":1} trailing "text)", R"({"a":1})"},
        {"{\"a\":\"\\q\"}\n{", "{\"a\":\"\xEF\xBF\xBD\"}"},
        // Broken in other ways: still refused.
        {R"({"a":"\ud800")", std::nullopt},
        {R"({"a":"\x)", std::nullopt},
        {R"({"a":01})", std::nullopt},
        {R"({"a":1)", std::nullopt},
        {R"(]{"a":1})", std::nullopt},
        {std::string(129, '['), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_FALSE(parse_json(c.text).has_value());
        const auto lenient = parse_json_leniently(c.text);
        ASSERT_EQ(lenient.has_value(), c.value.has_value()) << (lenient ? "" : lenient.error());
        if (!lenient) {
            EXPECT_EQ(lenient.error(), parse_json(c.text).error());
            continue;
        }
        EXPECT_EQ(dump_compact(lenient->value), *c.value);
        ASSERT_TRUE(lenient->strict_error.has_value());
        EXPECT_EQ(*lenient->strict_error, parse_json(c.text).error());
    }
    // A text the strict reading takes is read as it is.
    const auto strict = parse_json_leniently(R"({"a":"\ud83d\ude00"})");
    ASSERT_TRUE(strict.has_value());
    EXPECT_FALSE(strict->strict_error.has_value());
}

TEST(OsErrorText, MessageThenNumber) {
    QUOR_SKIP_UNDER_WINE(test_os::kWineMessageTable);
    for (const auto& [code, text] : test_os::system_error_texts())
        EXPECT_EQ(os_error_text(code), text + " (os error " + std::to_string(code) + ")");
}

// The form holds whatever the system's table says.
TEST(OsErrorText, TheSystemsTextThenTheNumber) {
    for (const auto& [code, text] : test_os::system_error_texts()) {
        const OsError error = os_error_from_code(code);
        EXPECT_FALSE(error.message.empty());
        EXPECT_FALSE(error.message.ends_with("\n"));
        EXPECT_EQ(os_error_text(code), error.message + " (os error " + std::to_string(code) + ")");
    }
}

}  // namespace
}  // namespace quor
