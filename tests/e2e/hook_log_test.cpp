// The hook log through the real binary: where it lives, its mode, rotation.

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "e2e/harness.hpp"
#include "helpers/test_os.hpp"
#include "helpers/wine_skip.hpp"

namespace quor::e2e {
namespace {

namespace fs = std::filesystem;

const char* kPayload = R"({"tool_name":"Bash","tool_input":{"command":"ls"}})";

TEST(HookLog, CreatedWithItsFoldersAndPrivate) {
    HookHome home;
    ASSERT_FALSE(fs::exists(home.path() / ".quor"));
    const auto r = home.run(kPayload);
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(fs::is_regular_file(home.log_path()));
    // Readable and writable by its owner only, where files have modes.
    if (const auto mode = test_os::file_mode(home.log_path())) {
        EXPECT_EQ(*mode & 0777, 0600u);
    }
    const std::string text = read_file(home.log_path());
    // "[<seconds>] pid=<pid> raw_stdin_bytes=50\n"
    EXPECT_TRUE(text.starts_with("[")) << text;
    EXPECT_NE(text.find("] pid="), std::string::npos);
    EXPECT_TRUE(text.ends_with(" allowed\n"));
}

TEST(HookLog, UserProfileWinsOverHome) {
    HookHome home;
    TempDir profile;
    HookRun run;
    run.stdin_data = kPayload;
    run.env = {{"USERPROFILE", profile.path().string()}};
    home.run(run);
    EXPECT_TRUE(fs::exists(profile.path() / ".quor/tools/hooks/block-bad-cmd.log"));
    EXPECT_FALSE(fs::exists(home.log_path()));

    run.env = {{"USERPROFILE", ""}};
    home.run(run);
    EXPECT_TRUE(fs::exists(home.log_path()));
}

TEST(HookLog, NoHomeMeansNoLogAndTheRunGoesOn) {
    HookHome home;
    HookRun run;
    run.stdin_data = kPayload;
    run.unset = {"HOME"};
    run.env = {{"USERPROFILE", ""}};
    const auto r = home.run(run);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(home.path() / ".quor"));
}

// Started without standard output or standard error, the hook opens the
// missing streams on the null device first: the log it opens never takes
// their place, so neither the verdict nor the refusal line lands in it.
TEST(HookLog, ClosedStandardStreamsNeverBecomeTheLog) {
    const std::string payload = R"({"tool_name":"Bash","tool_input":{"command":"rm -rf /"},"cwd":"/tmp"})";
    for (const auto& [out, err] : {std::pair{true, false}, std::pair{false, true}, std::pair{true, true}}) {
        SCOPED_TRACE(std::string(out ? "stdout closed " : "") + (err ? "stderr closed" : ""));
        HookHome home;
        HookRun run;
        run.stdin_data = payload;
        run.close_stdout = out;
        run.close_stderr = err;
        const auto r = home.run(run);
        EXPECT_EQ(r.status, 2);
        std::ifstream file(home.log_path(), std::ios::binary);
        const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(raw.find("BLOCKED: "), std::string::npos) << raw;
        EXPECT_EQ(raw.find("hookSpecificOutput"), std::string::npos) << raw;
        EXPECT_EQ(raw.find("\n[block-bad-cmd hook]"), std::string::npos) << raw;
        EXPECT_FALSE(raw.starts_with("[block-bad-cmd hook]")) << raw;
    }
}

TEST(HookLog, FolderInPlaceOfTheLog) {
    HookHome home;
    fs::create_directories(home.log_path());
    const auto r = home.run(R"({"tool_name":"Bash","tool_input":{"description":"rm x"}})");
    // The refusal still happens; only its log line is lost.
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.out.empty());
    EXPECT_TRUE(fs::is_directory(home.log_path()));
}

// The size test runs before every write, and a run's lines are one write: a
// log full to the threshold is rotated before them.
TEST(HookLog, RotatedBeforeTheLineThatFindsItFull) {
    HookHome home;
    const fs::path rotated = home.log_path().string() + ".1";
    write_file(home.log_path(), std::string(10485760, 'o'));
    write_file(rotated, "old generation");
    home.run(kPayload);
    EXPECT_EQ(fs::file_size(rotated), 10485760u);  // the old generation was replaced
    EXPECT_EQ(home.log_messages(), (std::vector<std::string>{
                                       "raw_stdin_bytes=50",
                                       "tool_name=\"Bash\" cwd=" + quoted_form(home.path().string()) + " command=\"ls\"",
                                       "rm_variable_resolution=unchanged", "allowed"}));
}

// A log just under the threshold takes one more run, whole, and is rotated
// before the next run's lines.
TEST(HookLog, OneByteUnderTheThresholdTakesOneMoreRun) {
    HookHome home;
    const fs::path rotated = home.log_path().string() + ".1";
    write_file(home.log_path(), std::string(10485759, 'o'));
    home.run(kPayload);
    EXPECT_FALSE(fs::exists(rotated));
    const std::string full = read_file(home.log_path());
    EXPECT_TRUE(full.ends_with(" allowed\n"));
    EXPECT_EQ(std::count(full.begin(), full.end(), '\n'), 4);
    home.run(kPayload);
    EXPECT_EQ(read_file(rotated), full);
    EXPECT_EQ(home.log_messages().size(), 4u);
    EXPECT_EQ(home.log_messages().back(), "allowed");
}

// Fifty runs at once on a log at its rotation size: the file is rotated
// once, and every line of every run is whole, in one of the
// two generations; a run's lines stand together.
TEST(HookLog, ConcurrentRunsAcrossARotationLoseAndTearNoLine) {
    HookHome home;
    const fs::path rotated = home.log_path().string() + ".1";
    fs::create_directories(home.log_path().parent_path());
    const std::string filler = "[1] pid=1 filler\n";
    std::string old;
    while (old.size() + 2 * filler.size() < 10485760) old += filler;
    old += "[1] pid=1 " + std::string(10485760 - old.size() - 11, 'x') + "\n";  // exactly full
    write_file(home.log_path(), old);

    constexpr int kRuns = 50;
    std::vector<std::thread> threads;
    std::vector<HookResult> results(kRuns);
    for (int i = 0; i < kRuns; ++i) {
        threads.emplace_back([&, i] {
            // Fifty runs on a loaded machine: a read cut short by a time-out
            // would add a line of its own, so none can be.
            results[i] = home.run(R"({"tool_name":"Bash","tool_input":{"command":"echo run-)" + std::to_string(i) +
                                      R"("}})",
                                  {{"QUOR_HOOK_STDIN_IDLE_TIMEOUT_SEC", "600"}, {"QUOR_HOOK_STDIN_DEADLINE_SEC", "600"}});
        });
    }
    for (auto& t : threads) t.join();
    for (const auto& r : results) ASSERT_EQ(r.status, 0) << r.err;

    const std::string older = read_file(rotated);
    const std::string newer = read_file(home.log_path());
    ASSERT_TRUE(older.starts_with(old)) << "the full file was not the one rotated";
    // Whole and unlost lines rest on each write landing at the end of file
    // as it is then; wine lacks that.
    QUOR_SKIP_UNDER_WINE(test_os::kWineAppendRace);
    const std::string written = older.substr(old.size()) + newer;

    // Every line is one whole message of a run; each run wrote its four.
    const std::regex line_shape(R"(\[\d+\] pid=(\d+) (.*))");
    std::map<std::string, std::vector<std::string>> by_pid;
    std::size_t runs_of_lines = 0;  // stretches of lines of one run
    std::string last_pid;
    std::size_t pos = 0;
    while (pos < written.size()) {
        const auto end = written.find('\n', pos);
        ASSERT_NE(end, std::string::npos) << "unterminated line";
        const std::string line = written.substr(pos, end - pos);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, line_shape)) << "torn line: " << line;
        by_pid[m[1]].push_back(m[2]);
        if (m[1] != last_pid) ++runs_of_lines;
        last_pid = m[1];
        pos = end + 1;
    }
    ASSERT_EQ(by_pid.size(), static_cast<std::size_t>(kRuns));
    EXPECT_EQ(runs_of_lines, static_cast<std::size_t>(kRuns)) << "the lines of runs interleave";
    std::set<std::string> commands;
    for (const auto& [pid, messages] : by_pid) {
        std::string all;
        for (const auto& m : messages) all += m + "\n";
        ASSERT_EQ(messages.size(), 4u) << "pid " << pid << ":\n" << all;
        EXPECT_TRUE(messages[0].starts_with("raw_stdin_bytes=")) << messages[0];
        commands.insert(messages[1]);
        EXPECT_EQ(messages[3], "allowed");
    }
    EXPECT_EQ(commands.size(), static_cast<std::size_t>(kRuns));
}

}  // namespace
}  // namespace quor::e2e
