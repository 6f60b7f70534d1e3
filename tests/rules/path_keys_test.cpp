/*
 * Checks the lexical path helpers from rules/path_keys against tables of input and expected text:
 * normalizing, resolving against a base, display forms, comparison keys, containment under roots,
 * command stems and the extern checkout folders beside a repository. Expected texts are written
 * with "/", and native_seps turns each one into the platform's separator so one table serves POSIX
 * and Windows builds. Prefixes such as \\srv\share or \\?\D: keep their backslashes on every
 * platform, so those expectations are built by joining kSep instead. Each table loop sets
 * SCOPED_TRACE so a failure names the row that broke.
 */
#include "rules/path_keys.hpp"
#include "shell/text.hpp"

#include <gtest/gtest.h>

#include "base/text.hpp"
#include "base/path_text.hpp"

namespace quor::rules {

using namespace shell;

namespace {

namespace fs = std::filesystem;

// Paths built by these operations join components with the platform's
// separator; in the expected texts below "/" after the prefix stands for it.
std::string native_seps(std::string text) {
    // Every "/" becomes the preferred separator: "D:/a/c" reads "D:\a\c" where that separator is a
    // backslash, and stays as it is on POSIX.
    for (char& c : text)
        if (c == '/') c = static_cast<char>(fs::path::preferred_separator);
    return text;
}
// This is for expectations whose prefix must keep its backslashes, which native_seps would leave
// alone but cannot join correctly.
const std::string kSep(1, static_cast<char>(fs::path::preferred_separator));

struct Case {
    std::string input;
    std::string expected;
};

TEST(PathKeys, NormalizePathLexically) {
    // Here a leading ".." is dropped ("..\x" gives "x"), and a path that climbs past its start
    // collapses to the empty string.
    const Case cases[] = {
        {R"(D:\a\.\b\..\c)", "D:/a/c"},
        {R"(..\x)", "x"},
        {R"(D:\..)", "D:/"},
        {R"(D:a\..\b)", "D:b"},
        {"a/./b/../../..", ""},
        {R"(D:\a\\b\)", "D:/a/b"},
        {"/home/u/../v/./w", "/home/v/w"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_path_lexically(c.input).string(), native_seps(c.expected));
    }
    // Prefixes stay as written.
    EXPECT_EQ(normalize_path_lexically(R"(\\srv\share\x\..\y)").string(), R"(\\srv\share)" + kSep + "y");
    EXPECT_EQ(normalize_path_lexically(R"(\\?\D:\Work\.\x)").string(), R"(\\?\D:)" + kSep + "Work" + kSep + "x");
}

TEST(PathKeys, LexicalNormalizeComponentsKeepsClimbingParents) {
    // Unlike normalize_path_lexically, parents that climb above the start are kept: "a\..\..\b"
    // cancels one ".." against "a" and leaves "../b".
    const Case cases[] = {
        {R"(..\x)", "../x"},
        {R"(a\..\..\b)", "../b"},
        {R"(D:\..\x)", "D:/../x"},
        {R"(..\..\a\..\b)", "../../b"},
        {R"(a\b\..\.\c)", "a/c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(lexical_normalize_components(c.input).string(), native_seps(c.expected));
    }
}

TEST(PathKeys, ResolvePath) {
    struct ResolveCase {
        std::string base, path, expected;
    };
    // A rooted path keeps the base's drive, a drive-relative one replaces the base entirely, and
    // ".." stops at the root.
    const ResolveCase cases[] = {
        {R"(D:\work)", R"(repo\.\x)", "D:/work/repo/x"},
        {R"(D:\work)", R"(E:\other\..\o2)", "E:/o2"},
        {R"(D:\work\a)", R"(\top)", "D:/top"},             // rooted: keeps the base's drive
        {R"(D:\work)", R"(E:rel)", "E:rel"},               // drive-relative: replaces the base
        {R"(D:\work)", R"(..\..\..\x)", "D:/x"},           // cannot climb above the root
        {"/home/u/proj", "../other", "/home/u/other"},
        {"/home/u", "/abs/p", "/abs/p"},
        {"", "x/y", "x/y"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base + " + " + c.path);
        EXPECT_EQ(resolve_path(c.base, c.path).string(), native_seps(c.expected));
    }
    // A share acts as the root here, so "\x" against \\srv\share\dir lands directly under the
    // share.
    EXPECT_EQ(resolve_path(R"(\\srv\share\dir)", R"(\x)").string(), R"(\\srv\share)" + kSep + "x");
    EXPECT_EQ(resolve_path(R"(\\srv\share)", "x").string(), R"(\\srv\share)" + kSep + "x");
    EXPECT_EQ(resolve_path(R"(D:\w)", R"(\\?\UNC\srv\share\x)").string(), R"(\\?\UNC\srv\share)" + kSep + "x");
}

TEST(PathKeys, DisplayPath) {
    // The display form drops \\?\, turns \\?\UNC into "//", and renders a byte that is not UTF-8
    // as U+FFFD (EF BF BD).
    const Case cases[] = {
        {R"(\\?\D:\Work\x)", "D:/Work/x"},
        {R"(\\?\UNC\srv\share\x)", "//srv/share/x"},
        {R"(D:\a\b)", "D:/a/b"},
        {"rel/x", "rel/x"},
        {"a\xff", "a\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(display_path(path_from_bytes(c.input)), c.expected);
    }
}

TEST(PathKeys, PathKey) {
    const Case cases[] = {
        {R"(D:\Work\Repo\)", "d:/work/repo"},
        {"d:/work/./repo", "d:/work/repo"},
        {R"(\\?\D:\Work\Repo)", "d:/work/repo"},
        {R"(\\?\UNC\Srv\Share\X)", "//srv/share/x"},
        {R"(\\Srv\Share\X)", "//srv/share/x"},
        {R"(\\Srv\Share)", "//srv/share/"},  // a share alone stands for its root
        {R"(D:\Work\x\..\Y)", "d:/work/y"},
        {R"(a\..\..\b)", "../b"},
        {"D:\\\xC3\x84rger", "d:/\xC3\x84rger"},  // non-ASCII letters keep their case
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(path_key(path_from_bytes(c.input)), c.expected);
    }
}

TEST(PathKeys, PathUnderAnyRoot) {
    struct RootCase {
        std::string path;
        std::vector<fs::path> roots;
        bool expected;
    };
    // Containment is decided by whole components, ignoring case. "D:/workshop" is not under
    // "D:/work", and an empty root list matches nothing.
    const RootCase cases[] = {
        {R"(D:\work\repo\sub)", {"d:/WORK/repo"}, true},
        {R"(D:\work\repo\sub)", {R"(D:\work\rep)"}, false},
        {"D:/x", {"D:/"}, true},
        {"D:/workshop", {"D:/work"}, false},
        {"D:/work", {"D:/work/"}, true},
        {R"(\\?\D:\work\a)", {"E:/", "d:/work"}, true},
        {R"(\\srv\share\a)", {R"(\\srv\share)"}, true},
        {R"(\\srv\sharex)", {R"(\\srv\share)"}, false},
        {"x", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(path_under_any_root(c.path, c.roots), c.expected);
    }
}

TEST(PathKeys, CommandStem) {
    struct StemCase {
        std::string word;
        std::optional<std::string> expected;
    };
    // The stem is the last component without its last extension. There is none when the word has
    // no name part, such as "..", a bare drive or separators alone.
    const StemCase cases[] = {
        {R"(D:\x\Git.EXE)", "Git"},
        {"/usr/bin/", "bin"},
        {".bashrc", ".bashrc"},
        {"archive.tar.gz", "archive.tar"},
        {"a.", "a"},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"///", std::nullopt},
        {R"(\/\)", std::nullopt},
        {"", std::nullopt},
        {"D:", std::nullopt},
        {"D:git.exe", "git"},
        {"rm", "rm"},
        {"bin/\xff.exe", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(command_stem(c.word), c.expected);
    }
}

TEST(PathKeys, SiblingExternDir) {
    // This is true where paths hold bytes (POSIX). It decides whether 0xff is rejected or read as
    // U+FFFD.
    const bool byte_paths = sizeof(fs::path::value_type) == 1;
    struct SiblingCase {
        std::string repo;
        std::optional<std::string> expected;
    };
    // The sibling is the parent joined with the name plus "-extern". There is none when no parent
    // or name remains, as for "D:\" or "D:\work\..".
    const SiblingCase cases[] = {
        {R"(D:\work\repo)", R"(D:\work)" + kSep + "repo-extern"},
        {R"(D:\work\repo\)", R"(D:\work)" + kSep + "repo-extern"},
        {R"(D:\repo)", R"(D:\repo-extern)"},
        {"D:repo", "D:repo-extern"},
        {"/home/u/repo/", "/home/u" + kSep + "repo-extern"},
        {"repo", "repo-extern"},
        {R"(D:\)", std::nullopt},
        {R"(D:\work\..)", std::nullopt},
        {"", std::nullopt},
        {"/", std::nullopt},
        // A byte that is not UTF-8 is not text in a POSIX path; a Windows
        // path cannot hold it and reads it as U+FFFD.
        {"/w/\xff", byte_paths ? std::nullopt : std::optional<std::string>("/w" + kSep + "\xEF\xBF\xBD-extern")},
        {"/w/\xED\xA0\x80", std::nullopt},  // an unpaired surrogate (WTF-8): a path that is not text on Windows
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.repo);
        const auto got = sibling_extern_dir(path_from_bytes(c.repo));
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->string(), *c.expected);
        }
    }
}

TEST(PathKeys, ExternCheckoutDirs) {
    // The sibling folder comes first, then ".extern-repos" inside the repository itself.
    const auto dirs = extern_checkout_dirs(R"(D:\work\repo)");
    ASSERT_EQ(dirs.size(), 2u);
    EXPECT_EQ(dirs[0].string(), R"(D:\work)" + kSep + "repo-extern");
    EXPECT_EQ(dirs[1].string(), R"(D:\work\repo)" + kSep + ".extern-repos");
    EXPECT_EQ(path_key(dirs[0]), "d:/work/repo-extern");
    EXPECT_EQ(path_key(dirs[1]), "d:/work/repo/.extern-repos");

    // A root has no sibling, so only the inner folder is returned.
    const auto root_only = extern_checkout_dirs(R"(D:\)");
    ASSERT_EQ(root_only.size(), 1u);
    EXPECT_EQ(root_only[0].string(), R"(D:\.extern-repos)");

    const auto posix = extern_checkout_dirs("/srv/repo");
    ASSERT_EQ(posix.size(), 2u);
    EXPECT_EQ(path_key(posix[0]), "/srv/repo-extern");
    EXPECT_EQ(path_key(posix[1]), "/srv/repo/.extern-repos");
}

}  // namespace
}  // namespace quor::rules
