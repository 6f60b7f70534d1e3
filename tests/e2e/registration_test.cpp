// Checkout registration through the built hook: allowed `git worktree add`
// and `git clone` commands are registered with the fake daemon over TCP
// (both wire modes), through its own endpoint or the backend the broker
// names; runs at once start one daemon under its lock, a daemon of another
// version is replaced, and every outcome is only logged.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"
#include "daemon/base64.hpp"
#include "daemon/client_context.hpp"
#include "daemon/daemon_start.hpp"
#include "daemon/transport.hpp"
#include "helpers/fake_broker_run.hpp"
#include "helpers/fake_daemon_run.hpp"
#include "procsup/broker_endpoint.hpp"

namespace quor::e2e {
namespace {

namespace fs = std::filesystem;
using Log = std::vector<std::string>;
using quor::testing::FakeDaemonRun;

const fs::path kFixtures = fs::path(QUOR_SOURCE_DIR) / "tests" / "daemon" / "fixtures";

std::string payload(const std::string& command, const fs::path& cwd) {
    return nlohmann::json{{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}, {"cwd", cwd.string()}}.dump();
}

std::string tracked(const std::string& kind, const fs::path& target) {
    return "git_path_capture_tracked kind=" + kind + " path=" + nlohmann::json(target.string()).dump();
}

struct Repository {
    TempDir dir;
    fs::path repo = dir.path() / "app";
    fs::path state = dir.path() / "state";
    Repository() {
        fs::create_directories(repo);
        EXPECT_EQ(run_program({"git", "init", "-q"}, repo), 0);
    }
    // The log messages after the command's own, up to "allowed".
    static Log registration_lines(const Log& log) {
        Log out;
        for (const auto& line : log)
            if (line.rfind("git_path_capture_", 0) == 0 || line == "allowed") out.push_back(line);
        return out;
    }
    static Log registration_lines(const HookResult& result) { return registration_lines(result.log); }
};

// The JSON of a request line in either wire mode is checked by its fields.
std::string slurp_line(const fs::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The payload bytes of a frame line.
std::string base64_payload(const std::string& frame_line) {
    auto bytes = daemon::base64_decode(frame_line.substr(frame_line.rfind(' ') + 1));
    EXPECT_TRUE(bytes);
    return bytes.value_or("");
}

nlohmann::json insert_of(const std::string& line) {
    if (line.rfind("{", 0) == 0) return nlohmann::json::parse(line)["payload"];
    return nullptr;
}

// The environment of a run that registers over TCP with a daemon in `state`.
std::map<std::string, std::string> tcp_env(const fs::path& state) {
    return {{"QUOR_DAEMON_STATE_DIR", state.string()}, {"TASKMOTE_DISABLE", "1"}};
}

// A hook run on a thread of its own, for a test that acts while it runs.
class RunAside {
   public:
    RunAside(const HookHome& home, std::string payload, std::map<std::string, std::string> env)
        : thread_([this, &home, payload = std::move(payload), env = std::move(env)] {
              result_ = home.run(payload, env);
          }) {}
    ~RunAside() {
        if (thread_.joinable()) thread_.join();
    }
    const HookResult& result() {
        if (thread_.joinable()) thread_.join();
        return result_;
    }

   private:
    HookResult result_;
    std::thread thread_;
};

// The hook starts this program as the daemon ("__daemon --state-dir
// <dir>"), which is no daemon: a run of its own, detached, with nothing on
// its standard input, that logs "raw_stdin_bytes=0" first and "allowed" last.
// A fake daemon listens before the hook starts and writes its record, in
// the started one's place, once that run is there (its process, or where
// processes cannot be seen its "allowed"), while the starting run waits for
// a record.
std::unique_ptr<FakeDaemonRun> daemon_in_place_of_the_started_one(const HookHome& home, const fs::path& state,
                                                                  std::vector<std::string> options) {
    options.insert(options.end(), {"--record-when-running", "__daemon --state-dir " + state.string(),
                                   "--record-when-logged", home.log_path().string(), "--line-end", " allowed"});
    return std::make_unique<FakeDaemonRun>(state, std::move(options));
}

// The hook-log messages of each run, by process id, in the order written.
std::map<std::string, Log> messages_by_run(const HookHome& home) {
    std::map<std::string, Log> runs;
    std::istringstream text(read_file(home.log_path()));
    const std::regex shape(R"(\[\d+\] pid=(\d+) (.*))");
    for (std::string line; std::getline(text, line);) {
        std::smatch m;
        if (std::regex_match(line, m, shape)) runs[m[1]].push_back(m[2]);
    }
    return runs;
}

// The messages of the runs in a home: those this program started as the
// daemon, and the others.
struct Runs {
    std::vector<Log> started;
    std::vector<Log> others;
};

// The runs once the hook log holds `count` that have ended ("allowed"
// last). A started run is detached from the run that started it and may
// come to its messages well after that one has ended, on a busy machine
// seconds after.
Runs finished_runs(const HookHome& home, std::size_t count) {
    std::map<std::string, Log> by_pid;
    EXPECT_TRUE(quor::testing::eventually(
        [&] {
            by_pid = messages_by_run(home);
            return by_pid.size() >= count &&
                   std::ranges::all_of(by_pid, [](const auto& run) { return run.second.back() == "allowed"; });
        },
        std::chrono::minutes(10)))
        << read_file(home.log_path());
    Runs runs;
    for (const auto& [pid, messages] : by_pid)
        (messages.front() == "raw_stdin_bytes=0" ? runs.started : runs.others).push_back(messages);
    return runs;
}

TEST(Registration, AllowedCheckoutsAreRegisteredInOrder) {
    Repository r;
    HookHome home;
    for (const std::string wire : {"json", "proto"}) {
        FakeDaemonRun daemon(r.state, {"--version", "2.8.1", "--reply-file",
                                       (kFixtures / "reply-insert-ok.quor.line").string()});
        const std::string command = "git worktree add ../wt-a && git worktree add -b b ../wt-b";
        fs::remove(home.log_path());
        auto env = tcp_env(r.state);
        env["QUOR_DAEMON_WIRE"] = wire;
        const auto result = home.run(payload(command, r.repo), env);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(Repository::registration_lines(result),
                  (Log{tracked("git-worktree-add", r.dir.path() / "wt-a"),
                       tracked("git-worktree-add", r.dir.path() / "wt-b"), "allowed"}))
            << wire;
        const auto requests = daemon.requests();
        ASSERT_EQ(requests.size(), 2u) << wire;
        if (wire == "json") {
            const auto first = insert_of(requests[0]);
            EXPECT_EQ(first["gc_op"], "insert");
            EXPECT_EQ(first["kind"], "worktree");
            EXPECT_EQ(first["path"], (r.dir.path() / "wt-a").string());
            EXPECT_EQ(first["repo_root"], r.repo.string());
            EXPECT_TRUE(first["branch"].is_null());
            EXPECT_TRUE(first["agent_id"].is_null());
            EXPECT_GT(first["created_unix"].get<std::int64_t>(), 1700000000);
        } else {
            EXPECT_EQ(requests[0].rfind("QUOR-FRAME/1 51554f52 ", 0), 0u) << requests[0];
        }
    }
}

TEST(Registration, AClonesEntryIsASiblingClone) {
    Repository r;
    HookHome home;
    FakeDaemonRun daemon(r.state, {"--version", "2.8.1", "--reply-file",
                                   (kFixtures / "reply-insert-ok.json.line").string()});
    const std::string command = "git clone https://example.invalid/org/tool.git ../app-extern/tool";
    const auto result = home.run(payload(command, r.repo), {{"QUOR_DAEMON_STATE_DIR", r.state.string()},
                                                             {"QUOR_DAEMON_WIRE", "json"},
                                                             {"TASKMOTE_DISABLE", "1"}});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Repository::registration_lines(result),
              (Log{tracked("git-clone", r.dir.path() / "app-extern" / "tool"), "allowed"}));
    ASSERT_EQ(daemon.requests().size(), 1u);
    EXPECT_EQ(insert_of(daemon.requests()[0])["kind"], "sibling-clone");
}

// Each failure is logged and the verdict is unchanged: a silent daemon is
// given up on at the reply's time-out, and the log says so.
TEST(Registration, OutcomesThatFailAreOnlyLogged) {
    Repository r;
    HookHome home;
    const fs::path target = r.dir.path() / "wt";
    const std::string failed = "git_path_capture_daemon_insert_failed kind=git-worktree-add path=" +
                               nlohmann::json(target.string()).dump() + " error=";
    const std::string timed_out = "(os error " + std::to_string(test_os::error_codes().socket_timed_out) + ")";
    struct Row {
        std::vector<std::string> daemon;  // no daemon when empty
        std::map<std::string, std::string> env;
        std::string error;
        std::string error_end;  // how the error ends, when its start is not all
    };
    const Row rows[] = {
        {{"--version", "2.8.1", "--mode", "close"}, {}, "daemon closed connection without replying"},
        {{"--version", "2.9.0"},
         {},
         "refusing to stop daemon version 2.9.0 with older quor 2.8.1; upgrade quor or stop the daemon from version "
         "2.9.0"},
        {{"--version", "2.8.1", "--reply-file", (kFixtures / "reply-gc-error.quor.line").string()}, {}, ""},
        {{"--version", "2.8.1", "--mode", "silence"}, {}, "", timed_out},
        {{},
         {},
         "daemon spawn is not allowed from this quor mode; only a normal quor launch may set QUOR_ALLOW_DAEMON_SPAWN=1"},
        {{}, {{"QUOR_DAEMON_STATE_DIR", "relative/state"}}, "daemon state directory must be an absolute path"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.daemon.empty() ? "no daemon" : row.daemon.back());
        std::optional<FakeDaemonRun> daemon;
        if (!row.daemon.empty()) daemon.emplace(r.state, row.daemon);
        auto env = tcp_env(r.state);
        for (const auto& [k, v] : row.env) env[k] = v;
        fs::remove(home.log_path());
        const auto result = home.run(payload("git worktree add ../wt", r.repo), env);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        const auto lines = Repository::registration_lines(result);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].rfind(failed + row.error, 0), 0u) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(row.error_end)) << lines[0];
        EXPECT_EQ(lines[1], "allowed");
        daemon.reset();
        std::error_code ignored;
        fs::remove(r.state / "daemon.json", ignored);
    }
    // Nothing was made in the working folder by the relative state directory.
    EXPECT_FALSE(fs::exists(r.repo / "relative"));
}

TEST(Registration, ARefusedCommandRegistersNothing) {
    Repository r;
    HookHome home;
    FakeDaemonRun daemon(r.state, {"--version", "2.8.1", "--reply-file",
                                   (kFixtures / "reply-insert-ok.json.line").string()});
    const auto result =
        home.run(payload("git worktree add ../wt && git clone https://example.invalid/x.git /elsewhere/x", r.repo),
                 {{"QUOR_DAEMON_STATE_DIR", r.state.string()}, {"TASKMOTE_DISABLE", "1"}});
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(Repository::registration_lines(result).empty());
    EXPECT_TRUE(daemon.requests().empty());
}

TEST(Registration, TheDaemonsOwnEndpointCarriesTheRequest) {
    Repository r;
    HookHome home;
    quor::testing::RuntimeDirEnv runtime;
    const std::string line = slurp_line(kFixtures / "reply-insert-ok.quor.line");
    const std::string own_endpoint = quor::testing::own_pipe_text("quor-endpoint");
    quor::testing::FakeBroker endpoint(runtime.dir(), own_endpoint,
                                       {"--role", "backend", "--reply", "payload", "--payload",
                                        quor::testing::to_hex(base64_payload(line))},
                                       runtime.temp().path());
    FakeDaemonRun daemon(r.state, {"--version", "2.8.1", "--identity-endpoint", own_endpoint, "--mode", "close"});
    fs::remove(home.log_path());
    const auto result = home.run(payload("git worktree add ../wt", r.repo),
                                 {{"QUOR_DAEMON_STATE_DIR", r.state.string()},
                                  {"XDG_RUNTIME_DIR", runtime.xdg().string()}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Repository::registration_lines(result),
              (Log{tracked("git-worktree-add", r.dir.path() / "wt"), "allowed"}));
    EXPECT_TRUE(endpoint.saw("request 1 31820 "));
    EXPECT_TRUE(daemon.requests().empty());
}

// Where the daemon's own endpoint does not answer, the broker is asked: the
// backend it names carries the request; a broker that refuses is noted on
// standard error and the request goes over TCP.
TEST(Registration, TheBrokersBackendCarriesTheRequestOrTcpDoes) {
    Repository r;
    HookHome home;
    quor::testing::RuntimeDirEnv runtime;
    const auto broker_pipe = procsup::resolve_broker_pipe_path();
    ASSERT_TRUE(broker_pipe) << broker_pipe.error();
    const std::string backend_pipe = quor::testing::own_pipe_text("quor-backend");
    const std::string reply_ok = (kFixtures / "reply-insert-ok.quor.line").string();
    const std::string insert_ok = quor::testing::to_hex(base64_payload(slurp_line(reply_ok)));
    struct Row {
        std::vector<std::string> broker;
        bool backend_serves;
        std::string err;
    };
    const Row rows[] = {
        {{"--backend", backend_pipe}, true, ""},
        {{"--greeting", "refused", "--code", "4"},
         false,
         "[quor] note: broker rate-limited quor. Falling back to TCP.\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.broker.back());
        quor::testing::FakeBroker broker(runtime.dir(), *broker_pipe, row.broker, runtime.temp().path());
        quor::testing::FakeBroker backend(runtime.dir(), backend_pipe,
                                          {"--role", "backend", "--reply", "payload", "--payload", insert_ok},
                                          runtime.temp().path());
        FakeDaemonRun daemon(r.state, {"--version", "2.8.1", "--reply-file", reply_ok, "--identity-endpoint",
                                       quor::testing::own_pipe_text("no-such-endpoint")});
        fs::remove(home.log_path());
        const auto result = home.run(payload("git worktree add ../wt", r.repo),
                                     {{"QUOR_DAEMON_STATE_DIR", r.state.string()},
                                      {"XDG_RUNTIME_DIR", runtime.xdg().string()}});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(Repository::registration_lines(result),
                  (Log{tracked("git-worktree-add", r.dir.path() / "wt"), "allowed"}));
        EXPECT_TRUE(broker.saw("hello "));
        if (row.backend_serves) {
            EXPECT_TRUE(backend.saw("request 1 31820 "));
            EXPECT_TRUE(daemon.requests().empty());
        } else {
            EXPECT_EQ(daemon.requests().size(), 1u);
            EXPECT_EQ(backend.log(), Log{});
        }
    }
}

// Two runs at once, with no daemon and starting one allowed: the run that
// takes daemon.lock first starts the daemon and waits for it; the other
// waits for the lock, finds the daemon running and starts none. Both
// register with it.
TEST(Registration, RunsAtOnceStartOneDaemonUnderTheLock) {
    Repository r;
    HookHome home;
    auto env = tcp_env(r.state);
    env["QUOR_ALLOW_DAEMON_SPAWN"] = "1";
    const auto daemon = daemon_in_place_of_the_started_one(
        home, r.state, {"--version", "2.8.1", "--reply-file", (kFixtures / "reply-insert-ok.quor.line").string()});
    {
        RunAside first(home, payload("git worktree add ../wt-1", r.repo), env);
        RunAside second(home, payload("git worktree add ../wt-2", r.repo), env);
        for (RunAside* run : {&first, &second}) {
            EXPECT_EQ(run->result().status, 0) << run->result().err;
            EXPECT_EQ(run->result().out, "");
            EXPECT_EQ(run->result().err, "");
        }
    }
    Log registered;
    for (const auto& line : home.log_messages())
        if (line.rfind("git_path_capture_", 0) == 0) registered.push_back(line);
    std::sort(registered.begin(), registered.end());
    EXPECT_EQ(registered, (Log{tracked("git-worktree-add", r.dir.path() / "wt-1"),
                               tracked("git-worktree-add", r.dir.path() / "wt-2")}));
    EXPECT_EQ(daemon->requests().size(), 2u);
    EXPECT_EQ(finished_runs(home, 3).started.size(), 1u) << read_file(home.log_path());
}

// A running daemon of an older version is ended (its process, by force
// where it does not end when asked) and a new one started, with which the
// run registers.
TEST(Registration, ADaemonOfAnotherVersionIsReplaced) {
    Repository r;
    HookHome home;
    auto env = tcp_env(r.state);
    env["QUOR_ALLOW_DAEMON_SPAWN"] = "1";
    const std::string reply_ok = (kFixtures / "reply-insert-ok.quor.line").string();
    FakeDaemonRun old(r.state, {"--version", "2.8.0", "--reply-file", reply_ok});
    const auto daemon = daemon_in_place_of_the_started_one(home, r.state, {"--version", "2.8.1", "--reply-file", reply_ok});
    RunAside run(home, payload("git worktree add ../wt", r.repo), env);
    EXPECT_EQ(run.result().status, 0);
    EXPECT_EQ(run.result().err, "[quor] restarting daemon: running 2.8.0 != binary 2.8.1\n");
    const Runs runs = finished_runs(home, 2);
    ASSERT_EQ(runs.started.size(), 1u) << read_file(home.log_path());
    ASSERT_EQ(runs.others.size(), 1u) << read_file(home.log_path());
    EXPECT_EQ(Repository::registration_lines(runs.others[0]),
              (Log{tracked("git-worktree-add", r.dir.path() / "wt"), "allowed"}))
        << read_file(home.log_path()) << "the fake daemon's log:\n" << daemon->log_text();
    EXPECT_TRUE(old.ended());
    EXPECT_TRUE(old.requests().empty());
    EXPECT_EQ(daemon->requests().size(), 1u);
}

TEST(Registration, AStartedDaemonThatIsThisProgramEndsAsAnOrdinaryRun) {
    Repository r;
    HookHome home;
    fs::remove(home.log_path());
    // The hook starts itself with "__daemon --state-dir <dir>"; with nothing on
    // its standard input that run ends at once, and no daemon ever answers.
    const auto result = home.run(payload("git worktree add ../wt", r.repo),
                                 {{"QUOR_DAEMON_STATE_DIR", r.state.string()},
                                  {"QUOR_ALLOW_DAEMON_SPAWN", "1"},
                                  {"TASKMOTE_DISABLE", "1"}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(fs::exists(r.state / "daemon.lock"));
    // The started run logs its own messages whenever it gets to them; the
    // starting one gives up waiting for a record and says so.
    const Runs runs = finished_runs(home, 2);
    ASSERT_EQ(runs.started.size(), 1u) << read_file(home.log_path());
    ASSERT_EQ(runs.others.size(), 1u) << read_file(home.log_path());
    EXPECT_EQ(Repository::registration_lines(runs.others[0]),
              (Log{"git_path_capture_daemon_insert_failed kind=git-worktree-add path=" +
                       nlohmann::json((r.dir.path() / "wt").string()).dump() +
                       " error=timed out waiting for daemon startup",
                   "allowed"}));
}

}  // namespace
}  // namespace quor::e2e
