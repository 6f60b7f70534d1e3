/*
 * Checks how a Windows command line and environment block are built from a ProcessRequest. Each
 * argument is quoted by quote_windows_argument and parsed back by a local copy of the
 * CommandLineToArgvW rules, which serves as the reference. The shell form wraps the text for cmd
 * as raw arguments. The environment block is expected sorted without regard to case, with names
 * that differ only in case merged into one entry, encoded as UTF-16 and ended by two NULs.
 */
#include "platform/windows_command_line.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor::platform {
namespace {

// The standard Windows argument parsing (CommandLineToArgvW rules) of the
// arguments after the program, as the oracle for the quoting.
std::vector<std::string> parse_windows_arguments(const std::string& line) {
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            // Backslashes count only before a quote: 2n backslashes give n and leave the quote to
            // toggle quoting, while 2n+1 give n and a literal quote. Three backslashes then a
            // quote give one backslash and a quote. Elsewhere backslashes are copied as they are.
            if (line[i] == '\\') {
                std::size_t n = 0;
                while (i < line.size() && line[i] == '\\') ++n, ++i;
                if (i < line.size() && line[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg.push_back('"');
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
            } else if (line[i] == '"') {
                // Inside quotes, a doubled quote gives one literal quote and quoting stays on.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    arg.push_back('"');
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg.push_back(line[i++]);
            }
        }
        // An argument is pushed even when empty, so "" on its own gives one empty argument.
        args.push_back(arg);
    }
    return args;
}

// A UTF-16 literal with its embedded NULs (the terminating one dropped).
template <std::size_t N>
std::u16string lit(const char16_t (&text)[N]) {
    // N counts the literal's terminating NUL, so N - 1 keeps the inner NULs that a pointer-only
    // constructor would stop at.
    return std::u16string(text, N - 1);
}

struct QuoteCase {
    std::string arg;
    std::string quoted;
};

TEST(WindowsCommandLine, QuotesArgumentsSoTheyParseBackUnchanged) {
    const std::vector<QuoteCase> cases = {
        {"plain", "plain"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\"b", "a\\\"b"},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"back\\\\\"quote", "back\\\\\\\\\\\"quote"},
        {"trailing\\\\", "trailing\\\\"},
        {"50% off", "\"50% off\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_windows_argument(c.arg), c.quoted) << c.arg;
        const auto parsed = parse_windows_arguments(quote_windows_argument(c.arg));
        ASSERT_EQ(parsed.size(), 1u) << c.arg;
        EXPECT_EQ(parsed[0], c.arg);
    }
}

TEST(WindowsCommandLine, ProgramInQuotesThenEachArgumentAfterOneSpace) {
    ProcessRequest request;
    request.program = "C:\\Program Files\\Git\\cmd\\git.exe";
    request.args = {{"rev-parse"}, {"--git-common-dir"}, {"a b"}, {""}};
    const std::string line = build_windows_command_line(request);
    EXPECT_EQ(line, "\"C:\\Program Files\\Git\\cmd\\git.exe\" rev-parse --git-common-dir \"a b\" \"\"");
    // Skips the quoted program by finding the first quote followed by a space, then parses the
    // rest as arguments.
    const auto rest = parse_windows_arguments(line.substr(line.find("\" ") + 2));
    EXPECT_EQ(rest, (std::vector<std::string>{"rev-parse", "--git-common-dir", "a b", ""}));
}

// The three shell arguments are raw, so they are copied without quoting. The first opens the quote
// after /D /S /C, and the text sits between single spaces before the closing quote, so an empty
// text gives two spaces between the quotes.
TEST(WindowsCommandLine, ShellFormPassesTheTextUnquotedBetweenQuotes) {
    struct Case {
        std::string text;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"echo hi", "\"cmd\" /D /S /C \" echo hi \""},
        {"python \"a b.py\" & exit /b 2", "\"cmd\" /D /S /C \" python \"a b.py\" & exit /b 2 \""},
        {"", "\"cmd\" /D /S /C \"  \""},
        {"C:\\tools\\hook.cmd %VAR%", "\"cmd\" /D /S /C \" C:\\tools\\hook.cmd %VAR% \""},
    };
    for (const auto& c : cases) {
        const ProcessRequest request = windows_shell_request(c.text);
        EXPECT_EQ(request.program, "cmd");
        ASSERT_EQ(request.args.size(), 3u);
        EXPECT_TRUE(request.args[0].raw && request.args[1].raw && request.args[2].raw);
        EXPECT_EQ(request.args[0].text, "/D /S /C \"");
        EXPECT_EQ(build_windows_command_line(request), c.line) << c.text;
    }
}

// Sorting ignores case, so a=1 comes before B=2. Of Path and PATH one entry remains, spelled Path
// with the value y. UTF-8 is turned into UTF-16, so a character past U+FFFF becomes a surrogate
// pair. A name starting with '=' is kept.
TEST(WindowsCommandLine, EnvironmentBlockIsSortedCaseInsensitivelyAndDoublyEnded) {
    struct Case {
        EnvPairs pairs;
        std::u16string block;
    };
    const std::vector<Case> cases = {
        {{}, lit(u"\0\0")},
        {{{"B", "2"}, {"a", "1"}}, lit(u"a=1\0B=2\0\0")},
        {{{"Path", "x"}, {"PATH", "y"}}, lit(u"Path=y\0\0")},
        {{{"=C:", "C:\\w"}, {"A", ""}}, lit(u"=C:=C:\\w\0A=\0\0")},
        {{{"G\xC3\xBC", "\xE2\x82\xAC"}}, lit(u"G\u00FC=\u20AC\0\0")},
        {{{"E", "\xF0\x9F\x98\x80"}}, lit(u"E=\U0001F600\0\0")},
    };
    for (const auto& c : cases) {
        auto block = build_windows_environment_block(c.pairs);
        ASSERT_TRUE(block.has_value());
        EXPECT_EQ(*block, c.block);
    }
}

// An empty name, a name containing '=', and a NUL inside a name or a value are each refused; the
// NUL cases use explicit lengths so the NUL really is inside the string.
TEST(WindowsCommandLine, EnvironmentBlockRefusesMalformedNames) {
    const std::vector<EnvPairs> bad = {
        {{"", "x"}},
        {{"A=B", "x"}},
        {{std::string("A\0B", 3), "x"}},
        {{"A", std::string("x\0y", 3)}},
    };
    for (const auto& pairs : bad) EXPECT_FALSE(build_windows_environment_block(pairs).has_value());
}

}  // namespace
}  // namespace quor::platform
