/*
 * Tests spawn_detached on POSIX. It starts the test child in a new session with no terminal,
 * re-parented to the test program as subreaper. The tests inspect the started process through
 * /proc: its descriptors, session fields, pidfd handle, environment, working directory and command
 * line. Failing and invalid requests must return an error kind and leave no child behind. The
 * tests also cover the passwd-based default user environment and case-keeping name keys.
 * DetachedCleanup ends and reaps long-lived children at scope end, and reap_finished handles
 * children that exit on their own.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "helpers/detached_checks.hpp"
#include "helpers/process_checks.hpp"
#include "platform/detached_spawn.hpp"
#include "platform/files.hpp"

namespace quor::platform {
namespace {

using quor::testing::all_children_of_self;
using quor::testing::DetachedCleanup;
using quor::testing::environment_of;
using quor::testing::eventually;
using quor::testing::process_alive;
using quor::testing::read_proc_file;
using quor::testing::ScopedEnv;
using quor::testing::stat_fields;
using quor::testing::TempDir;
using quor::testing::test_child;

// Sleeping for 60000 keeps the process alive long enough to inspect. DetachedCleanup ends it.
DetachedRequest sleeping_child() {
    DetachedRequest request;
    request.program = test_child();
    request.args = {"sleep:60000"};
    return request;
}

// A read failure becomes a visible placeholder, so the later comparison fails with a message
// instead of dereferencing an empty value.
std::string file_text(const std::filesystem::path& path) {
    auto text = read_file(path);
    return text ? *text : std::string("<unreadable>");
}

// Waits for a detached child that ends by itself, and reaps it.
void reap_finished(int pid) {
    // The started process is a child of the test program after re-parenting. It must be reaped
    // once it stops or it stays unreaped.
    EXPECT_TRUE(eventually([&] { return !process_alive(pid); })) << pid;
    DetachedCleanup::end_and_reap(pid);
}

TEST(DetachedSpawn, StreamsAreTheNullDeviceAndNothingElseIsInherited) {
    // Descriptors the started process must not get: a file and a pipe opened
    // without close-on-exec.
    const int leaked_file = ::open("/dev/zero", O_RDONLY);
    int leaked_pipe[2];
    ASSERT_GE(leaked_file, 0);
    ASSERT_EQ(::pipe(leaked_pipe), 0);

    // The leaked descriptors are closed right after the spawn, whatever the result, so a failing
    // assertion cannot keep them open.
    auto started = spawn_detached(sleeping_child());
    ::close(leaked_file);
    ::close(leaked_pipe[0]);
    ::close(leaked_pipe[1]);
    ASSERT_TRUE(started.has_value()) << started.error().display();
    DetachedCleanup cleanup(static_cast<int>(started->pid));
    const int pid = static_cast<int>(started->pid);

    const auto fds = quor::testing::settled_descriptors(pid, 3);
    // The failure message lists every descriptor as fd->target, showing which extra one was
    // inherited.
    ASSERT_EQ(fds.size(), 3u) << [&] {
        std::string list;
        for (const auto& [fd, target] : fds) list += " " + std::to_string(fd) + "->" + target;
        return list;
    }();
    for (int fd = 0; fd < 3; ++fd) {
        SCOPED_TRACE(fd);
        ASSERT_TRUE(fds.contains(fd));
        EXPECT_EQ(fds.at(fd), "/dev/null");
        // Standard input is opened read-only and both outputs write-only, as the access modes
        // show.
        EXPECT_EQ(quor::testing::access_mode(pid, fd), fd == 0 ? O_RDONLY : O_WRONLY);
    }
}

TEST(DetachedSpawn, RunsInANewSessionWithoutATerminalAndLeadsNothing) {
    auto started = spawn_detached(sleeping_child());
    ASSERT_TRUE(started.has_value()) << started.error().display();
    DetachedCleanup cleanup(static_cast<int>(started->pid));
    const int pid = static_cast<int>(started->pid);
    // Waits until comm shows the child's name, so the stat fields read below belong to the exec'd
    // program.
    ASSERT_TRUE(eventually([&] { return read_proc_file("/proc/" + std::to_string(pid) + "/comm") == "quor_test_child\n"; }));

    const auto fields = stat_fields(pid);
    const auto own = stat_fields(::getpid());
    ASSERT_GE(fields.size(), 5u);
    const std::string group = fields[2], session = fields[3], tty = fields[4];
    EXPECT_NE(session, own[3]) << "still in the caller's session";
    EXPECT_NE(group, own[2]) << "still in the caller's process group";
    // The group and session ids are equal but differ from the pid. So the session leader was
    // another process, the middle one that has since exited, and the started process cannot
    // acquire a controlling terminal.
    EXPECT_EQ(group, session) << "in the group of the new session's leader";
    EXPECT_NE(session, std::to_string(pid)) << "a session leader could gain a terminal";
    EXPECT_EQ(tty, "0");
    // The middle process is gone: the started process was re-parented (here
    // to the test program, a child subreaper).
    EXPECT_EQ(quor::testing::proc_stat(pid)->ppid, ::getpid());
}

TEST(DetachedSpawn, TheHandleNamesTheStartedProcess) {
    auto started = spawn_detached(sleeping_child());
    ASSERT_TRUE(started.has_value()) << started.error().display();
    DetachedCleanup cleanup(static_cast<int>(started->pid));
    ASSERT_TRUE(started->handle.is_open());
    // The handle's fdinfo carries a "Pid:" line naming the process it refers to, matching the
    // returned pid.
    const std::string info = read_proc_file("/proc/self/fdinfo/" + std::to_string(started->handle.raw()));
    EXPECT_NE(info.find("Pid:\t" + std::to_string(started->pid) + "\n"), std::string::npos) << info;

    const auto raw = started->handle.raw();
    started->handle.close();
    EXPECT_FALSE(started->handle.is_open());
    // After close, fcntl on the old number fails, so the descriptor really was closed. The process
    // still being alive shows that closing the handle does not end it.
    EXPECT_LT(::fcntl(static_cast<int>(raw), F_GETFD), 0);
    started->handle.close();  // closing twice does nothing
    EXPECT_TRUE(process_alive(static_cast<int>(started->pid)));
}

TEST(DetachedSpawn, StartsWithDefaultSignalsAndItsOwnEnvironmentAndDirectory) {
    TempDir dir;
    // The output file is close-on-exec, yet the child still writes to it. The spawn must install
    // it as standard output itself.
    const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    // The caller ignores SIGPIPE; the started program must not inherit that.
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);

    DetachedRequest request;
    request.program = test_child();
    request.args = {"print-sigpipe", "print-env:ONLY", "print-env:HOME", "print-cwd"};
    request.env = EnvPairs{{"ONLY", "one"}, {"SECOND", "x"}, {"ONLY", "two"}};
    request.cwd = dir.path();
    request.out = DetachedOutput::to(out);
    auto started = spawn_detached(request);
    ::sigaction(SIGPIPE, &old, nullptr);
    ::close(out);
    ASSERT_TRUE(started.has_value()) << started.error().display();
    reap_finished(static_cast<int>(started->pid));

    // A name set twice keeps the later value; HOME is not inherited.
    EXPECT_EQ(file_text(dir / "out"), "default\ntwo\n<unset>\n" + dir.path().string() + "\n");
}

TEST(DetachedSpawn, EnvironmentIsExactlyTheGivenPairsOrTheCallers) {
    ScopedEnv marker("QUOR_DETACHED_MARK", "inherited");
    struct Case {
        const char* name;
        std::optional<EnvPairs> env;
        std::map<std::string, std::string> expected;  // empty: the caller's
    };
    // For the inherited case the expected map is unused. That case instead checks the caller's
    // marker variable reached the child.
    const Case cases[] = {
        {"given", EnvPairs{{"A", "1"}, {"B", ""}}, {{"A", "1"}, {"B", ""}}},
        {"empty", EnvPairs{}, {}},
        {"inherited", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DetachedRequest request = sleeping_child();
        request.env = c.env;
        auto started = spawn_detached(request);
        ASSERT_TRUE(started.has_value()) << started.error().display();
        DetachedCleanup cleanup(static_cast<int>(started->pid));
        const auto env = environment_of(static_cast<int>(started->pid));
        if (c.env) {
            EXPECT_EQ(env, c.expected);
        } else {
            ASSERT_TRUE(env.contains("QUOR_DETACHED_MARK"));
            EXPECT_EQ(env.at("QUOR_DETACHED_MARK"), "inherited");
        }
    }
}

TEST(DetachedSpawn, OutputsGoToTheGivenDescriptors) {
    TempDir dir;
    const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    ASSERT_GE(err, 0);
    DetachedRequest request;
    request.program = test_child();
    request.args = {"out:to out", "err:to err"};
    request.out = DetachedOutput::to(out);
    request.err = DetachedOutput::to(err);
    // Both descriptors are closed-on-exec in the caller and closed right after spawning. Only the
    // spawn's own installation lets the child write to them.
    auto started = spawn_detached(request);
    ::close(out);
    ::close(err);
    ASSERT_TRUE(started.has_value()) << started.error().display();
    reap_finished(static_cast<int>(started->pid));
    EXPECT_EQ(file_text(dir / "out"), "to out\n");
    EXPECT_EQ(file_text(dir / "err"), "to err\n");
}

TEST(DetachedSpawn, ProgramNameIsLookedUpOnTheSearchPath) {
    TempDir dir;
    const auto link = dir / "quor-detached-probe";
    std::filesystem::create_symlink(test_child(), link);
    const std::string path = dir.path().string() + ":/usr/bin:/bin";
    // No env is set on the request, so the lookup uses the caller's PATH, here the temporary
    // directory first.
    ScopedEnv search("PATH", path);
    DetachedRequest request = sleeping_child();
    request.program = "quor-detached-probe";
    auto started = spawn_detached(request);
    ASSERT_TRUE(started.has_value()) << started.error().display();
    DetachedCleanup cleanup(static_cast<int>(started->pid));
    const std::string cmdline = read_proc_file("/proc/" + std::to_string(started->pid) + "/cmdline");
    // The program is the first word as the caller named it.
    EXPECT_EQ(cmdline, std::string("quor-detached-probe\0sleep:60000\0", 32));
}

TEST(DetachedSpawn, AFailedStartIsTheSystemsErrorAndLeavesNothing) {
    TempDir dir;
    // The script has a shebang but mode 0644, so exec is refused with EACCES, as a directory named
    // as the program is.
    std::ofstream(dir / "not-executable") << "#!/bin/sh\n";
    ::chmod((dir / "not-executable").c_str(), 0644);
    struct Case {
        const char* name;
        std::string program;
        std::optional<std::filesystem::path> cwd;
        int code;
    };
    const Case cases[] = {
        {"missing program", (dir / "missing").string(), std::nullopt, ENOENT},
        {"folder as program", dir.path().string(), std::nullopt, EACCES},
        {"not executable", (dir / "not-executable").string(), std::nullopt, EACCES},
        {"name not on the search path", "quor-no-such-program-here", std::nullopt, ENOENT},
        {"missing working directory", test_child(), dir / "missing", ENOENT},
    };
    // A snapshot of the test program's children before the failures. Comparing after shows no
    // middle process or failed child is left, even unreaped.
    const auto children_before = all_children_of_self();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DetachedRequest request = sleeping_child();
        request.program = c.program;
        request.cwd = c.cwd;
        auto started = spawn_detached(request);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().kind, SpawnError::Kind::Os);
        EXPECT_EQ(started.error().os.code, c.code);
        EXPECT_EQ(started.error().display(), os_error_text(c.code));
    }
    // Neither a middle process nor a failed start is left, not even unreaped.
    EXPECT_EQ(all_children_of_self(), children_before);
}

TEST(DetachedSpawn, InvalidRequestsStartNothing) {
    struct Case {
        const char* name;
        DetachedRequest request;
    };
    DetachedRequest nul_arg = sleeping_child();
    nul_arg.args.push_back(std::string("a\0b", 3));
    DetachedRequest bad_name = sleeping_child();
    bad_name.env = EnvPairs{{"A=B", "1"}};
    DetachedRequest empty_name = sleeping_child();
    empty_name.env = EnvPairs{{"", "1"}};
    // A NUL cannot pass through a C-string argument, and "=" or an empty string cannot form an
    // environment name. Each must be rejected as InvalidInput, before anything starts.
    const Case cases[] = {{"NUL in an argument", nul_arg}, {"= in a name", bad_name}, {"empty name", empty_name}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto started = spawn_detached(c.request);
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().kind, SpawnError::Kind::InvalidInput);
        EXPECT_FALSE(started.error().display().empty());
    }
}

TEST(DetachedSpawn, UserDefaultEnvironmentComesFromThePasswdEntry) {
    // The caller's HOME is set elsewhere, so a matching HOME in the result can only come from the
    // passwd entry.
    ScopedEnv home("HOME", "/somewhere/else");
    auto env = default_user_environment();
    ASSERT_TRUE(env.has_value()) << env.error().display();
    std::map<std::string, std::string> vars(env->begin(), env->end());
    // Equal sizes mean the returned pairs hold no repeated name.
    EXPECT_EQ(vars.size(), env->size());
    std::set<std::string> names;
    for (const auto& [name, value] : vars) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"HOME", "LOGNAME", "PATH", "SHELL", "USER"}));

    // The passwd line of this user, read here on its own.
    std::ifstream passwd("/etc/passwd");
    std::string line, user, dir;
    while (std::getline(passwd, line)) {
        std::vector<std::string> fields;
        std::size_t pos = 0;
        // Splits the line on every colon, keeping empty fields. A passwd entry has 7 fields: name
        // at 0, uid at 2, home directory at 5.
        for (;;) {
            const auto colon = line.find(':', pos);
            fields.push_back(line.substr(pos, colon - pos));
            if (colon == std::string::npos) break;
            pos = colon + 1;
        }
        if (fields.size() == 7 && fields[2] == std::to_string(::getuid())) {
            user = fields[0];
            dir = fields[5];
            break;
        }
    }
    ASSERT_FALSE(user.empty());
    EXPECT_EQ(vars["HOME"], dir);  // not the caller's HOME
    EXPECT_EQ(vars["USER"], user);
    EXPECT_EQ(vars["LOGNAME"], user);
    EXPECT_NE(vars["PATH"].find("/usr/bin"), std::string::npos);
    // For root the default PATH must also include /usr/sbin.
    if (::getuid() == 0) {
        EXPECT_NE(vars["PATH"].find("/usr/sbin"), std::string::npos);
    }
}

// The key keeps the name's case, so "Path" and "PATH" stay two distinct variables.
TEST(DetachedSpawn, EnvironmentNamesKeepTheirCase) {
    EXPECT_EQ(environment_name_key("Path"), "Path");
    EXPECT_NE(environment_name_key("Path"), environment_name_key("PATH"));
}

}  // namespace
}  // namespace quor::platform
