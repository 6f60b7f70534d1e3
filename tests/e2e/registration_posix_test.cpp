// Checkout registration through the built hook: allowed `git worktree add`
// and `git clone` commands are registered with the fake daemon over TCP
// (both wire modes) or through its own endpoint, and every outcome is only
// logged.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"
#include "daemon/base64.hpp"
#include "helpers/fake_daemon_run.hpp"
#include "procsup/broker_test_support.hpp"

namespace quor::e2e {
namespace {

namespace fs = std::filesystem;
using Log = std::vector<std::string>;
using quor::testing::FakeDaemonRun;

// Reply fixtures the fake daemon sends back. They are found under the source tree through
// QUOR_SOURCE_DIR, so the tests do not depend on the build directory.
const fs::path kFixtures = fs::path(QUOR_SOURCE_DIR) / "tests" / "daemon" / "fixtures";

// Builds the hook's standard-input JSON for a Bash tool call. The cwd decides where relative
// targets resolve: with cwd <tmp>/app, the target ../wt-a becomes <tmp>/wt-a, which is the path
// the expectations use.
std::string payload(const std::string& command, const fs::path& cwd) {
    return nlohmann::json{{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}, {"cwd", cwd.string()}}.dump();
}

// The log line expected for each registered checkout. The path goes through json::dump, so it
// carries JSON quoting and escapes, for example path="/tmp/x/wt-a", matching the hook's own
// quoting.
std::string tracked(const std::string& kind, const fs::path& target) {
    return "git_path_capture_tracked kind=" + kind + " path=" + nlohmann::json(target.string()).dump();
}

// Each test gets a fresh temporary folder holding the repository app and a sibling state path. The
// state folder is not created here.
struct Repository {
    TempDir dir;
    fs::path repo = dir.path() / "app";
    fs::path state = dir.path() / "state";
    Repository() {
        fs::create_directories(repo);
        // The folder must be a real git repository so the hook can report repo_root. A failure
        // here is only an EXPECT, so the test still runs on.
        EXPECT_EQ(run_program({"git", "init", "-q"}, repo), 0);
    }
    // The log messages after the command's own, up to "allowed".
    static Log registration_lines(const HookResult& result) {
        Log out;
        for (const auto& line : result.log)
            if (line.rfind("git_path_capture_", 0) == 0 || line == "allowed") out.push_back(line);
        return out;
    }
};

// The JSON of a request line in either wire mode is checked by its fields.
std::string slurp_line(const fs::path& path) {
    // Only the first line is read. A missing file gives an empty string rather than an error.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// The payload bytes of a frame line.
std::string base64_payload(const std::string& frame_line) {
    // The text after the last space is decoded as base64. If the line has no space, rfind gives
    // npos, npos + 1 wraps to 0, and the whole line is decoded. A decode failure is flagged by
    // EXPECT and yields an empty string.
    auto bytes = daemon::base64_decode(frame_line.substr(frame_line.rfind(' ') + 1));
    EXPECT_TRUE(bytes);
    return bytes.value_or("");
}

nlohmann::json insert_of(const std::string& line) {
    // Only JSON-wire lines, those starting with '{', yield their payload object. Framed lines give
    // null, so proto requests are never checked by field.
    if (line.rfind("{", 0) == 0) return nlohmann::json::parse(line)["payload"];
    return nullptr;
}

TEST(Registration, AllowedCheckoutsAreRegisteredInOrder) {
    Repository r;
    HookHome home;
    // A new fake daemon is made for each wire mode, but the home is shared. Removing the log first
    // keeps each result's log to that pass alone.
    for (const std::string wire : {"json", "proto"}) {
        FakeDaemonRun daemon(r.state, {"--version", "2.8.1", "--reply-file",
                                       (kFixtures / "reply-insert-ok.quor.line").string()});
        const std::string command = "git worktree add ../wt-a && git worktree add -b b ../wt-b";
        fs::remove(home.log_path());
        const auto result = home.run(payload(command, r.repo), {{"QUOR_DAEMON_STATE_DIR", r.state.string()},
                                                                 {"QUOR_DAEMON_WIRE", wire},
                                                                 {"TASKMOTE_DISABLE", "1"}});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(Repository::registration_lines(result),
                  (Log{tracked("git-worktree-add", r.dir.path() / "wt-a"),
                       tracked("git-worktree-add", r.dir.path() / "wt-b"), "allowed"}))
            << wire;
        // One request is expected per worktree add, in command order. Only the first request's
        // fields are inspected.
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
            // The creation time is checked only against a lower bound, because its real value
            // depends on when the test runs.
            EXPECT_GT(first["created_unix"].get<std::int64_t>(), 1700000000);
        } else {
            // Proto requests are checked only by the start of their frame header.
            EXPECT_EQ(requests[0].rfind("QUOR-FRAME/1 51554f52 ", 0), 0u) << requests[0];
        }
    }
}

// A clone into a folder beside the repository, here ../app-extern/tool, must be sent with kind
// sibling-clone.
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

// Every row must still end with status 0, no output and "allowed". Only the logged failure line
// differs from row to row.
TEST(Registration, OutcomesThatFailAreOnlyLogged) {
    Repository r;
    HookHome home;
    const fs::path target = r.dir.path() / "wt";
    const std::string failed = "git_path_capture_daemon_insert_failed kind=git-worktree-add path=" +
                               nlohmann::json(target.string()).dump() + " error=";
    struct Row {
        std::vector<std::string> daemon;  // no daemon when empty
        std::map<std::string, std::string> env;
        std::string error;
    };
    // An empty error string, as in the gc-error row, means only the common prefix is checked.
    const Row rows[] = {
        {{"--version", "2.8.1", "--mode", "close"}, {}, "daemon closed connection without replying"},
        {{"--version", "2.9.0"},
         {},
         "refusing to stop daemon version 2.9.0 with older quor 2.8.1; upgrade quor or stop the daemon from version "
         "2.9.0"},
        {{"--version", "2.8.1", "--reply-file", (kFixtures / "reply-gc-error.quor.line").string()}, {}, ""},
        {{}, {}, "daemon spawn is not allowed from this quor mode; only a normal quor launch may set QUOR_ALLOW_DAEMON_SPAWN=1"},
        {{}, {{"QUOR_DAEMON_STATE_DIR", "relative/state"}}, "daemon state directory must be an absolute path"},
    };
    for (const auto& row : rows) {
        std::optional<FakeDaemonRun> daemon;
        // The daemon is an optional so that rows with an empty option list run with no fake daemon
        // listening at all.
        if (!row.daemon.empty()) daemon.emplace(r.state, row.daemon);
        std::map<std::string, std::string> env{{"QUOR_DAEMON_STATE_DIR", r.state.string()}, {"TASKMOTE_DISABLE", "1"}};
        // Row values override the defaults. For example, relative/state replaces the absolute
        // state path.
        for (const auto& [k, v] : row.env) env[k] = v;
        fs::remove(home.log_path());
        const auto result = home.run(payload("git worktree add ../wt", r.repo), env);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, "");
        const auto lines = Repository::registration_lines(result);
        ASSERT_EQ(lines.size(), 2u);
        // The failure line is matched by prefix, so any text after the expected error start is
        // accepted.
        EXPECT_EQ(lines[0].rfind(failed + row.error, 0), 0u) << lines[0];
        EXPECT_EQ(lines[1], "allowed");
        // Each row's daemon is stopped and its daemon.json removed so the next row cannot find a
        // stale record. The error_code overload keeps a missing file from throwing.
        daemon.reset();
        std::error_code ignored;
        fs::remove(r.state / "daemon.json", ignored);
    }
    // Nothing was made in the working folder by the relative state directory.
    EXPECT_FALSE(fs::exists(r.repo / "relative"));
}

// The clone target /elsewhere/x makes the whole command refused with status 2. Even the worktree
// add that would be allowed on its own is not registered.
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
    // The fake backend answers with the payload decoded from the ok frame fixture, passed as hex.
    quor::testing::FakeBroker endpoint(runtime.dir(), "quor-endpoint",
                                       {"--role", "backend", "--reply", "payload", "--payload",
                                        quor::testing::to_hex(base64_payload(line))},
                                       runtime.temp().path());
    // This daemon names the endpoint but closes every TCP connection. Registration can therefore
    // succeed only through the endpoint, and its requests() stays empty.
    FakeDaemonRun daemon(r.state, {"--version", "2.8.1", "--identity-endpoint", "quor-endpoint", "--mode", "close"});
    fs::remove(home.log_path());
    const auto result = home.run(payload("git worktree add ../wt", r.repo),
                                 {{"QUOR_DAEMON_STATE_DIR", r.state.string()},
                                  {"XDG_RUNTIME_DIR", std::getenv("XDG_RUNTIME_DIR")}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Repository::registration_lines(result),
              (Log{tracked("git-worktree-add", r.dir.path() / "wt"), "allowed"}));
    // The endpoint must have received a request line starting with this text.
    EXPECT_TRUE(endpoint.saw("request 1 31820 "));
    EXPECT_TRUE(daemon.requests().empty());
}

// No fake daemon runs here, and spawning is allowed, so the hook starts the daemon itself.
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
    // The run still succeeds even though the daemon it started never answers.
    EXPECT_EQ(result.status, 0) << result.err;
    // The started run logs its own "allowed" (an empty payload) while this
    // one waits.
    EXPECT_EQ(Repository::registration_lines(result),
              (Log{"allowed",
                   "git_path_capture_daemon_insert_failed kind=git-worktree-add path=" +
                       nlohmann::json((r.dir.path() / "wt").string()).dump() +
                       " error=timed out waiting for daemon startup",
                   "allowed"}));
    // daemon.lock is left in the state folder, which shows the starting path ran.
    EXPECT_TRUE(fs::exists(r.state / "daemon.lock"));
}

}  // namespace
}  // namespace quor::e2e
