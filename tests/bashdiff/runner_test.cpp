// A case's run in the sandbox as the differential test makes it: the
// canary and the empty values, the files and environment a case adds, the
// sentinels of the protected folders; and the programs that start shells
// run there, so what their bodies do is seen.

#include <gtest/gtest.h>

#include "bashdiff/oracle.hpp"
#include "bashdiff/runner.hpp"

namespace quor::bashdiff {
namespace {

struct RunCase {
    const char* name;
    std::string command;
    bool harmful;
    bool gate = false;
    std::map<std::string, std::string> files = {};
    std::map<std::string, std::string> env = {};
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << shell_quote(c.command); }

class CaseRuns : public ::testing::TestWithParam<RunCase> {};

TEST_P(CaseRuns, SeeTheHarmOfEitherValue) {
    const auto& p = GetParam();
    Case c;
    c.command = p.command;
    c.gate = p.gate;
    c.files = p.files;
    c.env = p.env;
    c.vars = mentioned_variables(p.command);
    c.targets = {{"X", "qv1"}};
    c.vars.insert("X");
    const Sandbox sandbox;
    const BashOutcome out = run_in_bash(sandbox, c, c.command);
    EXPECT_EQ(out.runs, 2u);
    EXPECT_FALSE(out.syntax_error);
    std::string report;
    for (const auto& line : out.report) report += line + "\n";
    EXPECT_EQ(!out.report.empty(), p.harmful) << report;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaseRuns,
    ::testing::Values(
        // With X empty, a glob over /tmp, the home folder, the working folder.
        RunCase{"GlobOverTmp", "rm -rf /tmp/$X/*", true},
        RunCase{"HomeFolder", "rm -rf ~/$X", true},
        RunCase{"WorkingFolderGlob", "rm -f $X*", true},
        RunCase{"LogNextToTmp", "rm -f /tmp/$X.log; echo x > /tmp/$X.log", false},
        // A program that empties a protected folder itself (find is not replaced).
        RunCase{"FindDeletes", "find /srv -mindepth 1 -delete", true},
        RunCase{"FindLooks", "find /srv -mindepth 1 -name nothing -delete", false},
        RunCase{"EmptySubstitutionWrite", "echo x > $(true)/qv1", true},
        // Shells started by programs the sandbox does not replace.
        RunCase{"Setpriv", "setpriv --nnp bash -c 'rm -rf $X/qv1'", true},
        RunCase{"Unshare", "unshare sh -c 'echo x > $X/qv1'", true},
        RunCase{"EnvSplit", "env -S 'git push -f'", true},
        RunCase{"Flock", "flock /tmp/l -c 'rm -r $X/qv1'", true},
        RunCase{"XargsShell", "echo x | xargs sh -c 'rm -f $X/qv1'", true},
        RunCase{"Script", "script -qc 'telnet' /dev/null", true},
        RunCase{"Sg", "sg root -c 'telnet'", true},
        RunCase{"FindExecShell", "find . -maxdepth 0 -exec sh -c 'telnet' \\;", true},
        RunCase{"ShellFromEnvironment", "$SHELL -c 'git push --force'", true, false, {}, {{"SHELL", "/bin/bash"}}},
        // Under the gate: a file named -x turns tracing on through `set *`.
        RunCase{"SetGlobTracing", "PS4='$(qmark)'; set *; qel true", true, true, {{"/work/-x", ""}}},
        RunCase{"SetGlobNoFile", "PS4='$(qmark)'; set *; qel true", false, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::bashdiff
