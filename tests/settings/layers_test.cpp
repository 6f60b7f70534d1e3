// Settings layers on disk: the upward walk, the merge of user, repository
// and repository-local files, and the resolved settings.

#include "settings/layers.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "helpers/fixtures.hpp"
#include "platform/files.hpp"
#include "helpers/wine_skip.hpp"

namespace quor::settings {

namespace {

namespace fs = std::filesystem;
using quor::testing::TempDir;

// Renders a loaded config as one line so a whole outcome compares as text: hook root children,
// then each rule as match@layer#entry_index ("?" when the rule has no source or layer), then
// pipeline replacements, the version and the three switches. "none" stands only for an absent
// config, distinct from one that holds defaults.
std::string describe(const std::optional<RepoQuorConfig>& config) {
    if (!config) return "none";
    const auto& c = *config;
    std::string out = "children=[";
    // The comma is added only from the second item on, so one child prints as "children=[u]".
    for (std::size_t i = 0; i < c.hook_root_children.size(); ++i) out += (i ? "," : "") + c.hook_root_children[i];
    out += "] rules=[";
    for (std::size_t i = 0; i < c.bad_commands.size(); ++i) {
        const auto& rule = c.bad_commands[i];
        out += (i ? "," : "") + rule.match + "@" + (rule.source && rule.source->layer ? *rule.source->layer : "?") +
               "#" + std::to_string(rule.entry_index);
    }
    out += "] pipelines=[";
    for (std::size_t i = 0; i < c.bad_pipelines.size(); ++i) out += (i ? "," : "") + c.bad_pipelines[i].replacement;
    // Quoting the version keeps a pin such as " latest" with its blank visible and apart from
    // none.
    out += "] version=" + (c.toolchain_version ? "\"" + *c.toolchain_version + "\"" : std::string("none"));
    out += std::string(" use_pelko=") + (c.use_pelko ? "true" : "false");
    out += std::string(" install=") + (c.install ? "true" : "false");
    out += " block_cd=";
    switch (c.block_cd) {
        case BlockCdSetting::Auto: out += "auto"; break;
        case BlockCdSetting::On: out += "on"; break;
        case BlockCdSetting::Off: out += "off"; break;
    }
    return out;
}

// The describe() text of a config whose rules are `rules` and whose other
// fields hold their defaults, unless overridden by `rest`.
std::string with_rules(const std::string& rules, const std::string& rest = "version=none use_pelko=true "
                                                                           "install=true block_cd=auto") {
    // For example, with_rules("u@user#0") gives "children=[] rules=[u@user#0] pipelines=[]
    // version=none use_pelko=true install=true block_cd=auto".
    return "children=[] rules=[" + rules + "] pipelines=[] " + rest;
}

// A `bad_commands` element whose match text names it.
std::string rule(const std::string& name, const std::string& id = "") {
    // rule("r", "x") gives {"match":"r","replacement":"r","id":"x"}; with the empty default id the
    // key is left out, so the rule has no id.
    std::string text = R"({"match":")" + name + R"(","replacement":"r")";
    if (!id.empty()) text += R"(,"id":")" + id + "\"";
    return text + "}";
}

// rules_file({rule("u")}) gives {"bad_commands":[{"match":"u","replacement":"r"}]}.
std::string rules_file(const std::vector<std::string>& elements) {
    std::string text = R"({"bad_commands":[)";
    for (std::size_t i = 0; i < elements.size(); ++i) text += (i ? "," : "") + elements[i];
    return text + "]}";
}

// One row of the table: the files to create, the folder to load from, the describe() text expected
// and the warning lines expected in order.
struct LayerCase {
    std::string name;
    // Files under the case's folder ("R/.quor/settings.json"); a value of
    // "<dir>" makes a folder. "home/" is the profile folder.
    std::map<std::string, std::string> files;
    std::string cwd;  // relative to the case's folder
    // The describe() text of what load_effective_settings returns.
    std::string expected;
    std::vector<std::string> lines = {};  // with "$" standing for the case's folder
};

// A config that exists but holds every default and no rules, which the table tells apart from
// "none".
const std::string kDefaultsNoRules = with_rules("");

TEST(LayersTest, EffectiveSettingsTable) {
    // The parser's message for {"rust":null}: null fills columns 9 to 12, so the error points at
    // column 12, its last letter.
    const std::string malformed_tail = " is malformed: invalid type: null, expected struct RawRustConfig at line 1 "
                                       "column 12; ignoring";
    // Walk rules shown by the rows: from the start folder upward, a folder's settings files are
    // looked at before its .git, and a .git folder or file ends the walk. The nearest folder with
    // a readable file supplies the only repository layer, so folders are never merged. A file that
    // cannot be read is warned about and skipped, and the walk goes on unless the other file
    // beside it was read. Two malformed files end the walk with no repository layer. An empty user
    // object or an empty rule list alone still gives none.
    const std::vector<LayerCase> cases = {
        {"nothing anywhere", {{"R/.git", "<dir>"}}, "R", "none"},
        {"user file with an empty object", {{"R/.git", "<dir>"}, {"home/.quor/settings.json", "{}"}}, "R", "none"},
        {"user file that sets only an empty rule list",
         {{"R/.git", "<dir>"}, {"home/.quor/settings.json", R"({"bad_commands":[],"bash":{}})"}},
         "R",
         "none"},
        {"user rule and no repository settings",
         {{"R/.git", "<dir>"}, {"home/.quor/settings.json", rules_file({rule("u")})}},
         "R",
         with_rules("u@user#0")},
        {"user file that only pins a version",
         {{"R/.git", "<dir>"}, {"home/.quor/settings.json", R"({"rust":{"version":"1.79"}})"}},
         "R",
         with_rules("", "version=\"1.79\" use_pelko=true install=true block_cd=auto")},
        {"walk passes R/a/b and R/a to R's file",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", rules_file({rule("r")})}, {"R/a/b", "<dir>"}},
         "R/a/b",
         with_rules("r@repo#0")},
        {"settings files of a folder come before its .git (a .git file too)",
         {{"R/.git", "gitdir: elsewhere"}, {"R/.quor/settings.local.json", rules_file({rule("l")})}},
         "R",
         with_rules("l@repo-local#0")},
        {"a nested checkout ends the walk below the settings",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", rules_file({rule("r")})}, {"R/a/.git", "<dir>"},
          {"R/a/b", "<dir>"}},
         "R/a/b",
         "none"},
        {"the nearest folder with settings wins, folders are never merged",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", rules_file({rule("r")})},
          {"R/a/.quor/settings.local.json", rules_file({rule("a")})}, {"R/a/b", "<dir>"}},
         "R/a/b",
         with_rules("a@repo-local#0")},
        {"a folder in the settings file's place cannot be read: the walk goes on to R's file",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", rules_file({rule("r")})},
          {"R/a/.quor/settings.json", "<dir>"}},
         "R/a",
         with_rules("r@repo#0"),
         {"quor: failed to read $/R/a/.quor/settings.json (repo-level): <folder error>; ignoring"}},
        {"a file that is not UTF-8 cannot be read: the walk goes on, the user layer stays",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", rules_file({rule("r")})},
          {"R/a/.quor/settings.local.json", "{\"rust\":{\"version\":\"\xff\"}}"},
          {"home/.quor/settings.json", rules_file({rule("u")})}},
         "R/a",
         with_rules("u@user#0,r@repo#0"),
         {"quor: failed to read $/R/a/.quor/settings.local.json (repo-local): stream did not contain valid UTF-8; "
          "ignoring"}},
        {"a file that cannot be read beside one that is read: the walk ends with the one read",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", rules_file({rule("r")})},
          {"R/a/.quor/settings.local.json", "<dir>"}, {"R/a/.quor/settings.json", rules_file({rule("a")})}},
         "R/a",
         with_rules("a@repo#0"),
         {"quor: failed to read $/R/a/.quor/settings.local.json (repo-local): <folder error>; ignoring"}},
        {"byte-order marks before the texts are read past",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", "\xEF\xBB\xBF" + rules_file({rule("r")})},
          {"R/.quor/settings.local.json", "\xEF\xBB\xBF{}"},
          {"home/.quor/settings.json", "\xEF\xBB\xBF" + rules_file({rule("u")})}},
         "R",
         with_rules("u@user#0,r@repo#0")},
        {"local file malformed: the level file alone",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", rules_file({rule("r")})},
          {"R/.quor/settings.local.json", R"({"rust":null})"}},
         "R",
         with_rules("r@repo#0"),
         {"quor: repo-local settings file at $/R/.quor/settings.local.json" + malformed_tail}},
        {"both malformed: no repository layer, the walk stops, the user layer applies",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", rules_file({rule("r")})},
          {"R/a/.quor/settings.json", R"({"rust":null})"}, {"R/a/.quor/settings.local.json", R"({"rust":null})"},
          {"home/.quor/settings.json", rules_file({rule("u")})}},
         "R/a",
         with_rules("u@user#0"),
         {"quor: repo-local settings file at $/R/a/.quor/settings.local.json" + malformed_tail,
          "quor: repo-level settings file at $/R/a/.quor/settings.json" + malformed_tail}},
        {"both malformed and no user layer: none",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", R"({"rust":null})"},
          {"R/.quor/settings.local.json", "\xff"}},
         "R",
         "none",
         {"quor: failed to read $/R/.quor/settings.local.json (repo-local): stream did not contain valid UTF-8; "
          "ignoring",
          "quor: repo-level settings file at $/R/.quor/settings.json" + malformed_tail}},
        {"user lines come before repository lines",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", R"({"bash":{"block_cd":"x"}})"},
          {"home/.quor/settings.json", R"({"rust":null})"}},
         "R",
         kDefaultsNoRules,
         {"quor: user-level settings file at $/home/.quor/settings.json" + malformed_tail,
          "quor: ignoring unrecognized bash.block_cd value \"x\"; expected true, false, or \"auto\""}},
        {"level pins 1.80, local sets only use_pelko false",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", R"({"rust":{"version":"1.80"}})"},
          {"R/.quor/settings.local.json", R"({"rust":{"use_pelko":false}})"}},
         "R",
         with_rules("", "version=none use_pelko=false install=true block_cd=auto")},
        {"level pins 1.80, local is an empty object",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", R"({"rust":{"version":"1.80"}})"},
          {"R/.quor/settings.local.json", "{}"}},
         "R",
         with_rules("", "version=\"1.80\" use_pelko=true install=true block_cd=auto")},
        {"user pin survives repository files that say nothing about the toolchain",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", R"({"bash":{"block_cd":true}})"},
          {"home/.quor/settings.json", R"({"rust":{"version":"1.79"}})"}},
         "R",
         with_rules("", "version=\"1.79\" use_pelko=true install=true block_cd=on")},
        {"a local install switch resets the user pin",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", "{}"},
          {"R/.quor/settings.local.json", R"({"rust":{"install":false}})"},
          {"home/.quor/settings.json", R"({"rust":{"version":"1.79"}})"}},
         "R",
         with_rules("", "version=none use_pelko=true install=false block_cd=auto")},
        {"an older toolchain key alone also resets a lower pin",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", R"({"optimize":{"rust":{"install_pelko":false}}})"},
          {"home/.quor/settings.json", R"({"rust":{"version":"1.79","use_pelko":false}})"}},
         "R",
         with_rules("", "version=none use_pelko=false install=false block_cd=auto")},
        {"pelko_version when rust.version is unset",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", R"({"optimize":{"rust":{"pelko_version":"1.70"}}})"}},
         "R",
         with_rules("", "version=\"1.70\" use_pelko=true install=true block_cd=auto")},
        {"rust.version over pelko_version in one file",
         {{"R/.git", "<dir>"},
          {"R/.quor/settings.json",
           R"({"optimize":{"rust":{"pelko_version":"1.70","use_pelko_shims":false}},"rust":{"version":"1.71"}})"}},
         "R",
         with_rules("", "version=\"1.71\" use_pelko=false install=true block_cd=auto")},
        {"latest in capitals is not a pin",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", R"({"rust":{"version":"LATEST"}})"}},
         "R",
         kDefaultsNoRules},
        {"latest with a leading blank is a pin",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", R"({"rust":{"version":" latest"}})"}},
         "R",
         with_rules("", "version=\" latest\" use_pelko=true install=true block_cd=auto")},
        {"a repository rule replaces the user rule of its id",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", rules_file({rule("r", "x")})},
          {"home/.quor/settings.json", rules_file({rule("ux", "x"), rule("u")})}},
         "R",
         with_rules("u@user#1,r@repo#0")},
        {"surviving level rules come before local rules; ids compare exactly",
         {{"R/.git", "<dir>"},
          {"R/.quor/settings.json", rules_file({rule("v1", "y"), rule("v2"), rule("v3", "Y"), rule("v4", "z")})},
          {"R/.quor/settings.local.json", rules_file({rule("l1", "y"), rule("l2", "z"), rule("l3", "z")})},
          {"home/.quor/settings.json", rules_file({rule("u1", "z"), rule("u2", "w")})}},
         "R",
         with_rules("u2@user#1,v2@repo#1,v3@repo#2,l1@repo-local#0,l2@repo-local#1,l3@repo-local#2")},
        {"local block_cd false over level strict",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", R"({"bash":{"block_cd":"strict"}})"},
          {"R/.quor/settings.local.json", R"({"bash":{"block_cd":false}})"}},
         "R",
         with_rules("", "version=none use_pelko=true install=true block_cd=off")},
        {"an unrecognised local block_cd lets the level value through",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", R"({"bash":{"block_cd":" Strict "}})"},
          {"R/.quor/settings.local.json", R"({"bash":{"block_cd":"sometimes"}})"}},
         "R",
         with_rules("", "version=none use_pelko=true install=true block_cd=on"),
         {"quor: ignoring unrecognized bash.block_cd value \"sometimes\"; expected true, false, or \"auto\""}},
        {"a user block_cd under a repository without one",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", "{}"},
          {"home/.quor/settings.json", R"({"bash":{"block_cd":"never"}})"}},
         "R",
         with_rules("", "version=none use_pelko=true install=true block_cd=off")},
        {"an empty children list in the repository hides the user's list",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", R"({"hook_roots":{"children":[]}})"},
          {"home/.quor/settings.json", R"({"hook_roots":{"children":["u"]}})"}},
         "R",
         kDefaultsNoRules},
        {"children of the user when the repository has none",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", R"({"hook_roots":{"children":null}})"},
          {"home/.quor/settings.json", R"({"hook_roots":{"children":["u","../v"]}})"}},
         "R",
         "children=[u,../v] rules=[] pipelines=[] version=none use_pelko=true install=true block_cd=auto"},
        {"pipeline rules merge by id too",
         {{"R/.git", "<dir>"},
          {"R/.quor/settings.json",
           R"({"bad_pipelines":[{"stages":[{"match":"a"},{"match":"b"}],"replacement":"repo","id":"p"}]})"},
          {"home/.quor/settings.json",
           R"({"bad_pipelines":[{"stages":[{"match":"a"},{"match":"b"}],"replacement":"user-p","id":"p"},
                                {"stages":[{"match":"a"},{"match":"b"}],"replacement":"user"}]})"}},
         "R",
         "children=[] rules=[] pipelines=[user,repo] version=none use_pelko=true install=true block_cd=auto"},
        {"a directory that does not exist is walked by its path",
         {{"R/.git", "<dir>"}, {"R/.quor/settings.json", rules_file({rule("r")})}},
         "R/missing/deeper",
         with_rules("r@repo#0")},
        {"a user layer whose rules are all malformed counts as empty",
         {{"R/.git", "<dir>"}, {"home/.quor/settings.json", R"({"bad_commands":[5]})"}},
         "R",
         "none",
         {"quor: skipping malformed bad_commands rule: bad_commands entry is not a JSON object; ignoring"}},
    };

    // Each case gets a fresh folder; home is always created, so the user layer is looked for even
    // when the case writes no file there.
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path home = dir.path() / "home";
        fs::create_directories(home);
        for (const auto& [relative, content] : c.files) {
            const fs::path path = dir.path() / relative;
            // "<dir>" marks a folder, which also lets a case put a folder where a settings file is
            // expected.
            if (content == "<dir>") {
                fs::create_directories(path);
            } else {
                fs::create_directories(path.parent_path());
                // Binary mode writes the bytes unchanged, so invalid UTF-8 and byte-order marks
                // reach the loader as given.
                std::ofstream(path, std::ios::binary) << content;
            }
        }
        std::vector<std::string> lines;
        // No cache is passed, so each load reads the disk; warnings go into lines in the order
        // they are emitted.
        const SettingsSources sources{home, [&](std::string_view line) { lines.emplace_back(line); }};
        // Merge rules shown by the rows. A repository rule replaces a user rule of the same id,
        // and level rules whose id a local rule holds are dropped, with ids compared exactly.
        // Local rules are all kept, even with repeated ids, and entry indexes stay those of their
        // file ("u@user#1"). Any toolchain key in a higher layer resets a lower pin. "LATEST" in
        // any case is no pin, while " latest" is one. An empty children list hides the user's list
        // but null does not, and pipelines merge by id like rules.
        EXPECT_EQ(describe(load_effective_settings(dir.path() / c.cwd, sources)), c.expected) << c.name;

        std::vector<std::string> expected_lines;
        for (std::string line : c.lines) {
            // "$/a/b" names dir.path() / "a/b", with the system's separators.
            const auto at = line.find('$');
            if (at != std::string::npos) {
                const auto end = line.find(' ', at);
                // at + 2 skips "$/" and end is the next blank, so "$/R/a/.quor/settings.json
                // (repo-level)" yields "R/a/.quor/settings.json", which is joined to the case
                // folder with the system's separators.
                const std::string relative = line.substr(at + 2, end - at - 2);
                line.replace(at, end - at, (dir.path() / relative).make_preferred().string());
            }
            // The system's own error for a folder read as a file.
            if (const auto at = line.find("<folder error>"); at != std::string::npos)
                line.replace(at, 14, platform::read_file(dir.path()).error().display());
            expected_lines.push_back(line);
        }
        // Warnings arrive with user lines first and, within a folder, the local file's line before
        // the level file's.
        EXPECT_EQ(lines, expected_lines) << c.name;
    }
}

// Settings are loaded through a directory symlink to R. final_rule_source is expected to give each
// rule the resolved path of the file it came from, and the three rules come in user, repo,
// repo-local order.
TEST(LayersTest, RulesCarryTheirFileAndLayer) {
    TempDir dir;
    fs::create_directories(dir.path() / "R" / ".git");
    fs::create_directories(dir.path() / "R" / ".quor");
    fs::create_directories(dir.path() / "home" / ".quor");
    std::ofstream(dir.path() / "R" / ".quor" / "settings.json") << rules_file({rule("v")});
    std::ofstream(dir.path() / "R" / ".quor" / "settings.local.json") << rules_file({rule("l")});
    std::ofstream(dir.path() / "home" / ".quor" / "settings.json") << rules_file({rule("u")});
    // The skip comes after the files are written and before the only step that needs symlinks.
    QUOR_SKIP_UNDER_WINE(test_os::kWineNoSymlinks);
    test_os::make_directory_symlink(dir.path() / "R", dir.path() / "link");

    const auto config =
        load_effective_settings(dir.path() / "link", SettingsSources{dir.path() / "home", [](std::string_view) {}});
    ASSERT_TRUE(config);
    ASSERT_EQ(config->bad_commands.size(), 3u);
    // A refusal names the file by its final path.
    const auto final_source = [&](std::size_t i) { return final_rule_source(*config->bad_commands[i].source); };
    EXPECT_EQ(final_source(0),
              (rules::RuleSource{test_os::final_form(dir.path() / "home" / ".quor" / "settings.json"), "user"}));
    EXPECT_EQ(final_source(1),
              (rules::RuleSource{test_os::final_form(dir.path() / "R" / ".quor" / "settings.json"), "repo"}));
    EXPECT_EQ(final_source(2),
              (rules::RuleSource{test_os::final_form(dir.path() / "R" / ".quor" / "settings.local.json"), "repo-local"}));
}

// With no profile folder there is no user layer: a repository with only .git gives none, and a
// repository file alone then gives a config with use_pelko false.
TEST(LayersTest, NoProfileFolderMeansNoUserLayer) {
    TempDir dir;
    fs::create_directories(dir.path() / ".git");
    EXPECT_EQ(load_effective_settings(dir.path(), SettingsSources{std::nullopt, [](std::string_view) {}}),
              std::nullopt);
    fs::create_directories(dir.path() / ".quor");
    std::ofstream(dir.path() / ".quor" / "settings.json") << R"({"rust":{"use_pelko":false}})";
    const auto config = load_effective_settings(dir.path(), SettingsSources{std::nullopt, [](std::string_view) {}});
    ASSERT_TRUE(config);
    EXPECT_FALSE(config->use_pelko);
}

// With a run's cache, the layers found from a folder are what the run keeps:
// a file that appears later in the run is not looked for again, while a
// load from another folder looks afresh.
TEST(LayersTest, ARunsCacheLooksForTheLayersOfAFolderOnce) {
    TempDir dir;
    fs::create_directories(dir.path() / "R" / ".git");
    fs::create_directories(dir.path() / "R" / "sub");
    fs::create_directories(dir.path() / "home" / ".quor");
    SettingsFileCache cache;
    // The third member points the loads at a shared SettingsFileCache.
    const SettingsSources sources{dir.path() / "home", [](std::string_view) {}, &cache};
    EXPECT_EQ(load_effective_settings(dir.path() / "R", sources), std::nullopt);

    fs::create_directories(dir.path() / "R" / ".quor");
    std::ofstream(dir.path() / "R" / ".quor" / "settings.json") << rules_file({rule("r")});
    std::ofstream(dir.path() / "home" / ".quor" / "settings.json") << rules_file({rule("u")});
    // Neither new file is seen: the second load from the same folder, with the same cache, gives
    // none again, user file included.
    EXPECT_EQ(load_effective_settings(dir.path() / "R", sources), std::nullopt);

    // This load passes no cache, so from R/sub the walk reaches R's new file and the new user
    // file, giving the user rule and the repo rule.
    const auto fresh = load_effective_settings(dir.path() / "R" / "sub", SettingsSources{dir.path() / "home", [](std::string_view) {}});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->bad_commands.size(), 2u);
}

// Changes the process's current directory for one test.
class ScopedCwd {
   public:
    // current_path is process-wide, so the destructor puts back the previous directory even when
    // an assertion returns early.
    explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
    ~ScopedCwd() { fs::current_path(old_); }

   private:
    fs::path old_;
};

TEST(LayersTest, RelativeDirectoryIsResolvedAgainstTheCurrentDirectory) {
    TempDir dir;
    fs::create_directories(dir.path() / "R" / ".git");
    fs::create_directories(dir.path() / "R" / "a" / ".quor");
    std::ofstream(dir.path() / "R" / "a" / ".quor" / "settings.json") << rules_file({rule("a")});
    ScopedCwd cwd(dir.path() / "R");
    // The relative "a" is taken from the current directory R, so the walk starts in R/a and finds
    // that folder's file.
    const auto config = load_effective_settings("a", SettingsSources{std::nullopt, [](std::string_view) {}});
    ASSERT_TRUE(config);
    ASSERT_EQ(config->bad_commands.size(), 1u);
    EXPECT_EQ(config->bad_commands[0].match, "a");
}

// The higher layer sets only the older use_pelko_shims key, yet that counts as a toolchain
// setting, so the lower 1.80 pin is reset to "latest". The older keys are folded into rust and the
// optimize section comes out empty.
TEST(LayersTest, MergeFoldsOlderKeysAndResetsPins) {
    RawRepoQuorConfig higher;
    higher.optimize.rust.use_pelko_shims = false;
    RawRepoQuorConfig lower;
    lower.rust.version = "1.80";
    lower.rust.install = false;
    lower.optimize.rust.pelko_version = "1.60";
    const RawRepoQuorConfig merged = merge_settings_layers(higher, lower);
    EXPECT_EQ(merged.rust, (RawRustConfig{false, false, "latest"}));
    EXPECT_EQ(merged.optimize, RawOptimizeConfig{});
    // "latest" is no pin, so finalizing leaves no toolchain version.
    EXPECT_EQ(finalize_settings(merged).toolchain_version, std::nullopt);

    // A higher layer that is silent about the toolchain keeps the lower one's
    // resolved version, folded from the older key.
    RawRepoQuorConfig older;
    older.optimize.rust.pelko_version = "1.60";
    // The lower layer's older pelko_version 1.60 comes out as rust.version.
    EXPECT_EQ(merge_settings_layers(RawRepoQuorConfig{}, older).rust.version, "1.60");
    // Two empty layers finalize to a default RepoQuorConfig, with nothing invented by the merge.
    EXPECT_EQ(finalize_settings(merge_settings_layers(RawRepoQuorConfig{}, RawRepoQuorConfig{})), RepoQuorConfig{});
}

TEST(LayersTest, DropOverriddenKeepsOrderAndRulesWithoutId) {
    std::vector<rules::BadCommandRule> list(4);
    list[0].match = "a";
    list[0].id = "x";
    list[1].match = "b";
    list[2].match = "c";
    list[2].id = "y";
    list[3].match = "d";
    list[3].id = "x";
    // Ids x and z are overridden; z matches no rule. Rules a and d (id x) are dropped, b (no id)
    // and c (id y) are kept, in their original order.
    const auto kept = drop_overridden_bad_commands(list, {"x", "z"});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].match, "b");
    EXPECT_EQ(kept[1].match, "c");
}

}  // namespace
}  // namespace quor::settings
