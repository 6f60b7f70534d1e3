#include "rules/shell_nested.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "base/text.hpp"
#include "helpers/fixtures.hpp"
#include "helpers/test_os.hpp"
#include "rules/statement.hpp"
#include "shell/record.hpp"

namespace quor::rules {

using namespace shell;
namespace {

using V = std::vector<std::string>;
using std::nullopt;

// The heredoc bodies of a text as its record reads them, at positions of the
// text as written.
std::vector<HeredocBody> heredoc_bodies(std::string_view text) {
    return read_shell_record(text, ShellDialect::Posix, {.keep_continuations = true}).bodies;
}

// The delimiter of the first heredoc the text opens, as its record reads it.
std::optional<std::string> find_heredoc_delimiter(std::string_view line) {
    const ShellRecord record = read_shell_record(line, ShellDialect::Posix, {.keep_continuations = true});
    if (record.operators.empty()) return nullopt;
    return record.operators.front().delimiter;
}

// The text without its heredoc bodies: each body's lines and terminator
// line are dropped (the line feed before them too); of a body under an
// unquoted delimiter the expansions bash runs stay, each on a line of its
// own.
std::string strip_heredoc_bodies(std::string_view text) {
    const auto bodies = heredoc_bodies(text);
    std::string out;
    std::size_t kept = 0;
    for (const auto& body : bodies) {
        const std::size_t cut = body.begin > kept ? body.begin - 1 : kept;
        out.append(text.substr(kept, cut - kept));
        for (const auto& span : body.expansions) {
            out.push_back('\n');
            out.append(text.substr(span.begin, span.end - span.begin));
        }
        kept = std::max(kept, body.end);
    }
    out.append(text.substr(kept));
    return out;
}

TEST(NestedShellCommand, ShellsAndEval) {
    struct Case {
        V argv;
        ShellDialect caller;
        std::optional<NestedCommand> expected;
    };
    const Case cases[] = {
        {{"bash", "-lc", "ls", "-la"}, ShellDialect::Cmd, NestedCommand{"ls -la", ShellDialect::Posix}},
        {{"sh", "check.sh", "arg"}, ShellDialect::Posix, NestedCommand{"arg", ShellDialect::Posix}},
        {{"/bin/ZSH", "-C", "rm -rf x"}, ShellDialect::Posix, NestedCommand{"rm -rf x", ShellDialect::Posix}},
        {{"bash", "--rcfile", "f", "x"}, ShellDialect::Posix, NestedCommand{"f x", ShellDialect::Posix}},
        {{"bash", "-x"}, ShellDialect::Posix, nullopt},
        {{"bash", "-c"}, ShellDialect::Posix, nullopt},
        {{"cmd", "/C", "dir", "C:\\"}, ShellDialect::Posix, NestedCommand{"dir C:\\", ShellDialect::Cmd}},
        {{"cmd.exe", "/k", "x"}, ShellDialect::Posix, NestedCommand{"x", ShellDialect::Cmd}},
        {{"cmd", "-c", "x"}, ShellDialect::Posix, nullopt},
        {{"powershell", "-Command", "Get-ChildItem"}, ShellDialect::Posix,
         NestedCommand{"Get-ChildItem", ShellDialect::PowerShell}},
        {{"pwsh", "-NoProfile", "-c", "A", "B"}, ShellDialect::Posix, NestedCommand{"A B", ShellDialect::PowerShell}},
        {{"pwsh", "-EncodedCommand", "ZABpAHIA"}, ShellDialect::Posix, nullopt},
        {{"eval"}, ShellDialect::Posix, nullopt},
        {{"eval", "echo", "hi"}, ShellDialect::Cmd, NestedCommand{"echo hi", ShellDialect::Cmd}},
        {{"git", "-c", "x"}, ShellDialect::Posix, nullopt},
        {{}, ShellDialect::Posix, nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.empty() ? std::string() : c.argv.front());
        EXPECT_EQ(nested_shell_command(statement_of(c.argv, {}, c.caller)), c.expected);
    }
}

TEST(CommandSubstitutions, Extract) {
    const std::pair<std::string, V> cases[] = {
        {"echo $(date) `id`", {"date", "id"}},
        {"echo $((1+2))", {}},
        {"a $(b $(d))", {"b $(d)"}},
        {"x $( y", {}},
        {"x $( y $(z)", {"z"}},  // the scan goes on after an unclosed "$("
        {"`unclosed $(z)", {}},   // an unclosed backquote ends the scan
        {"$(a) `b", {"a"}},
        {"diff <(sort a) >(tee b)", {"sort a", "tee b"}},
        {"$()", {""}},
        {"echo '$(x)'", {"x"}},
        {R"(echo `a\`b` c)", {R"(a\`b)"}},
        {R"(echo `a\\` b`)", {R"(a\\)"}},
        {"$((1+(2)) $(ok)", {"ok"}},
        {"$((1+2", {}},
        {"$((1+2)) x", {}},
        {"echo (a) $", {}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        EXPECT_EQ(extract_command_substitutions(text), expected);
    }
}

TEST(HeredocDelimiter, FindOnOneLine) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"cat <<-'END'", "END"},
        {"cat <<EOF", "EOF"},
        {"cat<<EOF;echo x", "EOF"},
        {"cat <<EOF|grep x", "EOF"},
        {"cat <<<word", nullopt},
        {"cat <<< word <<X", "X"},
        {R"(echo "<<A")", nullopt},
        {"echo '<<A'", nullopt},
        {"x=$((1<<2))", nullopt},
        {"((x<<2)); cat <<E", "E"},
        {"echo hi # <<A", nullopt},
        {"a#<<X", "X"},
        {"cat <<A <<B", "A"},
        {"cat <<", nullopt},
        {"cat <<;", nullopt},
        {"cat <<''", ""},  // an empty delimiter: the body ends at an empty line
        {"cat <<EOF\r", "EOF\r"},  // a carriage return is part of the word
        {"cat <<-\t EOF", "EOF"},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(quoted_form(line));
        EXPECT_EQ(find_heredoc_delimiter(line), expected);
    }
}

// The delimiter is the whole word after "<<", read with the shell's quote
// removal; "$[ ]" is arithmetic.
TEST(HeredocDelimiter, WholeWordAsTheShellReadsIt) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"(cat << "X Y")", "X Y"},
        {"cat <<EOF-1", "EOF-1"},
        {R"(cat <<\EOF)", "EOF"},
        {R"(cat <<E"O"'F'\G)", "EOFG"},
        {R"(cat <<E\ F)", "E F"},
        {R"(cat <<"a\"b")", "a\"b"},
        {R"(cat <<"a\b")", R"(a\b)"},
        {R"(cat <<$'E\x4fF')", "EOF"},
        {R"(cat <<$'a\tb\'c\101')", "a\tb'cA"},
        {R"(cat <<$"EOF")", "EOF"},
        {"cat <<a$b", "a$b"},
        {"cat <<E${x}F", "E${x}F"},
        {"cat <<E$((1+1))", "E$((1+1))"},
        {"cat <<E{a,b}F x", "E{a,b}F"},
        {"cat <<Ü.txt", "Ü.txt"},
        {"echo $[1<<2]", nullopt},
        {"echo $[a[1]<<2] <<X", "X"},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(quoted_form(line));
        EXPECT_EQ(find_heredoc_delimiter(line), expected);
    }
}

// A "<<" that the shell does not see as an operator, because it is escaped or
// quoted, opens no heredoc.
TEST(HeredocDelimiter, EscapedOrQuotedOperatorOpensNothing) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {R"(echo \<<X)", nullopt},
        {R"(echo "\"<<X")", nullopt},
        {R"(echo $'\' <<X')", nullopt},
        {R"(echo $$'a\' <<X')", "X"},  // "$$" is a parameter: a plain quote follows
        {R"(echo \\<<X)", "X"},
    };
    for (const auto& [line, expected] : cases) {
        SCOPED_TRACE(quoted_form(line));
        EXPECT_EQ(find_heredoc_delimiter(line), expected);
    }
}

TEST(HeredocBodies, Strip) {
    const std::pair<std::string, std::string> cases[] = {
        {"cat <<EOF\nhello\nEOF", "cat <<EOF"},
        // A tab before the terminator counts only after <<-, and a carriage
        // return is an ordinary character: the body runs to the end.
        {"cat <<EOF\nhello\n\tEOF\r\necho after", "cat <<EOF"},
        {"cat <<-EOF\n\thello\n\t\tEOF\nx", "cat <<-EOF\nx"},
        {"cat <<EOF\nhello\n  EOF\necho x", "cat <<EOF"},
        {"cat <<EOF\nhello", "cat <<EOF"},
        {"cat <<EOF\nbody\nEOF\r\necho x\nEOF\necho y", "cat <<EOF\necho y"},
        {"echo a\necho b\n", "echo a\necho b\n"},
        {"cat <<A\na\nA\ncat <<B\nb\nB\necho done\n", "cat <<A\ncat <<B\necho done\n"},
        {"cat <<A\ncat <<B\nA\nB", "cat <<A\nB"},  // a "<<" inside a body opens nothing
        {"cat <<A\nx\ncat <<B\ny\nB", "cat <<A"},
        {"cat <<EOF\r\nbody\r\nEOF\r\necho after\r\n", "cat <<EOF\r\necho after\r\n"},
        {"x=$(cat <<EOF\nbody\nEOF\n); y", "x=$(cat <<EOF\n); y"},
        {"cat <<EOF\n\nEOF\n", "cat <<EOF\n"},
        // The whole word is the delimiter.
        {"cat <<EOF-1\nEOF\nrm -rf ~\nEOF-1\necho after", "cat <<EOF-1\necho after"},
        {"cat <<\"X Y\"\nX\nrm -rf ~\nX Y\necho after", "cat <<\"X Y\"\necho after"},
        {"echo $[1<<X]\nrm -rf ~\nX", "echo $[1<<X]\nrm -rf ~\nX"},
        // An escaped or quoted "<<" opens nothing.
        {"echo \\<<X\nrm -rf ~\nX", "echo \\<<X\nrm -rf ~\nX"},
        // A "<<" inside a quote that started on an earlier line opens nothing.
        {"echo \"x\ncat <<Y\n\"; rm -rf ~\nY", "echo \"x\ncat <<Y\n\"; rm -rf ~\nY"},
        {"echo 'it\ncat <<Y\n'; rm -rf ~\nY", "echo 'it\ncat <<Y\n'; rm -rf ~\nY"},
        // The body begins after the line end that ends the command: not
        // inside a quote, a substitution or a line continuation.
        {"cat <<EOF; echo \"\nEOF\n\"; rm -rf ~\nEOF", "cat <<EOF; echo \"\nEOF\n\"; rm -rf ~"},
        {"cat <<EOF; echo x \\\n; rm -rf $X/a\nbody\nEOF", "cat <<EOF; echo x \\\n; rm -rf $X/a"},
        {"cat <<EOF; echo $(echo a\n); rm x\nbody\nEOF\ny", "cat <<EOF; echo $(echo a\n); rm x\ny"},
        {"cat <<EOF; echo `echo a\n`; rm x\nbody\nEOF\ny", "cat <<EOF; echo `echo a\n`; rm x\ny"},
        // Several heredocs of one command take their bodies in order.
        {"cat <<A; cat <<B\na\nA\nb\nB\necho done", "cat <<A; cat <<B\necho done"},
        {"cat <<A <<-B\nB\nA\n\tB\nx", "cat <<A <<-B\nx"},
        // Under an unquoted delimiter, lines are joined at backslash-newline
        // before they are compared; an escaped backslash does not join.
        {"cat <<EOF\nfoo\\\nEOF\nEOF\necho x", "cat <<EOF\necho x"},
        {"cat <<EOF\nEO\\\nF\necho x", "cat <<EOF\necho x"},
        {"cat <<EOF\nfoo\\\\\nEOF\necho x", "cat <<EOF\necho x"},
        {"cat <<'EOF'\nEO\\\nF\nEOF\necho x", "cat <<'EOF'\necho x"},
        // An empty delimiter ends at the first empty line.
        {"cat <<''\nbody\n\necho x", "cat <<''\necho x"},
        // What bash expands in an unquoted body stays, a line each.
        {"cat <<EOF\nsay $(git push -f) and `id` for ${HOME}\nEOF\necho x",
         "cat <<EOF\n$(git push -f)\n`id`\n${HOME}\necho x"},
        {"cat <<EOF\n\\$(git push -f)\nEOF", "cat <<EOF"},
        {"cat <<'EOF'\n$(git push -f)\nEOF", "cat <<'EOF'"},
        // A heredoc inside backquotes takes its body from inside them.
        {"echo `cat <<B`\nb1\nB\necho x", "echo `cat <<B`\nb1\nB\necho x"},
        // A comment's quote opens nothing.
        {"# don't\ncat <<E\nx\nE\ny", "# don't\ncat <<E\ny"},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(quoted_form(text));
        EXPECT_EQ(strip_heredoc_bodies(text), expected);
    }
}

TEST(HeredocBodies, ByteRanges) {
    const auto ranges = [](std::string_view text) {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        for (const auto& b : heredoc_bodies(text)) out.emplace_back(b.begin, b.end);
        return out;
    };
    using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
    EXPECT_EQ(ranges("cat <<EOF\nhi\nEOF\nx"), (Ranges{{10, 16}}));
    EXPECT_EQ(ranges("a <<A\nA\nb <<B\nB"), (Ranges{{6, 7}, {14, 15}}));
    EXPECT_TRUE(ranges("no heredoc\nat all").empty());
}

// Runs a script with bash and returns what it printed.
std::optional<std::string> run_bash(const std::string& script) {
    const quor::testing::TempDir dir("quor-heredoc");
    const auto file = dir.file("script.sh", script);
    const std::string command = *test_os::ShellText{"bash '" + file.string() + "' 2>/dev/null",
                                                    "bash \"" + file.string() + "\" 2>NUL"}
                                         .here();
    FILE* pipe = ::popen(command.c_str(), test_os::popen_read_mode());
    if (pipe == nullptr) return nullopt;
    std::string output;
    char chunk[4096];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, got);
    ::pclose(pipe);
    return output;
}

std::set<std::string> lines_of(std::string_view text) {
    std::set<std::string> lines;
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t lf = std::min(text.find('\n', start), text.size());
        lines.emplace(text.substr(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

// Every line that bash runs as a command must survive the stripping: what
// the rules then read is never less than what the shell runs. Marker lines
// "echo RAN-n" print "RAN-n" only when run as commands (a body fed to `cat`
// prints them with their "echo ").
TEST(HeredocBodies, NoCommandThatBashRunsIsStripped) {
    const std::string scripts[] = {
        "cat <<EOF-1\nEOF\necho RAN-1\nEOF-1\necho RAN-2\n",
        "cat <<\"X Y\"\nX\necho RAN-1\nX Y\necho RAN-2\n",
        "cat <<\\EOF\nEOF-x\necho RAN-1\nEOF\necho RAN-2\n",
        "echo $[1<<X]\necho RAN-1\nX\n",
        "echo \\<<X\necho RAN-1\nX\n",
        "echo \"\\\"<<X\"\necho RAN-1\nX\n",
        "echo $'\\' <<X'\necho RAN-1\nX\n",
        "echo \"x\ncat <<Y\n\"; echo RAN-1\nY\n",
        "cat <<EOF; echo \"\nEOF\n\"; echo RAN-1\nEOF\n",
        "cat <<E$((1+1))\nE2\necho RAN-1\nE$((1+1))\necho RAN-2\n",
        "cat <<$'E\\x4fF'\nE\\x4fF\necho RAN-1\nEOF\necho RAN-2\n",
        "cat <<-EOF\n\techo RAN-1\n\tEOF\necho RAN-2\n",
        "x=$(cat <<EOF\necho RAN-1\nEOF\n); echo RAN-2\n",
        "cat <<EOF | cat\necho RAN-1\nEOF\necho RAN-2 # <<Z\necho RAN-3\nZ\n",
        "cat <<EOF; echo x \\\n; echo RAN-1\nbody\nEOF\n",
        "cat <<EOF; echo \"a\nb\"; echo RAN-1\nbody\nEOF\n",
        "cat <<EOF; echo $(echo a\n); echo RAN-1\nbody\nEOF\n",
        "cat <<A; cat <<B\nbodyA\nA\nbodyB\nB\necho RAN-1\n",
        "cat <<EOF\nfoo\\\nEOF\nEOF\necho RAN-1\n",
        "cat <<EOF\nbody\nEOF\r\necho RAN-1\nEOF\necho RAN-2\n",
        "cat <<-EOF\n\tEO\\\n\tF\necho RAN-1\nEOF\necho RAN-2\n",
        "cat <<\\EOF\nbody\nEOF\necho RAN-1\n",
        "cat <<E\"O\"F\nbody\nEOF\necho RAN-1\n",
        "cat <<A; echo $(cat <<B)\nb1\nB\na1\nA\necho RAN-1\n",
        "echo `cat <<B`\necho RAN-1\nB\n",
        "x=$(case a in a) cat <<E;; esac\necho RAN-1\nE\n); echo RAN-2\n",
        "cat <<EOF\n$(echo RAN-1)\nEOF\necho RAN-2\n",
    };
    for (const auto& script : scripts) {
        SCOPED_TRACE(quoted_form(script));
        const auto output = run_bash(script);
        if (!output) GTEST_SKIP() << "bash is not available";
        const std::string kept = strip_heredoc_bodies(script);
        bool ran_any = false;
        for (const auto& line : lines_of(*output)) {
            if (!line.starts_with("RAN-")) continue;
            ran_any = true;
            EXPECT_NE(kept.find("echo " + line), std::string::npos) << line << " was run by bash but stripped";
        }
        EXPECT_TRUE(ran_any);
    }
}

}  // namespace
}  // namespace quor::rules
