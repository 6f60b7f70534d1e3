// The scripts a command feeds to an interpreter on its standard input.

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "rules/fed_scripts.hpp"
#include "shell/text.hpp"

namespace quor::rules {

using namespace shell;
namespace {

TEST(FedScripts, WhatAShellReadsFromItsInput) {
    using Scripts = std::vector<FedScript>;
    const std::pair<std::string, Scripts> cases[] = {
        {"bash <<'EOF'\nrm x\nEOF", {{"rm x", false, false}}},
        {"cat <<EOF | sh -s\necho \\$HOME \\\\ $X\nEOF", {{"echo $HOME \\ $X", true, false}}},
        {"python3 - <<'EOF'\nprint(1)\nEOF", {{"print(1)", false, true}}},
        {"python2 - <<'EOF'\nprint(1)\nEOF", {{"print(1)", false, true}}},
        {"sh <<< 'git push'", {{"git push", false, false}}},
        {"sh <<<\"git $X\"", {{"git $X", true, false}}},
        {"echo 'git push -f' | dash", {{"git push -f", false, false}}},
        {"echo git push $X | bash -x", {{"git push $X", true, false}}},
        {"printf 'ls\\n' | source /dev/stdin", {{"ls\n", false, false}}},
        // Fed inside one substitution: one level deeper.
        {"x=$(bash <<'E'\nls\nE\n)", {{"ls", false, false, 1}}},
        // A shell named after any program reads what is fed to it.
        {"printf 'rm x' | setpriv bash", {{"rm x", false, false}}},
        {"setpriv --nnp bash <<'EOF'\nrm x\nEOF", {{"rm x", false, false}}},
        {"echo 'rm x' | ssh host sh -s", {{"rm x", false, false}}},
        // xargs and parallel make command lines of what they read; none of
        // them is the text as written.
        {"echo 'rm x' | xargs -I{} sh -c {}", {{"rm x", true, false}}},
        {"echo 'rm x' | xargs bash -c", {{"rm x", true, false}}},
        // printf writes its arguments through the format.
        {"printf '%s' 'rm x' | xargs -0 sh -c", {{"rm x", true, false}}},
        {"printf 'rm %-3s %%;' a b | xargs -0 bash -c", {{"rm a %;rm b %;", true, false}}},
        {"echo 'a.o b.o' | xargs rm -f", {{"rm -f a.o b.o", true, false}}},
        {"printf 'a\\nb\\n' | xargs -I{} rm -rf {}/x", {{"rm -rf a/x", true, false}, {"rm -rf b/x", true, false}}},
        {"xargs -0 rm <<< 'a'", {{"rm a", true, false}}},
        {"echo a | parallel rm", {{"rm a", true, false}}},
        {"echo 'rm x' | xargs bash -c 'echo'", {}},
        // Not read from standard input as a script.
        {"cat <<'EOF'\nrm x\nEOF", {}},
        {"echo 'rm x' | cat", {}},
        {"echo 'rm x' | bash run.sh", {}},
        {"echo 'rm x' | bash -c 'cat'", {}},
        {"cat list | sh", {}},
    };
    for (const auto& [command, expected] : cases) {
        SCOPED_TRACE(quoted_form(command));
        EXPECT_EQ(scripts_fed_to_interpreters(read_shell_record(command)), expected);
    }
}

TEST(FedScripts, ShellsReadingTheirInput) {
    const std::pair<Words, bool> cases[] = {
        {{"bash"}, true},          {{"sh", "-s", "arg"}, true}, {{"$SH", "-s", "run.sh"}, true}, {{"bash", "-x", "-e"}, true},
        {{"dash", "-"}, true},     {{"bash", "-c", "x"}, false}, {{"bash", "-lc", "x"}, false},
{{"sh", "run.sh"}, false}, {{"bash", "/dev/stdin"}, true}, {{"bash", "<<EOF"}, true},    {{"bash", "2>", "log"}, true},
        {{"source", "/dev/stdin"}, true}, {{".", "./vars.sh"}, false}, {{"python3"}, false},
        {{"setpriv", "--nnp", "bash"}, true}, {{"ssh", "h", "sh", "-s"}, true}, {{"$SHELL"}, true},
        {{"docker", "run", "img", "sh", "-c", "x"}, false}, {{"grep", "bash", "file"}, false},
    };
    for (const auto& [argv, expected] : cases) {
        std::string joined;
        for (const auto& w : argv) joined += w + " ";
        EXPECT_EQ(reads_script_from_stdin(argv), expected) << joined;
    }
}

// What echo and printf write, as bash's builtins write it: every escape
// form they decode, and the conversions that take part of an argument.
TEST(PrintedText, DecodesAsTheBuiltinsWrite) {
    struct Case {
        Words argv;
        std::optional<std::string> text;
        bool exact = true;
    };
    const Case cases[] = {
        {{"printf", "r\\x6d"}, "rm"},
        {{"printf", "\\162m"}, "rm"},
        {{"printf", "\\0155"}, "\r5"},  // at most three octal digits, the zero one of them
        {{"printf", "\\u0072\\U0000006d"}, "rm"},
        {{"printf", "[\\\"][\\'][\\?][\\q][\\x]"}, "[\"]['][?][\\q][\\x]"},
        {{"printf", "a\\cb"}, "a\\cb"},  // no \c in the format
        {{"printf", "%b", "r\\0155 r\\155 r\\x6d"}, "rm rm rm"},
        {{"printf", "%b|%s", "x\\cy", "z"}, "x"},  // \c ends all output
        {{"printf", "%c%c", "rx", "my"}, "rm"},
        {{"printf", "%.1s%.*s", "rx", "1", "my"}, "rm"},
        {{"printf", "%-5s|", "ab"}, "ab|"},  // a width only pads
        {{"printf", "%s-", "a", "b"}, "a-b-"},
        {{"printf", "%d", "5"}, "5", false},
        {{"echo", "-e", "r\\x6d", "\\0155"}, "rm m"},
        {{"echo", "-e", "r\\155 \\'"}, "r\\155 \\'"},  // octal only after a zero
        {{"echo", "-e", "a\\cb", "c"}, "a"},
        {{"echo", "-neE", "a\\n"}, "a\\n"},
        {{"echo", "r\\x6d"}, "r\\x6d"},
        {{"echo", "-x", "c"}, "-x c"},
        {{"echo", "", "x"}, " x"},
        // echo's options as its row reads them: a word is options only when
        // each letter is one; "--" is printed.
        {{"echo", "-e", "-x", "r\\x6d"}, "-x rm"},
        {{"echo", "-Ee", "r\\x6d"}, "rm"},
        {{"echo", "--", "x"}, "-- x"},
        {{"echo", "-n"}, ""},
        // printf -v assigns what it would print.
        {{"printf", "-v", "x", "rm"}, std::nullopt},
        {{"printf", "--", "rm"}, "rm"},
        {{"ls", "x"}, std::nullopt},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& w : c.argv) shown += " " + quoted_form(w);
        SCOPED_TRACE(shown);
        bool exact = true;
        EXPECT_EQ(printed_text(c.argv, &exact), c.text);
        if (c.text) {
            EXPECT_EQ(exact, c.exact);
        }
    }
}

}  // namespace
}  // namespace quor::rules
