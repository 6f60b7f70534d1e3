// The hook log through the real binary: where it lives, its mode, rotation.

#include <gtest/gtest.h>

#include "e2e/harness.hpp"
#include "helpers/test_os.hpp"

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
    if (const auto mode = test_os::file_mode(home.log_path())) EXPECT_EQ(*mode & 0777, 0600u);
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

TEST(HookLog, FolderInPlaceOfTheLog) {
    HookHome home;
    fs::create_directories(home.log_path());
    const auto r = home.run(R"({"tool_name":"Bash","tool_input":{"description":"rm x"}})");
    // The refusal still happens; only its log line is lost.
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(r.out.empty());
    EXPECT_TRUE(fs::is_directory(home.log_path()));
}

// The size test runs before every line: a log just under the threshold
// takes one more line and is rotated before the next.
TEST(HookLog, RotatedBeforeTheLineThatFindsItFull) {
    HookHome home;
    const fs::path rotated = home.log_path().string() + ".1";
    write_file(home.log_path(), std::string(10485760, 'o'));
    write_file(rotated, "old generation");
    home.run(kPayload);
    EXPECT_EQ(fs::file_size(rotated), 10485760u);  // the old generation was replaced
    EXPECT_EQ(home.log_messages(), (std::vector<std::string>{
                                       "raw_stdin_bytes=50",
                                       "tool_name=\"Bash\" cwd=\"" + home.path().string() + "\" command=\"ls\"",
                                       "rm_variable_resolution=unchanged", "allowed"}));
}

TEST(HookLog, OneByteUnderTheThresholdTakesOneMoreLine) {
    HookHome home;
    const fs::path rotated = home.log_path().string() + ".1";
    write_file(home.log_path(), std::string(10485759, 'o'));
    home.run(kPayload);
    const std::string old = read_file(rotated);
    EXPECT_GT(old.size(), 10485759u);
    EXPECT_TRUE(old.ends_with(" raw_stdin_bytes=50\n"));
    EXPECT_EQ(home.log_messages().size(), 3u);
    EXPECT_EQ(home.log_messages().back(), "allowed");
}

}  // namespace
}  // namespace quor::e2e
