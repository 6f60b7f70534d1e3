// The command gate through the real binary: which commands pass, and the
// exact refusal for each construct.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

namespace quor::e2e {
namespace {

std::string payload(const std::string& command, const std::string& tool = "Bash") {
    nlohmann::json p = {{"tool_name", tool}, {"tool_input", {{"command", command}}}};
    return p.dump();
}

std::string gate_message(const std::string& reason, const std::string& prefix = "qel") {
    return "Blocked by the quor command gate: " + reason + ". Every command in this session must run as `" + prefix +
           " <command>`, one simple statement per tool call \u2014 no `&&`, `;`, `|`, command substitution, or "
           "control flow. Split compound work into separate tool calls.";
}

std::string construct(const std::string& what) {
    return "the command uses " + what + ", which runs a program the gate cannot see or wrap";
}

std::string not_through(const std::string& program, const std::string& prefix = "qel") {
    return "`" + program + "` was not invoked through `" + prefix + "`";
}

const std::string kMisplaced = "an expansion outside an assignment value or the operand of `cd`";
const std::string kOtherParameter = "a parameter expansion other than `$NAME` or `${NAME}`";

std::string compound(const std::string& keyword) {
    return "`" + keyword + "` introduces a compound command; the gate cannot prove every branch is wrapped";
}

struct GateCase {
    std::string command;
    std::string reason;  // empty: passes
    std::string tool = "Bash";
};

class Gate : public ::testing::TestWithParam<GateCase> {};

TEST_P(Gate, DecidesAsTheShellWouldRun) {
    const auto& c = GetParam();
    HookHome home;
    const auto r = home.run(payload(c.command, c.tool), {{"QUOR_CMD_GATE", "1"}});
    if (c.reason.empty()) {
        EXPECT_EQ(r.status, 0) << c.command << "\n" << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.log.back(), "allowed");
        return;
    }
    const std::string message = gate_message(c.reason);
    EXPECT_EQ(r.status, 2) << c.command;
    EXPECT_EQ(r.out, deny_line(message)) << c.command;
    EXPECT_EQ(r.err, "[quor cmd-gate] " + message + "\n");
    EXPECT_EQ(r.log.back(), "GATE-BLOCKED: [quor cmd-gate] " + message);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, Gate,
    ::testing::Values(
        GateCase{"qel git status", ""}, GateCase{"git status", not_through("git")},
        GateCase{"FOO=1 qel make", ""}, GateCase{"FOO=1", ""}, GateCase{"/opt/bin/qel x", ""},
        GateCase{"'qel' x", ""}, GateCase{"\"qel\" x", ""}, GateCase{"QEL x", not_through("QEL")},
        GateCase{"qel.exe x", not_through("qel.exe")},
        // Unquoted, bash removes the backslashes: it runs C:toolsqel.
        GateCase{"C:\\tools\\qel x", not_through("C:toolsqel")},
        // PowerShell and cmd escape with no backslash: it stays.
        GateCase{"C:\\tools\\qel x", "", "PowerShell"}, GateCase{"C:\\tools\\qel x", "", "cmd"},
        GateCase{"C:\\tools\\git status", not_through("git"), "PowerShell"},
        GateCase{"'C:\\tools\\qel' x \\y", "", "pwsh"},
        // Inside double quotes a backslash before an ordinary character stays.
        GateCase{"\"C:\\tools\\qel\" echo hi", ""}, GateCase{"\"\\Zqel\" echo hi", not_through("Zqel")},
        GateCase{"qel a && qel b", ""}, GateCase{"qel a; qel b", ""}, GateCase{"qel a | qel b", ""},
        GateCase{"qel a || qel b", ""}, GateCase{"qel a\nqel b\r\n", ""},
        GateCase{"qel a && git b", not_through("git")}, GateCase{"qel x 2>&1", ""}, GateCase{"qel x &>log", ""},
        GateCase{"qel x >& log", ""}, GateCase{"qel x & git y", not_through("git")},
        GateCase{"qel echo \"$(id)\"", construct("command substitution")},
        GateCase{"qel echo '$(id)'", ""}, GateCase{"qel echo \"a\\\"b\" x", ""},
        GateCase{"qel echo \"a\\\"; git push\"", ""},
        GateCase{"qel echo $(id)", construct("command substitution")},
        GateCase{"qel echo `id`", construct("backtick command substitution")},
        GateCase{"qel echo \"`id`\"", construct("backtick command substitution")},
        GateCase{"qel echo $HOME ${HOME}", ""}, GateCase{"qel cat <(ls)", construct("process substitution")},
        GateCase{"qel tee >(cat)", construct("process substitution")},
        GateCase{"qel echo (x)", construct("a subshell")}, GateCase{"(qel x)", construct("a subshell")},
        GateCase{"{ qel x; }", construct("a brace group")}, GateCase{"qel echo {a,b}", ""},
        GateCase{"{qel,x}", not_through("{qel,x}")},
        // Only a reserved word where bash reserves it opens a compound
        // command: bash runs a program named IF, and one named if after an
        // assignment.
        GateCase{"if qel x; then qel y; fi", compound("if")}, GateCase{"IF x", not_through("IF")},
        GateCase{"A=1 if x", not_through("if")}, GateCase{"! qel x", compound("!")},
        GateCase{"while true; do qel x; done", compound("while")},
        GateCase{"cd /tmp", ""}, GateCase{"export A=1", ""}, GateCase{": noop", ""}, GateCase{"echo x", not_through("echo")},
        GateCase{" ; ;\n ", "the command decomposed to no runnable statement"},
        GateCase{"qel echo 'x", construct("an unterminated single quote")},
        GateCase{"qel echo \"x", construct("an unterminated double quote")},
        GateCase{"qel echo x\\", ""}, GateCase{"qel echo \\(x\\)", ""},
        // A heredoc body is data: masked, unless the shell still expands a
        // substitution in it (unquoted delimiter).
        GateCase{"qel cat <<'EOF'\n$(id)\ngit push\nEOF", ""},
        GateCase{"qel cat <<\"EOF\"\n`id`\nEOF", ""}, GateCase{"qel cat <<\\EOF\n$(id)\nEOF", ""},
        GateCase{"qel cat <<EOF\nplain text; git push\nEOF", ""},
        GateCase{"qel cat <<EOF\n$(id)\nEOF", construct("command substitution")},
        GateCase{"qel cat <<EOF\nuser `whoami`\nEOF", construct("backtick command substitution")},
        // Expansions that run no command are data too.
        GateCase{"qel cat <<EOF\n${HOME}\nEOF", ""},
        GateCase{"qel cat <<EOF\n${X:-$(id)}\nEOF", construct("command substitution")},
        GateCase{"qel cat <<EOF\n'$(id)'\nEOF", construct("command substitution")},
        GateCase{"qel cat <<EOF\n\\$(id) don't\nEOF", ""},
        // The body begins after the line end that ends the command.
        GateCase{"qel cat <<EOF; qel echo x \\\n; git push\nbody\nEOF", not_through("git")},
        GateCase{"qel cat <<A <<B\nA\ngit push\nB", ""},
        GateCase{"qel cat <<A; qel cat <<B\nB\nA\ngit push\nB", ""},
        GateCase{"qel cat <<A; qel cat <<B\nA\nB\ngit push", not_through("git")},
        GateCase{"qel cat <<EOF\ntext\nEOF\ngit push", not_through("git")},
        // Expansions that evaluate what a variable holds (it may hold a
        // command substitution), and tracing, which expands PS4.
        GateCase{"qel echo ${X[0]}", construct("an array subscript, offset or indirect expansion")},
        GateCase{"qel echo ${X:1}", construct("an array subscript, offset or indirect expansion")},
        GateCase{"qel echo ${!X}", construct("an array subscript, offset or indirect expansion")},
        GateCase{"qel echo \"${#X[@]}\"", construct("an array subscript, offset or indirect expansion")},
        GateCase{"qel echo ${X@P}", construct("prompt expansion")},
        GateCase{"qel echo \"${X@Q}\"", construct("prompt expansion")},
        GateCase{"qel echo $((X + 1))", construct("arithmetic evaluation")},
        GateCase{"qel echo \"$[X]\"", construct("arithmetic evaluation")},
        GateCase{"((x = 1))", construct("arithmetic evaluation")},
        GateCase{"let x=1", construct("arithmetic evaluation")},
        GateCase{"unset 'a[$x]'", construct("an array subscript, offset or indirect expansion")},
        GateCase{"set -x", construct("shell tracing")}, GateCase{"set -ex", construct("shell tracing")},
        GateCase{"set -o xtrace", construct("shell tracing")}, GateCase{"set -oxtrace", construct("shell tracing")},
        GateCase{"set -eo xtrace", construct("shell tracing")}, GateCase{"set -ok", construct("keyword assignments")},
        GateCase{"set -o keyword", construct("keyword assignments")}, GateCase{"set -oe history", construct("shell history")},
        GateCase{"set +o xtrace", ""}, GateCase{"set -o pipefail xtrace", ""}, GateCase{"set -- -o xtrace", ""},
        GateCase{"qel cat <<EOF\n${X@P}\nEOF", construct("prompt expansion")},
        GateCase{"qel cat <<EOF\n$((X))\nEOF", construct("arithmetic evaluation")},
        GateCase{"qel echo ${X:-a} ${#X} ${X} $# ${@}", ""}, GateCase{"qel cat <<EOF\n${X:-a}\nEOF", ""},
        GateCase{"unset X", ""}, GateCase{"set -e", ""}, GateCase{"set +x", ""}, GateCase{"set -- -x", ""},
        GateCase{"qel echo '${X@P} $((X))'", ""},
        // ANSI-C quotes: a backslash escapes the quote inside $'...'.
        GateCase{"qel echo $'\\''; git push", not_through("git")},
        // Read as a plain quote, this would hide "; git push # " inside it.
        GateCase{"qel echo $'\\''; git push # '", construct("an unterminated single quote")},
        GateCase{"qel echo $'it\\'s'", ""}, GateCase{"qel echo $$'x'", ""},
        GateCase{"qel echo '\\'; git push", not_through("git")},
        // A carriage return is a character of a word to bash: the wrapper
        // runs the whole line. A line continuation is removed first.
        GateCase{"qel a\rgit b", ""}, GateCase{"qel a \\\n&& git b", not_through("git")},
        GateCase{"qel a # $(id)", construct("command substitution")},
        // Outside the wrapper every word is what bash passes: a plain $NAME,
        // ${NAME} or ~ only in an assignment's value and in cd's operand.
        GateCase{"export PATH=\"$HOME/.cargo/bin:$PATH\"; qel cargo build", ""},
        GateCase{"cd \"$DIR\" && qel make", ""}, GateCase{"cd ~/p && qel make", ""},
        GateCase{"set -euo pipefail; qel make", ""}, GateCase{"set -eo pipefail", ""},
        GateCase{"A=$B B=${C}:~/bin; cd -P -- $A", ""}, GateCase{"export -n A B=\"$X\" C='*'", ""},
        GateCase{"a[0]=x; : \\* '?' \"{a,b}\"", ""}, GateCase{"X=~/a qel y ${Z:-$1} *", ""},
        GateCase{"F=-x; set $F; qel true", construct(kMisplaced)},
        GateCase{"HOME=-x; set ~; qel true", construct(kMisplaced)},
        GateCase{"set *; qel true", construct("pathname expansion")},
        GateCase{"qel touch -- -x; set -?; qel true", construct("pathname expansion")},
        GateCase{"set -- x?", construct("pathname expansion")}, GateCase{": [ab]", construct("pathname expansion")},
        GateCase{"set {-x,}", construct("brace expansion")}, GateCase{": a{b,c}", construct("brace expansion")},
        GateCase{": $X", construct(kMisplaced)}, GateCase{": \"${X}\"", construct(kMisplaced)},
        GateCase{"export $N=1", construct(kMisplaced)}, GateCase{": > $F", construct(kMisplaced)},
        GateCase{"cd x 2>\"$LOG\"", construct(kMisplaced)}, GateCase{": <<EOF\n$X\nEOF", construct(kMisplaced)},
        GateCase{": <<'EOF'\n$X\nEOF", ""},
        GateCase{": ${X:=y}", construct(kOtherParameter)}, GateCase{"A=${X:-y}", construct(kOtherParameter)},
        GateCase{"cd $1", construct(kOtherParameter)}, GateCase{"set -- \"$@\"", construct(kOtherParameter)},
        GateCase{"export A=$?", construct(kOtherParameter)},
        GateCase{": $\"x\"", construct("a locale-translated string")},
        GateCase{"set $'-x'", construct("shell tracing")},
        GateCase{"A=${X[1]}", construct("an array subscript, offset or indirect expansion")},
        GateCase{": $((x=1)); qel", construct("arithmetic evaluation")},
        // bash evaluates a subscript as arithmetic, and a variable's value in it.
        GateCase{"i=1; a[i]=2", construct("an array subscript, offset or indirect expansion")},
        GateCase{"a[i]=2 qel x", construct("an array subscript, offset or indirect expansion")},
        GateCase{"export 'a[i]=2'", construct("an array subscript, offset or indirect expansion")},
        GateCase{"N=PS4; export \"$N=x\"", construct(kMisplaced)},
        // Tracing, spelled any way set takes it; assignments after a
        // command's name.
        GateCase{"set -eo xtrace", construct("shell tracing")},
        GateCase{"set -o pipefail -o 'xtrace'", construct("shell tracing")},
        GateCase{"set -\"x\"", construct("shell tracing")}, GateCase{"set +o xtrace", ""},
        GateCase{"set -k", construct("keyword assignments")},
        // History: the list turned on, text put into it or run again.
        GateCase{"set -o history", construct("shell history")},
        GateCase{"set -e -o history; qel make", construct("shell history")},
        GateCase{"fc -s", not_through("fc")}, GateCase{"history -s x", not_through("history")},
        GateCase{"set +o history", ""}, GateCase{"set +H", ""},
        GateCase{"set -o keyword", construct("keyword assignments")},
        // A builtin's name with a folder is a program of that name.
        GateCase{"/bin/true", not_through("true")}, GateCase{"'cd' /tmp", ""},
        GateCase{"$Q git status", not_through("$Q")},
        // The folder of the wrapper is written out: an expansion there may
        // split the word into another program and its arguments.
        GateCase{"$D/qel x", not_through("$D/qel")}, GateCase{"~/bin/qel x", not_through("~/bin/qel")}));

// Assigning a variable bash runs (PS0-PS4, PROMPT_COMMAND), reads as
// arithmetic (its integer variables) or that a shell started later
// reads (BASH_ENV, ENV, SHELLOPTS, BASHOPTS), in every spelling.
class GuardedVariable : public ::testing::TestWithParam<std::string> {};

TEST_P(GuardedVariable, IsRefusedInEverySpelling) {
    const std::string& name = GetParam();
    const std::vector<std::string> spellings = {"NAME=x; qel y", "NAME+=x", "NAME[0]=x", "export A=1 NAME='$(id)'",
                                                "NAME=x qel y", "qel echo ${NAME:=x}", "qel cat <<EOF\n${NAME=x}\nEOF",
                                                "export 'NAME=x'", "export \"NAME\"+=x"};
    HookHome home;
    for (const auto& spelling : spellings) {
        std::string command = spelling;
        command.replace(command.find("NAME"), 4, name);
        SCOPED_TRACE(command);
        const auto r = home.run(payload(command), {{"QUOR_CMD_GATE", "1"}});
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, deny_line(gate_message(construct("an assignment to `" + name + "`"))));
    }
}

INSTANTIATE_TEST_SUITE_P(GateAssignments, GuardedVariable,
                         ::testing::Values("OPTIND", "RANDOM", "SRANDOM", "HISTCMD", "SECONDS", "BASHPID", "PS0",
                                           "PS1", "PS2", "PS3", "PS4", "PROMPT_COMMAND", "BASH_ENV", "ENV",
                                           "SHELLOPTS", "BASHOPTS"));

// Reading one, or a name that only starts like one, is not an assignment.
TEST(GateAssignments, ReadingAGuardedVariableIsNoAssignment) {
    HookHome home;
    for (const std::string command : {"export PS4", "PS40=x", "MY_ENV=x qel y", "qel echo ${PS4:-x}"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(home.run(payload(command), {{"QUOR_CMD_GATE", "1"}}).status, 0);
    }
}

TEST(GateSwitch, PrefixFromTheEnvironment) {
    HookHome home;
    auto r = home.run(payload("wrap git status"), {{"QUOR_CMD_GATE", "on"}, {"QUOR_CMD_GATE_PREFIX", " wrap "}});
    EXPECT_EQ(r.status, 0) << r.err;
    r = home.run(payload("qel git status"), {{"QUOR_CMD_GATE", "on"}, {"QUOR_CMD_GATE_PREFIX", " wrap "}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, deny_line(gate_message(not_through("qel", "wrap"), "wrap")));
    r = home.run(payload("qel git status"), {{"QUOR_CMD_GATE", "on"}, {"QUOR_CMD_GATE_PREFIX", "  "}});
    EXPECT_EQ(r.status, 0);
}

TEST(GateSwitch, OffOrOtherEventsLetEverythingThrough) {
    for (const auto& env : std::vector<std::map<std::string, std::string>>{
             {}, {{"QUOR_CMD_GATE", "0"}}, {{"QUOR_CMD_GATE", "ON"}}, {{"QUOR_CMD_GATE", "yes"}}}) {
        HookHome home;
        EXPECT_EQ(home.run(payload("git status"), env).status, 0);
    }
    HookHome home;
    EXPECT_EQ(home.run(payload("git status"), {{"QUOR_CMD_GATE", "1"}}, {"--event", "PostToolUse"}).status, 0);
}

TEST(GateSwitch, NonShellToolsWithoutCommandAreNotGated) {
    HookHome home;
    const auto r = home.run(R"({"tool_name":"Read","tool_input":{"file_path":"/x"}})", {{"QUOR_CMD_GATE", "1"}});
    EXPECT_EQ(r.status, 0);
    // A non-shell tool that carries a command is gated.
    const auto g = home.run(payload("git push", "Task"), {{"QUOR_CMD_GATE", "1"}});
    EXPECT_EQ(g.status, 2);
}

}  // namespace
}  // namespace quor::e2e
