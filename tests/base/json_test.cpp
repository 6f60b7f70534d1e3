#include <gtest/gtest.h>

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
