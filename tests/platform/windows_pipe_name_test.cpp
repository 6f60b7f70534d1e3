// The Windows pipe file name of a pipe text, the first step of opening a
// pipe, as a table: the prefix is put before whatever the text holds.

#include "platform/windows_pipe_name.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor::platform {
namespace {

// Each text becomes the nine-unit prefix followed by the text's UTF-16 form. The prefix is added
// without looking for one already there, so a full pipe path comes out with the prefix twice.
TEST(WindowsPipeName, FileNamesOfPipeTexts) {
    struct Case {
        const char* name;
        std::string text;
        std::u16string file_name;
    };
    // Text that is not UTF-8 is not an error: the bad byte comes out as U+FFFD. A character
    // outside the BMP becomes a surrogate pair of two units.
    const std::vector<Case> cases = {
        {"the broker's pipe name", "tmb-v1-0123456789abcdef-shared", u"\\\\.\\pipe\\tmb-v1-0123456789abcdef-shared"},
        {"the broker's own pipe path: the prefix twice", "\\\\.\\pipe\\tmb-v1-0123456789abcdef-shared",
         u"\\\\.\\pipe\\\\\\.\\pipe\\tmb-v1-0123456789abcdef-shared"},
        {"the daemon client's placeholder", "quor-tm-no-broker", u"\\\\.\\pipe\\quor-tm-no-broker"},
        {"a backend pipe", "\\\\.\\pipe\\quor-backend", u"\\\\.\\pipe\\\\\\.\\pipe\\quor-backend"},
        {"the empty text", "", u"\\\\.\\pipe\\"},
        {"slashes are kept", "a/b\\c", u"\\\\.\\pipe\\a/b\\c"},
        {"two-byte UTF-8", "caf\xC3\xA9", u"\\\\.\\pipe\\caf\u00e9"},
        {"a character outside the BMP", "\xF0\x9F\x98\x80", u"\\\\.\\pipe\\\xD83D\xDE00"},
        {"bytes that are not UTF-8", "a\xFF" "b", u"\\\\.\\pipe\\a\uFFFDb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file_name = windows_pipe_file_name(c.text);
        // gtest evaluates the streamed message only when the assertion fails, so error() is read
        // only when no value came back.
        ASSERT_TRUE(file_name.has_value()) << file_name.error().display();
        EXPECT_TRUE(*file_name == c.file_name);
    }
    // "\\.\pipe\" and the broker path of a valid hash: 9 + 39 units.
    EXPECT_EQ(windows_pipe_file_name("\\\\.\\pipe\\tmb-v1-0123456789abcdef-shared")->size(), 48u);
}

// The reported position counts UTF-16 units of the whole file name, prefix included. A leading nul
// is at 9, just past the nine prefix units, and "ab" before it moves it to 11.
TEST(WindowsPipeName, NulInsideTheText) {
    struct Case {
        std::string text;
        const char* message;
    };
    // Worked counts: é is one unit (10), the character outside the BMP is two (11), and each of
    // the two non-UTF-8 bytes is one replacement unit (11). The 39-unit broker path puts its nul
    // at 48, and with two nuls the first is reported (10).
    const std::vector<Case> cases = {
        {std::string("\0", 1), "invalid nul value found at position 9"},
        {std::string("ab\0c", 4), "invalid nul value found at position 11"},
        {std::string("\\\\.\\pipe\\tmb-v1-0123456789abcdef-shared\0", 40), "invalid nul value found at position 48"},
        {std::string("\xC3\xA9\0", 3), "invalid nul value found at position 10"},
        {std::string("\xF0\x9F\x98\x80\0", 5), "invalid nul value found at position 11"},
        {std::string("\xFF\xFE\0", 3), "invalid nul value found at position 11"},
        {std::string("a\0b\0", 4), "invalid nul value found at position 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto file_name = windows_pipe_file_name(c.text);
        ASSERT_FALSE(file_name.has_value());
        // Every nul failure has the kind InvalidInput, whatever its position.
        EXPECT_EQ(file_name.error().kind, IoErrorKind::InvalidInput);
        EXPECT_EQ(file_name.error().display(), c.message);
    }
}

}  // namespace
}  // namespace quor::platform
