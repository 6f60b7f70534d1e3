/*
 * Tests how hook trust is decided, in four parts. The first is the Windows-style path key and its
 * comparison with verbatim-prefixed paths. The second is whether a .codex/config.toml under a
 * profile folder marks a project as trusted. The third is parsing and loading hook_trust.extern
 * name and origin entries from .quor/settings.local.json. The fourth is reading a checkout's
 * origin remote URL, including through a .git file that points to another folder. The
 * codex_project_trusted tests share a fixture that rewrites one config file on every call, so each
 * case replaces the one before it. Checkouts are made either through git_steps or by writing .git
 * files and configs by hand.
 */
#include "settings/hook_trust.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "helpers/fixtures.hpp"
#include "settings/git_fixture.hpp"

namespace quor::settings {

namespace {

namespace fs = std::filesystem;
using quor::testing::TempDir;
using Lines = std::vector<std::string>;

using Collected = quor::testing::CollectedLines;
using quor::testing::write_file;

// Expected keys: drive paths are lowercased, forward slashes become backslashes and a leading
// verbatim prefix is dropped. UNC shares, verbatim UNC paths and POSIX paths come back unchanged,
// case and all. With a doubled prefix, only the first is dropped and the rest is lowercased.
// Non-ASCII bytes stay as they are while ASCII letters lowercase. Empty input gives empty output.
TEST(HookTrust, WindowsPathKey) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Z:/Work/Proj", "z:\\work\\proj"},
        {"\\\\?\\Z:\\Work\\Proj", "z:\\work\\proj"},
        {"\\\\server\\share\\Proj", "\\\\server\\share\\Proj"},
        {"/tmp/Proj", "/tmp/Proj"},
        {"\\\\?\\UNC\\srv\\Share", "\\\\?\\UNC\\srv\\Share"},
        {"\\\\?\\\\\\?\\X", "\\\\?\\x"},
        {"C:", "c:"},
        {"\xC3\x89:\\Dir", "\xC3\x89:\\dir"},
        {"", ""},
    };
    // Streaming the input path into the failure message names the case that failed.
    for (const auto& [path, key] : cases) EXPECT_EQ(windows_path_key(path), key) << path;
}

// A match needs the first path to carry the verbatim prefix; the rest is then compared with the
// second path, so a prefixed backslash POSIX path matches its slash form. Without the prefix, even
// the exact lowercase key of the same path does not match, and a different last component never
// matches.
TEST(HookTrust, SamePathIgnoringVerbatim) {
    EXPECT_TRUE(same_path_ignoring_verbatim("\\\\?\\Z:\\Work\\Proj", "z:\\work\\proj"));
    EXPECT_TRUE(same_path_ignoring_verbatim("\\\\?\\\\tmp\\x\\Proj", "/tmp/x/Proj"));
    EXPECT_FALSE(same_path_ignoring_verbatim("Z:\\Work\\Proj", "z:\\work\\proj"));
    EXPECT_FALSE(same_path_ignoring_verbatim("\\\\?\\Z:\\Work\\Other", "z:\\work\\proj"));
}

// trusted() writes the given text as .codex/config.toml under a temporary profile folder and asks
// codex_project_trusted about the project with that folder as home; the file is overwritten on
// each call, so no case sees an earlier one.
class CodexTrust : public ::testing::Test {
   protected:
    bool trusted(const std::string& config, const fs::path& project) {
        write_file(home_.path() / ".codex" / "config.toml", config);
        return codex_project_trusted(project, home_.path());
    }
    TempDir home_;
};

TEST_F(CodexTrust, ProjectEntries) {
    const fs::path project = home_.path() / "Work" / "Proj";
    // The key as Codex writes it for the project: its Windows path key (on
    // POSIX the path as it is).
    const std::string key = windows_path_key(project.string());
    // The same key in verbatim form, with backslashes only; on POSIX "/tmp/..." becomes
    // "\\?\\tmp\...", the shape same_path_ignoring_verbatim matches back to the slash form.
    std::string verbatim = "\\\\?\\" + key;
    for (auto& c : verbatim)
        if (c == '/') c = '\\';
    struct Case {
        std::string config;
        bool trusted;
    };
    // trust_level is compared without regard to case but untrimmed, and must be a string. The
    // entry may be a [projects.'key'] table, an inline table under [projects] or a dotted key, but
    // not inside a projects inline table. A key with an added slash names another project, and a
    // later subtable keeps trust. Unparsable TOML or a non-table projects gives false even after a
    // valid entry. The non-ASCII byte pair is accepted in a comment or string but breaks the parse
    // when bare on a line.
    const std::vector<Case> cases = {
        {"[projects.'" + key + "']\ntrust_level = \"trusted\"\n", true},
        {"[projects.'" + key + "']\ntrust_level = \"TRUSTED\"\n", true},
        {"model = \"x\"\n[projects]\n'" + key + "' = { trust_level = \"Trusted\" }\n", true},
        {"projects.'" + key + "'.trust_level = \"trusted\"\n", true},
        {"[projects.'" + verbatim + "']\ntrust_level = \"trusted\"\n", true},
        {"projects = { '" + key + "' = { trust_level = \"trusted\" } }\n", false},
        {"[projects.'" + key + "']\ntrust_level = \"trusted \"\n", false},
        {"[projects.'" + key + "']\ntrust_level = \"untrusted\"\n", false},
        {"[projects.'" + key + "']\ntrust_level = true\n", false},
        {"[projects.'" + key + "/']\ntrust_level = \"trusted\"\n", false},
        {"[projects.'" + key + "']\ntrust_level = \"trusted\"\n[projects.'" + key + "'.x]\n", true},
        {"projects = 5\n", false},
        {"[projects.'" + key + "']\ntrust_level = \"trusted\"\n[[[broken\n", false},
        {"", false},
        {"# soft\xC2\xADhyphen\n[projects.'" + key + "']\ntrust_level = \"trusted\"\nnote = \"\xC2\xAD\"\n", true},
        {"[projects.'" + key + "']\ntrust_level = \"trusted\"\n\xC2\xAD\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(trusted(c.config, project), c.trusted) << c.config;
}

// Keys are matched against the project's lowercase backslash key, so a key in the project's own
// case fails. A verbatim-prefixed key in the original case still matches a slash-separated
// project.
TEST_F(CodexTrust, WindowsShapedProjectKeys) {
    EXPECT_TRUE(trusted("[projects.'z:\\work\\proj']\ntrust_level = \"Trusted\"\n", "Z:\\Work\\Proj"));
    EXPECT_FALSE(trusted("[projects.'Z:\\Work\\Proj']\ntrust_level = \"Trusted\"\n", "Z:\\Work\\Proj"));
    EXPECT_TRUE(trusted("[projects.'\\\\?\\Z:\\Work\\Proj']\ntrust_level = \"trusted\"\n", "Z:/Work/Proj"));
}

// Neither an absent config.toml nor a folder standing in its place counts as trust; the home
// folder doubles as the project here.
TEST_F(CodexTrust, MissingConfigurationIsNotTrust) {
    EXPECT_FALSE(codex_project_trusted(home_.path(), home_.path()));
    fs::create_directories(home_.path() / ".codex" / "config.toml");
    EXPECT_FALSE(codex_project_trusted(home_.path(), home_.path()));
}

// Expected: names and origins are trimmed and duplicate pairs after trimming collapse to one. The
// result is sorted by name, then origin: alpha/a, alpha/b, zeta. Elements with a blank or
// non-string origin, no name, or that are not objects are dropped, and extra keys such as note are
// ignored.
TEST(HookTrust, ParseTrustEntries) {
    Collected warn;
    const auto entries = parse_hook_trust_entries(R"({"hook_trust":{"extern":[
        {"name":" zeta ","origin":"git@x:z.git"},
        {"name":"alpha","origin":"https://b"},
        {"name":"alpha","origin":"https://a"},
        {"name":"zeta","origin":" git@x:z.git "},
        {"name":"empty","origin":"  "},
        {"name":"number","origin":5},
        {"origin":"https://nameless"},
        "alpha",
        {"name":"alpha","origin":"https://a","note":"kept"}
    ]}})",
                                                   warn.sink());
    ASSERT_TRUE(entries.has_value());
    EXPECT_EQ(*entries, (std::vector<HookTrustEntry>{
                            {"alpha", "https://a"}, {"alpha", "https://b"}, {"zeta", "git@x:z.git"}}));
    // The dropped elements above produce no warning lines at all.
    EXPECT_TRUE(warn.lines.empty());
}

// Blank text, an empty object and an empty hook_trust give no entries and no warnings. A wrong
// type at hook_trust or hook_trust.extern gives a warning but still succeeds with no entries. Only
// a top level that is not an object is an error.
TEST(HookTrust, ParseTrustEntriesShapes) {
    struct Case {
        const char* text;
        std::optional<std::string> error;
        Lines warnings;
    };
    const std::vector<Case> cases = {
        {"  ", std::nullopt, {}},
        {"{}", std::nullopt, {}},
        {R"({"hook_trust":{}})", std::nullopt, {}},
        {R"({"hook_trust":[]})", std::nullopt, {"quor: ignoring hook_trust: must be an object"}},
        {R"({"hook_trust":{"extern":{}}})", std::nullopt, {"quor: ignoring hook_trust.extern: must be an array"}},
        {"[1]", "settings.local.json must contain a JSON object", {}},
    };
    for (const auto& c : cases) {
        Collected warn;
        const auto entries = parse_hook_trust_entries(c.text, warn.sink());
        if (c.error) {
            ASSERT_FALSE(entries.has_value()) << c.text;
            EXPECT_EQ(entries.error(), *c.error);
        } else {
            ASSERT_TRUE(entries.has_value()) << c.text;
            EXPECT_TRUE(entries->empty()) << c.text;
        }
        EXPECT_EQ(warn.lines, c.warnings) << c.text;
    }
}

TEST(HookTrust, LoadTrustEntries) {
    TempDir dir;
    Collected warn;
    // With no .quor/settings.local.json under the folder, the result is empty and nothing is
    // warned.
    EXPECT_TRUE(load_hook_trust_entries(dir.path(), warn.sink()).empty());
    EXPECT_TRUE(warn.lines.empty());

    const fs::path file = dir.path() / ".quor" / "settings.local.json";
    write_file(file, R"({"hook_trust":{"extern":[{"name":"lib","origin":"u"}]}})");
    EXPECT_EQ(load_hook_trust_entries(dir.path(), warn.sink()), (std::vector<HookTrustEntry>{{"lib", "u"}}));

    // A byte-order mark an editor writes before the text is read past.
    write_file(file, "\xEF\xBB\xBF" R"({"hook_trust":{"extern":[{"name":"lib","origin":"u"}]}})");
    EXPECT_EQ(load_hook_trust_entries(dir.path(), warn.sink()), (std::vector<HookTrustEntry>{{"lib", "u"}}));
    EXPECT_TRUE(warn.lines.empty());

    // A parse error does not propagate: the loader returns an empty list and warns with the file's
    // path and the parser's message.
    write_file(file, "[]");
    EXPECT_TRUE(load_hook_trust_entries(dir.path(), warn.sink()).empty());
    EXPECT_EQ(warn.lines, (Lines{"quor: failed to parse trust entries in " + file.string() +
                                 ": settings.local.json must contain a JSON object; ignoring them"}));
}

TEST(HookTrust, OriginOfARealCheckout) {
    TempDir dir;
    git_steps(dir.path(), {{"init", "-q", "."},
                           {"remote", "add", "origin", "https://example.com/lib.git"},
                           {"remote", "add", "upstream", "https://example.com/other.git"}});
    // origin is chosen even though another remote was added after it.
    EXPECT_EQ(read_origin_remote_url(dir.path()), "https://example.com/lib.git");

    TempDir bare;
    git_steps(bare.path(), {{"init", "-q", "."}});
    // A repository with no remotes and a folder that does not exist both give no URL.
    EXPECT_EQ(read_origin_remote_url(bare.path()), std::nullopt);
    EXPECT_EQ(read_origin_remote_url(bare.path() / "missing"), std::nullopt);
}

TEST(HookTrust, OriginThroughAGitdirFile) {
    TempDir dir;
    const fs::path checkout = dir.path() / "wt";
    // The gitdir target is resolved relative to the checkout folder, the trailing CR is dropped
    // and later lines are ignored; until the target holds a config there is no URL.
    write_file(checkout / ".git", "gitdir: ../meta/wt\r\nsecond line\n");
    EXPECT_EQ(read_origin_remote_url(checkout), std::nullopt);  // no config there yet
    write_file(dir.path() / "meta" / "wt" / "config", "[remote \"origin\"]\n\turl = https://a/wt.git\n");
    EXPECT_EQ(read_origin_remote_url(checkout), "https://a/wt.git");

    // An absolute gitdir target resolves to the same config.
    write_file(checkout / ".git", "gitdir: " + (dir.path() / "meta" / "wt").string() + "\n");
    EXPECT_EQ(read_origin_remote_url(checkout), "https://a/wt.git");
    // An empty target, a line without the colon, and a blank line each give no URL.
    for (const char* bad : {"gitdir:", "gitdir ../meta/wt\n", "\n"}) {
        write_file(checkout / ".git", bad);
        EXPECT_EQ(read_origin_remote_url(checkout), std::nullopt) << bad;
    }
}

// Expected reading: quoted values are unquoted. [remote.origin] and [remote "origin"] are both
// accepted, in any case, and a bare [remote] counts too. Other remotes, other sections and a url
// outside any section are ignored. Comments, blank lines and an empty url are skipped, so a later
// url is taken. A line without '=' in the section ends the search with no URL. CRLF endings,
// doubled brackets and a final line without newline are tolerated.
TEST(HookTrust, OriginSectionsOfAGitConfig) {
    struct Case {
        const char* config;
        std::optional<std::string> url;
    };
    const std::vector<Case> cases = {
        {"[remote \"origin\"]\n\turl = \"https://q/x.git\"\n", "https://q/x.git"},
        {"[remote.origin]\nurl=https://dot\n", "https://dot"},
        {"[REMOTE \"ORIGIN\"]\nURL = https://caps\n", "https://caps"},
        {"[remote \"upstream\"]\nurl = https://up\n", std::nullopt},
        {"[remote]\nurl = https://bare-remote\n", "https://bare-remote"},
        {"[core]\nurl = https://core\n[remote \"origin\"]\n# note\n; other\n\nfetch = x\nurl =\nurl = https://late\n",
         "https://late"},
        {"[remote \"origin\"]\nbroken line\nurl = https://never\n", std::nullopt},
        {"[remote \"origin\"]\r\nurl = https://crlf\r\n", "https://crlf"},
        {"[[remote \"origin\"]]\nurl = https://brackets", "https://brackets"},
        {"url = https://outside\n", std::nullopt},
    };
    for (const auto& c : cases) {
        TempDir dir;
        // Each case writes .git/config straight into its own fresh folder, with no git command
        // run.
        write_file(dir.path() / ".git" / "config", c.config);
        EXPECT_EQ(read_origin_remote_url(dir.path()), c.url) << c.config;
    }
}

}  // namespace
}  // namespace quor::settings
