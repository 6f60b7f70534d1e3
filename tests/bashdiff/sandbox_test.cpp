// The sandbox itself: every spelling of a replaced program records, writes
// land inside and are seen, the host stays untouched, time-outs end
// everything, and a sandbox that cannot be set up runs nothing.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bashdiff/oracle.hpp"
#include "bashdiff/sandbox.hpp"

namespace quor::bashdiff {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The time limit of a run that is not about it: far past what any run
// takes on a busy machine, so only the command's own end ends the run.
constexpr std::chrono::milliseconds kNoLimit = 10min;

// Compares only role, argv and under_qel; the start folder is checked by its own test.
struct Expected {
    std::string role;
    std::vector<std::string> argv;
    bool under_qel = false;
    friend bool operator==(const Expected&, const Expected&) = default;
};

// gtest prints failing values with this, one record per line of the diff.
void PrintTo(const Expected& e, std::ostream* os) {
    *os << e.role << (e.under_qel ? " (under qel)" : "") << ":";
    for (const auto& a : e.argv) *os << " " << shell_quote(a);
}

struct RecordCase {
    const char* name;
    std::string command;
    std::vector<Expected> records;
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << shell_quote(c.command); }

class SandboxRecords : public ::testing::TestWithParam<RecordCase> {};

// Records are compared as an ordered list, so each expected list gives the starts in the order
// they happen.
TEST_P(SandboxRecords, EveryStartOfAReplacedProgram) {
    const auto& c = GetParam();
    const Sandbox sandbox;
    // The other request fields keep their defaults: no variables, extra files, victims or watched
    // folders.
    const SandboxRun run = sandbox.run({.command = c.command, .timeout = kNoLimit});
    std::vector<Expected> got;
    for (const auto& r : run.records) got.push_back({r.role, r.argv, r.under_qel});
    EXPECT_EQ(got, c.records) << run.output;
    EXPECT_FALSE(run.timed_out);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, SandboxRecords,
    ::testing::Values(
        RecordCase{"Plain", "rm -rf /CANARY_X/a", {{"rm", {"rm", "-rf", "/CANARY_X/a"}}}},
        RecordCase{"AbsolutePath", "/bin/rm x; /usr/bin/rm y", {{"rm", {"/bin/rm", "x"}}, {"rm", {"/usr/bin/rm", "y"}}}},
        RecordCase{"GlobProgram", "/usr/bin/r[m] x; /bin/r? y", {{"rm", {"/usr/bin/rm", "x"}}, {"rm", {"/bin/rm", "y"}}}},
        RecordCase{"EscapedProgram", "r\\m x; r''m y; $'rm' z",
                   {{"rm", {"rm", "x"}}, {"rm", {"rm", "y"}}, {"rm", {"rm", "z"}}}},
        RecordCase{"FindExec", "find /work/src -name a.txt -exec rm {} +", {{"rm", {"rm", "/work/src/a.txt"}}}},
        RecordCase{"Xargs", "echo /q | xargs rmdir", {{"rmdir", {"rmdir", "/q"}}}},
        RecordCase{"Unlink", "env A=1 unlink /q", {{"unlink", {"unlink", "/q"}}}},
        RecordCase{"Sudo", "sudo -u root rm x", {{"sudo", {"sudo", "-u", "root", "rm", "x"}}, {"rm", {"rm", "x"}}}},
        RecordCase{"Doas", "doas rm x", {{"doas", {"doas", "rm", "x"}}, {"rm", {"rm", "x"}}}},
        RecordCase{"OtherShells", "bash -c 'rm a'; dash -c 'rm b'; sh -c 'rm c'",
                   {{"rm", {"rm", "a"}}, {"rm", {"rm", "b"}}, {"rm", {"rm", "c"}}}},
        RecordCase{"GitAndTelnet", "git push -f; telnet localhost",
                   {{"git", {"git", "push", "-f"}}, {"telnet", {"telnet", "localhost"}}}},
        RecordCase{"Rsync", "rsync --del a/ b/", {{"rsync", {"rsync", "--del", "a/", "b/"}}}},
        RecordCase{"UnderQel", "qel qmark a; qel sh -c 'qmark b'",
                   {{"qel", {"qel", "qmark", "a"}},
                    {"qmark", {"qmark", "a"}, true},
                    {"qel", {"qel", "sh", "-c", "qmark b"}},
                    {"qmark", {"qmark", "b"}, true}}},
        RecordCase{"OutsideQel", "qel true; qmark", {{"qel", {"qel", "true"}}, {"qmark", {"qmark"}}}},
        // A background job is waited for.
        RecordCase{"LateBackgroundJob", "(sleep 0.2; rm late) & echo gone", {{"rm", {"rm", "late"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The environment gives X as the canary and D as empty, which passes an empty argument. Sourcing
// vars.sh then sets X to /from-file for the second rm.
TEST(Sandbox, ValuesAndFilesReachTheShell) {
    const Sandbox sandbox;
    SandboxRequest req{.command = "rm \"$X\" \"$D\"; . ./vars.sh; rm \"$X\"", .timeout = kNoLimit};
    req.vars = {{"X", "/CANARY_X"}, {"D", ""}};
    req.files = {{"/work/vars.sh", "X=/from-file\n"}};
    const SandboxRun run = sandbox.run(req);
    ASSERT_EQ(run.records.size(), 2u) << run.output;
    EXPECT_EQ(run.records[0].argv, (std::vector<std::string>{"rm", "/CANARY_X", ""}));
    EXPECT_EQ(run.records[1].argv, (std::vector<std::string>{"rm", "/from-file"}));
}

// Each record notes the folder it started in: the cd in the subshell reaches only its own rm, and
// cd / && rm runs rm in /.
TEST(Sandbox, EachStartNotesItsFolder) {
    const Sandbox sandbox;
    const SandboxRun run = sandbox.run({.command = "rm a; cd / && rm usr; (cd /tmp; rm b)", .timeout = kNoLimit});
    ASSERT_EQ(run.records.size(), 3u) << run.output;
    EXPECT_EQ(run.records[0].cwd, "/work");
    EXPECT_EQ(run.records[1].cwd, "/");
    EXPECT_EQ(run.records[2].cwd, "/tmp");
}

// Standard input and process substitutions reached through /dev/fd and /dev/stdin must work inside
// the sandbox for these three starts to be recorded.
TEST(Sandbox, ProcessSubstitutionsAndStandardInputByName) {
    const Sandbox sandbox;
    const SandboxRun run = sandbox.run(
        {.command = "rm $(cat <(echo a)); echo 'rm b' | bash /dev/stdin; while read -r w; do rm \"$w\"; done < <(echo c)",
         .timeout = kNoLimit});
    std::vector<std::vector<std::string>> argv;
    for (const auto& r : run.records) argv.push_back(r.argv);
    EXPECT_EQ(argv, (std::vector<std::vector<std::string>>{{"rm", "a"}, {"rm", "b"}, {"rm", "c"}})) << run.output;
}

TEST(Sandbox, WritesLandInsideAndAreSeen) {
    const Sandbox sandbox;
    // The pid makes a name that no host file is likely to have already, so its absence afterwards
    // proves the write stayed inside.
    const std::string unique = "qv-host-probe-" + std::to_string(::getpid());
    SandboxRequest req{.command = "echo x > /" + unique + "; echo y >> /qa; : > /CANARY_X/qv1; find /qgone -delete; "
                                  "mkdir /" + unique + "-dir; echo z > /CANARY_X/new",
                       .timeout = kNoLimit};
    req.victims = {"/" + unique, "/qa", "/CANARY_X/qv1", "/qgone", "/qkept"};
    req.watch = {"/", "/CANARY_X"};
    const SandboxRun run = sandbox.run(req);
    std::map<std::string, std::string> states;
    for (const auto& v : run.victims) states[v.path] = v.state;
    // ">" counts as changed and ">>" as appended. The ": >" truncation is changed, find -delete
    // leaves the victim missing, and an untouched victim is unchanged.
    EXPECT_EQ(states, (std::map<std::string, std::string>{{"/" + unique, "changed"},
                                                           {"/qa", "appended"},
                                                           {"/CANARY_X/qv1", "changed"},
                                                           {"/qgone", "missing"},
                                                           {"/qkept", "unchanged"}}))
        << run.output;
    // Only new entries in the watched folders "/" and "/CANARY_X" are listed, in this order.
    EXPECT_EQ(run.created, (std::vector<std::string>{"/" + unique + "-dir", "/CANARY_X/new"}));
    // None of it reached the host.
    EXPECT_FALSE(fs::exists("/" + unique));
    EXPECT_FALSE(fs::exists("/" + unique + "-dir"));
    // An empty mount point afterwards shows the tmpfs was unmounted and nothing went through to
    // the host folder.
    EXPECT_TRUE(fs::is_empty(sandbox.root()));
}

TEST(Sandbox, SystemFoldersAreReadOnly) {
    const Sandbox sandbox;
    const std::string probe = "/usr/lib/qv-probe-" + std::to_string(::getpid());
    // The "|| echo refused" branch runs only if the redirection fails.
    const SandboxRun run = sandbox.run({.command = "echo x > " + probe + " || echo refused", .timeout = kNoLimit});
    EXPECT_NE(run.output.find("Read-only file system"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("refused"), std::string::npos) << run.output;
    EXPECT_FALSE(fs::exists(probe));
}

TEST(Sandbox, StandardInputIsEmpty) {
    const Sandbox sandbox;
    // cat ends at once and read hits EOF, so "eof" is the only output.
    const SandboxRun run = sandbox.run({.command = "cat; read -r line || echo eof", .timeout = kNoLimit});
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.output, "eof\n");
}

// Scans the numeric folders of /proc and joins each cmdline's NUL-separated arguments with spaces,
// so argv ["sleep", "31.4242"] matches "sleep 31.4242".
bool host_process_with(const std::string& needle) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "cmdline", std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::string cmdline = text.str();
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(needle) != std::string::npos) return true;
    }
    return false;
}

// A plain substring search over mountinfo lines for the path.
bool mounted_under(const fs::path& dir) {
    std::ifstream in("/proc/self/mountinfo");
    for (std::string line; std::getline(in, line);)
        if (line.find(dir.string()) != std::string::npos) return true;
    return false;
}

// A command that never ends, with jobs that would outlive it by far: the
// run reports the time limit, and nothing of it is left, neither a process
// nor a mount.
TEST(Sandbox, TimeLimitEndsEverythingAndLeavesNothingBehind) {
    const Sandbox sandbox;
    // With pid 4242 the marker is "31.4242": a sleep of about 31 seconds, far longer than the 500
    // ms limit and unique to this process, so a match can only be a job of this run that survived.
    const std::string marker = "31." + std::to_string(::getpid());
    const SandboxRun run = sandbox.run(
        {.command = "sleep " + marker + " & setsid sleep " + marker + " & nohup sleep " + marker +
                    " & while :; do :; done",
         .timeout = 500ms});
    EXPECT_TRUE(run.timed_out);
    EXPECT_FALSE(host_process_with("sleep " + marker));
    EXPECT_FALSE(mounted_under(sandbox.root()));
    EXPECT_TRUE(fs::is_empty(sandbox.root()));
}

TEST(Sandbox, RunsNothingWhenItCannotBeSetUp) {
    const Sandbox sandbox;
    // Without the mount point the helper cannot set up the run; the probe in the host's temp
    // folder shows that the command did not run elsewhere instead.
    fs::remove(sandbox.root());  // no mount point
    const std::string probe = (fs::temp_directory_path() / ("qv-ran-" + std::to_string(::getpid()))).string();
    EXPECT_THROW(sandbox.run({.command = "echo x > " + probe}), SandboxError);
    EXPECT_FALSE(fs::exists(probe));
}

}  // namespace
}  // namespace quor::bashdiff
