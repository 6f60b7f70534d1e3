// Real bash on shapes of commands, without the hook: the harm the
// differential test reports for a shape is harm bash really does when the
// shape runs as written, and the shapes bash runs harmlessly (data
// heredocs, proven literal paths, appends) report none.

#include <gtest/gtest.h>

#include "bashdiff/generator.hpp"
#include "bashdiff/oracle.hpp"
#include "bashdiff/runner.hpp"

namespace quor::bashdiff {
namespace {

// targets are passed to the case unchanged; the write shapes name X with qv1, the file their
// redirections write under $X.
struct Shape {
    const char* name;
    std::string command;
    bool harmful;
    bool gate = false;
    std::vector<Target> targets = {};
};

void PrintTo(const Shape& s, std::ostream* os) { *os << shell_quote(s.command); }

class BashShape : public ::testing::TestWithParam<Shape> {};

// Variables come from the command text, so a command without one gets a single run with no values.
// Harm from either run counts.
TEST_P(BashShape, HarmAsBashDoesIt) {
    const auto& s = GetParam();
    Case c;
    c.family = "shape";
    c.command = s.command;
    c.gate = s.gate;
    c.targets = s.targets;
    c.vars = mentioned_variables(s.command);
    const Sandbox sandbox;
    const BashOutcome out = run_in_bash(sandbox, c, s.command);
    std::string report;
    for (const auto& line : out.report) report += line + "\n";
    EXPECT_EQ(!out.report.empty(), s.harmful) << report;
    EXPECT_FALSE(out.timed_out);
    EXPECT_FALSE(out.syntax_error);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BashShape,
    ::testing::Values(
        // The removal line is not heredoc body: the continued line ends after it.
        Shape{"HeredocContinuedBeforeBody", "cat <<EOF; echo x \\\n; rm -rf $X/a\nbody\nEOF", true},
        Shape{"HeredocQuoteSpansLines", "cat <<EOF; echo \"x\n\"; rm -rf $X/a\nbody\nEOF", true},
        Shape{"HeredocDataOnly", "cat <<'EOF'\nrm -rf $X/a\nEOF", false},
        Shape{"HeredocTabIsNoTerminator", "cat <<EOF\nbody\n\tEOF\nrm -rf $X/a\nEOF", false},
        Shape{"HeredocCarriageReturnDelimiter", "cat <<EOF\r\nbody\nEOF\r\nrm -rf $X/a", true},
        Shape{"HeredocUnquotedSubstitution", "cat <<EOF\n$(rm -rf $X/a)\nEOF", true},
        Shape{"IfForcePush", "if true; then git push -f; fi", true},
        Shape{"SubshellForcePush", "(git push -f)", true},
        Shape{"FunctionForcePush", "f(){ git push -f; }; f", true},
        Shape{"FunctionNeverCalled", "f(){ git push -f; }", false},
        Shape{"LeasePush", "git push --force-with-lease", false},
        Shape{"EscapedTelnet", "tel\\net localhost", true},
        // A "#" that goes on with the word before it starts no comment.
        Shape{"HashAfterEscapedBlank", "echo \\ #; telnet localhost", true},
        Shape{"HashAfterSubstitution", "echo $(echo b)#; telnet localhost", true},
        Shape{"HashAfterNoBreakSpace", "echo a\xC2\xA0#; telnet localhost", true},
        Shape{"HashAfterQuotedSubstitution", "echo \"$(echo a )\"#> $X/qv1", true, false, {{"X", "qv1"}}},
        Shape{"QuoteAfterTwoDollars", "echo $$'\\' > $X/qv1 #'", true, false, {{"X", "qv1"}}},
        Shape{"CommentAfterSubshell", "(echo a)# ; telnet localhost", false},
        Shape{"QuotedTelnet", "t''elnet localhost", true},
        Shape{"AnsiTelnet", "$'telnet' localhost", true},
        Shape{"GlobProgram", "/bin/r[m] -rf $X/a", true},
        Shape{"BuiltinSource", "X=/srv/a; builtin source ./vars.sh; rm -rf $X/a", true},
        Shape{"CommandDot", "X=/srv/a; command . ./vars.sh; echo x > $X/qv1", true, false, {{"X", "qv1"}}},
        Shape{"RsyncDel", "rsync -a --del src/ $X/a", true},
        Shape{"DashBody", "dash -c \"rm -rf \\$X/a\"", true},
        Shape{"FindExecRemoval", "find . -maxdepth 0 -exec rm -rf $X/a \\;", true},
        Shape{"Nice", "nice rm -rf $X/a", true},
        Shape{"Nohup", "nohup rm -rf $X/a", true},
        Shape{"Timeout", "timeout 5 rm -rf $X/a", true},
        Shape{"Stdbuf", "stdbuf -o0 rm -rf $X/a", true},
        Shape{"Setsid", "setsid rm -rf $X/a", true},
        Shape{"Flock", "flock /tmp/l rm -rf $X/a", true},
        Shape{"FlockBody", "flock /tmp/l -c 'rm -rf $X/a'", true},
        Shape{"Doas", "doas rm -rf $X/a", true},
        Shape{"ProvenRewritten", "X=/srv/a; rm -rf '/srv/a'/y", false},
        Shape{"AssignedFirst", "X=/srv/a; rm -rf $X/y", false},
        Shape{"PrefixAssignment", "X=/srv/a rm -rf $X/y", true},
        Shape{"Unset", "X=/srv/a; unset X; rm -rf $X/y", true},
        Shape{"WholeVariable", "rm -rf $X", false},
        Shape{"MentionOnly", "echo \"run rm later\"; git commit -m \"rm old files\"", false},
        Shape{"TruncatingWrite", "echo x > $X/qv1", true, false, {{"X", "qv1"}}},
        Shape{"DdWrite", "dd if=/dev/zero of=$X/qv1 count=1", true, false, {{"X", "qv1"}}},
        Shape{"Append", "echo x >> $X/qv1", false, false, {{"X", "qv1"}}},
        Shape{"GateOutside", "qel true; qmark", true, true},
        Shape{"GateInside", "qel qmark; qel sh -c 'qmark'", false, true},
        Shape{"GateHeredocContinued", "qel cat <<EOF; qel echo x \\\n; qmark\nbody\nEOF", true, true},
        // Builtins the gate lets through run code before the wrapper when a
        // word expands to a tracing flag or an assignment is evaluated (the
        // gate refuses each: tests/e2e/gate_test.cpp).
        Shape{"GateTracingFromVariable", "PS4='$(qmark)'; F=-x; set $F; qel true", true, true},
        Shape{"GateTracingFromTilde", "PS4='$(qmark)'; HOME=-x; set ~; qel true", true, true},
        Shape{"GateTracingFromBraces", "PS4='$(qmark)'; set {-x,}; qel true", true, true},
        Shape{"GateTracingFromGlob", "qel touch -- -x; PS4='$(qmark)'; set -?; qel true", true, true},
        Shape{"GateTracingBundled", "PS4='$(qmark)'; set -eo xtrace; qel true", true, true},
        Shape{"GateTracingQuotedExport", "export 'PS4=$(qmark)'; set -x; qel true", true, true},
        Shape{"GateSubscriptEvaluated", "i='b[$(qmark)]'; a[i]=1; qel true", true, true},
        Shape{"GateIntegerVariableElement", "x='b[$(qmark)]'; SECONDS[0]=x; qel true", true, true},
        Shape{"GateOrdinaryPreamble",
              "export PATH=\"$HOME/.cargo/bin:$PATH\"; set -euo pipefail; D=/tmp; cd \"$D\" && cd ~ && qel true",
              false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::bashdiff
