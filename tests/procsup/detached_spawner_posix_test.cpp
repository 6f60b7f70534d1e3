/*
 * Tests detached daemon spawning on POSIX: building a SpawnCommand with arguments and per-name
 * environment changes, turning it and an environment policy into the final environment list, and
 * starting a daemon whose environment, streams and lifetime are then read back from the running
 * process. The daemon cases start a test child that sleeps, hold a DetachedCleanup on its pid, and
 * inspect it through helpers that read another process's environment and descriptors. Two cases
 * run a separate tool that starts a daemon and exits, once as a plain child and once inside a
 * NativeProcess, to see whether the daemon outlives its starter.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "helpers/detached_checks.hpp"
#include "helpers/process_checks.hpp"
#include "platform/environment.hpp"
#include "procsup/detached_spawner.hpp"
#include "procsup/native_process.hpp"

extern char** environ;

namespace quor::procsup {
namespace {

using namespace std::chrono_literals;
using quor::testing::answers_ping;
using quor::testing::DetachedCleanup;
using quor::testing::environment_of;
using quor::testing::eventually;
using quor::testing::kPatience;
using quor::testing::read_pid_file;
using quor::testing::process_alive;
using quor::testing::ScopedEnv;
using quor::testing::test_child;

using Env = std::map<std::string, std::string>;

// A test child that only sleeps, so it stays alive while the test looks at it; arg returns a
// reference, so the command is moved out to return it by value.
SpawnCommand sleeping_child() { return std::move(SpawnCommand(test_child()).arg("sleep:600000")); }

// Every name and value of an environment list, as a map.
Env as_map(const platform::EnvPairs& pairs) { return Env(pairs.begin(), pairs.end()); }

// The started process's descriptors: exactly the three streams, all on the
// null device.
void expect_null_streams_only(int pid) {
    // Any extra descriptor, or one of the three streams pointing anywhere but the null device,
    // makes the maps differ.
    const auto fds = quor::testing::settled_descriptors(pid, 3);
    const std::map<int, std::string> expected{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}};
    EXPECT_EQ(fds, expected);
}

// ---- the command and its environment --------------------------------------------

TEST(SpawnCommand, OneChangePerNameInNameOrder) {
    SpawnCommand command("prog");
    // Traced: B=1, A removed, C=x, A=2, B=3, C removed leaves one change per name, the last one
    // given, sorted by name: A=2, B=3, C removed.
    command.env("B", "1").env_remove("A").env("C", "x").env("A", "2").env("B", "3").env_remove("C");
    command.arg("one").args({"two", "three"}).current_dir("/tmp");
    const std::vector<SpawnCommand::EnvChange> expected{{"A", "2"}, {"B", "3"}, {"C", std::nullopt}};
    EXPECT_EQ(command.collect_env_changes(), expected);
    EXPECT_EQ(command.program(), "prog");
    EXPECT_EQ(command.arguments(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(command.working_dir(), std::filesystem::path("/tmp"));
}

TEST(SpawnEnvironment, BaseOfThePolicyWithTheChanges) {
    ScopedEnv marker("QUOR_SPAWN_MARK", "caller");
    ScopedEnv gone("QUOR_SPAWN_GONE", "caller");
    // Read after both ScopedEnv variables are set, so the inherit cases expect them.
    const Env caller = as_map(platform::environment_variables());
    auto user_pairs = platform::default_user_environment();
    ASSERT_TRUE(user_pairs.has_value());
    const Env user = as_map(*user_pairs);

    // Applies changes to a copy: a value sets the name and none removes it, the same way a spawn
    // change is applied.
    auto with = [](Env env, std::initializer_list<std::pair<const std::string, std::optional<std::string>>> changes) {
        for (const auto& [name, value] : changes) {
            if (value)
                env[name] = *value;
            else
                env.erase(name);
        }
        return env;
    };
    struct Case {
        const char* name;
        SpawnCommand command;
        EnvironmentPolicy policy;
        std::optional<Env> expected;  // none: inherit without a list
    };
    // With Inherit and no changes there is no list at all. Any change, even removing a name that
    // is not set, produces a full list: the caller's environment with the changes applied. Empty
    // starts from nothing, so a removal there does nothing, and UserDefault starts from the
    // platform's default user environment.
    const Case cases[] = {
        {"inherit, no changes", SpawnCommand("p"), EnvironmentPolicy::Inherit, std::nullopt},
        {"inherit with changes",
         std::move(SpawnCommand("p").env("QUOR_SPAWN_NEW", "n").env_remove("QUOR_SPAWN_GONE").env("QUOR_SPAWN_MARK", "m")),
         EnvironmentPolicy::Inherit,
         with(caller, {{"QUOR_SPAWN_NEW", "n"}, {"QUOR_SPAWN_GONE", std::nullopt}, {"QUOR_SPAWN_MARK", "m"}})},
        {"removal of an absent name", std::move(SpawnCommand("p").env_remove("QUOR_SPAWN_NEVER_SET")),
         EnvironmentPolicy::Inherit, caller},
        {"empty, no changes", SpawnCommand("p"), EnvironmentPolicy::Empty, Env{}},
        {"empty with changes", std::move(SpawnCommand("p").env("A", "1").env_remove("B")), EnvironmentPolicy::Empty,
         Env{{"A", "1"}}},
        {"user default", std::move(SpawnCommand("p").env("HOME", "/h")), EnvironmentPolicy::UserDefault,
         with(user, {{"HOME", "/h"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto env = spawn_environment(c.command, c.policy);
        // The outer result is success or error; the inner optional is the list, absent when the
        // child should simply inherit.
        ASSERT_TRUE(env.has_value()) << env.error().display();
        ASSERT_EQ(env->has_value(), c.expected.has_value());
        if (!c.expected) continue;
        EXPECT_EQ(as_map(**env), *c.expected);
        // Names must be unique and strictly ascending. This is checked apart from the map
        // comparison, which would hide a name listed twice.
        EXPECT_EQ((*env)->size(), c.expected->size()) << "a name listed twice";
        for (std::size_t i = 1; i < (*env)->size(); ++i) EXPECT_LT((**env)[i - 1].first, (**env)[i].first);
    }
    // The default user environment is not built from this process, since the variable just set
    // here is missing from it.
    EXPECT_FALSE(user.contains("QUOR_SPAWN_MARK"));
}

TEST(SpawnEnvironment, AnUnresolvedAutoPolicyIsRefused) {
    // Auto has to be turned into a concrete policy before this point. Both the environment builder
    // and spawn_with_stdio refuse it with the same InvalidInput text.
    const auto env = spawn_environment(SpawnCommand("p"), EnvironmentPolicy::Auto);
    ASSERT_FALSE(env.has_value());
    EXPECT_EQ(env.error().kind, SpawnError::Kind::InvalidInput);
    EXPECT_EQ(env.error().display(), "Auto environment policy must be resolved before platform spawn");
    const auto started = spawn_with_stdio(sleeping_child(), SpawnStdio::null(), SpawnStdio::null(),
                                          EnvironmentPolicy::Auto, true);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().display(), "Auto environment policy must be resolved before platform spawn");
}

// ---- the daemon spawn ------------------------------------------------------------

TEST(DaemonSpawn, InheritsTheCallersEnvironmentMarkedAsDaemonWithoutTheOriginator) {
    ScopedEnv originator("TASKMOTE_ORIGINATOR", "agent-7");
    ScopedEnv marker("QUOR_SPAWN_MARK", "caller");
    ScopedEnv daemon("TASKMOTE_IS_DAEMON", "0");
    // As the daemon client builds it: its own executable, the originator
    // removed; and a change of the daemon marker the spawn must replace.
    SpawnCommand command = sleeping_child();
    // The daemon marker ends up as 1 over both the caller's 0 and the command's own "no", and the
    // originator is removed. Other caller variables, such as the mark, pass through unchanged.
    command.env_remove(std::string(kOriginatorVar)).env(std::string(kIsDaemonVar), "no");
    auto started = spawn_daemon_process(std::move(command), EnvironmentPolicy::Inherit);
    ASSERT_TRUE(started.has_value()) << started.error().display();
    // Constructed before any further assertion, so its destructor runs on every return path.
    DetachedCleanup cleanup(static_cast<int>(started->pid));
    // The handle is closed before inspection; the process itself keeps running.
    close_handle(*started);

    const Env env = environment_of(static_cast<int>(started->pid));
    ASSERT_TRUE(env.contains("TASKMOTE_IS_DAEMON"));
    EXPECT_EQ(env.at("TASKMOTE_IS_DAEMON"), "1");
    EXPECT_FALSE(env.contains("TASKMOTE_ORIGINATOR"));
    ASSERT_TRUE(env.contains("QUOR_SPAWN_MARK"));
    EXPECT_EQ(env.at("QUOR_SPAWN_MARK"), "caller");
    // The daemon gets the null device on all three streams, whatever the test program's own
    // streams are.
    expect_null_streams_only(static_cast<int>(started->pid));
}

TEST(DaemonSpawn, OtherPoliciesTakeNothingOfTheCaller) {
    ScopedEnv marker("QUOR_SPAWN_MARK", "caller");
    auto user_pairs = platform::default_user_environment();
    ASSERT_TRUE(user_pairs.has_value());
    Env user = as_map(*user_pairs);
    // For every policy but Inherit, the expected environment is the policy's base plus the forced
    // daemon marker, and nothing of the caller, not even QUOR_SPAWN_MARK.
    user["TASKMOTE_IS_DAEMON"] = "1";
    struct Case {
        const char* name;
        EnvironmentPolicy policy;
        Env expected;
    };
    const Case cases[] = {
        {"empty", EnvironmentPolicy::Empty, Env{{"TASKMOTE_IS_DAEMON", "1"}}},
        {"user default", EnvironmentPolicy::UserDefault, user},
        {"auto is the user default", EnvironmentPolicy::Auto, user},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = spawn_daemon_process(sleeping_child(), c.policy);
        ASSERT_TRUE(started.has_value()) << started.error().display();
        DetachedCleanup cleanup(static_cast<int>(started->pid));
        EXPECT_EQ(environment_of(static_cast<int>(started->pid)), c.expected);
    }
}

TEST(DaemonSpawn, AProgramThatCannotBeRunIsAnError) {
    // A program that cannot be executed is reported by the spawn call itself, as an Os error with
    // ENOENT, and no running daemon is left to inspect.
    auto started = spawn_daemon_process(SpawnCommand("/nonexistent/quor-daemon").arg("__daemon"),
                                        EnvironmentPolicy::Inherit);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().kind, SpawnError::Kind::Os);
    EXPECT_EQ(started.error().os.code, ENOENT);
    EXPECT_EQ(started.error().display(), "No such file or directory (os error 2)");
}

TEST(DaemonSpawn, ClosingTheHandleLeavesTheProcessRunning) {
    auto started = spawn_daemon_process(sleeping_child(), EnvironmentPolicy::Inherit);
    ASSERT_TRUE(started.has_value()) << started.error().display();
    DetachedCleanup cleanup(static_cast<int>(started->pid));
    EXPECT_TRUE(started->handle.is_open());
    close_handle(*started);
    EXPECT_FALSE(started->handle.is_open());
    // A second close finds the handle already closed and does nothing; closing only drops the
    // handle, so the process stays alive.
    close_handle(*started);
    EXPECT_TRUE(process_alive(static_cast<int>(started->pid)));
}

// ---- outliving the starter ---------------------------------------------------------

// Runs the tool as a plain child of the test program (no supervisor job
// around it) with its standard output on a pipe; gives its output once it
// has exited with status 0.
std::optional<std::string> run_starter_outside_any_job(const std::vector<std::string>& args) {
    int out[2];
    // Both ends are close-on-exec, so neither leaks into the tool except where dup2 places the
    // write end on descriptor 1, which dup2 leaves open across exec.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<std::string> words{QUOR_PROCSUP_TOOL};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t starter = -1;
    const int spawned = ::posix_spawn(&starter, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed right after the spawn, so the read loop sees end of file
    // once the tool, and anything that kept its descriptor 1, has closed it.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return std::nullopt;
    }
    std::string text;
    // Reads until end of file, a read error, or a poll that waits kPatience without data; a daemon
    // still holding the pipe would end the loop only by that timeout.
    for (;;) {
        struct pollfd pfd {out[0], POLLIN, 0};
        if (::poll(&pfd, 1, static_cast<int>(kPatience.count())) <= 0) break;
        char buf[256];
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = -1;
    // Polls without blocking until the tool is reaped. If it does not exit in time it is killed
    // and reaped so no zombie stays behind, and the output is discarded.
    const bool ended = eventually([&] { return ::waitpid(starter, &status, WNOHANG) == starter; });
    if (!ended) {
        ::kill(starter, SIGKILL);
        ::waitpid(starter, &status, 0);
        return std::nullopt;
    }
    // Only a normal exit with status 0 counts; the text returned is the tool's whole standard
    // output.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

TEST(DaemonSpawn, TheStartedProcessOutlivesItsStarter) {
    ScopedEnv originator("TASKMOTE_ORIGINATOR", "agent-7");
    quor::testing::TempDir dir;
    const auto pid_file = dir / "started";
    const auto output = run_starter_outside_any_job(
        {"spawn-detached", test_child(), "pidfile:" + pid_file.string(), "sleep:600000"});
    ASSERT_TRUE(output.has_value());
    // The tool prints the daemon's pid; stoi takes the leading number and ignores the line end
    // after it.
    const int pid = std::stoi(*output);
    DetachedCleanup cleanup(pid);

    // The starter has exited and been reaped (its middle process before the
    // spawn returned); the started process runs on, re-parented (to the test
    // program, a child subreaper here), with the daemon's environment and
    // only the null device for its streams, though the starter's own output
    // was a pipe.
    ASSERT_EQ(read_pid_file(pid_file), pid);
    EXPECT_EQ(quor::testing::proc_stat(pid)->ppid, ::getpid());
    const Env env = environment_of(pid);
    // An unset variable shows as <unset>, so the failure message tells a missing marker apart from
    // a wrong value.
    EXPECT_EQ(env.count("TASKMOTE_IS_DAEMON") ? env.at("TASKMOTE_IS_DAEMON") : "<unset>", "1");
    EXPECT_FALSE(env.contains("TASKMOTE_ORIGINATOR"));
    expect_null_streams_only(pid);
    EXPECT_TRUE(answers_ping(pid_file, pid));
}

// A starter that itself runs in a supervisor's job cannot take the started
// process out of that job (as on Windows when breakaway is refused): it
// outlives the starter, and ends when the job is released.
TEST(DaemonSpawn, AStarterInsideAJobKeepsTheStartedProcessInThatJob) {
    quor::testing::TempDir dir;
    const auto pid_file = dir / "started";
    std::optional<int> pid;
    {
        ProcessConfig config;
        config.command = ProcessCommand::argv(
            {QUOR_PROCSUP_TOOL, "spawn-detached", test_child(), "pidfile:" + pid_file.string(), "sleep:600000"});
        config.capture = true;
        config.separate_stderr = true;
        config.stdin_mode = StdinMode::Null;
        // The tool runs under NativeProcess, whose job then also holds the daemon the tool starts.
        NativeProcess starter(std::move(config));
        ASSERT_TRUE(starter.start().has_value());
        // Stream 0 is standard output, and its first line is the daemon's pid.
        const auto line = starter.read_stream_line(0, std::chrono::nanoseconds(kPatience));
        ASSERT_EQ(line.kind, ReadOutcome::Kind::Line);
        pid = std::stoi(line.line);
        EXPECT_EQ(starter.wait(std::chrono::nanoseconds(kPatience)).value_or(-1), 0);
        // The starter has ended; the started process runs on.
        ASSERT_EQ(read_pid_file(pid_file), *pid);
        EXPECT_TRUE(answers_ping(pid_file, *pid));
        EXPECT_EQ(environment_of(*pid).count("TASKMOTE_IS_DAEMON"), 1u);
    }
    // Leaving the block drops the NativeProcess and with it the job; after that the daemon is
    // expected to end.
    EXPECT_TRUE(eventually([&] { return !process_alive(*pid); }));
}

}  // namespace
}  // namespace quor::procsup
