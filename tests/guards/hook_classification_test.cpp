// The classification of a project's hooks: the front-end files read for
// their commands, and which commands depend on the inherited working
// directory.

#include "guards/hook_classification.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "helpers/fixtures.hpp"

#include "platform/files.hpp"

#include "helpers/test_os.hpp"

namespace quor::guards {


// gtest finds this PrintTo by argument-dependent lookup, so a failed comparison of commands shows
// each one as its settings file and quoted command text.
void PrintTo(const ProjectHookCommand& command, std::ostream* os) {
    *os << "{" << command.settings_file << ", \"" << command.command << "\"}";
}

namespace {

namespace fs = std::filesystem;
using Commands = std::vector<ProjectHookCommand>;

// Each row pairs a command with whether it depends on the inherited working directory. An absolute
// head, a head rooted at a project variable, or a leading "cd" to an absolute path clears it. A
// relative path argument that is not an option sets it. A superproject lookup joined by "||" also
// sets it, whatever the head and in any letter case.
TEST(HookIsCwdSensitive, Table) {
    struct Row {
        std::string command;
        bool sensitive;
    };
    const std::vector<Row> rows = {
        {"bash .claude/hooks/check.sh", true},
        {"\"$CLAUDE_PROJECT_DIR/.claude/hooks/check.sh\"", false},
        {"bash \"$CLAUDE_PROJECT_DIR\"/.claude/hooks/check.sh", false},
        {"$QUOR_PROJECT_DIR/hooks/x.sh", false},
        {"/opt/hooks/check.sh", false},
        {"D:\\hooks\\check.cmd", false},
        {"\\\\srv\\share\\check.cmd", false},
        {"'/opt/hooks/check.sh'", false},  // the head is absolute once unquoted
        {"'/opt/hooks/check.sh' sub/x", true},  // quotes around part of the head are not removed
        {"cd /srv/repo && ./check.sh", false},
        {"cd cd /srv/repo && ./check.sh", false},  // every leading "cd " goes
        {"cd sub && ./check.sh", true},
        {"python -m tool", false},
        {"curl https://example.com/hook", false},
        {"cat ~/notes/x", false},
        {"cat %APPDATA%\\x", false},
        {"cat $HOME/x", false},
        {"node --config=conf/x.json run", false},  // options are passed over
        {"node run \"scripts/x.js\"", true},
        {"node run '' scripts\\x.js", true},
        {"node /abs/x.js C:rel\\x.js", false},
        {"node /abs/x.js sub/x.js", true},
        {"python\u00a0hooks/x.py", true},  // a no-break space is white space too
        {"", false},
        {"git rev-parse --show-superproject-working-tree || git rev-parse --show-toplevel", true},
        {"/abs/x.sh GIT REV-PARSE --SHOW-SUPERPROJECT-WORKING-TREE || true", true},
        {"git rev-parse --show-superproject-working-tree && true", false},
    };
    // Streaming the command labels a failure with the row that caused it.
    for (const auto& row : rows) EXPECT_EQ(hook_is_cwd_sensitive(row.command), row.sensitive) << row.command;
}

// A lookup counts only when "||", "rev-parse" and "--show-superproject-working-tree" all appear.
// Dropping any one gives false. The first case shows that "git" itself is not needed.
TEST(HookUsesSuperprojectLookup, NeedsAllThree) {
    EXPECT_TRUE(hook_uses_superproject_lookup("x||rev-parse --show-superproject-working-tree"));
    EXPECT_FALSE(hook_uses_superproject_lookup("rev-parse --show-superproject-working-tree"));
    EXPECT_FALSE(hook_uses_superproject_lookup("git --show-superproject-working-tree || y"));
    EXPECT_FALSE(hook_uses_superproject_lookup("git rev-parse --show-toplevel || y"));
}

using quor::testing::TempDir;

// The fixture owns a scratch tree. proj() and home() are sibling paths inside it, and neither
// exists until a test creates a directory or writes a file there.
class CollectCommands : public ::testing::Test {
   protected:
    fs::path proj() const { return tree_.path() / "proj"; }
    fs::path home() const { return tree_.path() / "home"; }
    TempDir tree_;
};

// An empty project gives no commands. The callback is still asked exactly once, and with a false
// answer the classification equals a default-built one.
TEST_F(CollectCommands, NothingDeclared) {
    fs::create_directories(proj());
    EXPECT_EQ(collect_project_hook_commands(proj(), home(), platform::read_file), Commands{});
    int asked = 0;
    const auto c = classify_project_hooks(proj(), home(), platform::read_file, [&](const fs::path&) {
        ++asked;
        return false;
    });
    EXPECT_EQ(c, ProjectHookClassification{});
    EXPECT_EQ(asked, 1);
}

TEST_F(CollectCommands, FilesInOrderDuplicatesPerFile) {
    // The first command is trimmed to "a.sh", so the second is dropped as a duplicate within the
    // file. The same entry in settings.local.json yields both commands again, because duplicates
    // are removed per file only. An entry without "type" is accepted.
    const std::string entry = R"({"hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"  a.sh "},{"command":"a.sh"},{"command":"b/x.sh"}]}]}})";
    tree_.file("proj/.claude/settings.json", entry);
    tree_.file("proj/.claude/settings.local.json", entry);
    // This file has its events at the top level, with no "hooks" map, and is still read.
    tree_.file("proj/.codex/hooks.json", R"({"Stop":[{"hooks":[{"command":"codex.sh"}]}]})");
    tree_.file("home/.claude/settings.json", R"({"hooks":{"Stop":[{"hooks":[{"command":"user.sh"}]}]}})");
    tree_.file("home/.codex/hooks.json", R"({"hooks":{"Stop":[{"hooks":[{"command":"codex-user.sh"}]}]}})");
    const fs::path claude = proj() / ".claude" / "settings.json";
    const fs::path local = proj() / ".claude" / "settings.local.json";
    const Commands expected{
        {claude, "a.sh"},
        {claude, "b/x.sh"},
        {local, "a.sh"},
        {local, "b/x.sh"},
        {proj() / ".codex" / "hooks.json", "codex.sh"},
        {home() / ".claude" / "settings.json", "user.sh"},
        {home() / ".codex" / "hooks.json", "codex-user.sh"},
    };
    // The expected order is the project's .claude/settings.json, then settings.local.json, then
    // .codex/hooks.json, then the home .claude and .codex files. The first five entries are
    // therefore exactly the project's commands.
    EXPECT_EQ(collect_project_hook_commands(proj(), home(), platform::read_file), expected);
    // Without a home, the user's files are not read.
    EXPECT_EQ(collect_project_hook_commands(proj(), std::nullopt, platform::read_file),
              Commands(expected.begin(), expected.begin() + 5));
}

// Events in ascending key order, the "hooks" map before the top level, and
// one command found in both kept once.
TEST_F(CollectCommands, HooksMapThenTopLevel) {
    tree_.file("proj/.claude/settings.json",
                R"({"Stop":[{"hooks":[{"command":"top.sh"},{"command":"z.sh"}]}],
                    "hooks":{"Stop":[{"hooks":[{"command":"z.sh"}]}],"Alpha":[{"hooks":[{"command":"a.sh"}]}]}})");
    const fs::path file = proj() / ".claude" / "settings.json";
    EXPECT_EQ(collect_project_hook_commands(proj(), std::nullopt, platform::read_file),
              (Commands{{file, "a.sh"}, {file, "z.sh"}, {file, "top.sh"}}));
}

// Commands are dropped in each of these cases: an event that is not an array, entries that are not
// objects, an inner "hooks" that is not an array, a non-string or blank command, or a missing
// "command" key. Only ok.sh survives.
TEST_F(CollectCommands, WrongTypesArePassedOver) {
    tree_.file("proj/.claude/settings.json", R"({"hooks":{
        "A":{"hooks":[{"command":"not-an-array-event.sh"}]},
        "B":[1,"x",null,{"hooks":{"command":"hooks-not-array.sh"}},{"hooks":[7,{"command":3},{"command":"  "},{"cmd":"x"},{"command":"ok.sh"}]}],
        "C":"text"}})");
    EXPECT_EQ(collect_project_hook_commands(proj(), std::nullopt, platform::read_file),
              (Commands{{proj() / ".claude" / "settings.json", "ok.sh"}}));
}

// Broken JSON, blank text, a command holding a byte never valid in UTF-8, a directory in place of
// a file, and an array at the top level each contribute nothing. None of them makes the call fail.
TEST_F(CollectCommands, UnusableFilesAreSkippedSilently) {
    tree_.file("proj/.claude/settings.json", "{not json");
    tree_.file("proj/.claude/settings.local.json", "   \n");
    tree_.file("proj/.codex/hooks.json", "{\"hooks\":{\"S\":[{\"hooks\":[{\"command\":\"\xff.sh\"}]}]}}");
    fs::create_directories(home() / ".claude" / "settings.json");  // a folder in the file's place
    tree_.file("home/.codex/hooks.json", R"([{"hooks":[{"command":"array-top.sh"}]}])");
    EXPECT_EQ(collect_project_hook_commands(proj(), home(), platform::read_file), Commands{});

    // A file that cannot be read at all (where the test can make one).
    tree_.file("proj/.claude/settings.json", R"({"hooks":{"S":[{"hooks":[{"command":"x.sh"}]}]}})");
    // make_unreadable can report that it could not remove access. The check is then skipped rather
    // than failed.
    if (test_os::make_unreadable(proj() / ".claude" / "settings.json")) {
        EXPECT_EQ(collect_project_hook_commands(proj(), std::nullopt, platform::read_file), Commands{});
    }
}

// Every file goes through the reader the caller hands in, once, in the
// documented order; a file the reader fails on is passed over like a
// missing one (as root, the unreadable file above cannot show this).
TEST_F(CollectCommands, FilesGoThroughTheGivenReader) {
    // These paths are listed in the order the reader is expected to be called.
    const std::vector<fs::path> files{
        proj() / ".claude" / "settings.json", proj() / ".claude" / "settings.local.json",
        proj() / ".codex" / "hooks.json",     home() / ".claude" / "settings.json",
        home() / ".codex" / "hooks.json",
    };
    // Each file names its command after its index, so the result shows which files were used.
    // fs::relative turns the path back into the tree-relative form that tree_.file takes.
    for (std::size_t i = 0; i < files.size(); ++i)
        tree_.file(fs::relative(files[i], tree_.path()),
                    R"({"hooks":{"S":[{"hooks":[{"command":"c)" + std::to_string(i) + R"(.sh"}]}]}})");
    std::vector<fs::path> asked;
    const FileReader reader = [&](const fs::path& path) -> std::expected<std::string, OsError> {
        asked.push_back(path);
        // Only settings.local.json fails, with EACCES. Its commands vanish while the files after
        // it are still read.
        if (path == files[1]) return std::unexpected(os_error_from_code(EACCES));
        return platform::read_file(path);
    };
    EXPECT_EQ(collect_project_hook_commands(proj(), home(), reader),
              (Commands{{files[0], "c0.sh"}, {files[2], "c2.sh"}, {files[3], "c3.sh"}, {files[4], "c4.sh"}}));
    // Every path is requested once and in order, including the one the reader failed on.
    EXPECT_EQ(asked, files);

    asked.clear();
    // Without a home, only the three project files reach the reader. The callback is a separate
    // probe and never appears in asked.
    const auto c = classify_project_hooks(proj(), std::nullopt, reader, [](const fs::path&) { return false; });
    EXPECT_EQ(asked, std::vector<fs::path>(files.begin(), files.begin() + 3));
    // Files 0 and 2 still give commands, so the front-end flag is set despite the failed file.
    EXPECT_TRUE(c.has_frontend_hook_commands);
}

// /abs/ok.sh is not working-directory sensitive. "bash hooks/one.sh" and "./two.sh" are, and they
// are kept in file order with their source files.
TEST_F(CollectCommands, ClassifySetsFlagsAndKeepsSensitiveInOrder) {
    tree_.file("proj/.claude/settings.json",
                R"({"hooks":{"PreToolUse":[{"hooks":[{"command":"/abs/ok.sh"},{"command":"bash hooks/one.sh"}]}]}})");
    tree_.file("proj/.codex/hooks.json", R"({"hooks":{"Stop":[{"hooks":[{"command":"./two.sh"}]}]}})");
    fs::path asked_about;
    const auto c = classify_project_hooks(proj(), home(), platform::read_file, [&](const fs::path& p) {
        asked_about = p;
        return true;
    });
    // The callback is given the project root itself, and its answer becomes has_quor_hooks_json.
    EXPECT_EQ(asked_about, proj());
    EXPECT_TRUE(c.has_frontend_hook_commands);
    EXPECT_TRUE(c.has_quor_hooks_json);
    EXPECT_EQ(c.cwd_sensitive, (Commands{{proj() / ".claude" / "settings.json", "bash hooks/one.sh"},
                                          {proj() / ".codex" / "hooks.json", "./two.sh"}}));

    // Only the .quor/hooks.json answer: no front-end commands.
    quor::testing::TempDir other;
    // A directory with no front-end files: a true answer from the callback alone sets
    // has_quor_hooks_json, while no commands and no sensitive entries appear.
    const auto bare =
        classify_project_hooks(other.path(), std::nullopt, platform::read_file, [](const fs::path&) { return true; });
    EXPECT_FALSE(bare.has_frontend_hook_commands);
    EXPECT_TRUE(bare.has_quor_hooks_json);
    EXPECT_TRUE(bare.cwd_sensitive.empty());
}

}  // namespace
}  // namespace quor::guards
