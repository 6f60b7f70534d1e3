// Rule patterns: glob translation, the anchored case-insensitive wrapper,
// the engine's errors and its memory budget, one compilation per pattern.

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rule_pattern.hpp"

namespace quor::rules {

namespace {

TEST(RulePatternTest, GlobTranslation) {
    struct Case {
        std::string glob;
        std::string expected;  // the expression text, or the error
    };
    const std::vector<Case> cases = {
        {"git", "git"},
        {"*.exe", ".*\\.exe"},
        {"a?c", "a.c"},
        {"\\.+^$(){}|", "\\\\\\.\\+\\^\\$\\(\\)\\{\\}\\|"},
        {"[!a-c]x", "[^a-c]x"},
        {"[*?]", "[*?]"},
        {"[a!]", "[a!]"},
        {"[[a]b]", "[[a]b]"},
        {"caf\xc3\xa9*", "caf\xc3\xa9.*"},
        {"a]", "unmatched ']' in glob pattern"},
        {"[abc", "unmatched '[' in glob pattern"},
        {"[[a]", "unmatched '[' in glob pattern"},
    };
    for (const auto& c : cases) {
        const auto translated = translate_glob(c.glob);
        EXPECT_EQ(translated ? *translated : translated.error(), c.expected) << c.glob;
    }
    EXPECT_EQ(rule_pattern_expression("*.exe", false).value(), "(?i)^(?:.*\\.exe)$");
    EXPECT_EQ(rule_pattern_expression("git|hg", true).value(), "(?i)^(?:git|hg)$");
}

TEST(RulePatternTest, MatchesWholeWordsIgnoringCase) {
    struct Case {
        std::string pattern;
        bool is_regex;
        std::string word;
        bool matches;
    };
    const std::vector<Case> cases = {
        {"*.exe", false, "GIT.EXE", true},
        {"*.exe", false, "a/b.exe", true},
        {"*.exe", false, "git.exe.bak", false},
        {"*", false, "", true},
        {"*", false, "anything at all", true},
        {"*", false, "two\nlines", false},
        {"a.b", false, "A.B", true},
        {"a.b", false, "axb", false},
        {"[!a-c]", false, "d", true},
        {"[!a-c]", false, "B", false},
        {"[!a-c]", false, "dd", false},
        {"[*?]", false, "*", true},
        {"[*?]", false, "?", true},
        {"[*?]", false, "a", false},
        {"g?t", false, "GIT", true},
        {"g?t", false, "gt", false},
        {"git|hg", true, "git", true},
        {"git|hg", true, "HG", true},
        {"git|hg", true, "github", false},
        {"git|hg", true, "xgit", false},
        {"git|hg", false, "git|hg", true},
        {"git|hg", false, "git", false},
        // Plain texts, which are compared without compiling when both sides
        // are ASCII: the case folding still reaches letters outside ASCII.
        {"git", false, "GIT", true},
        {"GIT", true, "git", true},
        {"git", false, "gitx", false},
        {"git", true, "gi", false},
        {"a b", false, "A B", true},
        {"a\nb", false, "A\nB", true},
        {"", false, "", true},
        {"", true, "x", false},
        {"k", false, "\xe2\x84\xaa", true},  // KELVIN SIGN
        {"s", true, "\xc5\xbf", true},        // LATIN SMALL LETTER LONG S
        {"\xc5\xbf", false, "S", true},
        {"caf\xc3\xa9", false, "CAF\xc3\x89", true},
        {"caf\xc3\xa9", false, "cafe", false},
        {"python[0-9.]*", true, "Python3.12", true},
    };
    for (const auto& c : cases) {
        const auto compiled = compile_rule_pattern(c.pattern, c.is_regex);
        ASSERT_TRUE(compiled.has_value()) << c.pattern << ": " << compiled.error();
        EXPECT_EQ(compiled->matches(c.word), c.matches) << c.pattern << " against " << c.word;
        const auto matched = match_rule_pattern(c.pattern, c.is_regex, c.word);
        ASSERT_TRUE(matched.has_value()) << c.pattern << ": " << matched.error();
        EXPECT_EQ(*matched, c.matches) << c.pattern << " against " << c.word << " without compiling";
    }
}

// A plain pattern stands for the ASCII texts equal to it in any letter
// case, and nothing longer or shorter. Any pattern that may match other
// spellings is not plain.
TEST(RulePatternTest, PlainPatterns) {
    struct Case {
        std::string pattern;
        bool is_regex;
        bool plain;
    };
    const std::vector<Case> cases = {
        {"git", false, true},
        {"GiT", false, true},
        {"GIT", true, true},
        {"a.b", false, true},
        {"a.b", true, false},
        {"a\\b", false, true},
        {"a\\b", true, false},
        {"git|hg", false, true},
        {"git|hg", true, false},
        {"a b", false, true},
        {"A-1_x", true, true},
        {"", false, true},
        {"g*t", false, false},
        {"g?t", false, false},
        {"[g]it", false, false},
        {"x+", true, false},
        {"x{2}", true, false},
        {"^x$", true, false},
        {"caf\xc3\xa9", false, false},
        {"\xe2\x84\xaa", false, false},
        {std::string(kPlainPatternBound, 'A'), false, true},
        {std::string(kPlainPatternBound + 1, 'a'), false, false},
    };
    const auto with_case = [](std::string text, int (*to)(int)) {
        for (char& ch : text) ch = static_cast<char>(to(static_cast<unsigned char>(ch)));
        return text;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40) + (c.is_regex ? " (regex)" : " (glob)"));
        EXPECT_EQ(is_plain_pattern(c.pattern, c.is_regex), c.plain);
        if (!c.plain) continue;
        const auto compiled = compile_rule_pattern(c.pattern, c.is_regex);
        ASSERT_TRUE(compiled.has_value());
        EXPECT_TRUE(compiled->matches(with_case(c.pattern, std::tolower)));
        EXPECT_TRUE(compiled->matches(with_case(c.pattern, std::toupper)));
        EXPECT_FALSE(compiled->matches(c.pattern + "x"));
        if (!c.pattern.empty()) {
            EXPECT_FALSE(compiled->matches(c.pattern.substr(1)));
        }
    }
}

// A pattern that is not compiled while the settings are read must be one
// that compiles: the check gives exactly the compiler's outcome.
TEST(RulePatternTest, TheCheckAgreesWithTheCompiler) {
    const auto repeat = [](std::string_view unit, std::size_t bytes) {
        std::string out;
        while (out.size() + unit.size() <= bytes) out += unit;
        return out;
    };
    struct Case {
        std::string pattern;
        bool is_regex;
    };
    std::vector<Case> cases = {
        {"git", false},       {"git", true},         {"a]", false},        {"[abc", false},
        {"[]", false},        {"(", true},           {"x**", true},        {"\\", true},
        {"a\xff" "b", false}, {"a\xff" "b", true},     {"\xc0\x80", false}, {"*?x", false},
        {"\\.+^$(){}|", false},
    };
    // The costliest characters of a plain pattern, filling the bound: each
    // must still compile, or the bound is too high for the engine.
    for (const std::string_view unit : {"?", "*", "k", "s", "\xe2\x84\xaa", "\xc7\x85", "\xf0\x9f\x98\x80", "a?"}) {
        cases.push_back({repeat(unit, kPlainPatternBound), false});
        cases.push_back({repeat(unit, kPlainPatternBound) + "?", false});
    }
    for (const std::string_view unit : {"k", "\xc7\x85", "\xf0\x9f\x98\x80"})
        cases.push_back({repeat(unit, kPlainPatternBound), true});
    // Beyond the bound a pattern is compiled while it is read, so one too
    // large for the engine is still refused there.
    cases.push_back({std::string(100'000, '?'), false});
    cases.push_back({std::string(5'000, 'k'), true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.substr(0, 40) + (c.is_regex ? " (regex)" : " (glob)"));
        const auto compiled = compile_rule_pattern(c.pattern, c.is_regex);
        const auto checked = check_rule_pattern(c.pattern, c.is_regex);
        ASSERT_EQ(checked.has_value(), compiled.has_value()) << (compiled ? "" : compiled.error());
        if (!compiled) {
            EXPECT_EQ(checked.error(), compiled.error());
        }
        if (rule_pattern_surely_compiles(c.pattern, c.is_regex)) {
            EXPECT_TRUE(compiled.has_value());
        }
    }
    const auto too_large = check_rule_pattern(std::string(100'000, '?'), false);
    ASSERT_FALSE(too_large.has_value());
    EXPECT_EQ(too_large.error(), "pattern too large - compile failed");
}

TEST(RulePatternTest, CompileErrorsAreTheEnginesTexts) {
    EXPECT_EQ(compile_rule_pattern("(", true).error(), "missing ): (?i)^(?:()$");
    EXPECT_EQ(compile_rule_pattern("x**", true).error(), "bad repetition operator: **");
    EXPECT_EQ(compile_rule_pattern("[]", false).error(), "missing ]: [])$");
    EXPECT_EQ(compile_rule_pattern("a]", false).error(), "unmatched ']' in glob pattern");
    // An absurdly large pattern exceeds the engine's memory budget.
    std::string huge;
    for (int i = 0; i < 100; ++i) huge += "[a-z]{1000}";
    EXPECT_EQ(compile_rule_pattern(huge, true).error(), "pattern too large - compile failed");
}

TEST(RulePatternTest, EachExpressionIsCompiledOnce) {
    const auto first = compile_rule_pattern("cargo*", false);
    const auto second = compile_rule_pattern("cargo*", false);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(*first == *second);
    // A glob and a regular expression with the same expression share it.
    EXPECT_TRUE(*compile_rule_pattern("npm", false) == *compile_rule_pattern("npm", true));
    EXPECT_FALSE(*compile_rule_pattern("npm", false) == *compile_rule_pattern("npx", false));
    // A failing pattern keeps failing with the same text.
    EXPECT_EQ(compile_rule_pattern("(", true).error(), compile_rule_pattern("(", true).error());
}

}  // namespace
}  // namespace quor::rules
