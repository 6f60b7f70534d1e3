#include <gtest/gtest.h>

#include "base/path_text.hpp"
#include "base/text.hpp"

namespace quor {
namespace {

struct LossyCase {
    std::string in;
    std::string out;
};

class Lossy : public ::testing::TestWithParam<LossyCase> {};

TEST_P(Lossy, OneReplacementPerMaximalInvalidSubpart) {
    EXPECT_EQ(decode_utf8_lossy(GetParam().in), GetParam().out);
}

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

INSTANTIATE_TEST_SUITE_P(
    Cases, Lossy,
    ::testing::Values(LossyCase{"plain", "plain"}, LossyCase{"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
                      LossyCase{"a\xFF" "b", "a" + R + "b"},
                      LossyCase{"\xE2\x82", R},                      // truncated three-byte sequence
                      LossyCase{"\xE2\x82" "A", R + "A"},            // truncated then ASCII
                      LossyCase{"\xF0\x9F\x98", R},                  // truncated four-byte sequence
                      LossyCase{"\xED\xA0\x80", R + R + R},          // surrogate: E0 ED then two stray bytes
                      LossyCase{"\xC0\xAF", R + R},                  // overlong lead bytes are invalid alone
                      LossyCase{"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
                      LossyCase{"\x80\x80", R + R}, LossyCase{"\xEF\xBB", R}));

TEST(Trim, UnicodeWhiteSpaceOnBothEnds) {
    EXPECT_EQ(trim_ws("\t a b \n"), "a b");
    EXPECT_EQ(trim_ws("\xC2\xA0x\xE3\x80\x80"), "x");  // no-break space, ideographic space
    EXPECT_EQ(trim_ws("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not white space
    EXPECT_EQ(trim_ws("   "), "");
    EXPECT_TRUE(is_blank(" \xE2\x80\xA8 "));
    EXPECT_FALSE(is_blank(" . "));
}

struct QuotedCase {
    std::string in;
    std::string out;
};

class Quoted : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(Quoted, Form) { EXPECT_EQ(quoted_form(GetParam().in), GetParam().out); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Quoted,
    ::testing::Values(QuotedCase{"git status", "\"git status\""},
                      QuotedCase{"a\"b\\c", R"("a\"b\\c")"},
                      QuotedCase{"it's", "\"it's\""},
                      QuotedCase{std::string("t\tr\rn\nz\0", 8), R"("t\tr\rn\nz\0")"},
                      QuotedCase{"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
                      QuotedCase{"C:\\Users\\x", R"("C:\\Users\\x")"},
                      QuotedCase{"e\xCC\x81", R"("e\u{301}")"},        // combining acute accent
                      QuotedCase{"\xE2\x80\x8B", R"("\u{200b}")"},     // zero-width space (format)
                      QuotedCase{"\xC2\xA0", R"("\u{a0}")"},           // no-break space (separator)
                      QuotedCase{"\xC3\xA9\xE2\x82\xAC", "\"\xC3\xA9\xE2\x82\xAC\""},
                      QuotedCase{"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
                      QuotedCase{"\xEE\x80\x80", R"("\u{e000}")"}));    // private use

TEST(AsciiCase, OnlyAsciiLettersFold) {
    EXPECT_EQ(ascii_lowercase("ÉCLAIR Git"), "Éclair git");
    EXPECT_TRUE(ascii_iequals("WorkTree", "worktree"));
    EXPECT_FALSE(ascii_iequals("rm", "rmdir"));
}

// A path made below a folder in one step is the path the library's join
// makes name by name, on each system's spelling of folders.
TEST(PathBelow, JoinsAsTheLibraryDoes) {
    namespace fs = std::filesystem;
    for (const char* folder : {"/", "/a", "/a/", "", "a", "a/b", "C:", "C:\\", "C:\\x", "\\\\srv\\share"}) {
        fs::path joined = path_from_bytes(folder);
        joined /= ".quor";
        joined /= "settings.json";
        EXPECT_EQ(path_below(path_from_bytes(folder), ".quor/settings.json"), joined) << folder;
        EXPECT_EQ(path_below(path_from_bytes(folder), ".quor/settings.json").native(), joined.native()) << folder;
    }
}

}  // namespace
}  // namespace quor
