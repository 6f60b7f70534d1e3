// Rule patterns: glob translation, the anchored case-insensitive wrapper,
// the engine's errors and its memory budget, one compilation per pattern.

#include <gtest/gtest.h>

#include <string>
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
        {"python[0-9.]*", true, "Python3.12", true},
    };
    for (const auto& c : cases) {
        const auto compiled = compile_rule_pattern(c.pattern, c.is_regex);
        ASSERT_TRUE(compiled.has_value()) << c.pattern << ": " << compiled.error();
        EXPECT_EQ(compiled->matches(c.word), c.matches) << c.pattern << " against " << c.word;
    }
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
