// The daemon client against real processes: stale state with live, dead and
// reused process ids, the start and replacement of a daemon under its lock,
// the TCP and broker roads against the fake daemon and the fake broker, and
// the registration's outcomes.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "daemon/base64.hpp"
#include "daemon/daemon_info.hpp"
#include "daemon/daemon_start.hpp"
#include "daemon/registration.hpp"
#include "daemon/stale_state.hpp"
#include "daemon/transport.hpp"
#include "helpers/fake_daemon_run.hpp"
#include "platform/file_lock.hpp"
#include "platform/process_start_time.hpp"
#include "procsup/process_tree.hpp"
#include "procsup/broker_endpoint.hpp"
#include "procsup/broker_test_support.hpp"

namespace quor::daemon {
namespace {

namespace fs = std::filesystem;
using quor::testing::FakeDaemonRun;
using quor::testing::ScopedEnv;
using quor::testing::TempDir;

// Fixture request and reply lines, found from the source tree so the tests do not depend on the
// current folder.
const fs::path kFixtures = fs::path(QUOR_SOURCE_DIR) / "tests" / "daemon" / "fixtures";

// Reads a whole file into a string; a file that cannot be opened yields an empty string.
std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The id of a process that has ended and been reaped.
std::uint32_t dead_pid() {
    // The child exits at once and the parent reaps it with waitpid, so the returned id names no
    // running process while the test uses it, unless the system has reused it.
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return static_cast<std::uint32_t>(pid);
}

std::uint32_t own_pid() { return static_cast<std::uint32_t>(::getpid()); }
// Start time of this test process, or 0 if it cannot be read; paired with own_pid it describes an
// identity that is alive.
std::uint64_t own_start() { return platform::process_start_time(own_pid()).value_or(0); }

// A session record for the given worker id and start time. The extra text is spliced in just
// before the closing brace, so it must begin with a comma, as in the exit_code row.
std::string session_json(std::uint32_t worker, std::uint64_t worker_start, const std::string& extra = "") {
    return R"({"id":"s","kind":"pty","daemon_pid":1,"worker_pid":)" + std::to_string(worker) +
           R"(,"worker_port":4000,"worker_pid_start":)" + std::to_string(worker_start) + R"(,"background":true)" +
           extra + "}";
}

// ---- stale state -------------------------------------------------------------

TEST(StaleState, DeadSessionsAreMarkedAndRewrittenWhole) {
    // Session files are written, pruned once, then read back: unmarked ones must be untouched and
    // marked ones rewritten.
    TempDir state;
    fs::create_directories(state / "sessions");
    struct Row {
        std::string name, text;
        bool marked;
    };
    // The expected marking: a dead worker, or a live id whose start time differs, is marked. A
    // start time of 0 is not marked on a live id. A record that already has exit_code is left
    // alone, and so is unparseable JSON. A name ending in uppercase .JSON is not looked at.
    const Row rows[] = {
        {"alive.json", session_json(own_pid(), own_start()), false},
        {"zero-start.json", session_json(own_pid(), 0), false},
        {"dead.json", session_json(dead_pid(), 5), true},
        {"reused.json", session_json(own_pid(), own_start() + 1000), true},
        {"exited.json", session_json(dead_pid(), 5, R"(,"exit_code":3)"), false},
        {"malformed.json", "{", false},
        {"upper.JSON", session_json(dead_pid(), 5), false},
    };
    for (const auto& row : rows) std::ofstream(state / "sessions" / row.name) << row.text;
    prune_stale_daemon_state(state.path());
    // Unmarked files must match byte for byte, so pruning must not rewrite them. Marked ones must
    // parse, carry exit_code 137 and have background false.
    for (const auto& row : rows) {
        const std::string now = slurp(state / "sessions" / row.name);
        if (!row.marked) {
            EXPECT_EQ(now, row.text) << row.name;
            continue;
        }
        auto record = read_session_file(state / "sessions" / row.name);
        ASSERT_TRUE(record) << row.name;
        EXPECT_EQ(record->exit_code, 137);
        EXPECT_FALSE(record->background);
        // The normal form: indented, every key in order.
        EXPECT_EQ(now.rfind("{\n  \"id\": \"s\",\n  \"kind\": \"pty\",", 0), 0u) << now;
    }
    // The rewrite must not leave a .tmp file named after the session beside it.
    EXPECT_FALSE(fs::exists(state / "sessions" / "dead.tmp"));
}

// Specs are pruned by age unless a session shares their name, and daemon.json is pruned when its
// process is dead.
TEST(StaleState, OrphanedSpecsByAgeAndDeadDaemonRecords) {
    TempDir state;
    fs::create_directories(state / "specs");
    fs::create_directories(state / "sessions");
    const auto now = fs::file_time_type::clock::now();
    // Writes an empty spec and sets its modification time back by age; a negative age puts it in
    // the future.
    const auto spec = [&](const std::string& name, std::chrono::seconds age) {
        std::ofstream(state / "specs" / name) << "{}";
        fs::last_write_time(state / "specs" / name, now - age);
    };
    // A spec whose session file exists under the same name is kept however old it is.
    spec("owned.json", std::chrono::seconds(3600));
    std::ofstream(state / "sessions" / "owned.json") << "{}";
    // The 5-second spec is kept and the 11-second one removed, so the age limit lies between them.
    // A future time, an uppercase extension and a name that is only ".json" are also kept.
    spec("young.json", std::chrono::seconds(5));
    spec("old.json", std::chrono::seconds(11));
    spec("future.json", std::chrono::seconds(-3600));
    spec("old.JSON", std::chrono::seconds(3600));
    spec(".json", std::chrono::seconds(3600));
    prune_stale_daemon_state(state.path());
    for (const char* kept : {"owned.json", "young.json", "future.json", "old.JSON", ".json"})
        EXPECT_TRUE(fs::exists(state / "specs" / kept)) << kept;
    EXPECT_FALSE(fs::exists(state / "specs" / "old.json"));

    struct Row {
        std::string text;
        bool kept;
    };
    // Only a record whose process is dead is removed. An unparseable record and one naming this
    // live process are kept, the latter even though nothing listens on its port.
    const Row records[] = {
        {R"({"pid":)" + std::to_string(dead_pid()) + R"(,"pid_start":5,"port":1})", false},
        {"{", true},
        // Alive, though nothing listens on its port.
        {R"({"pid":)" + std::to_string(own_pid()) + R"(,"port":1})", true},
    };
    for (const auto& row : records) {
        // Truncated each time, so daemon.json holds exactly one row's text per prune.
        std::ofstream(state / "daemon.json", std::ios::trunc) << row.text;
        prune_stale_daemon_state(state.path());
        EXPECT_EQ(fs::exists(state / "daemon.json"), row.kept) << row.text;
    }
}

// A write that cannot replace the target must fail without harming the existing entry or leaving
// its temporary behind.
TEST(StaleState, AFailedRenameKeepsTheOldFileAndRemovesTheTemporary) {
    TempDir state;
    const auto path = state / "sessions" / "s.json";
    fs::create_directories(path);  // a folder where the file should be: the rename cannot replace it
    fs::create_directory(path / "inside");
    auto record = read_session_snapshot_json(session_json(1, 1));
    ASSERT_TRUE(record);
    // The write must fail and leave the folder and its content in place. Beyond that, a bare
    // relative name with no parent folder is refused with "missing parent".
    auto written = write_session_file_atomically(path, *record);
    EXPECT_FALSE(written);
    EXPECT_TRUE(fs::is_directory(path / "inside"));
    EXPECT_FALSE(fs::exists(state / "sessions" / "s.tmp"));
    EXPECT_EQ(write_session_file_atomically("s.json", *record).error().text, "missing parent");
}

// ---- start and replacement ------------------------------------------------------

// A context whose waits never end first on a busy machine: for every test
// that is not about one of them.
ClientContext patient_context() {
    // Ten minutes for the overall deadline, the reply wait and the startup wait alike.
    constexpr std::chrono::minutes kLong{10};
    ClientContext c;
    c.deadline = Clock::now() + kLong;
    c.reply_bound = kLong;
    c.startup_bound = kLong;
    return c;
}

// Collects the notes the client emits. context() returns a patient context whose callback appends
// to lines; the callback captures this, so the Notes must outlive every use of that context.
struct Notes {
    std::vector<std::string> lines;
    ClientContext context(std::optional<fs::path> program = std::nullopt) {
        ClientContext c = patient_context();
        c.notes = [this](std::string_view line) { lines.emplace_back(line); };
        c.daemon_program = std::move(program);
        return c;
    }
};

// A daemon that is already running is judged by the version in its record alone; none of these
// rows may take the lock or stop it.
TEST(EnsureDaemon, ALiveDaemonIsJudgedByItsVersion) {
    struct Row {
        std::optional<std::string> version;
        std::optional<std::string> allow;
        std::optional<IoErrorKind> error;
        std::string text;
    };
    // The refusal expected when replacement would be needed but is not permitted.
    const std::string replacement_denied =
        "daemon replacement is not allowed from this quor mode; only a normal quor launch may set "
        "QUOR_ALLOW_DAEMON_SPAWN=1";
    // The expectations imply the binary's version is 2.8.1. A build suffix after + or a leading
    // zero in a part still matches. A newer version, or "dev", is refused as Unsupported even with
    // permission. An older version, a prerelease or a missing version needs permission, and "true"
    // or " 1" does not grant it.
    const Row rows[] = {
        {"2.8.1", std::nullopt, std::nullopt, ""},
        {"2.8.1+abc", std::nullopt, std::nullopt, ""},
        {"2.8.01", std::nullopt, std::nullopt, ""},
        {"2.9.0", "1", IoErrorKind::Unsupported,
         "refusing to stop daemon version 2.9.0 with older quor 2.8.1; upgrade quor or stop the daemon from version "
         "2.9.0"},
        {"dev", "1", IoErrorKind::Unsupported,
         "refusing to stop daemon version dev with older quor 2.8.1; upgrade quor or stop the daemon from version dev"},
        {"2.8.0", std::nullopt, IoErrorKind::PermissionDenied, replacement_denied},
        {"2.8.1-rc.1", "true", IoErrorKind::PermissionDenied, replacement_denied},
        {std::nullopt, " 1", IoErrorKind::PermissionDenied, replacement_denied},
    };
    for (const auto& row : rows) {
        TempDir state;
        ScopedEnv allow(kAllowSpawnVar, row.allow);
        std::vector<std::string> options;
        if (row.version) options = {"--version", *row.version};
        FakeDaemonRun daemon(state.path(), options);
        Notes notes;
        auto result = ensure_daemon_running(state.path(), notes.context());
        EXPECT_EQ(result.has_value(), !row.error) << row.version.value_or("(none)");
        if (!result) {
            EXPECT_EQ(result.error().kind, *row.error);
            EXPECT_EQ(result.error().text, row.text);
        }
        // Decided without the lock.
        EXPECT_FALSE(fs::exists(state / "daemon.lock")) << row.version.value_or("(none)");
        // Whatever the outcome, the running fake daemon must still be alive afterwards.
        EXPECT_FALSE(daemon.ended());
    }
}

// With no live daemon the client locks first, prunes stale state, and only then applies the spawn
// permission.
TEST(EnsureDaemon, WithoutADaemonTheLockIsTakenAndStaleStatePrunedBeforeTheGate) {
    TempDir state;
    ScopedEnv allow(kAllowSpawnVar, std::nullopt);
    fs::create_directories(state / "specs");
    std::ofstream(state / "specs" / "old.json") << "{}";
    fs::last_write_time(state / "specs" / "old.json", fs::file_time_type::clock::now() - std::chrono::hours(1));
    // A record whose process is dead, so it counts as no daemon and is pruned.
    std::ofstream(state / "daemon.json") << R"({"pid":)" << dead_pid() << R"(,"pid_start":5,"port":1})";
    // The nested folder does not exist yet, and the lock is expected inside it afterwards, so the
    // folder is created before locking.
    auto result = ensure_daemon_running(state / "nested", Notes().context());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, IoErrorKind::PermissionDenied);
    EXPECT_EQ(result.error().text,
              "daemon spawn is not allowed from this quor mode; only a normal quor launch may set "
              "QUOR_ALLOW_DAEMON_SPAWN=1");
    // The lock exists although spawning was refused, so the permission check comes after locking.
    EXPECT_TRUE(fs::exists(state / "nested" / "daemon.lock"));
    // The result is not checked; the call is made only so that the old spec and the dead record in
    // this folder are pruned before the refusal.
    auto pruned = ensure_daemon_running(state.path(), Notes().context());
    EXPECT_TRUE(fs::exists(state / "daemon.lock"));
    EXPECT_FALSE(fs::exists(state / "specs" / "old.json"));
    EXPECT_FALSE(fs::exists(state / "daemon.json"));
}

TEST(EnsureDaemon, AStartedDaemonIsWaitedForUntilItsRecordIsLive) {
    TempDir state;
    ScopedEnv allow(kAllowSpawnVar, "1");
    Notes notes;
    // The fake daemon's binary is the program to start, so the new record reports its version.
    auto result = ensure_daemon_running(state.path(), notes.context(fs::path(QUOR_FAKE_DAEMON)));
    ASSERT_TRUE(result) << result.error().text;
    auto info = read_live_daemon_info(state.path());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "2.8.1");
    EXPECT_NE(info->pid, own_pid());
    // Started detached with the three arguments; end it now.
    EXPECT_EQ(slurp("/proc/" + std::to_string(info->pid) + "/cmdline"),
              std::string(QUOR_FAKE_DAEMON) + '\0' + "__daemon" + '\0' + "--state-dir" + '\0' + state.path().string() +
                  '\0');
    ::kill(static_cast<pid_t>(info->pid), SIGKILL);
    // Polls until the killed daemon no longer counts as alive, so it does not outlive the test; a
    // start time of 0 is passed to the identity.
    EXPECT_TRUE(quor::testing::eventually([&] { return !procsup::process_identity_alive(procsup::ProcessIdentity{info->pid, 0}); }));
}

TEST(EnsureDaemon, AnOlderDaemonIsStoppedAndReplaced) {
    TempDir state;
    ScopedEnv allow(kAllowSpawnVar, "1");
    FakeDaemonRun old(state.path(), {"--version", "2.8.0"});
    Notes notes;
    auto result = ensure_daemon_running(state.path(), notes.context(fs::path(QUOR_FAKE_DAEMON)));
    ASSERT_TRUE(result) << result.error().text;
    // The note names the running version first, then the binary's.
    EXPECT_EQ(notes.lines, (std::vector<std::string>{"[quor] restarting daemon: running 2.8.0 != binary 2.8.1"}));
    // The old daemon is stopped without waiting, so the test polls until it has ended.
    EXPECT_TRUE(quor::testing::eventually([&] { return old.ended(); }));
    auto info = read_live_daemon_info(state.path());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->version, "2.8.1");
    ::kill(static_cast<pid_t>(info->pid), SIGKILL);
}

TEST(EnsureDaemon, ARecordWithoutStartTimeIsNeverSignalled) {
    TempDir state;
    ScopedEnv allow(kAllowSpawnVar, "1");
    // No version and no start time: replaced, but its process is left alone.
    FakeDaemonRun old(state.path(), {"--pid-start", "0"});
    Notes notes;
    auto result = ensure_daemon_running(state.path(), notes.context(fs::path(QUOR_FAKE_DAEMON)));
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(notes.lines,
              (std::vector<std::string>{"[quor] restarting daemon: running <pre-2.0.15> != binary 2.8.1"}));
    // A record without a start time cannot be tied to its process, so that process is never
    // signalled. It stays running, and a new daemon under another id takes over the record.
    EXPECT_FALSE(old.ended());
    auto info = read_live_daemon_info(state.path());
    ASSERT_TRUE(info);
    EXPECT_NE(static_cast<pid_t>(info->pid), old.pid());
    ::kill(static_cast<pid_t>(info->pid), SIGKILL);
}

// The started program ends at once and never writes a record: the wait for
// one runs into its bound, the real one.
TEST(EnsureDaemon, ADaemonThatNeverComesTimesOut) {
    TempDir state;
    ScopedEnv allow(kAllowSpawnVar, "1");
    ClientContext context = Notes().context(fs::path("/bin/true"));
    // /bin/true exits at once with status 0, so only the missing record can end the wait, and it
    // ends as TimedOut.
    context.startup_bound = kStartupBound;
    auto result = ensure_daemon_running(state.path(), context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, IoErrorKind::TimedOut);
    EXPECT_EQ(result.error().text, "timed out waiting for daemon startup");
}

TEST(EnsureDaemon, AHeldLockIsWaitedForBoundedly) {
    TempDir state;
    ScopedEnv allow(kAllowSpawnVar, std::nullopt);
    // The test takes daemon.lock itself and holds it, through held, for the whole call.
    auto held = platform::lock_file_exclusive(state / "daemon.lock", std::chrono::milliseconds(100));
    ASSERT_TRUE(held);
    ClientContext context = Notes().context();
    // Only the overall deadline is cut to 300 ms; the lock wait must give up on it and name
    // daemon.lock in its error.
    context.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    auto result = ensure_daemon_running(state.path(), context);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, IoErrorKind::TimedOut);
    EXPECT_EQ(result.error().text, "timed out waiting for daemon.lock");
}

// ---- transport -----------------------------------------------------------------

GcInsert worktree_entry() {
    // A worktree entry with Windows-style paths and default branch and agent id; the request
    // fixtures hold the exact lines it must produce.
    GcInsert entry;
    entry.kind = "worktree";
    entry.path = "C:\\src\\repo-wt";
    entry.repo_root = "C:\\src\\repo";
    entry.created_unix = 1700000000;
    return entry;
}

// Wraps the entry as a gc Insert request, copying each field in order and casting created_unix to
// a signed 64-bit value.
DaemonRequest gc_insert_request(const GcInsert& entry) {
    DaemonRequest request;
    request.value = DaemonRequest::Gc{GcRequest{GcRequest::Insert{entry.kind, entry.path, entry.repo_root, entry.branch,
                                                                  entry.agent_id,
                                                                  static_cast<std::int64_t>(entry.created_unix)}}};
    return request;
}

// Strips all trailing newlines and carriage returns, so fixture files compare equal to the request
// lines the fake daemon recorded.
std::string line_without_end(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

// Each wire setting must send exactly the fixture's single request line over TCP, and read one
// reply line back as a gc response.
TEST(Transport, TcpRoadSendsOneLineAndReadsOne) {
    // The broker road is switched off with this variable, so every request goes over TCP.
    ScopedEnv disable("TASKMOTE_DISABLE", "1");
    struct Row {
        std::optional<std::string> wire;
        std::string request_fixture;
    };
    // Protocol buffers unless the switch says JSON.
    for (const Row& row : {Row{std::nullopt, "request-gc-insert.proto.line"}, Row{"json", "request-gc-insert.json.line"},
                           Row{"proto", "request-gc-insert.proto.line"}}) {
        TempDir state;
        // nullopt clears the variable, so the first row sees the default wire form.
        ScopedEnv wire("QUOR_DAEMON_WIRE", row.wire);
        FakeDaemonRun daemon(state.path(), {"--version", "2.8.1", "--reply-file",
                                            (kFixtures / "reply-insert-ok.quor.line").string()});
        auto response = daemon_round_trip(state.path(), gc_insert_request(worktree_entry()), patient_context());
        ASSERT_TRUE(response) << response.error().text;
        ASSERT_TRUE(std::holds_alternative<DaemonResponse::Gc>(response->value));
        const auto requests = daemon.requests();
        // Exactly one request line must arrive, equal to the fixture for the row's wire form; the
        // same reply fixture serves all three rows.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], line_without_end(slurp(kFixtures / row.request_fixture)));
    }
}

// Each way the TCP reply can go wrong must map to its own error kind and, where given, its exact
// text.
TEST(Transport, TcpRoadFailures) {
    ScopedEnv disable("TASKMOTE_DISABLE", "1");
    TempDir scratch;
    std::ofstream(scratch / "empty-line") << "\n";
    struct Row {
        std::vector<std::string> options;
        IoErrorKind kind;
        std::string text;  // empty: not checked
        // A suffix the error text must end with; left empty, it matches any text.
        std::string text_end;
        bool real_reply_bound = false;  // else the reply is waited for as long as it takes
    };
    // A closed connection and an empty reply line both mean the daemon gave no reply. A reply that
    // cannot be parsed is InvalidData, as is a line longer than 16 MiB. Silence ends at the reply
    // bound, with the OS's socket timeout code at the end of the text.
    const Row rows[] = {
        {{"--mode", "close"}, IoErrorKind::UnexpectedEof, "daemon closed connection without replying"},
        {{"--reply-file", (scratch / "empty-line").string()}, IoErrorKind::UnexpectedEof,
         "daemon closed connection without replying"},
        {{"--reply-file", (kFixtures / "reply-bad-not-json.line").string()}, IoErrorKind::InvalidData, ""},
        {{"--mode", "endless"}, IoErrorKind::InvalidData, "daemon reply line exceeds 16 MiB"},
        // A daemon that never answers: the wait ends at the reply's bound.
        {{"--mode", "silence"},
         IoErrorKind::TimedOut,
         "",
         "(os error " + std::to_string(test_os::error_codes().socket_timed_out) + ")",
         true},
    };
    for (const auto& row : rows) {
        TempDir state;
        FakeDaemonRun daemon(state.path(), row.options);
        // A default ClientContext keeps its own reply bound, which the silence row needs; the
        // other rows wait as long as the patient context allows.
        const ClientContext context = row.real_reply_bound ? ClientContext{} : patient_context();
        auto response = daemon_round_trip(state.path(), gc_insert_request(worktree_entry()), context);
        // options[1] is the mode or reply file of the row, used to label a failure.
        ASSERT_FALSE(response) << row.options[1];
        EXPECT_EQ(response.error().kind, row.kind) << row.options[1] << ": " << response.error().text;
        if (!row.text.empty()) {
            EXPECT_EQ(response.error().text, row.text);
        }
        EXPECT_TRUE(response.error().text.ends_with(row.text_end)) << response.error().text;
    }
}

TEST(Transport, ABadWireModeFailsBeforeAnythingIsWritten) {
    ScopedEnv disable("TASKMOTE_DISABLE", "1");
    // "xml" is not a wire mode the client accepts, so it fails as InvalidData.
    ScopedEnv wire("QUOR_DAEMON_WIRE", "xml");
    TempDir state;
    FakeDaemonRun daemon(state.path(), {});
    auto response = daemon_round_trip(state.path(), gc_insert_request(worktree_entry()), patient_context());
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, IoErrorKind::InvalidData);
    // The fake daemon is stopped before reading requests(), so the list is complete, and it must
    // be empty.
    daemon.stop();
    EXPECT_TRUE(daemon.requests().empty());
    TempDir empty;
    // A state folder with no daemon record fails with NotFound.
    auto missing = daemon_round_trip(empty.path(), gc_insert_request(worktree_entry()), patient_context());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
}

// Takes the text after the last space of the reply fixture and base64-decodes it. The result
// becomes hex for the fake broker to return as its payload. A failed decode records a test failure
// and yields the hex of an empty string.
std::string insert_ok_payload_hex() {
    const std::string line = line_without_end(slurp(kFixtures / "reply-insert-ok.quor.line"));
    auto bytes = base64_decode(line.substr(line.rfind(' ') + 1));
    EXPECT_TRUE(bytes);
    return quor::testing::to_hex(bytes.value_or(""));
}

TEST(Transport, TheDaemonsOwnEndpointIsTriedFirst) {
    quor::testing::RuntimeDirEnv runtime;
    // The broker switch is cleared here, so the broker road stays open.
    ScopedEnv disable("TASKMOTE_DISABLE", std::nullopt);
    TempDir state;
    quor::testing::FakeBroker backend(runtime.dir(), "quor-daemon-endpoint",
                                      {"--role", "backend", "--reply", "payload", "--payload", insert_ok_payload_hex()},
                                      runtime.temp().path());
    // The fake daemon names its own endpoint and closes every TCP connection, so a success must
    // have come through that endpoint.
    FakeDaemonRun daemon(state.path(), {"--identity-endpoint", "quor-daemon-endpoint", "--mode", "close"});
    auto response = daemon_round_trip(state.path(), gc_insert_request(worktree_entry()), patient_context());
    ASSERT_TRUE(response) << response.error().text;
    EXPECT_TRUE(std::holds_alternative<DaemonResponse::Gc>(response->value));
    EXPECT_TRUE(backend.saw("request 1 31820 "));
    // The backend saw the request, and the TCP side received nothing.
    EXPECT_TRUE(daemon.requests().empty());
}

TEST(Transport, BrokerFailuresFallBackToTcp) {
    quor::testing::RuntimeDirEnv runtime;
    auto broker_pipe = procsup::resolve_broker_pipe_path();
    ASSERT_TRUE(broker_pipe);
    // The fake broker listens under the last segment of the resolved pipe path, taken after the
    // final backslash.
    const std::string broker_name = broker_pipe->substr(broker_pipe->rfind('\\') + 1);
    struct Row {
        std::optional<std::string> disable;
        std::vector<std::string> broker;  // no broker when empty
        bool identity;
        std::vector<std::string> notes;
    };
    // A silent fallback is expected when the switch is 1 or 0, when no identity endpoint is named,
    // or when no broker listens. A broker that refuses adds one note, worded by its refusal code.
    const Row rows[] = {
        {"1", {}, true, {}},
        {"0", {}, true, {}},
        {std::nullopt, {}, false, {}},
        {std::nullopt, {}, true, {}},  // no broker listening
        {std::nullopt,
         {"--greeting", "refused", "--code", "4"},
         true,
         {"[quor] note: broker rate-limited quor. Falling back to TCP."}},
        {std::nullopt,
         {"--greeting", "refused", "--code", "3"},
         true,
         {"[quor] note: broker refused quor (code ErrorBackendSpawnFailed). Falling back to TCP."}},
    };
    for (const auto& row : rows) {
        ScopedEnv disable("TASKMOTE_DISABLE", row.disable);
        TempDir state;
        std::optional<quor::testing::FakeBroker> broker;
        if (!row.broker.empty()) broker.emplace(runtime.dir(), broker_name, row.broker, runtime.temp().path());
        std::vector<std::string> options{"--reply-file", (kFixtures / "reply-insert-ok.json.line").string()};
        // The identity endpoint names one that does not exist, so that road fails too.
        if (row.identity) options.insert(options.end(), {"--identity-endpoint", "no-such-endpoint"});
        FakeDaemonRun daemon(state.path(), options);
        Notes notes;
        auto response = daemon_round_trip(state.path(), gc_insert_request(worktree_entry()), notes.context());
        ASSERT_TRUE(response) << response.error().text;
        // Every row must end with exactly one request on TCP, whatever failed first.
        EXPECT_EQ(daemon.requests().size(), 1u);
        EXPECT_EQ(notes.lines, row.notes);
    }
}

// Codes with their own wording get a tailored note; the rest name the code. An error that is not a
// refusal gives no note at all.
TEST(Transport, RefusalNotesByCode) {
    using procsup::BrokerErrorCode;
    procsup::BrokerConnectError error;
    error.kind = procsup::BrokerConnectErrorKind::RefusedByBroker;
    const std::pair<BrokerErrorCode, std::string> rows[] = {
        {BrokerErrorCode::ErrorVersionUnsupported,
         "[quor] note: broker refused quor (version unsupported); upgrade taskmote. Falling back to TCP."},
        {BrokerErrorCode::ErrorServiceUnknown,
         "[quor] note: broker has no quor.servicedef (service unknown). Falling back to TCP."},
        {BrokerErrorCode::ErrorShuttingDown, "[quor] note: broker is shutting down. Falling back to TCP."},
        {BrokerErrorCode::ErrorVersionBlocked,
         "[quor] note: broker refused quor (daemon version blocked). Falling back to TCP."},
        {BrokerErrorCode::Unspecified, "[quor] note: broker refused quor (code Unspecified). Falling back to TCP."},
        {BrokerErrorCode::ErrorFdPressure,
         "[quor] note: broker refused quor (code ErrorFdPressure). Falling back to TCP."},
    };
    for (const auto& [code, note] : rows) {
        error.code = code;
        EXPECT_EQ(broker_refusal_note(error), note);
    }
    error.kind = procsup::BrokerConnectErrorKind::Io;
    EXPECT_EQ(broker_refusal_note(error), std::nullopt);
}

// ---- registration ------------------------------------------------------------------

TEST(Registration, RepliesAreReducedToSuccessOrAnError) {
    ScopedEnv disable("TASKMOTE_DISABLE", "1");
    TempDir scratch;
    // Writes the given reply text into scratch and returns its path for the fake daemon.
    const auto reply = [&](const std::string& name, const std::string& text) {
        std::ofstream(scratch / name) << text;
        return (scratch / name).string();
    };
    struct Row {
        std::string reply_file;
        std::optional<IoErrorKind> kind;
        std::string text;
    };
    // Both fixture replies count as success. A gc error and a general error pass their message
    // through as Other. A gc reply of another kind is Other and names that kind. A response to
    // another operation is InvalidData, shown in its debug form.
    const Row rows[] = {
        {(kFixtures / "reply-insert-ok-false.quor.line").string(), std::nullopt, ""},
        {(kFixtures / "reply-insert-ok.qujs.line").string(), std::nullopt, ""},
        {reply("gc-error", R"({"op":"gc","reply":{"gc_op":"error","message":"registry is read-only"}})"),
         IoErrorKind::Other, "registry is read-only"},
        {reply("watch", R"({"op":"gc","reply":{"gc_op":"watch_ok"}})"), IoErrorKind::Other,
         "unexpected gc reply: WatchOk"},
        {reply("error", R"({"op":"error","message":"busy"})"), IoErrorKind::Other, "busy"},
        {reply("metrics", R"({"op":"metrics","pid":4242,"cpu_pct":12.5})"), IoErrorKind::InvalidData,
         "unexpected daemon response: Metrics { pid: 4242, cpu_pct: 12.5 }"},
    };
    for (const auto& row : rows) {
        TempDir state;
        FakeDaemonRun daemon(state.path(), {"--version", "2.8.1", "--reply-file", row.reply_file});
        auto sent = send_gc_insert(state.path(), worktree_entry(), patient_context());
        EXPECT_EQ(sent.has_value(), !row.kind) << row.reply_file;
        // Only the failing rows check the error kind, and the text only where the row gives one.
        if (!sent && row.kind) {
            EXPECT_EQ(sent.error().kind, *row.kind) << sent.error().text;
            if (!row.text.empty()) {
                EXPECT_EQ(sent.error().text, row.text);
            }
        }
    }
}

TEST(Registration, AnAbsentRepositoryRootIsSentAsNull) {
    ScopedEnv disable("TASKMOTE_DISABLE", "1");
    ScopedEnv wire("QUOR_DAEMON_WIRE", "json");
    TempDir state;
    FakeDaemonRun daemon(state.path(),
                         {"--version", "2.8.1", "--reply-file", (kFixtures / "reply-insert-ok.json.line").string()});
    // repo_root is left unset; with the JSON wire the request must equal the fixture line byte for
    // byte.
    GcInsert entry;
    entry.kind = "sibling-clone";
    entry.path = "/home/u/src/repo-2";
    entry.created_unix = 1700000001;
    ASSERT_TRUE(send_gc_insert(state.path(), entry, patient_context()));
    EXPECT_EQ(daemon.requests(),
              std::vector<std::string>{line_without_end(slurp(kFixtures / "request-gc-insert-no-root.json.line"))});
}

TEST(Registration, ARelativeStateDirectoryIsRefusedBeforeAnythingIsTouched) {
    TempDir work;
    const auto old = fs::current_path();
    // Runs from a temporary current folder, so relative names resolve inside it.
    fs::current_path(work.path());
    fs::create_directories("specs");
    std::ofstream("specs/project.json") << "{}";
    // An hour-old spec that pruning would delete; its survival proves nothing was pruned.
    fs::last_write_time("specs/project.json", fs::file_time_type::clock::now() - std::chrono::hours(1));
    // The empty path, a plain name and "." are all relative and must be refused alike.
    for (const std::string dir : {"", "state", "."}) {
        auto sent = send_gc_insert(dir, worktree_entry());
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().kind, IoErrorKind::InvalidInput);
        EXPECT_EQ(sent.error().text, "daemon state directory must be an absolute path");
    }
    // Nothing was pruned or created: no state folder and no lock file.
    EXPECT_TRUE(fs::exists("specs/project.json"));
    EXPECT_FALSE(fs::exists("state"));
    EXPECT_FALSE(fs::exists("daemon.lock"));
    fs::current_path(old);
}

TEST(Registration, WithoutPermissionNothingIsSent) {
    ScopedEnv allow(kAllowSpawnVar, std::nullopt);
    TempDir state;
    // No context is passed and spawning is not permitted, so with no daemon in the fresh state
    // folder the call must fail with the spawn refusal.
    auto sent = send_gc_insert(state.path(), worktree_entry());
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().kind, IoErrorKind::PermissionDenied);
    EXPECT_NE(sent.error().text.find("daemon spawn is not allowed"), std::string::npos);
}

}  // namespace
}  // namespace quor::daemon
