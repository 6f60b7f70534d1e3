// The removal prover and the truncating-write guard through the real
// binary: verdict lines, standard error and hook-log lines.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

namespace quor::e2e {
namespace {

using Log = std::vector<std::string>;

// Builds the hook's standard input as compact JSON with a tool name, a tool_input object holding
// only the command, and cwd fixed to /tmp. nlohmann::json objects keep their keys sorted, so the
// dump always reads cwd, tool_input, tool_name in that order. Tests call payload twice with the
// same command and rely on both dumps having the same bytes, because the first log line records
// that byte count.
std::string payload(const std::string& command, const std::string& tool = "Bash") {
    nlohmann::json p = {{"tool_name", tool}, {"tool_input", {{"command", command}}}, {"cwd", "/tmp"}};
    return p.dump();
}

// Rebuilds the second hook-log line. The tool name and cwd are wrapped in plain double quotes,
// while the command goes through a JSON dump so its quotes, backslashes and newlines are escaped.
// For example, the command rm -rf "$X" gives command="rm -rf \"$X\"".
std::string tool_line(const std::string& command, const std::string& tool = "Bash") {
    nlohmann::json c = command;
    return "tool_name=\"" + tool + "\" cwd=\"/tmp\" command=" + c.dump();
}

// The refusal text when no single variable is named. The reason is placed between two fixed
// sentences and followed by ". ", so callers pass it with no final period.
std::string generic(const std::string& reason) {
    return "Blocked unsafe removal: a path variable could not be proven to contain one nonempty literal path. " +
           reason + ". Retry using the validated literal path directly.";
}

// The refusal text naming one variable. A $ is added before the name and the reason follows
// "because". For example, per("X", "its value is unset") reads "$X could not be proven ... because
// its value is unset".
std::string per(const std::string& name, const std::string& reason) {
    return "Blocked unsafe removal: $" + name + " could not be proven to contain one nonempty literal path because " +
           reason + ". Retry using the validated literal path directly.";
}

// The refusal of a write whose target, read with its unproven parts empty,
// names a place outside the working folder.
std::string truncation(const std::string& quoted_target,
                       const std::string& because = "it starts with an unprovable expansion followed by a slash") {
    // Callers pass the target already in the quoted form the binary prints, such as "\"$D/p\"".
    // The default reason covers a target that begins with $VAR/. Worst-case top-level targets pass
    // kWorstTopLevel as the reason instead.
    return "Blocked unsafe truncating write: the target " + quoted_target +
           " could not be proven to name one nonempty literal path because " + because +
           ", so this write could clobber a file outside the working folder. Retry using a validated literal path "
           "directly.";
}

// The refusal for a write whose target begins with a command's output. Unlike truncation it has no
// "because" clause and suggests running the command first.
std::string output_write(const std::string& quoted_target) {
    return "Blocked unsafe truncating write: the target " + quoted_target +
           " is a command's output, which cannot be known before that command runs. Run the command first, then "
           "retry with the literal path it printed.";
}

// The removal counterpart of output_write. It also suggests find -delete, since the paths are only
// known after the substitution runs.
std::string output_removal(const std::string& quoted_operand) {
    return "Blocked unsafe removal: the operand " + quoted_operand +
           " is a command's output, which cannot be known before that command runs. Run the command first, then "
           "retry with the literal paths it printed, or remove the files with `find ... -delete`.";
}

// The expected standard output for a rewrite: a compact JSON object and a newline. r.out is
// compared byte for byte, so the binary must emit the same sorted key order (hookEventName,
// permissionDecision, updatedInput) and no spaces. The decision is copied as given, so it must be
// the exact permissionDecision text, "allow" or "ask".
std::string updated(const char* decision, const nlohmann::json& input) {
    nlohmann::json v = {{"hookSpecificOutput",
                         {{"hookEventName", "PreToolUse"}, {"permissionDecision", decision}, {"updatedInput", input}}}};
    return v.dump() + "\n";
}

// The refusal most cases share: a removal operand begins with $VAR/ whose value the prover could
// not pin down, for example $OUT/cache with OUT never assigned.
const std::string kUnprovableSlash = generic("a removal operand starts with an unprovable expansion followed by a slash");
// The log line expected between the rewrite note and "allowed" whenever the decision is "ask".
const std::string kAskNote = "rm_variable_resolution=rewrite_scoped_to_ask (compound has unvetted statements)";

// One refusal case. The name becomes the gtest parameter suffix through the naming lambda, so it
// must be a unique identifier within its instantiation.
struct DenyCase {
    // Test-name suffix. Letters, digits and underscores only.
    const char* name;
    // The raw command text sent as tool_input.command.
    std::string command;
    // The full refusal text expected on standard output, on standard error and in the BLOCKED log
    // line.
    std::string message;
    // The guard's log note expected before the BLOCKED line. An empty value means no note is
    // expected.
    std::string note;
};

// Instantiated twice, as Cases and as FileOperands, so both lists go through the same checks.
class Denied : public ::testing::TestWithParam<DenyCase> {};

// Each case gets a new HookHome and one run. The whole refusal is then checked across four
// channels: exit status, standard output, standard error and the hook log.
TEST_P(Denied, IsRefusedWithTheProversMessage) {
    const auto& c = GetParam();
    HookHome home;
    // The payload is built again below for the log's byte count; this matches only because the
    // dump of the same command is identical.
    const auto r = home.run(payload(c.command));
    // The tool name in this prefix is always "Bash", since payload is called with its default
    // tool.
    const std::string line = "[block-bad-cmd hook] refusing to run \"Bash\": " + c.message;
    // Every refusal in this suite must exit with status 2; an allowed command exits with 0.
    EXPECT_EQ(r.status, 2);
    // Standard output must equal what deny_line builds from the same message, so the same text
    // appears in both the JSON decision and the stderr line.
    EXPECT_EQ(r.out, deny_line(c.message));
    // Standard error holds exactly one line, the prefixed refusal, ending in a newline.
    EXPECT_EQ(r.err, line + "\n");
    // A refusal by the evaluator (a shell body, say) comes before the
    // guards' own steps and leaves no note of theirs.
    Log expected{"raw_stdin_bytes=" + std::to_string(payload(c.command).size()), tool_line(c.command)};
    // Cases with an empty note are the shell -c bodies, eval and WriteInShellBody; their log goes
    // straight from the tool line to BLOCKED.
    if (!c.note.empty()) expected.push_back(c.note);
    expected.push_back("BLOCKED: " + line);
    EXPECT_EQ(r.log, expected);
}

// Logged when a removal operand is refused. This includes pipeline refusals such as cat $X/y |
// xargs rm -rf.
const std::string kDenied = "rm_variable_resolution=denied";
// Logged when a write that truncates or replaces a file is refused, whether the target is unproven
// or is a command's output.
const std::string kTruncation = "rm_variable_resolution=truncation_denied";
// Logged when the refused text is a script that a shell will read: a heredoc or here-string fed to
// bash or sh, echo piped into a shell, or echo piped into xargs.
const std::string kHeredoc = "rm_variable_resolution=heredoc_body_denied";

// The note tells which check refused. TopLevelValue proves X=/srv, but the value is a top-level
// folder, so the message names $X. ProvenSubshellWrite proves D inside the subshell, yet the write
// still gets truncation and kTruncation. AssignmentAfterWrite sets D only after the write, so it
// cannot prove it. WorstCaseTopLevel reads /tmp/$NAME with NAME empty as /tmp/, a top-level
// folder, and refuses it.
INSTANTIATE_TEST_SUITE_P(
    Cases, Denied,
    ::testing::Values(
        DenyCase{"UnassignedBase", "rm -rf $OUT/cache", kUnprovableSlash, kDenied},
        DenyCase{"AssignedTwice", "OUT=/srv/a; OUT=/srv/b; rm -rf $OUT/c", kUnprovableSlash, kDenied},
        DenyCase{"AfterAnd", "cd x && OUT=/srv/a; rm -rf $OUT/c", kUnprovableSlash, kDenied},
        DenyCase{"TopLevelValue", "X=/srv; rm -rf $X/cache",
                 per("X", "its normalized value is a filesystem root or top-level directory"), kDenied},
        DenyCase{"UnquotedBlank", "X=\"/srv/my app\"; rm -rf $X/c",
                 per("X", "an unquoted expansion would change shell splitting or glob semantics"), kDenied},
        DenyCase{"HomeRoot", "rm -rf ~/", generic("a removal operand targets a home-directory root"), kDenied},
        DenyCase{"LiteralRoot", "rm -rf /", generic("a removal operand is a literal filesystem or drive root"),
                 kDenied},
        DenyCase{"ControlFlow", "if true; then rm -rf $X/c; fi",
                 generic("control flow prevents proving one value on every path"), kDenied},
        DenyCase{"Substitution", "echo $(X=/srv/a; rm -rf $X/c)",
                 generic("the removal appears inside a command or process substitution"), kDenied},
        DenyCase{"Malformed", "rm -rf \"$X/c", generic("the command has malformed quoting or shell structure"),
                 kDenied},
        // A body runs as written: its own assignment proves nothing.
        DenyCase{"Wrapped", "sudo sh -c 'X=/srv/a; rm -rf $X/y'", kUnprovableSlash, ""},
        DenyCase{"WrappedProvenBody", "bash -c 'X=/srv/a; rm -rf $X/y'", kUnprovableSlash, ""},
        DenyCase{"ProvenSubshellWrite", "(D=/srv/a; echo x > $D/p)", truncation("\"$D/p\""), kTruncation},
        DenyCase{"QuotedHeredocProven", "bash <<'EOF'\nX=/srv/app/build\nrm -rf $X/*\nEOF", kUnprovableSlash,
                 kHeredoc},
        DenyCase{"WorstCaseTopLevel", "rm -rf /tmp/$NAME",
                 generic("a removal operand read with its unproven expansions empty names a filesystem root, drive "
                         "root or top-level folder"),
                 kDenied},
        DenyCase{"WriteAfterSubstitution", "echo > $(true)/x", output_write("\"$(true)/x\""), kTruncation},
        // Bash splits the program word at the IFS expansion: the shell and
        // eval run their bodies.
        DenyCase{"ShellSplitAtIfs", "bash${IFS}-c 'rm -rf $X/a'", kUnprovableSlash, ""},
        DenyCase{"EvalSplitAtIfs", "eval${IFS}\"rm -rf /\"",
                 generic("a removal operand is a literal filesystem or drive root"), ""},
        DenyCase{"Pipeline", "cat $X/y | xargs rm -rf",
                 generic("a removal shares a pipeline with a `$VAR/` path that could not be proven safe"), kDenied},
        // What echo pipes into xargs is judged as its removal's operands.
        DenyCase{"EchoIntoXargs", "echo $X/y | xargs rm -rf", kUnprovableSlash, kHeredoc},
        DenyCase{"FindDelete", "find $DIR/ -delete",
                 generic("a removal shares a pipeline with a `$VAR/` path that could not be proven safe"), kDenied},
        DenyCase{"SudoWrapped", "sudo -u root rm -rf $X/y", kUnprovableSlash, kDenied},
        // bash reads "/usr" and "}x/y": the quoted "}" closes nothing.
        DenyCase{"QuotedBraceInGroup", "rm -rf {/usr,'}x/y'}",
                 generic("a removal operand uses brace expansion that can produce a filesystem root"), kDenied},
        // A comment's apostrophe hides nothing after its line.
        DenyCase{"CommentApostrophe", "# don't worry\nrm -rf $X/*", kUnprovableSlash, kDenied},
        DenyCase{"LineContinuation", "rm -rf \\\n$X/*", kUnprovableSlash, kDenied},
        DenyCase{"CarriageReturnJoinsWords", "rm -rf /tmp/x\r#foo $X/y",
                 generic("a removal operand is a literal filesystem or drive root"), kDenied},
        DenyCase{"EscapedCarriageReturnEndsNothing", "rm -f $X\\/q\\\r\nls", kUnprovableSlash, kDenied},
        DenyCase{"DollarQuoteInsideDoubleQuotes", "rm -rf \"$'\" $X/y '\"'", kUnprovableSlash, kDenied},
        DenyCase{"TruncatingWrite", "echo hi > $OUT/log.txt", truncation("\"$OUT/log.txt\""), kTruncation},
        DenyCase{"TruncatingWriteQuoted", "echo hi > \"$OUT/log.txt\"", truncation("\"\\\"$OUT/log.txt\\\"\""),
                 kTruncation},
        DenyCase{"DdOutput", "dd if=/dev/zero of=$IMG/disk.img", truncation("\"$IMG/disk.img\""), kTruncation},
        DenyCase{"TruncateOperand", "truncate -s 0 $LOG/app.log", truncation("\"$LOG/app.log\""), kTruncation},
        // bash reads these "#" as part of a word, not as comments, and truncates.
        DenyCase{"WriteAfterHashInWord", "echo \"$(echo a )\"#> $D/x", truncation("\"$D/x\""), kTruncation},
        DenyCase{"WriteAfterHashAfterSubstitution", "echo $(echo b)#> $D/x", truncation("\"$D/x\""), kTruncation},
        DenyCase{"WriteAfterDollarsBeforeQuote", "echo $$'\\' > $D/x #'", truncation("\"$D/x\""), kTruncation},
        DenyCase{"RemovalAfterHashAfterSubstitution", "echo $(echo b)#; rm -rf $X/y", kUnprovableSlash, kDenied},
        DenyCase{"WriteBehindComment", "# it's done\necho x > $D/etc/passwd", truncation("\"$D/etc/passwd\""),
                 kTruncation},
        DenyCase{"AssignmentAfterWrite", "echo x > $D/etc/passwd; D=/tmp/s", truncation("\"$D/etc/passwd\""),
                 kTruncation},
        DenyCase{"AssignmentBehindOr", "false || D=/tmp/s; : > $D/x", truncation("\"$D/x\""), kTruncation},
        DenyCase{"AssignmentPiped", "D=/tmp/s | true; : > $D/x", truncation("\"$D/x\""), kTruncation},
        DenyCase{"HeredocUnquoted", "bash <<EOF\nX=/srv/app/build\nrm -rf $X/*\nEOF", kUnprovableSlash, kHeredoc},
        DenyCase{"HeredocPipedToSh", "cat <<'EOF' | sh\nrm -rf $X/y\nEOF", kUnprovableSlash, kHeredoc},
        DenyCase{"HeredocBackgroundAssignment", "bash <<'EOF'\nX=/srv/a &\nrm -rf $X/*\nEOF", kUnprovableSlash,
                 kHeredoc},
        // Heredocs read as bash reads them: the body begins after the line end
        // that ends the command, bodies come in order, terminators match byte
        // for byte.
        DenyCase{"HeredocAfterContinuation", "cat <<EOF; echo x \\\n; rm -rf $X/a\nbody\nEOF", kUnprovableSlash,
                 kDenied},
        DenyCase{"HeredocAfterQuoteSpanningLines", "cat <<EOF; echo \"a\nb\"; rm -rf $X/a\nbody\nEOF",
                 kUnprovableSlash, kDenied},
        DenyCase{"HeredocSecondBodyFirstLine", "cat <<A <<B\nA\nB\nrm -rf $X/a", kUnprovableSlash, kDenied},
        DenyCase{"HeredocCarriageReturnNoTerminator", "bash <<EOF\necho\nEOF\r\nrm -rf $X/a\nEOF", kUnprovableSlash,
                 kHeredoc},
        DenyCase{"HeredocJoinedTerminator", "cat <<EOF\nEO\\\nF\nrm -rf $X/a", kUnprovableSlash, kDenied},
        DenyCase{"HeredocSubstitutionRuns", "cat <<EOF\n$(rm -rf $X/a)\nEOF",
                 generic("the removal appears inside a command or process substitution"), kDenied},
        DenyCase{"HeredocWriteInSubstitution", "cat <<EOF\n$(echo x > $D/etc/passwd)\nEOF",
                 truncation("\"$D/etc/passwd\""), kTruncation},
        DenyCase{"HeredocSourcedFromStdin", "source /dev/stdin <<EOF\nrm -rf $X/a\nEOF", kUnprovableSlash, kHeredoc},
        DenyCase{"HeredocInSubstitutionToShell", "x=$(bash <<'EOF'\nrm -rf $X/a\nEOF\n)", kUnprovableSlash, kHeredoc},
        // Text that echo pipes into a shell is a script of its own.
        DenyCase{"PipedIntoShell", "echo 'rm -rf $X/a' | bash", kUnprovableSlash, kHeredoc},
        DenyCase{"HereStringToShell", "bash <<< 'rm -rf $X/a'", kUnprovableSlash, kHeredoc},
        DenyCase{"WriteInShellBody", "sh -c 'echo x > $D/etc/passwd'", truncation("\"$D/etc/passwd\""), ""},
        DenyCase{"WriteInPipedScript", "echo 'echo x > $D/p' | sh", truncation("\"$D/p\""), kHeredoc},
        DenyCase{"WriteInHeredocScript", "sh <<'EOF'\necho x > $D/p\nEOF", truncation("\"$D/p\""), kHeredoc},
        // builtin source and command . may set any variable.
        DenyCase{"WriteInSubstitutionInQuotes", "echo \"$(: > $D/p)\"", truncation("\"$D/p\""), kTruncation},
        DenyCase{"DdInSubstitution", "x=$(dd if=/dev/zero of=$D/p count=1)", truncation("\"$D/p\""), kTruncation},
        DenyCase{"WriteAfterContinuationInName", "> $\\\nD/p", truncation("\"$D/p\""), kTruncation},
        // What variables hold where the write stands.
        DenyCase{"WriteAfterForLoop", "D=/srv/a; for D in /etc; do :; done; echo x > $D/passwd",
                 truncation("\"$D/passwd\""), kTruncation},
        DenyCase{"WriteInSubshellAfterItsAssignment", "D=/safe/a; (D=; echo x > $D/etc/passwd)",
                 truncation("\"$D/etc/passwd\""), kTruncation},
        // Write targets however bash spells them.
        DenyCase{"WriteEscapedSlash", "echo x > $D\\/p", truncation("\"$D\\\\/p\""), kTruncation},
        DenyCase{"WriteDoubledVariable", "echo x > ${D}$D/p", truncation("\"${D}$D/p\""), kTruncation},
        DenyCase{"WriteAmpersandWord", "echo x >&$D/p", truncation("\"$D/p\""), kTruncation},
        DenyCase{"WriteNumberedAmpersandWord", "echo x 1>& \"$D\"/p", truncation("\"\\\"$D\\\"/p\""),
                 kTruncation},
        // Programs that remove or replace a file named through the variable.
        DenyCase{"Unlink", "unlink $X/etc/passwd", kUnprovableSlash, kDenied},
        DenyCase{"ShredRemove", "shred -u $X/etc/passwd", kUnprovableSlash, kDenied},
        DenyCase{"CopyOver", "cp /dev/null $X/etc/passwd", truncation("\"$X/etc/passwd\""), kTruncation},
        DenyCase{"Tee", "echo x | tee $X/etc/passwd", truncation("\"$X/etc/passwd\""), kTruncation},
        DenyCase{"MoveOver", "mv f $X/etc/passwd", truncation("\"$X/etc/passwd\""), kTruncation},
        DenyCase{"SedInPlace", "sed -i d $X/etc/passwd", truncation("\"$X/etc/passwd\""), kTruncation}),
    [](const auto& info) { return std::string(info.param.name); });

// One allowed case: a test-name suffix and the command. No message is needed, because allowed runs
// must print nothing.
struct AllowCase {
    const char* name;
    std::string command;
};

// Instantiated as Cases and as FileOperands with the same single test.
class Allowed : public ::testing::TestWithParam<AllowCase> {};

// An allowed command must pass through untouched: status 0, empty output and no updatedInput. The
// log ends with the unchanged note and "allowed".
TEST_P(Allowed, RunsUnchanged) {
    const auto& c = GetParam();
    HookHome home;
    const auto r = home.run(payload(c.command));
    // Streaming r.err shows the refusal text when a case that should pass is refused.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // The log is compared as a whole vector, so any extra guard note, such as the ask note, fails
    // the case.
    EXPECT_EQ(r.log, (Log{"raw_stdin_bytes=" + std::to_string(payload(c.command).size()), tool_line(c.command),
                          "rm_variable_resolution=unchanged", "allowed"}));
}

// These cases are allowed because each operand fails the refusal tests. For example, $X with no
// slash is not the $VAR/ shape, and x$X/y begins with a literal. A cat heredoc is only data, and a
// quoted heredoc delimiter keeps $(...) from running. An append with >> does not truncate.
// /tmp/$NAME.log read with NAME empty is /tmp/.log, still below /tmp, unlike the refused rm -rf
// /tmp/$NAME.
INSTANTIATE_TEST_SUITE_P(
    Cases, Allowed,
    ::testing::Values(AllowCase{"LiteralPath", "rm -rf /tmp/x"}, AllowCase{"NoSlashAfterReference", "rm -rf $X"},
                      AllowCase{"ReferenceNotFirst", "rm -rf x$X/y"}, AllowCase{"Heredoc", "cat <<EOF\nrm -rf $X/c\nEOF"},
                      AllowCase{"HeredocDataWrites", "cat <<EOF\necho x > $D/etc/passwd\nEOF"},
                      AllowCase{"DescriptorDuplications", "echo x >&2 2>&- 1>&\"2\""},
                      AllowCase{"HeredocParameterExpansions", "cat <<EOF\n${X:-a} ${Y[0]} $((1+2)) $Z/x\nEOF"},
                      AllowCase{"HeredocEscapedSubstitution", "cat <<EOF\n\\$(rm -rf $X/a)\nEOF"},
                      AllowCase{"HeredocQuotedSubstitution", "cat <<'EOF'\n$(rm -rf $X/a)\nEOF"},
                      AllowCase{"CommentOnly", "echo hi # rm -rf $X/y"}, AllowCase{"BracesRelative", "rm -rf /tmp/{a,b}"},
                      AllowCase{"TopLevelLiteralWrite", "echo > /tmp/$NAME.log"},
                      AllowCase{"Append", "echo x >> $D/log"}, AllowCase{"HeredocToFile", "cat <<'EOF' > notes.txt\nrm -rf $X/y\nEOF"},
                      // "{}" is no brace group to bash, just a word.
                      AllowCase{"FindExecBraces", "find . -name __pycache__ -exec rm -rf {} +"},
                      AllowCase{"XargsReplaceBraces", "xargs -I{} rm {}"},
                      AllowCase{"GroupCommand", "{ echo a; echo b; } > out.txt"},
                      AllowCase{"HeredocToPython", "python3 - <<'EOF'\nimport json\nprint(json.dumps({\"k\": 1}))\nEOF"},
                      AllowCase{"Copy", "cp a b"}, AllowCase{"CopyToAssignedFolder", "OUT_DIR=out; cp -r src/ \"$OUT_DIR\""},
                      AllowCase{"TeeAppends", "tee -a log"}, AllowCase{"SedInPlace", "sed -i s/a/b/ file"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every operand a program removes or writes over is judged one way: a
// command's output before its first literal character, what the operand
// holds, and the operand read with its unproven parts empty.
const std::string kLiteralRoot = generic("a removal operand is a literal filesystem or drive root");
// The "because" clause for write targets whose worst-case reading is a root or top-level folder.
// For example, /etc/$X with X empty reads /etc/. It is phrased to follow "because" in truncation.
const std::string kWorstTopLevel = "it read with its unproven expansions empty names a filesystem root, drive root "
                                   "or top-level folder";

// Here the messages quote operands as the binary spells them. $X$(cat list) comes back as
// ${X}$(cat list), with the variable braced. Only cp's last operand counts as the destination, so
// $(mktemp) is refused while $(which tool) is not. ./$X with X empty reads ./, the working folder
// itself, so that refusal leaves out the clause about clobbering files outside it. Every spelling
// of C: is treated as a drive root, including C:\Windows.
INSTANTIATE_TEST_SUITE_P(
    FileOperands, Denied,
    ::testing::Values(
        DenyCase{"OutputAsOperand", "rm -rf $(echo /usr)", output_removal("\"$(echo /usr)\""), kDenied},
        DenyCase{"QuotedOutputAsOperand", "rm -rf \"$(git rev-parse --show-toplevel)\"",
                 output_removal("\"$(git rev-parse --show-toplevel)\""), kDenied},
        DenyCase{"OutputWithoutSlash", "unlink $(cat list)", output_removal("\"$(cat list)\""), kDenied},
        DenyCase{"BackquotedOutput", "rm -rf `pwd`", output_removal("\"`pwd`\""), kDenied},
        DenyCase{"OutputAfterAVariable", "rm -rf $X$(cat list)", output_removal("\"${X}$(cat list)\""), kDenied},
        DenyCase{"OutputAsCopyDestination", "cp /dev/null \"$(echo /etc/x)\"",
                 output_write("\"\\\"$(echo /etc/x)\\\"\""), kTruncation},
        // The output named as cp's destination, not its source.
        DenyCase{"OutputAsTemporaryDestination", "cp \"$(which tool)\" \"$(mktemp)\"",
                 output_write("\"\\\"$(mktemp)\\\"\""), kTruncation},
        DenyCase{"OutputAsRedirectionTarget", "echo x > $(pwd)/log", output_write("\"$(pwd)/log\""), kTruncation},
        DenyCase{"OutputAsDdOutput", "dd if=/dev/zero of=$(echo /dev/sda)", output_write("\"$(echo /dev/sda)\""),
                 kTruncation},
        DenyCase{"OutputAsTeeFile", "echo x | tee `echo /etc/passwd`", output_write("\"`echo /etc/passwd`\""),
                 kTruncation},
        // A write and a removal of the same operand get the same answer; the
        // write's refusal names the file written, not cp's source.
        DenyCase{"RemovalUnderTopFolder", "rm -f /etc/$X",
                 generic("a removal operand read with its unproven expansions empty names a filesystem root, drive "
                         "root or top-level folder"),
                 kDenied},
        DenyCase{"CopyUnderTopFolder", "cp $SRC/a /etc/$X", truncation("\"/etc/$X\"", kWorstTopLevel), kTruncation},
        DenyCase{"WriteUnderTopFolder", "echo x > /etc/$X", truncation("\"/etc/$X\"", kWorstTopLevel), kTruncation},
        // The worst case stays in the working folder: the refusal says so.
        DenyCase{"WriteWholeWorkingFolder", "echo x > ./$X",
                 "Blocked unsafe truncating write: the target \"./$X\" could not be proven to name one nonempty "
                 "literal path because it read with its unproven expansions empty names the whole working folder. "
                 "Retry using a validated literal path directly.",
                 kTruncation},
        // A drive's root however it is spelled.
        DenyCase{"DriveWithoutSlash", "rm -rf C:", kLiteralRoot, kDenied},
        DenyCase{"DriveWithQuotedBackslash", "rm -rf 'C:\\'", kLiteralRoot, kDenied},
        DenyCase{"DriveWithEscapedBackslash", "rm -rf C:\\\\", kLiteralRoot, kDenied},
        DenyCase{"DriveWithSlash", "rm -rf C:/", kLiteralRoot, kDenied},
        DenyCase{"DriveTopFolderWithBackslash", "rm -rf 'C:\\Windows'", kLiteralRoot, kDenied}),
    [](const auto& info) { return std::string(info.param.name); });

// Each operand here begins with a literal character before any command output, holds a whole
// proven value, or stays below a deep enough folder when read with its unproven parts empty. For
// example, /usr/local/bin/$NAME with NAME empty is /usr/local/bin/, not a top-level folder.
// C:\Users\me\build passes, while C:\Windows is refused. C:name is relative to its drive and is
// allowed.
INSTANTIATE_TEST_SUITE_P(
    FileOperands, Allowed,
    ::testing::Values(AllowCase{"OutputAfterLiteralStart", "tee \"test-$(date +%s).log\""},
                      AllowCase{"OutputInFolderName", "rm -rf build/$(date +%F)"},
                      AllowCase{"VariableFromOutputUsedWhole", "TMP=$(mktemp -d); cp a \"$TMP\"; rm -rf \"$TMP\""},
                      AllowCase{"WriteAfterVariableName", "echo x > $X.bak"},
                      AllowCase{"RemovalAfterVariableName", "rm -f $X.bak"},
                      AllowCase{"OutputReadNotWritten", "cp \"$(git rev-parse --show-toplevel)\"/a.txt build/"},
                      AllowCase{"CopyIntoHome", "cp config.toml ~/"},
                      AllowCase{"CopyIntoTopFolder", "cp a.txt /tmp"},
                      AllowCase{"CopyUnderDeepFolder", "cp build/app /usr/local/bin/$NAME"},
                      AllowCase{"DriveFolderDeepEnough", "rm -rf 'C:\\Users\\me\\build'"},
                      AllowCase{"DriveRelativeName", "rm -f C:name"},
                      // A command's output read as cp's source, not its destination.
                      AllowCase{"OutputsAsCopySources", "cp $(git ls-files '*.md') docs/"},
                      AllowCase{"OutputAsCopySource", "cp \"$(command -v tool)\" bin/"},
                      // A process substitution names a pipe.
                      AllowCase{"ProcessSubstitutionAsWriteTarget", "exec > >(tee -a build.log) 2>&1"},
                      AllowCase{"ProcessSubstitutionAsTeeFile", "make 2>&1 | tee >(gzip > build.log.gz) > /dev/null"},
                      AllowCase{"ProcessSubstitutionAsOperand", "rm -f <(ls)"},
                      // What a removal reads on its standard input is no operand.
                      AllowCase{"ProcessSubstitutionAsInput", "xargs -0 rm -f < <(find . -name '*.tmp' -print0)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The command-level cases of the prover, each through the binary.
struct ProverCase {
    // The struct has no name field, so gtest numbers these cases. PrintTo below shows the command
    // instead when a case fails.
    std::string command;
    std::string decision;  // "deny", "allow", "ask" or "" (unchanged)
    std::string text;      // the refusal message or the rewritten command
};

// gtest finds this overload by argument-dependent lookup in ProverCase's namespace. Without it,
// failure messages would print the parameter as raw bytes.
void PrintTo(const ProverCase& c, std::ostream* os) { *os << c.command; }

// Holds prover cases whose outcome is one of four decisions, all checked by one test.
class ProverThroughTheHook : public ::testing::TestWithParam<ProverCase> {};

// The decision string picks the branch: "deny", empty for unchanged, or any other text, which is
// treated as a permissionDecision for a rewrite.
TEST_P(ProverThroughTheHook, Decides) {
    const auto& c = GetParam();
    HookHome home;
    const auto r = home.run(payload(c.command));
    // The two log lines every outcome starts with: the stdin byte count and the tool line.
    const Log head{"raw_stdin_bytes=" + std::to_string(payload(c.command).size()), tool_line(c.command)};
    // Takes the tail by value so each branch can pass a braced list; it returns a copy of head
    // with that tail appended.
    const auto with = [&](Log tail) {
        Log all = head;
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    };
    // This branch always expects the note rm_variable_resolution=denied. A refusal logged under
    // another note, such as truncation_denied, would fail here, so write refusals are listed in
    // Denied instead.
    if (c.decision == "deny") {
        const std::string line = "[block-bad-cmd hook] refusing to run \"Bash\": " + c.text;
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, deny_line(c.text));
        EXPECT_EQ(r.err, line + "\n");
        EXPECT_EQ(r.log, with({"rm_variable_resolution=denied", "BLOCKED: " + line}));
    } else if (c.decision.empty()) {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.log, with({"rm_variable_resolution=unchanged", "allowed"}));
    } else {
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, updated(c.decision.c_str(), {{"command", c.text}}));
        EXPECT_EQ(r.err, "");
        // Only "ask" adds kAskNote between the rewrite note and "allowed".
        if (c.decision == "ask")
            EXPECT_EQ(r.log, with({"rm_variable_resolution=rewritten", kAskNote, "allowed"}));
        else
            EXPECT_EQ(r.log, with({"rm_variable_resolution=rewritten", "allowed"}));
    }
}

// The refusal for a removal whose paths come through a pipeline or another program: xargs, rsync
// --delete, perl, python, or a program word that is itself $CMD.
const std::string kPipelineReason =
    generic("a removal shares a pipeline with a `$VAR/` path that could not be proven safe");

// A proven value replaces only the reference, single-quoted, and leaves the rest of the word as
// written. For example, OUT=/srv/a; rm -rf $OUT/c becomes rm -rf '/srv/a'/c, and /srv/it's becomes
// '/srv/it'\''s'. A proven write is rewritten but asked, not allowed. OUT=/srv/a rm -rf $OUT/c is
// refused, because bash expands the operand before the prefix assignment applies. An ls | wc
// pipeline before the removal also leads to refusal.
INSTANTIATE_TEST_SUITE_P(
    Statements, ProverThroughTheHook,
    ::testing::Values(
        ProverCase{"OUT=/srv/a && rm -rf $OUT/c", "allow", "OUT=/srv/a && rm -rf '/srv/a'/c"},
        // A proven write's value is carried into the text as a removal's is;
        // what runs around it does not matter then.
        ProverCase{"D=/tmp/s; : > $D/x", "ask", "D=/tmp/s; : > '/tmp/s'/x"},
        ProverCase{"D=/tmp/s && : > $D/x", "ask", "D=/tmp/s && : > '/tmp/s'/x"},
        ProverCase{"D=/srv/a; echo x >& $D/p", "ask", "D=/srv/a; echo x >& '/srv/a'/p"},
        ProverCase{"D=/srv/a; builtin source ./vars.sh; echo x > $D/p", "ask",
                   "D=/srv/a; builtin source ./vars.sh; echo x > '/srv/a'/p"},
        ProverCase{"D=/srv/a; command . ./vars.sh; echo x > $D/p", "ask",
                   "D=/srv/a; command . ./vars.sh; echo x > '/srv/a'/p"},
        ProverCase{"D=/srv/a; unset D[0]; echo x > $D/passwd", "ask",
                   "D=/srv/a; unset D[0]; echo x > '/srv/a'/passwd"},
        ProverCase{"OUT=build; make > $OUT/log.txt", "ask", "OUT=build; make > 'build'/log.txt"},
        ProverCase{"OUT=/srv/a; ls | wc; rm -rf $OUT/c", "deny", kUnprovableSlash},
        ProverCase{"export OUT=/srv/a; rm -rf $OUT/c", "ask", "export OUT=/srv/a; rm -rf '/srv/a'/c"},
        ProverCase{"export OUT=/srv/a EXTRA; rm -rf $OUT/c", "deny", kUnprovableSlash},
        ProverCase{"OUT=/srv/a rm -rf $OUT/c", "deny", kUnprovableSlash},
        ProverCase{"unset OUT; rm -rf $OUT/c", "deny", kUnprovableSlash},
        ProverCase{"OUT=; rm -rf $OUT/c", "deny", kUnprovableSlash},
        ProverCase{"OUT=$HOME/x; rm -rf $OUT/c", "deny",
                   generic("a removal operand uses a variable whose value is an unprovable deletion base")},
        ProverCase{"if true; then echo hi; fi", "", ""},
        ProverCase{"echo \"unclosed", "", ""},
        ProverCase{"X=\"/srv/my app\"; rm -rf \"$X\"/c", "allow", "X=\"/srv/my app\"; rm -rf \"/srv/my app\"/c"},
        ProverCase{"X='/srv/a\\b'; rm -rf $X/c", "deny", generic("its POSIX value contains a literal backslash")},
        ProverCase{"X=\"/srv/it's\"; rm -rf $X/c", "allow", "X=\"/srv/it's\"; rm -rf '/srv/it'\\''s'/c"},
        ProverCase{"X='/srv/a$b'; rm -rf $X/c", "allow", "X='/srv/a$b'; rm -rf '/srv/a$b'/c"},
        ProverCase{"X=/; rm -rf $X/etc", "deny", generic("its normalized value is a UNC root or share root")},
        ProverCase{"X=C:/Users/me; rm -rf $X/tmp", "allow", "X=C:/Users/me; rm -rf 'C:/Users/me'/tmp"},
        ProverCase{"X=C:foo; rm -rf $X/tmp", "deny", generic("its Windows drive path is not absolute")},
        ProverCase{"X=//server/share; rm -rf $X/tmp", "deny",
                   per("X", "its normalized value is a UNC root or share root")},
        ProverCase{"rm -rf $IFS/tmp/a/b", "deny", per("IFS", "its value is unset, dynamic, or ambiguous")},
        ProverCase{"rm -rf /tmp", "deny", generic("a removal operand is a literal filesystem or drive root")},
        ProverCase{"rm -rf C:/Windows", "deny", generic("a removal operand is a literal filesystem or drive root")},
        ProverCase{"rm -rf ~", "deny", generic("a removal operand targets a home-directory root")},
        ProverCase{"rm -rf ~/*", "deny", generic("a removal operand targets a home-directory root")},
        ProverCase{"rm -rf ~/x ~root/x", "", ""},
        ProverCase{"HOME=/home/u; rm -rf ~/", "", ""},
        ProverCase{"HOME=$BASE/u; rm -rf ~/x", "deny",
                   generic("a removal operand expands `~` against an unprovable HOME")},
        ProverCase{"rm -rf /{tmp,var}", "deny",
                   generic("a removal operand uses brace expansion that can produce a filesystem root")},
        ProverCase{"rm -rf a{b}", "", ""},
        ProverCase{"rm -rf ${X:-tmp}", "deny",
                   generic("a removal operand uses a parameter expansion this guard cannot model")},
        ProverCase{"rm -rf ${X:-/tmp}/y", "deny",
                   generic("a removal operand uses an indirect or dynamic path expansion")},
        ProverCase{"rm -rf $(pwd)/x", "deny", output_removal("\"$(pwd)/x\"")},
        ProverCase{"rm -rf `pwd`/x", "deny", output_removal("\"`pwd`/x\"")},
        ProverCase{"X=/srv/a; rm -rf $X/c>log", "deny",
                   generic("a removal operand has an attached shell redirection")},
        ProverCase{"X=/srv/a; rm -rf $X/$Y", "deny",
                   generic("a removal operand contains a dynamic or ambiguous suffix")},
        ProverCase{"sudo rm -rf $X/y", "deny", kUnprovableSlash},
        ProverCase{"env A=1 rm -rf $X/y", "deny", kUnprovableSlash},
        ProverCase{"command rm -rf $X/y", "deny", kUnprovableSlash},
        ProverCase{"/usr/bin/rm -rf $X/y", "deny", kUnprovableSlash},
        ProverCase{"RM.EXE -rf $X/y", "deny", kUnprovableSlash},
        ProverCase{"time -p rm -rf $X/y", "deny", kUnprovableSlash},
        ProverCase{"X=/srv/a; sudo -u root rm -rf $X/y", "allow", "X=/srv/a; sudo -u root rm -rf '/srv/a'/y"},
        ProverCase{"nice rm -rf $X/y", "deny", kUnprovableSlash},
        ProverCase{"X=/srv/a; nice rm -rf $X/y", "allow", "X=/srv/a; nice rm -rf '/srv/a'/y"},
        ProverCase{"X=/srv/a; cat $X/y | xargs rm -rf", "deny", kPipelineReason},
        ProverCase{"find . -name x -exec rm {} \\;", "", ""},
        ProverCase{"find /srv/a -delete", "", ""},
        ProverCase{"rsync -a --delete src/ $DEST/", "deny", kPipelineReason},
        ProverCase{"perl -MFile::Path -e 'rmtree($d)' $D/x", "deny", kPipelineReason},
        ProverCase{"python3 -c 'import shutil; shutil.rmtree(1)' $D/x", "deny", kPipelineReason},
        ProverCase{"$CMD -d $X/y", "deny", kPipelineReason},
        // A proven file of a program of the tables is rewritten as rm's
        // operand is; one that only removes is allowed as rm is.
        ProverCase{"X=/srv/a; unlink $X/f", "allow", "X=/srv/a; unlink '/srv/a'/f"},
        ProverCase{"X=/srv/a; rm -f $X/f", "allow", "X=/srv/a; rm -f '/srv/a'/f"},
        ProverCase{"X=/srv/a; shred -u $X/f", "allow", "X=/srv/a; shred -u '/srv/a'/f"},
        ProverCase{"X=/srv/a; cp /dev/null $X/f", "ask", "X=/srv/a; cp /dev/null '/srv/a'/f"},
        ProverCase{"X=/srv/a; sed -i d $X/f", "ask", "X=/srv/a; sed -i d '/srv/a'/f"},
        ProverCase{"cat $X/list | xargs unlink", "deny", kPipelineReason}));

// Sends tool_input with an extra description member. The rewrite must keep that member and change
// only command.
TEST(Rewrite, RemovalOnlyCommandIsAllowedWithTheLiteralPath) {
    HookHome home;
    // $OUT is assigned once to a literal absolute path, so the prover can replace the reference.
    const std::string command = "OUT=/srv/app/build; rm -rf $OUT/cache";
    nlohmann::json p = {{"tool_name", "Bash"},
                        {"tool_input", {{"description", "clean"}, {"command", command}}},
                        {"cwd", "/tmp"}};
    const auto r = home.run(p.dump());
    // The assignment stays as written; only the operand's reference becomes the single-quoted
    // value.
    const std::string rewritten = "OUT=/srv/app/build; rm -rf '/srv/app/build'/cache";
    EXPECT_EQ(r.status, 0);
    // updatedInput carries both members. With sorted keys, command comes first and description
    // second.
    EXPECT_EQ(r.out, updated("allow", {{"command", rewritten}, {"description", "clean"}}));
    // The first "command" key in the output must sit right after an opening brace. If
    // "{\"command\"" were missing, find would return npos, npos + 1 would wrap to 0, and the match
    // would fail because the output starts with "{".
    EXPECT_EQ(r.out.find("\"command\""), r.out.find("{\"command\"") + 1);  // "command" before "description"
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.log, (Log{"raw_stdin_bytes=" + std::to_string(p.dump().size()), tool_line(command),
                          "rm_variable_resolution=rewritten", "allowed"}));
}

// The removal is proven, but it shares a pipeline with tee. The command is still rewritten, and
// the decision becomes ask with the scoped-to-ask log note.
TEST(Rewrite, CompoundCommandIsPutToTheUser) {
    HookHome home;
    const std::string command = "X=/srv/a; rm -rf $X/y | tee log";
    // Standard error is not checked here, only the status, the decision and the log.
    const auto r = home.run(payload(command));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, updated("ask", {{"command", "X=/srv/a; rm -rf '/srv/a'/y | tee log"}}));
    EXPECT_EQ(r.log, (Log{"raw_stdin_bytes=" + std::to_string(payload(command).size()), tool_line(command),
                          "rm_variable_resolution=rewritten", kAskNote, "allowed"}));
}

// Inside double quotes the value is put in with its $ escaped as \$, so bash does not expand $b
// when it runs the command. For example, "$X/c" with X='/srv/a$b' becomes "/srv/a\$b/c".
TEST(Rewrite, DoubleQuotedReferenceKeepsItsQuotes) {
    HookHome home;
    const std::string command = "X='/srv/a$b'; rm -rf \"$X/c\"";
    const auto r = home.run(payload(command));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, updated("allow", {{"command", "X='/srv/a$b'; rm -rf \"/srv/a\\$b/c\""}}));
}

// Each command here would otherwise be rewritten, since X is proven. The refusal comes from
// tool_input's shape, not from the command.
TEST(Rewrite, ToolInputThatCannotCarryTheRewriteIsRefused) {
    const std::string tool_input_text =
        "Blocked unsafe removal: the hook payload did not contain an object-shaped tool_input to rewrite safely. "
        "Retry using a validated literal path directly.";
    const std::string member_text =
        "Blocked unsafe removal: tool_input.command was missing or not a string, so the hook could not rewrite it "
        "safely. Retry using a validated literal path directly.";
    struct Case {
        nlohmann::json input;
        std::string text;
    };
    // The three inputs are: tool_input given as a JSON string, an object keyed script instead of
    // command, and a command given as an array of four strings. The first gets the tool_input
    // text; the other two get the member text.
    const Case cases[] = {
        {"X=/srv/a; rm -rf $X/b", tool_input_text},
        {{{"script", "X=/srv/a; rm -rf $X/b"}}, member_text},
        {{{"command", {"X=/srv/a;", "rm", "-rf", "$X/b"}}}, member_text},
    };
    // A new HookHome is made for each input.
    for (const auto& c : cases) {
        HookHome home;
        nlohmann::json p = {{"tool_name", "Bash"}, {"tool_input", c.input}, {"cwd", "/tmp"}};
        // The payload is built by hand, since payload always wraps the command in an object.
        const auto r = home.run(p.dump());
        // Streaming the input names which of the three shapes failed.
        EXPECT_EQ(r.status, 2) << c.input;
        // The refusal must appear as a normal deny on standard output, with the same text prefixed
        // on standard error.
        EXPECT_EQ(r.out, deny_line(c.text));
        EXPECT_EQ(r.err, "[block-bad-cmd hook] refusing to run \"Bash\": " + c.text + "\n");
        // ASSERT stops this test before back() runs on an empty log, where it would be undefined
        // behavior.
        ASSERT_FALSE(r.log.empty());
        // The log's final line must be the rewrite note itself, so this refusal adds no BLOCKED
        // line after it, unlike every Denied case.
        EXPECT_EQ(r.log.back(), "rm_variable_resolution=rewritten");  // no line for this refusal
    }
}

// The same unproven $X/ removal is sent under two other tool names. Only the exit status is
// checked, and both runs must be refused.
TEST(Guard, NonShellToolsInOtherDialectsAreNotGuarded) {
    // One HookHome serves both runs.
    HookHome home;
    // "Shell" is a PowerShell tool and a shell tool: guarded.
    const auto shell = home.run(payload("rm -rf $X/y", "Shell"));
    // A status of 2 means the "Shell" run was refused like a Bash one.
    EXPECT_EQ(shell.status, 2);
    // "Read" is Posix by dialect: guarded as well.
    const auto read = home.run(payload("rm -rf $X/y", "Read"));
    // A status of 2 means the "Read" run was refused as well.
    EXPECT_EQ(read.status, 2);
}

}  // namespace
}  // namespace quor::e2e
