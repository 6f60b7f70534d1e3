// Whole runs of quor-hook with settings files on disk: a temporary home for
// the user layer and the user settings document, a real repository for the
// repository layers, and every "quor: ..." line the settings readers print.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "e2e/harness.hpp"
#include "platform/file_lock.hpp"

namespace quor::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string payload(const std::string& command, const fs::path& cwd) {
    return nlohmann::json{{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}, {"cwd", cwd.string()}}.dump();
}

// A temporary home and, inside it, a git repository "repo".
class SettingsRun : public ::testing::Test {
   protected:
    void SetUp() override {
        fs::create_directories(repo());
        ASSERT_EQ(run_program({"git", "init", "-q", repo().string()}, home_.path()), 0);
    }
    fs::path repo() const { return home_.path() / "repo"; }
    fs::path user_file() const { return home_.path() / ".quor" / "settings.json"; }
    fs::path level_file() const { return repo() / ".quor" / "settings.json"; }
    fs::path local_file() const { return repo() / ".quor" / "settings.local.json"; }

    HookHome home_;
};

struct LineCase {
    std::string name;
    std::map<std::string, std::string> files;  // "user", "level", "local" -> content
    std::string subdir;                        // below the repository
    std::vector<std::string> lines;            // standard error, "$H" = home, "$R" = repository
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class SettingsLines : public SettingsRun, public ::testing::WithParamInterface<LineCase> {};

TEST_P(SettingsLines, EachFileFaultIsOneLineAndTheRunGoesOn) {
    const auto& c = GetParam();
    for (const auto& [layer, content] : c.files) {
        const fs::path path = layer == "user" ? user_file() : layer == "level" ? level_file() : local_file();
        write_file(path, content);
        // Files left alone, not ones a writer may still be filling.
        fs::last_write_time(path, fs::file_time_type::clock::now() - 1h);
    }
    fs::create_directories(repo() / c.subdir);
    const auto r = home_.run(payload("ls", repo() / c.subdir));

    // A marked path is joined by the system's separator, as the readers
    // join the file names to the folders.
    const char sep = static_cast<char>(fs::path::preferred_separator);
    std::string expected;
    for (std::string line : c.lines) {
        for (const auto& [mark, value] :
             std::vector<std::pair<std::string, std::string>>{{"$H", home_.path().string()}, {"$R", repo().string()}}) {
            for (auto at = line.find(mark); at != std::string::npos; at = line.find(mark)) {
                line.replace(at, mark.size(), value);
                for (auto i = at + value.size(); i < line.size() && line[i] != ' '; ++i)
                    if (line[i] == '/') line[i] = sep;
            }
        }
        expected += line + "\n";
    }
    // Each file is read once in the run: the project hook dispatch takes the
    // settings already read, and no fault is reported twice.
    EXPECT_EQ(r.err, expected);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.log.empty());
    EXPECT_EQ(r.log.back(), "allowed");
}

const std::string kNull = " is malformed: invalid type: null, expected struct RawRustConfig at line 1 column 12; ignoring";
const std::string kDeep = std::string(200, '[') + std::string(200, ']');

INSTANTIATE_TEST_SUITE_P(
    Files, SettingsLines,
    ::testing::Values(
        LineCase{"NoFiles", {}, "", {}},
        LineCase{"BlankFiles", {{"user", "\n"}, {"level", "  "}, {"local", ""}}, "a/b", {}},
        LineCase{"UserSyntax",
                 {{"user", "{\"rust\":"}},
                 "",
                 {"quor: user-level settings file at $H/.quor/settings.json is malformed: EOF while parsing a value at "
                  "line 1 column 8; ignoring"}},
        LineCase{"LevelDuplicateKey",
                 {{"level", "{\n  \"bash\": {},\n  \"bash\": {}\n}"}},
                 "sub",
                 {"quor: repo-level settings file at $R/.quor/settings.json is malformed: duplicate field `bash` at "
                  "line 3 column 8; ignoring"}},
        LineCase{"LocalWrongType",
                 {{"local", R"({"rust":{"use_pelko":"no"}})"}},
                 "",
                 {"quor: repo-local settings file at $R/.quor/settings.local.json is malformed: invalid type: string "
                  "\"no\", expected a boolean at line 1 column 25; ignoring"}},
        LineCase{"LevelOverNested",
                 {{"level", "{\"unknown\":" + kDeep + "}"}},
                 "",
                 {"quor: repo-level settings file at $R/.quor/settings.json is malformed: recursion limit exceeded at "
                  "line 1 column 139; ignoring"}},
        LineCase{"LocalNotUtf8",
                 {{"local", "{\"rust\":{\"version\":\"\xc3\x28\"}}"}},
                 "",
                 {"quor: failed to read $R/.quor/settings.local.json (repo-local): stream did not contain valid "
                  "UTF-8; ignoring"}},
        LineCase{"TrailingValue",
                 {{"user", "{}\n{}"}},
                 "",
                 {"quor: user-level settings file at $H/.quor/settings.json is malformed: trailing characters at line "
                  "2 column 1; ignoring"}},
        LineCase{"RuleListNotAnArray",
                 {{"level", R"({"bad_commands":{}})"}},
                 "",
                 {"quor: repo-level settings file at $R/.quor/settings.json is malformed: invalid type: map, expected "
                  "a sequence at line 1 column 16; ignoring"}},
        LineCase{"ElementsAndBlockCd",
                 {{"level",
                   R"({"bad_commands":[{"match":"x","replacement":"y"},{"replacement":"y"}],
                       "bad_pipelines":[{"stages":[{"match":"a"}],"replacement":"b"}],
                       "bash":{"block_cd":"sometimes"}})"}},
                 "",
                 {"quor: skipping malformed bad_commands rule: bad_commands entry missing required string field "
                  "\"match\"; ignoring",
                  "quor: skipping malformed bad_pipelines rule: bad_pipelines entry must contain at least two stages; "
                  "ignoring",
                  "quor: ignoring unrecognized bash.block_cd value \"sometimes\"; expected true, false, or \"auto\""}},
        // User lines first, then the local file, then the level file.
        LineCase{"OrderOfLayers",
                 {{"user", R"({"rust":null})"}, {"level", R"({"rust":null})"}, {"local", R"({"bash":{"block_cd":7}})"}},
                 "deep/er",
                 {"quor: user-level settings file at $H/.quor/settings.json" + kNull,
                  "quor: ignoring unrecognized bash.block_cd value 7; expected true, false, or \"auto\"",
                  "quor: repo-level settings file at $R/.quor/settings.json" + kNull}},
        // A rule line comes out before its document fails as a whole.
        LineCase{"RuleLineThenMalformed",
                 {{"local", R"({"bad_commands":[1],"bash":null})"}},
                 "",
                 {"quor: skipping malformed bad_commands rule: bad_commands entry is not a JSON object; ignoring",
                  "quor: repo-local settings file at $R/.quor/settings.local.json is malformed: invalid type: null, "
                  "expected struct RawBashConfig at line 1 column 31; ignoring"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(SettingsRun, NestedCheckoutEndsTheWalkBeforeTheOuterSettings) {
    write_file(level_file(), R"({"rust":null})");
    fs::create_directories(repo() / "inner");
    ASSERT_EQ(run_program({"git", "init", "-q", (repo() / "inner").string()}, home_.path()), 0);
    fs::create_directories(repo() / "inner" / "src");
    const auto inner = home_.run(payload("ls", repo() / "inner" / "src"));
    EXPECT_EQ(inner.err, "");
    // From the outer repository the file is read.
    const auto outer = home_.run(payload("ls", repo()));
    const std::string line = "quor: repo-level settings file at " + level_file().string() + kNull + "\n";
    EXPECT_EQ(outer.err, line);  // read once, though the project hook dispatch loads the settings too
}

#ifndef _WIN32
// What stands at the user's settings path: a regular file is read; a FIFO, a
// device, a folder is an unreadable file, never a wait or an endless read;
// a file past the read bound is malformed. Each run ends with its verdict.
TEST_F(SettingsRun, EachKindOfSettingsFileEndsTheRunWithItsVerdict) {
    const std::string rule = R"({"bad_commands":[{"match":"telnet","replacement":"ssh"}]})";
    struct Kind {
        const char* name;
        std::function<void(const fs::path&)> make;
        int status;          // of `telnet x`
        const char* warning;  // part of the line on standard error; "" for none
    };
    const Kind kinds[] = {
        {"regular", [&](const fs::path& p) { write_file(p, rule); }, 2, ""},
        {"empty",
         [&](const fs::path& p) {
             write_file(p, "");
             fs::last_write_time(p, fs::file_time_type::clock::now() - 1h);
         },
         0, ""},
        // Cannot be told from a file that a writer has truncated and is
        // about to fill.
        // (Its time is set ahead, so a slow run still reads it as just
        // written: a time ahead of the clock counts as recent.)
        {"empty, just written",
         [&](const fs::path& p) {
             write_file(p, "");
             fs::last_write_time(p, fs::file_time_type::clock::now() + 1h);
         },
         0, "is malformed: empty (it was changed within the last second)"},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 0, "not a regular file"},
        {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, 0, "not a regular file"},
        {"folder", [](const fs::path& p) { fs::create_directories(p); }, 0, "failed to read"},
        {"endless", [&](const fs::path& p) { write_file(p, std::string(5u << 20, ' ') + rule); }, 0,
         "longer than 4194304 bytes"},
        {"dangling link", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "gone.json", p); }, 0,
         "failed to read"},
        {"link loop", [](const fs::path& p) { fs::create_symlink(p, p); }, 0, "failed to read"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        HookHome home;
        fs::create_directories(home.path() / ".quor");
        kind.make(home.path() / ".quor" / "settings.json");
        const auto r = home.run(payload("telnet x", home.path()));
        EXPECT_EQ(r.status, kind.status) << r.err;
        if (*kind.warning == '\0')
            EXPECT_EQ(r.err.find("quor: "), std::string::npos) << r.err;
        else
            EXPECT_NE(r.err.find(kind.warning), std::string::npos) << r.err;
    }
}

// The hook log and the settings lock at a FIFO with no one at the other
// end: the run neither waits on them nor writes into them, and decides.
TEST_F(SettingsRun, FilesTheRunWritesAreNeverWaitedOn) {
    write_file(user_file(), R"({"bad_commands":[{"match":"telnet","replacement":"ssh"}]})");
    for (const fs::path& fifo : {home_.log_path(), home_.path() / ".quor" / "settings.lock"}) {
        SCOPED_TRACE(fifo.string());
        fs::create_directories(fifo.parent_path());
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const auto r = home_.run(payload("telnet x", repo()));
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.out.find("`telnet` is a blocked command"), std::string::npos) << r.out;
        fs::remove(fifo);
    }
}
#endif

// A settings file rewritten in place over and over, truncated and filled
// a moment later, as an editor or a script may: each run refuses by the
// file's rule or says on standard error that the file could not be read;
// none lets the command through without a word.
TEST_F(SettingsRun, SettingsRewrittenInPlaceNeverDropTheRulesUnnoticed) {
    const std::string rule = R"({"bad_commands":[{"match":"telnet","replacement":"ssh"}]})";
    write_file(user_file(), rule);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            {
                // Truncated, then filled a moment later: a run that reads
                // the file in between must not take it for one without rules.
                std::ofstream out(user_file(), std::ios::binary | std::ios::trunc);
                out << std::flush;
                std::this_thread::sleep_for(300us);
                out << rule;
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    // Without the re-reading, about a third of the runs meet the file empty.
    constexpr int kRuns = 20;
    int silent = 0;
    for (int i = 0; i < kRuns; ++i) {
        const auto r = home_.run(payload("telnet x", repo()));
        if (r.status != 2 && r.err.find("is malformed") == std::string::npos) {
            ++silent;
            ADD_FAILURE() << "let through: status " << r.status << ", standard error: " << r.err;
        }
        EXPECT_TRUE(r.status == 0 || r.status == 2) << r.status;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(silent, 0);
}

// The document is read where the GitHub CI rules are asked about a text
// that may run gh, and only there.
TEST_F(SettingsRun, DocumentReadLeavesAnEmptyLockFile) {
    const fs::path lock = home_.path() / ".quor" / "settings.lock";
    const auto plain = home_.run(payload("ls", repo()));
    EXPECT_EQ(plain.status, 0);
    EXPECT_FALSE(fs::exists(lock)) << "the document was read for a command without gh";

    const auto r = home_.run(payload("gh pr view 12", repo()));
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(fs::is_regular_file(lock));
    EXPECT_EQ(fs::file_size(lock), 0u);
    // No settings file is written by the read.
    EXPECT_FALSE(fs::exists(user_file()));
}

bool log_has(const HookHome& home, const std::string& message) {
    for (const auto& line : home.log_messages())
        if (line == message) return true;
    return false;
}

// The settings document is read under its lock: a run that meets the lock
// held waits, and reads the document as the holder leaves it. Here the
// holder switches the GitHub CI rules off once the run has logged the call
// (it takes the lock right after) and lets go: the command those rules
// refuse goes through.
TEST_F(SettingsRun, RunWaitsWhileAnotherProcessHoldsTheSettingsLock) {
    write_file(user_file(), R"({"git":{"pr_wait_fail_fast":true}})");
    const fs::path lock_path = home_.path() / ".quor" / "settings.lock";
    auto held = platform::lock_file_exclusive(lock_path, 1s);
    ASSERT_TRUE(held);

    const std::string command = "gh run watch 7";
    auto run = std::async(std::launch::async, [&] { return home_.run(payload(command, repo())); });
    const std::string call_line =
        "tool_name=\"Bash\" cwd=" + quoted_form(repo().string()) + " command=" + quoted_form(command);
    while (!log_has(home_, call_line)) {
        if (run.wait_for(0s) == std::future_status::ready) {
            const auto early = run.get();
            FAIL() << "the run ended before it logged the call: status " << early.status << ", " << early.err;
        }
        std::this_thread::sleep_for(2ms);
    }
    write_file(user_file(), R"({"git":{"pr_wait_fail_fast":false}})");
    EXPECT_EQ(run.wait_for(0s), std::future_status::timeout) << "the run did not wait for the lock";
    EXPECT_FALSE(log_has(home_, "allowed"));

    held->release();
    const auto r = run.get();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.log.back(), "allowed");
}

TEST_F(SettingsRun, LockHeldPastTheBoundDoesNotHangTheRun) {
    const fs::path lock_path = home_.path() / ".quor" / "settings.lock";
    fs::create_directories(lock_path.parent_path());
    auto held = platform::lock_file_exclusive(lock_path, 1s);
    ASSERT_TRUE(held);
    // The lock is never let go during the run; the run gives up waiting and
    // goes on as if the document had said nothing.
    const auto r = home_.run(payload("ls", repo()));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.log.back(), "allowed");
}

}  // namespace
}  // namespace quor::e2e
