/*
 * Tests POSIX process spawning. Most tests build a request for the test child, whose arguments are
 * its step words. They spawn it with standard output piped and place it in a kill-on-close job.
 * They read the output to end of file before collecting the exit code. The checks cover leaked
 * descriptors, SIGPIPE disposition, environment replacement, PATH lookup, the working directory,
 * exit codes after a signal, creation errors, termination, and the fate of descendants when the
 * job or the child object goes away. The single-write append helper is tested too.
 */
#include "platform/child_process.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "helpers/process_checks.hpp"

namespace quor::platform {
namespace {

using namespace std::chrono_literals;
using quor::testing::answers_ping;
using quor::testing::eventually;
using quor::testing::kPatience;
using quor::testing::process_alive;
using quor::testing::read_pid_file;
using quor::testing::TempDir;
using quor::testing::test_child;

// Each step becomes one argument. The caller may still change program, env or cwd on the returned
// request before spawning.
ProcessRequest child_request(std::vector<std::string> steps) {
    ProcessRequest request;
    request.program = test_child();
    for (auto& step : steps) request.args.push_back(CommandArg{std::move(step)});
    return request;
}

// Stops on an empty result (a read error) as well as on a zero-byte read (end of file), so an
// error ends the text without failing the test.
std::string read_all(PipeReader& reader) {
    std::string out;
    char buf[4096];
    for (;;) {
        auto n = reader.read(buf);
        if (!n || *n == 0) break;
        out.append(buf, *n);
    }
    return out;
}

// code is -1 when spawning, waiting or the wait's timeout failed. A real exit code is never
// replaced.
struct Ran {
    std::string out;
    std::int32_t code;
};

// Reads all output before waiting, so a child that fills the pipe cannot block while the test
// waits for it. wait_for yields an outer failure or an empty inner value after kPatience; both map
// to -1. The job lives only until this returns, so leftover descendants are ended with it.
Ran run_to_end(ProcessRequest request) {
    request.stdout_mode = StdioMode::Pipe;
    auto child = spawn_process(request);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().display());
    if (!child) return {"", -1};
    auto job = place_in_kill_on_close_job(*child);
    EXPECT_TRUE(job.has_value());
    auto out = child->take_stdout();
    std::string text = read_all(*out);
    auto code = child->wait_for(kPatience);
    EXPECT_TRUE(code.has_value() && code->has_value());
    return {text, code && *code ? **code : -1};
}

// dup makes a descriptor without close-on-exec. The child printing only "0 1 2" shows the spawn
// closes every descriptor beyond the standard three.
TEST(ChildProcess, ChildGetsOnlyItsThreeStreams) {
    // A descriptor of the test program without close-on-exec must not leak.
    const int leaky = ::dup(1);
    const Ran ran = run_to_end(child_request({"print-fds"}));
    ::close(leaky);
    EXPECT_EQ(ran.out, "0 1 2\n");
    EXPECT_EQ(ran.code, 0);
}

// The child reports its own SIGPIPE disposition. "default" means spawning reset it rather than
// passing on an ignored state.
TEST(ChildProcess, ChildStartsWithDefaultSigpipeAlthoughTheProgramIgnoresIt) {
    const Ran ran = run_to_end(child_request({"print-sigpipe"}));
    EXPECT_EQ(ran.out, "default\n");
}

// "$0" printing /bin/sh shows which shell ran the text. The two spaces in 'a  b' surviving shows
// the text reached the shell unsplit. Exit 3 shows the shell's status comes back unchanged.
TEST(ChildProcess, ShellRequestRunsTheTextThroughBinSh) {
    const Ran ran = run_to_end(native_shell_request("printf '%s\\n' \"$0\"; echo 'a  b'; exit 3"));
    EXPECT_EQ(ran.out, "/bin/sh\na  b\n");
    EXPECT_EQ(ran.code, 3);
}

// A is given twice and the child sees 2, the later one. HOME is unset, so the pairs replace the
// environment rather than adding to it.
TEST(ChildProcess, ReplacedEnvironmentIsExactlyThePairsLaterOnesWinning) {
    ProcessRequest request = child_request({"print-env:A", "print-env:HOME"});
    request.env = EnvPairs{{"A", "1"}, {"A", "2"}};
    const Ran ran = run_to_end(request);
    EXPECT_EQ(ran.out, "2\n<unset>\n");
}

// The first PATH entry does not exist, so the lookup must go on to the second. The program name
// matches only the symlink there, not the child's own file name.
TEST(ChildProcess, ProgramIsFoundOnTheReplacedPath) {
    TempDir dir;
    const auto link = dir / "my-child";
    std::filesystem::create_symlink(test_child(), link);
    ProcessRequest request = child_request({"out:found"});
    request.program = "my-child";
    request.env = EnvPairs{{"PATH", "/nonexistent:" + dir.path().string()}};
    EXPECT_EQ(run_to_end(request).out, "found\n");
}

TEST(ChildProcess, WorkingDirectoryIsApplied) {
    TempDir dir;
    ProcessRequest request = child_request({"print-cwd"});
    request.cwd = dir.path();
    EXPECT_EQ(run_to_end(request).out, dir.path().string() + "\n");
}

// Signal 15 is SIGTERM, so the reported code is 128 + 15 = 143.
TEST(ChildProcess, SignalDeathReportsOneHundredTwentyEightPlusTheSignal) {
    EXPECT_EQ(run_to_end(child_request({"signal:15"})).code, 143);
}

// Code 2 is ENOENT and 13 is EACCES. A missing working directory also reports ENOENT, so a failure
// after the fork still reaches the caller as the system error.
TEST(ChildProcess, CreationFailuresCarryTheSystemError) {
    TempDir dir;
    ProcessRequest missing_program;
    missing_program.program = "quor-no-such-program-anywhere";
    ProcessRequest missing_path;
    missing_path.program = (dir / "absent").string();
    ProcessRequest missing_dir = child_request({});
    missing_dir.cwd = dir / "no-such-dir";
    ProcessRequest not_executable;
    {
        std::ofstream(dir / "plain.txt") << "text\n";
        not_executable.program = (dir / "plain.txt").string();
    }
    const std::vector<std::pair<ProcessRequest, int>> cases = {
        {missing_program, 2}, {missing_path, 2}, {missing_dir, 2}, {not_executable, 13}};
    // Structured bindings over const pairs; request is a const reference, so each case is spawned
    // from an unmodified request.
    for (const auto& [request, code] : cases) {
        auto child = spawn_process(request);
        ASSERT_FALSE(child.has_value()) << request.program;
        EXPECT_EQ(child.error().code, code) << request.program;
    }
    auto missing = spawn_process(missing_program);
    // display() formats the system message followed by "(os error N)".
    EXPECT_EQ(missing.error().display(), "No such file or directory (os error 2)");
}

// Terminating with code 1 must make wait_for report exactly 1, not a signal-based code. try_wait
// first shows the child still running, as a value holding no code.
TEST(ChildProcess, TerminateEndsTheChildWithTheGivenCode) {
    auto child = spawn_process(child_request({"sleep:600000"}));
    ASSERT_TRUE(child.has_value());
    auto job = place_in_kill_on_close_job(*child);
    ASSERT_TRUE(job.has_value());
    auto running = child->try_wait();
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(running->has_value());
    ASSERT_TRUE(child->terminate(1).has_value());
    auto code = child->wait_for(kPatience);
    ASSERT_TRUE(code.has_value() && code->has_value());
    EXPECT_EQ(**code, 1);
    // terminate on a child that has already ended and been waited for still succeeds.
    EXPECT_TRUE(child->terminate(1).has_value());  // already ended: still fine
}

// This child is never placed in a job. Leaving the scope destroys the child object, and by then
// the child itself is gone. Its grandchild, in its own session, must also end, possibly later, so
// that is polled.
TEST(ChildProcess, UnplacedChildIsKilledWithWhatItStarted) {
    TempDir dir;
    int child_pid = 0;
    {
        auto child = spawn_process(child_request({"setsid-grandchild:" + (dir / "gc").string(), "sleep:600000"}));
        ASSERT_TRUE(child.has_value());
        child_pid = static_cast<int>(child->id());
        ASSERT_TRUE(read_pid_file(dir / "gc").has_value());
    }
    EXPECT_FALSE(process_alive(child_pid));  // ended before the object was gone
    const int grandchild = *read_pid_file(dir / "gc");
    EXPECT_TRUE(eventually([&] { return !process_alive(grandchild); }));
}

// The three grandchildren stay in the child's group, leave it with setsid, or daemonize. They
// outlive the child's exit with 0 and still answer pings while the job is held. Only release()
// ends them all.
TEST(ChildProcess, ReleasingTheJobEndsDescendantsThatLeftGroupAndSession) {
    TempDir dir;
    auto child = spawn_process(child_request({"grandchild:" + (dir / "same").string(),
                                              "setsid-grandchild:" + (dir / "setsid").string(),
                                              "daemon-grandchild:" + (dir / "daemon").string(), "out:ready"}));
    ASSERT_TRUE(child.has_value());
    auto job = place_in_kill_on_close_job(*child);
    ASSERT_TRUE(job.has_value());
    auto code = child->wait_for(kPatience);
    ASSERT_TRUE(code.has_value() && code->has_value());
    EXPECT_EQ(**code, 0);
    std::vector<int> pids;
    for (const char* name : {"same", "setsid", "daemon"}) {
        auto pid = read_pid_file(dir / name);
        ASSERT_TRUE(pid.has_value()) << name;
        pids.push_back(*pid);
        // The child has ended; its descendants live on while the job is held.
        EXPECT_TRUE(answers_ping(dir / name, *pid)) << name;
    }
    job->release();
    for (int pid : pids) EXPECT_TRUE(eventually([&] { return !process_alive(pid); })) << pid;
}

// A forked owner spawns the child and the job, reads both pid files so they exist, and _exit()s
// without running destructors. Both processes must still die, showing the job ends when the system
// closes the owner's resources.
TEST(ChildProcess, JobEndsWhenTheOwningProgramEndsWithoutCleanUp) {
    TempDir dir;
    const pid_t owner = ::fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        auto child = spawn_process(child_request({"setsid-grandchild:" + (dir / "gc").string(),
                                                  "pidfile:" + (dir / "child").string(), "sleep:600000"}));
        if (!child) ::_exit(1);
        auto job = place_in_kill_on_close_job(*child);
        if (!job) ::_exit(1);
        read_pid_file(dir / "gc");
        read_pid_file(dir / "child");
        ::_exit(0);  // no destructor runs: the system closes the job's pipe
    }
    int status = 0;
    ASSERT_EQ(::waitpid(owner, &status, 0), owner);
    // A nonzero status means spawning or placement failed inside the owner, so no pid files can be
    // trusted.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto child = read_pid_file(dir / "child");
    const auto grandchild = read_pid_file(dir / "gc");
    ASSERT_TRUE(child && grandchild);
    EXPECT_TRUE(eventually([&] { return !process_alive(*child) && !process_alive(*grandchild); }));
}

// Two appends leave both lines in order. An empty path or a directory path fails instead of
// writing.
TEST(AppendWithOneWrite, AppendsAndReportsOpenFailures) {
    TempDir dir;
    ASSERT_TRUE(append_with_one_write(dir / "log", "1\n").has_value());
    ASSERT_TRUE(append_with_one_write(dir / "log", "2\n").has_value());
    std::ifstream in(dir / "log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "1\n2\n");
    EXPECT_FALSE(append_with_one_write("", "x").has_value());
    EXPECT_FALSE(append_with_one_write(dir.path(), "x").has_value());
}

}  // namespace
}  // namespace quor::platform
