// TOML text handed to toml++ only when toml++ can read it: the characters
// its white-space test trips on are turned away where it would test them,
// and read as usual inside strings and comments.
#include "settings/toml_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.hpp"

namespace quor::settings {

namespace {

// Gives "ok", or the parse error after "error: ", so each case is one string. The name "t.toml"
// does not appear in the expected messages, which end at the line and column.
std::string outcome(std::string_view text) {
    const auto document = parse_toml_text(text, "t.toml");
    return document ? "ok" : "error: " + document.error();
}

// Encodes one code point as UTF-8 so that the block-edge table can build its text from numbers.
std::string utf8(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

struct TomlTextCase {
    std::string name;
    std::string text;
    std::string expected;  // "ok" or "error: <message>"
};

TEST(TomlText, SoftHyphenTable) {
    const std::vector<TomlTextCase> cases = {
        {"in a basic string", "a = \"\xC2\xAD\"\n", "ok"},
        {"in a literal string", "a = '\xC2\xAD'\n", "ok"},
        {"in a multi-line basic string", "a = \"\"\"\n\xC2\xAD\"\"\"\n", "ok"},
        {"in a multi-line literal string", "a = '''\xC2\xAD\n\xC2\xAD'''\n", "ok"},
        {"in quoted keys", "\"\xC2\xAD\" = 1\n'\xC2\xAD\xC2\xAD' = 2\n[t.\"\xC2\xAD\".'\xC2\xAD']\n", "ok"},
        {"in comments", "# \xC2\xAD\na = 1 # \xC2\xAD\n#\xC2\xAD", "ok"},
        {"after an escaped quote", "a = \"\\\"\xC2\xAD\"\nb = \"\"\"\\\"\"\"\xC2\xAD\"\"\"\n", "ok"},
        {"comment after five closing quotes", "a = \"\"\"x\"\"\"\"\" # \xC2\xAD\nb = '''x''''' # \xC2\xAD\n", "ok"},
        {"quote in a comment after four closing quotes", "a = \"\"\"x\"\"\"\" # \"\xC2\xAD\n", "ok"},
        {"after what a line-ending backslash trims", "a = \"\"\"x\\\n\xC2\xA0y\xC2\xAD\"\"\"\n", "ok"},
        {"bare", "\xC2\xAD", "error: unexpected character U+00AD at line 1 column 1"},
        {"after a value", "a = 1\xC2\xAD\n", "error: unexpected character U+00AD at line 1 column 6"},
        {"in a bare key", "a = 1\nb\xC2\xAD = 2\n", "error: unexpected character U+00AD at line 2 column 2"},
        {"after a basic string", "a = \"\xC2\xAD\"\xC2\xAD\n", "error: unexpected character U+00AD at line 1 column 8"},
        {"after a literal string ending in a backslash", "a = 'x\\'\xC2\xAD\n",
         "error: unexpected character U+00AD at line 1 column 9"},
        {"in a table header", "[a.\xC2\xAD]\n", "error: unexpected character U+00AD at line 1 column 4"},
        {"in an array", "a = [\n  1,\n  \xC2\xAD]\n", "error: unexpected character U+00AD at line 3 column 3"},
        {"escaped in a multi-line basic string", "a = \"\"\"x\\\xC2\xAD\"\"\"\n",
         "error: unexpected character U+00AD at line 1 column 10"},
        {"first after a line-ending backslash", "a = \"\"\"x\\  \n\n   \xC2\xADy\"\"\"\n",
         "error: unexpected character U+00AD at line 3 column 4"},
        {"first after a no-break space a line-ending backslash trims", "a = \"\"\"x\\\n\xC2\xA0\xC2\xADy\"\"\"\n",
         "error: unexpected character U+00AD at line 2 column 2"},
        {"escaped in a one-line basic string is toml++'s own error", "a = \"x\\\xC2\xAD\"\n",
         "error: Error while parsing string: unknown escape sequence '\\\xC2\xAD' at line 1 column 8"},
        // toml++ reads a value that starts with a digit or a sign by testing
        // the characters after it for white space, quotes included.
        {"in quotes after a digit", "a = 1\"\xC2\xAD\"\n", "error: unexpected character U+00AD at line 1 column 7"},
        {"in triple quotes after a sign", "a =-\"\"\"x\\\x05\xC2\xAD\"\"\"\n",
         "error: unexpected character U+00AD at line 1 column 11"},
        {"in quotes after a date and a space", "a = 1979-05-27 '\xC2\xAD'\n",
         "error: unexpected character U+00AD at line 1 column 17"},
        {"in quotes after a number in an array", "a = [1, -2'\xC2\xAD']\n",
         "error: unexpected character U+00AD at line 1 column 12"},
        {"in strings and comments after numbers", "a = [\n  1, # \xC2\xAD\n  2 # \"\xC2\xAD\n, \"\xC2\xAD\"]\n",
         "ok"},
        {"in quoted keys after digits",
         "[1.\"\xC2\xAD\"]\nt = {2.'\xC2\xAD' = 3, 4.\"\xC2\xAD\" = [5, \"\xC2\xAD\"]}\n", "ok"},
        {"unclosed multi-line string", "a = \"\"\"x\n\xC2\xAD", "error: Error while parsing string: encountered end-of-file at line 2 column 2"},
    };
    // The case name labels any failure, since many texts differ by a single quote or backslash.
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.expected) << c.name;
}

// The edges of the three blocks toml++'s white-space test has no answer
// for, after a value where toml++ asks whether the value has ended.
TEST(TomlText, BlockEdgeTable) {
    // Each code point is paired with whether toml_whitespace_test_fails traps it, and the values
    // sit in adjacent pairs across each edge, such as 0xA0 false next to 0xA1 true.
    const std::vector<std::pair<char32_t, bool>> cases = {
        {0xA0, false},  {0xA1, true},   {0x499, true},  {0x49A, false}, {0x2C5D, false}, {0x2C5E, true},
        {0x2FFF, true}, {0x3000, false}, {0x3001, true}, {0x3057, true}, {0x3058, false}, {0xFB25, false},
        {0xFB26, true}, {0xFEFE, true}, {0xFEFF, false}, {0xFFFD, false},
    };
    // Placed right after a value, each character must make the text fail. A trapped one fails with
    // the pre-check's "unexpected character U+" message, and an untrapped one is left to toml++,
    // which rejects it with its own error, so "ok" never comes back.
    for (const auto& [c, trapped] : cases) {
        // Labels failures with the code point as a plain number.
        SCOPED_TRACE(static_cast<unsigned>(c));
        EXPECT_EQ(toml_whitespace_test_fails(c), trapped);
        const std::string text = "a = 1" + utf8(c) + "\n";
        const auto result = outcome(text);
        EXPECT_EQ(result.starts_with("error: unexpected character U+"), trapped) << result;
        EXPECT_NE(result, "ok");
    }
}

}  // namespace
}  // namespace quor::settings
