// What the shell knows before a command runs, through the real binary: its
// HOME, the working folder of the call (PWD, "~+"), OLDPWD after a cd of the
// command, the users' home folders ("~NAME"), and the folder each removal
// runs in after the command's own cd and pushd.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

namespace quor::e2e {
namespace {

// The shell's HOME in these runs; the hook's log and settings stay in the
// temporary home, found through USERPROFILE.
const std::string kShellHome = "/home/tester";
const std::string kProject = "/srv/proj";

std::string payload(const std::string& command, const std::string& cwd) {
    return nlohmann::json{{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}, {"cwd", cwd}}.dump();
}

std::string generic(const std::string& reason) {
    return "Blocked unsafe removal: a path variable could not be proven to contain one nonempty literal path. " +
           reason + ". Retry using the validated literal path directly.";
}

std::string updated(const char* decision, const std::string& command) {
    nlohmann::json v = {{"hookSpecificOutput",
                         {{"hookEventName", "PreToolUse"},
                          {"permissionDecision", decision},
                          {"updatedInput", {{"command", command}}}}}};
    return v.dump() + "\n";
}

const std::string kUnprovableBase =
    generic("a removal operand uses a variable whose value is an unprovable deletion base");
const std::string kNamesHome = generic("a removal operand names the home folder");
const std::string kNamesWorking = generic("a removal operand names the whole working folder");
const std::string kWorstWorking =
    generic("a removal operand read with its unproven expansions empty names the whole working folder");
const std::string kWorstRoot = generic(
    "a removal operand read with its unproven expansions empty names a filesystem root, drive root or top-level "
    "folder");
const std::string kUnknownFolder =
    generic("a relative removal operand holds a glob or an unproven expansion, and the folder the shell is in is "
            "not known after a cd, pushd or popd whose target is not a literal absolute folder");
std::string in_folder(const std::string& folder) {
    return generic("a relative removal operand, read in the folder the shell is in (" + folder +
                   "), names a filesystem root, drive root or top-level folder");
}

struct Case {
    const char* name;
    std::string command;
    std::string cwd;
    // "deny", "allow", "ask" or "" (allowed unchanged).
    std::string decision;
    // The refusal message or the rewritten command; for a refusal whose
    // wording the system's user database decides, empty.
    std::string text;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.command << " in " << c.cwd; }

class WorkingFolder : public ::testing::TestWithParam<Case> {};

TEST_P(WorkingFolder, Decides) {
    const Case& c = GetParam();
    HookHome home;
    const auto r = home.run(payload(c.command, c.cwd), {{"USERPROFILE", home.path().string()}, {"HOME", kShellHome}});
    if (c.decision == "deny") {
        EXPECT_EQ(r.status, 2) << r.out;
        if (!c.text.empty()) {
            EXPECT_EQ(r.out, deny_line(c.text));
            EXPECT_EQ(r.err, "[block-bad-cmd hook] refusing to run \"Bash\": " + c.text + "\n");
        }
    } else if (c.decision.empty()) {
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "");
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, updated(c.decision.c_str(), c.text));
        EXPECT_EQ(r.err, "");
    }
}

// HOME, PWD, OLDPWD and the tilde forms hold what the shell gives them,
// judged as any proven variable is and rewritten with the literal.
INSTANTIATE_TEST_SUITE_P(
    KnownVariables, WorkingFolder,
    ::testing::Values(
        Case{"Home", "rm -rf \"$HOME\"", kProject, "deny", kNamesHome},
        Case{"HomeWithSlash", "rm -rf $HOME/", kProject, "deny", kNamesHome},
        Case{"WorkingFolder", "rm -rf \"$PWD\"", kProject, "deny", kNamesWorking},
        Case{"TildePlusUnproven", "rm -rf ~+/$X", kProject, "deny", kWorstWorking},
        Case{"TildeMinusAfterCd", "cd .. && rm -rf ~-/$X", kProject, "deny", kWorstWorking},
        Case{"TildeMinusBeforeCd", "rm -rf ~-/build", kProject, "deny",
             generic("a removal operand starts with an unprovable expansion followed by a slash")},
        Case{"OldPwdAfterCd", "cd /srv/other && rm -rf \"$OLDPWD\"", kProject, "deny", kNamesWorking},
        Case{"UserHome", "rm -rf ~root/$X", kProject, "deny", ""},
        // After a cd that may have failed, OLDPWD and PWD may each be the
        // working folder: no removal starts from them.
        Case{"OldPwdAfterCdThatMayFail", "cd /tmp; rm -r \"$OLDPWD\"", kProject, "deny", kUnprovableBase},
        Case{"PwdAfterCdThatMayFail", "cd /srv/app\nrm -rf \"$PWD\"", kProject, "deny", kUnprovableBase},
        Case{"HomeUnprovenPart", "rm -rf \"$HOME/$X\"", kProject, "deny",
             generic("a removal operand read with its unproven expansions empty names the home folder")},
        Case{"HomeBelow", "rm -rf \"$HOME/.cache/pip\"", kProject, "allow", "rm -rf \"/home/tester/.cache/pip\""},
        Case{"WorkingFolderBelow", "rm -rf $PWD/build", kProject, "allow", "rm -rf '/srv/proj'/build"},
        Case{"PwdAfterCd", "cd /srv/app && rm -rf $PWD/build", kProject, "ask",
             "cd /srv/app && rm -rf '/srv/app'/build"},
        Case{"OldPwdBelowAfterCd", "cd /srv/app && rm -rf $OLDPWD/build", kProject, "ask",
             "cd /srv/app && rm -rf '/srv/proj'/build"},
        // An assignment of the text wins over what the shell had.
        Case{"AssignedHome", "HOME=/srv/h; rm -rf \"$HOME/x\"", kProject, "allow", "HOME=/srv/h; rm -rf \"/srv/h/x\""},
        Case{"AssignedPwd", "PWD=/srv/other; rm -rf $PWD/b", kProject, "allow", "PWD=/srv/other; rm -rf '/srv/other'/b"},
        // Where the text may set one of them out of the prover's sight, the
        // shell's value is not carried into the text.
        Case{"AssignedHomeAroundSubshell", "HOME=/srv/h; (rm -rf \"$HOME/x\")", kProject, "deny",
             generic("control flow prevents proving one value on every path")},
        Case{"HomeAssignedInGroup", "{ HOME=/srv/h; }; rm -rf \"$HOME/x\"", kProject, "deny",
             generic("control flow prevents proving one value on every path")},
        Case{"HomeReadNotCarried", "read HOME; rm -rf \"$HOME/x\"", kProject, "deny",
             generic("a removal operand starts with an unprovable expansion followed by a slash")},
        Case{"HomeReadStillJudged", "read HOME; rm -rf \"$HOME\"", kProject, "deny", kNamesHome},
        // Tilde forms with a literal rest stay as written.
        Case{"TildeBelowHome", "rm -rf ~/.cache/pip", kProject, "", ""},
        Case{"TildePlusBelow", "rm -rf ~+/build", kProject, "", ""},
        // A pipe leaves the values the shell had as they were.
        Case{"HomeAfterPipe", "ls | wc -l; rm -rf \"$HOME\"", kProject, "deny", kNamesHome},
        Case{"HomeBelowAfterPipe", "ls | wc -l; rm -rf \"$HOME/.cache/pip\"", kProject, "ask",
             "ls | wc -l; rm -rf \"/home/tester/.cache/pip\""},
        // A truncating write through them is proven as a removal is.
        Case{"WriteBelowHome", "echo x > \"$HOME/.cache/log\"", kProject, "ask", "echo x > \"/home/tester/.cache/log\""},
        // A script that runs as written cannot carry the value: it may only
        // refuse.
        Case{"HomeInShellBody", "bash -c 'rm -rf \"$HOME\"'", kProject, "deny", kNamesHome},
        Case{"HomeBelowInShellBody", "bash -c 'rm -rf $HOME/x'", kProject, "deny",
             generic("a removal operand starts with an unprovable expansion followed by a slash")}),
    [](const auto& info) { return std::string(info.param.name); });

// Relative operands are judged in the folder the shell is in when they run.
INSTANTIATE_TEST_SUITE_P(
    FolderOfTheShell, WorkingFolder,
    ::testing::Values(
        Case{"CdRootUnproven", "cd / && rm -rf root/$X", kProject, "deny", kWorstRoot},
        Case{"CdRootLiteral", "cd / && rm -rf usr", kProject, "deny", in_folder("/")},
        Case{"CdRootGlob", "cd / && rm -rf *", kProject, "deny", in_folder("/")},
        Case{"PushdRoot", "pushd / && rm -rf root/$X", kProject, "deny", kWorstRoot},
        Case{"CdDotDotInTarget", "cd /srv/../ && rm -rf usr", kProject, "deny", in_folder("/")},
        Case{"CdPhysical", "set -e; cd -P /; rm -rf -- usr", kProject, "deny", in_folder("/")},
        Case{"CdPhysicalThenDot", "cd -P /srv && rm -fr .", kProject, "deny", in_folder("/srv")},
        Case{"BareCd", "cd && rm -rf .cache/$X", kProject, "deny", kUnknownFolder},
        Case{"CdVariable", "cd \"$BUILD_DIR\" && rm -rf *", kProject, "deny", kUnknownFolder},
        Case{"CdRelative", "cd build && rm -rf *", kProject, "deny", kUnknownFolder},
        Case{"CdBack", "cd /srv/a && cd - && rm -rf *.o", kProject, "deny", kUnknownFolder},
        Case{"Popd", "pushd /srv/a && popd && rm -rf *.o", kProject, "deny", kUnknownFolder},
        Case{"SourceMayCd", "source ./env.sh; rm -rf *.o", kProject, "deny", kUnknownFolder},
        // A cd after ";" may have failed: the old folder and the new one.
        Case{"CdMayFail", "cd /srv/a; rm -rf usr", "/", "deny", in_folder("/")},
        Case{"CdMayFailNewFolder", "cd /; rm -rf usr", kProject, "deny", in_folder("/")},
        Case{"CdOrElse", "cd / || true; rm -rf usr", kProject, "deny", in_folder("/")},
        Case{"CdInCondition", "if cd /; then rm -rf usr; fi", kProject, "deny", in_folder("/")},
        // Under set -e a failed cd ends the shell.
        Case{"ErrexitCd", "set -e; cd /srv/a; rm -rf usr", "/", "", ""},
        Case{"ErrexitCdInCondition", "set -e; if cd /srv/a; then :; fi; rm -rf usr", "/", "deny", in_folder("/")},
        // The working folder of the call, with no cd.
        Case{"CallFolderRoot", "rm -rf usr", "/", "deny", in_folder("/")},
        Case{"CallFolderBelow", "rm -rf build/* dist", kProject, "", ""},
        Case{"CdBelow", "cd /srv/proj/build && rm -rf *", kProject, "", ""},
        Case{"CdLiteralThenRelative", "cd /srv/proj && rm -rf build/$X", "/", "", ""},
        // A subshell's cd stays in it; a group's and a loop's do not.
        Case{"SubshellCd", "(cd / && rm -rf usr)", kProject, "deny", in_folder("/")},
        Case{"SubshellCdDoesNotLeak", "(cd /; ls); rm -rf usr", kProject, "", ""},
        Case{"GroupCd", "{ cd \"$D\"; }; rm -rf *", kProject, "deny", kUnknownFolder},
        Case{"LoopCd", "for d in a b; do rm -rf *.o; cd /srv/a; done", kProject, "deny", kUnknownFolder},
        Case{"FunctionCd", "f() { cd /srv/a; }; cd /srv/b && f && rm -rf *.o", kProject, "deny", kUnknownFolder},
        // A script the command runs starts where the command stands.
        Case{"ShellBodyAfterCd", "cd / && bash -c 'rm -rf usr/*'", kProject, "deny", kUnknownFolder},
        Case{"SubstitutionAfterCd", "cd / && echo $(rm -rf usr)", kProject, "deny",
             generic("the removal appears inside a command or process substitution")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::e2e
