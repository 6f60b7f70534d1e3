// Heredoc masking and the cheap removal-mention tests.

#include <gtest/gtest.h>

#include "guards/mentions.hpp"
#include "guards/removal_commands.hpp"
#include "helpers/work_count.hpp"

namespace quor::guards {

namespace {

// The text as the guards read it: every heredoc body (and its terminator
// line) overwritten by blanks, line ends kept, so every byte keeps its
// position; in a body whose delimiter is unquoted, the expansions that run
// a command (a substitution or backquote, perhaps inside a parameter
// expansion) stay as written.
std::string mask_heredoc_bodies(std::string_view text) { return GuardText(text).masked; }

TEST(MaskHeredocBodies, BlanksBodiesAndKeepsPositions) {
    const std::string text = "cat <<EOF\nrm -rf $X/y\nEOF\necho done";
    const std::string masked = mask_heredoc_bodies(text);
    EXPECT_EQ(masked, "cat <<EOF\n           \n   \necho done");
    EXPECT_EQ(masked.size(), text.size());
}

TEST(MaskHeredocBodies, Terminators) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        // Tab-indented terminator after <<-, and one ending in a carriage return.
        {"cat <<-EOF\n\tbody\n\tEOF\nls", "cat <<-EOF\n     \n    \nls"},
        {"cat <<EOF\r\nbody\r\nEOF\r\nls", "cat <<EOF\r\n    \r\n   \r\nls"},
        // A terminator indented with spaces does not end the body, and a body
        // without terminator runs to the end of the text.
        {"cat <<EOF\nbody\n  EOF\nls", "cat <<EOF\n    \n     \n  "},
        {"cat <<EOF\nbody", "cat <<EOF\n    "},
        // A tab before the terminator only counts after <<-.
        {"cat <<EOF\nbody\n\tEOF\nls", "cat <<EOF\n    \n    \n  "},
        {"no heredoc here", "no heredoc here"},
        // Two heredocs in a row; a "<<" inside a body opens nothing.
        {"a <<A\nx <<B\nA\nb <<C\ny\nC\nB", "a <<A\n     \n \nb <<C\n \n \nB"},
        // Multi-byte characters become one blank per byte.
        {"cat <<E\n\xC3\xA9\nE", "cat <<E\n  \n "},
        // Quoted delimiters are read as the shell reads them.
        {"cat <<'E F'\nx\nE F\nls", "cat <<'E F'\n \n   \nls"},
        // The shell runs the substitutions of an unquoted body, so they stay;
        // the rest of the body is data.
        {"cat <<E\n$(rm x)\nE", "cat <<E\n$(rm x)\n "},
        {"cat <<E\n`rm x`\nE", "cat <<E\n`rm x`\n "},
        {"cat <<E\nsay $(rm x) and ${Y} or \\$(z)\nE", "cat <<E\n    $(rm x)                  \n "},
        {"cat <<E\n${Y:-$(rm x)} ${Z[0]}\nE", "cat <<E\n${Y:-$(rm x)}        \n "},
        {"cat <<'E'\n$(rm x)\nE", "cat <<'E'\n       \n "},
    };
    for (const auto& c : cases) EXPECT_EQ(mask_heredoc_bodies(c.in), c.out) << c.in;
}

TEST(MentionsRmWord, CommandWords) {
    EXPECT_TRUE(mentions_rm_word("rm -rf x"));
    EXPECT_TRUE(mentions_rm_word("(rm x)"));
    EXPECT_TRUE(mentions_rm_word("echo;rm x"));
    EXPECT_TRUE(mentions_rm_word("rmdir d"));
    EXPECT_TRUE(mentions_rm_word("x|rm\t"));
    EXPECT_TRUE(mentions_rm_word("`rm`"));
    EXPECT_FALSE(mentions_rm_word("echo rm"));
    EXPECT_FALSE(mentions_rm_word("perform x"));
    EXPECT_FALSE(mentions_rm_word("rmx"));
    EXPECT_FALSE(mentions_rm_word("/bin/rm x"));
    EXPECT_FALSE(mentions_rm_word("RM x"));
}

TEST(IsWordEndChar, Set) {
    for (char c : std::string("\t\n\f\r ;|&)}'\"`")) EXPECT_TRUE(is_word_end_char(c)) << int(c);
    for (char c : std::string("a/({<>\\\v$")) EXPECT_FALSE(is_word_end_char(c)) << int(c);
}

TEST(HasVariableExpansion, Cases) {
    struct Case {
        const char* text;
        bool expected;
    };
    const Case cases[] = {
        {"echo $x/y", true},
        {"echo \"$x\"/y", true},
        {"echo ${x}/y", true},
        {"echo $(pwd)/y", true},
        {"echo $1/y", true},
        {"echo ${a{b}c}/y", true},
        {"echo $((1+(2)))/y", true},
        {"echo '$x/y'", false},
        {"echo \\$x/y", false},
        {"echo $x", false},
        {"echo $_dir/y", false},
        {"echo ${x/y", false},
        {"echo $(x/y", false},
        // Comments hide nothing before them and end at the line feed.
        {"# don't worry\nrm -rf $X/*", true},
        {"echo # $X/y", false},
        {"echo a#b $X/y", true},
        // A "#" inside double quotes is not a comment; an apostrophe inside
        // them opens nothing.
        {"echo \"a #b\" $X/y", true},
        {"echo \"it's\" $X/y", true},
        // $'...' strings: a backslash escapes the quote; nothing inside counts.
        {"echo $'it\\'s' $X/y", true},
        {"echo $'$X/y'", false},
    };
    for (const auto& c : cases) EXPECT_EQ(has_variable_expansion(c.text), c.expected) << c.text;
}

TEST(HasVariableExpansion, UnbalancedTextStaysLinear) {
    const auto unbalanced = [](std::size_t n) {
        std::string text;
        while (text.size() < n) text += "${ $( ";
        return text;
    };
    EXPECT_FALSE(has_variable_expansion(unbalanced(1 << 12)));
    quor::testing::expect_linear_work("unbalanced ${ and $(", 1 << 12, unbalanced,
                                      [](const std::string& text) { (void)has_variable_expansion(text); });
}

TEST(MentionsRemovalWithVars, Cases) {
    EXPECT_TRUE(mentions_removal_with_vars("rm -rf $X/y"));
    EXPECT_TRUE(mentions_removal_with_vars("RM -rf $X/y"));
    EXPECT_FALSE(mentions_removal_with_vars("rm -rf $X"));
    EXPECT_TRUE(mentions_removal_with_vars("eval rm $X"));
    EXPECT_FALSE(mentions_removal_with_vars("echo $X/y"));
    EXPECT_TRUE(mentions_removal_with_vars("# it's done\nrm -rf $X/*"));
    // Special parameters are variables too.
    EXPECT_TRUE(mentions_removal_with_vars("rm -rf $$/y"));
    EXPECT_TRUE(mentions_removal_with_vars("rm -rf $#/y"));
}

TEST(WordsContainRemovalWithVars, Cases) {
    using W = std::vector<std::string>;
    EXPECT_TRUE(words_contain_removal_with_vars(W{"bash", "-c", "rm -rf $X/y"}));
    EXPECT_FALSE(words_contain_removal_with_vars(W{"bash", "-c", "rm -rf /tmp/y"}));
    EXPECT_FALSE(words_contain_removal_with_vars(W{"sh", "-c", "echo $X/y"}));
    // Found by program key where the text test misses it.
    EXPECT_TRUE(words_contain_removal_with_vars(W{"/bin/rm", "-rf", "${X}/y"}));
    EXPECT_TRUE(words_contain_removal_with_vars(W{"RM.EXE", "$X", "/"}));
}

TEST(PayloadMentionsRemoval, Forms) {
    EXPECT_TRUE(payload_mentions_removal(R"({"command":"\u0072\u006d -rf x")"));
    EXPECT_TRUE(payload_mentions_removal(R"({"command":"C:\\Windows\\rm.exe x")"));
    EXPECT_TRUE(payload_mentions_removal(R"({"command":"r\"m x")"));
    EXPECT_TRUE(payload_mentions_removal("/usr/bin/rmdir"));
    EXPECT_FALSE(payload_mentions_removal("format firmware"));
}

}  // namespace
}  // namespace quor::guards
