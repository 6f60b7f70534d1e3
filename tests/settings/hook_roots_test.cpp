/*
 * Exercises the hook-root helpers: counting path components, resolving text against a working
 * directory, parsing one root entry from JSON, and collecting roots. Roots come from the project
 * directory, child paths, folders under `.extern-repos` and a `-extern` sibling, and a JSON list
 * from the environment. The collected roots are sorted and merged. Further tests cover finding the
 * root that contains a path, and turning tool input into target paths. The collection and merge
 * tests pin the order: deeper roots come first, then byte order, and of equal keys only the first
 * survives.
 */
#include "settings/hook_roots.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/path_text.hpp"
#include "helpers/fixtures.hpp"
#include "helpers/wine_skip.hpp"

namespace quor::settings {


// Lets gtest print a HookRoot in failure messages as its path and kind text, instead of raw bytes.
void PrintTo(const HookRoot& root, std::ostream* os) {
    *os << "{" << root.path << ", " << hook_root_kind_text(root.kind) << "}";
}

namespace {

namespace fs = std::filesystem;
using quor::testing::TempDir;
using Lines = std::vector<std::string>;
using Kind = HookRootKind;

using Collected = quor::testing::CollectedLines;

// Paths as this platform renders a lexically normalised path.
fs::path p(const std::string& text) { return path_from_bytes(text); }

// Drive letters, UNC shares, verbatim prefixes and forward or back slashes are all counted; the
// empty path has zero components.
TEST(HookRoots, ComponentCount) {
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"Z:\\a\\b", 4}, {"Z:/a/b", 4},     {"/a/b", 3},  {"a/b", 2},
        {"Z:", 1},       {"\\\\srv\\share\\x", 3}, {"/", 1}, {"", 0},
        {"\\\\?\\C:\\x", 3},
    };
    for (const auto& [path, count] : cases) EXPECT_EQ(path_component_count(p(path)), count) << path;
}

// Relative text is joined onto cwd and lexically normalised, backslashes act as separators and
// ".." may climb above cwd. A drive-relative "C:rel" is returned as written, not joined.
TEST(HookRoots, ResolveAgainstCwd) {
    const fs::path cwd = "/w/proj";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.txt", "/w/proj/a.txt"},
        {"sub/./x/../f", "/w/proj/sub/f"},
        {"/etc/../tmp", "/tmp"},
        {"\\other\\x", "/other/x"},
        {"C:rel", "C:rel"},
        {"d:/x/./y", "d:/x/y"},
        {"../up", "/w/up"},
    };
    for (const auto& [text, resolved] : cases) EXPECT_EQ(resolve_against_cwd(cwd, text), p(resolved)) << text;
}

// Kind must be exactly "child", "parent" or "extern" ("Child" is rejected). Extra keys are
// ignored, and the path is normalised but not trimmed of spaces.
TEST(HookRoots, ParseHookRootEntry) {
    struct Case {
        const char* json;
        std::optional<HookRoot> root;
    };
    const std::vector<Case> cases = {
        {R"({"path":"/a/./b/../c","kind":"child","x":1})", HookRoot{p("/a/c"), Kind::Child}},
        {R"({"path":" rel ","kind":"parent"})", HookRoot{p(" rel "), Kind::Parent}},
        {R"({"path":"/e","kind":"extern"})", HookRoot{p("/e"), Kind::Extern}},
        {R"({"path":"/e","kind":"Child"})", std::nullopt},
        {R"({"path":"/e"})", std::nullopt},
        {R"({"kind":"child"})", std::nullopt},
        {R"({"path":5,"kind":"child"})", std::nullopt},
        {R"({"path":"/e","kind":null})", std::nullopt},
        {R"(["/e","child"])", std::nullopt},
        {R"("/e")", std::nullopt},
    };
    // Every case is valid JSON, so the parse result is dereferenced without a check.
    for (const auto& c : cases) EXPECT_EQ(parse_hook_root_entry(*parse_json(c.json)), c.root) << c.json;
}

TEST(HookRoots, OnlyTheDirectoryWhenNothingElseIsThere) {
    TempDir dir;
    Collected warn;
    // The "." inside the project path must vanish: the only root is the normalised directory
    // itself, as Parent.
    const auto roots = collect_hook_roots(dir.path() / "." / "proj", {}, std::nullopt, warn.sink());
    EXPECT_EQ(roots, (std::vector<HookRoot>{{dir.path() / "proj", Kind::Parent}}));
    EXPECT_TRUE(warn.lines.empty());
}

TEST(HookRoots, ExternCheckoutsChildrenAndEnvironmentDeepestFirst) {
    TempDir dir;
    const fs::path proj = dir.path() / "proj";
    fs::create_directories(proj / ".extern-repos" / "x");
    fs::create_directories(dir.path() / "proj-extern" / "b");
    fs::create_directories(dir.path() / "proj-extern" / "a");
    // A plain file in the sibling folder is not a root; only directories become extern roots.
    std::ofstream(dir.path() / "proj-extern" / "c") << "a file";
    // The symlink step needs real directory symlinks, so the test stops here under Wine.
    QUOR_SKIP_UNDER_WINE(test_os::kWineNoSymlinks);
    // The link is kept under its own name, not resolved to the folder it points at.
    test_os::make_directory_symlink(dir.path() / "proj-extern" / "a", dir.path() / "proj-extern" / "link");
    Collected warn;
    // The entry equal to the project merges away, while the wrongly-cased kind and the bare number
    // are dropped without any warning.
    const std::string env = R"([{"path":")" + proj.string() + R"(","kind":"extern"},
                               {"path":"/far/away/deep/down/here/root","kind":"child"},
                               {"path":"/x","kind":"Child"}, 7])";
    // Child paths resolve against the project, so "sub/../lib" becomes proj/lib.
    const auto roots = collect_hook_roots(proj, {"sub/../lib", "Y:\\other"}, env, warn.sink());
    // The /far/away root has the most components and leads. Same-depth roots follow in byte order.
    const std::vector<HookRoot> expected{
        {p("/far/away/deep/down/here/root"), Kind::Child},
        {proj / ".extern-repos" / "x", Kind::Extern},
        {proj / "lib", Kind::Child},  // "proj" sorts before "proj-extern"
        {dir.path() / "proj-extern" / "a", Kind::Extern},
        {dir.path() / "proj-extern" / "b", Kind::Extern},
        {dir.path() / "proj-extern" / "link", Kind::Extern},
        {proj, Kind::Parent},  // the environment's identical extern root merged into it
        {p("Y:/other"), Kind::Child},
    };
    // The temporary folder is at least two levels deep, so the project's
    // roots sort before Y:/other (three components).
    ASSERT_GE(path_component_count(proj), 4u);
    EXPECT_EQ(roots, expected);
    EXPECT_TRUE(warn.lines.empty());
}

TEST(HookRoots, UnparsableEnvironmentIsReported) {
    TempDir dir;
    // Broken JSON, a single object instead of a list, empty text and null each give one warning
    // and leave only the project root.
    for (const char* text : {"[", "{\"path\":\"/a\",\"kind\":\"child\"}", "", "null"}) {
        Collected warn;
        const auto roots = collect_hook_roots(dir.path(), {}, std::string(text), warn.sink());
        EXPECT_EQ(roots.size(), 1u) << text;
        EXPECT_EQ(warn.lines, (Lines{"quor: ignoring unparsable QUOR_HOOK_ROOTS"})) << text;
    }
}

// Paths that differ only in case count as one key here.
TEST(HookRoots, MergeKeepsTheFirstOfEqualKeys) {
    std::vector<HookRoot> roots{
        {p("/w/Proj"), Kind::Child},
        {p("/w/proj"), Kind::Parent},
        {p("/w/proj/a"), Kind::Extern},
        {p("/w/PROJ"), Kind::Extern},
    };
    // "/w/proj/a" is deeper and leads; of the three case variants only "/w/PROJ" stays, with its
    // own kind Extern.
    sort_and_merge_hook_roots(roots);
    // "/w/PROJ" < "/w/Proj" < "/w/proj" in byte order: the sort decides
    // which of the equal keys comes first.
    EXPECT_EQ(roots, (std::vector<HookRoot>{{p("/w/proj/a"), Kind::Extern}, {p("/w/PROJ"), Kind::Extern}}));

    // For an identical path, the Parent entry listed first is the one kept.
    std::vector<HookRoot> same{{p("/w/proj"), Kind::Parent}, {p("/w/proj"), Kind::Extern}};
    sort_and_merge_hook_roots(same);
    EXPECT_EQ(same, (std::vector<HookRoot>{{p("/w/proj"), Kind::Parent}}));
}

// Values are trimmed, and blank or non-string values are skipped. The second case shows the order
// is file_path, notebook_path, path, whatever the JSON order.
TEST(HookRoots, ToolInputPaths) {
    const fs::path cwd = "/w/proj";
    struct Case {
        const char* input;
        std::vector<fs::path> paths;
    };
    const std::vector<Case> cases = {
        {R"({"file_path":"  a.txt  ","path":""})", {p("/w/proj/a.txt")}},
        {R"({"path":"/p","notebook_path":"n.ipynb","file_path":"../f"})", {p("/w/f"), p("/w/proj/n.ipynb"), p("/p")}},
        {R"({"file_path":5,"path":"  "})", {}},
        {R"({"command":"cat x"})", {}},
        {R"(["file_path"])", {}},
        {R"("a.txt")", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tool_input_paths(*parse_json(c.input), cwd), c.paths) << c.input;
    // No input at all gives no paths.
    EXPECT_TRUE(tool_input_paths(std::nullopt, cwd).empty());
}

// Tool paths win over cd paths; with neither, the normalised cwd is the only target.
TEST(HookRoots, TargetPathsOrCwd) {
    const std::vector<fs::path> tool{p("/t")}, cd{p("/c")};
    EXPECT_EQ(target_paths_or_cwd(tool, cd, "/w"), tool);
    EXPECT_EQ(target_paths_or_cwd({}, cd, "/w"), cd);
    EXPECT_EQ(target_paths_or_cwd({}, {}, "/w/./x/.."), (std::vector<fs::path>{p("/w")}));
}

// The first root in list order that contains the path by whole components is returned, with case
// ignored. "subway" is not under "sub", "/" contains no Z: path and ".." is resolved before
// matching.
TEST(HookRoots, ContainingRoot) {
    const std::vector<HookRoot> roots{
        {p("Z:/w/proj/sub"), Kind::Child},
        {p("Z:/w/proj"), Kind::Parent},
        {p("/"), Kind::Extern},
    };
    struct Case {
        std::string path;
        std::optional<std::size_t> root;
    };
    const std::vector<Case> cases = {
        {"Z:\\w\\proj\\sub\\f.txt", 0},
        {"Z:\\w\\proj\\subway", 1},
        {"Z:\\W\\PROJ\\x", 1},
        {"Z:\\w\\proj", 1},
        {"Z:\\w\\proj2\\x", std::nullopt},
        {"Z:\\w\\proj\\sub\\..\\other", 1},
        {"/anything/at/all", 2},
    };
    for (const auto& c : cases) {
        const auto found = containing_root(roots, p(c.path));
        if (c.root) {
            ASSERT_TRUE(found.has_value()) << c.path;
            EXPECT_EQ(*found, roots[*c.root]) << c.path;
        } else {
            EXPECT_FALSE(found.has_value()) << c.path;
        }
    }
}

TEST(HookRoots, FinalComponentText) {
    EXPECT_EQ(final_component_text(p("/w/proj-extern/lib")), "lib");
    EXPECT_EQ(final_component_text(p("Z:\\w\\x")), "x");
    // The 0xff byte, not valid UTF-8, comes back as the replacement character U+FFFD.
    EXPECT_EQ(final_component_text(p("/w/b\xff")), "b\xEF\xBF\xBD");
    // A root, the empty path, a bare drive and a trailing ".." have no final name, so all give
    // nullopt.
    for (const char* none : {"/", "", "Z:", "Z:\\", "../.."}) EXPECT_FALSE(final_component_text(p(none))) << none;
}

}  // namespace
}  // namespace quor::settings
