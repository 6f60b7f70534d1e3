// The built-in uv and Rust toolchain rules, with real project folders for
// the hybrid-project search.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/toolchain_rules.hpp"
#include "rules/support.hpp"
#include "helpers/wine_skip.hpp"

namespace quor::rules {

using namespace shell;
namespace {

// Builds the refusal expected for a Rust tool run by its plain name. `key` is the normalized
// program name, so `C:\...\CARGO.EXE` and `/usr/bin/rust-analyzer` both end up as the lowercase
// bare name.
std::string bare(const std::string& key) {
    return "Use `pelko " + key + " ...` instead of bare `" + key +
           "`. pelko resolves the pinned rustup-managed toolchain and avoids GNU/Chocolatey shims.";
}
// Builds the refusal expected for a tool word with one leading underscore. `key` is the name with
// that underscore dropped, while `word` keeps the argv word as written, path and case included.
// For example, `/opt/_RUSTFMT.exe` gives key `rustfmt` and word `/opt/_RUSTFMT.exe`.
std::string legacy(const std::string& key, const std::string& word) {
    return "Use `pelko " + key + " ...` instead of legacy `" + word +
           "`. The root Rust trampolines bypass pelko's toolchain selection.";
}
// Builds the refusal expected when a Rust tool is the target of `uv run`. `key` is normalized and
// `word` is the target exactly as it appears in argv.
std::string uv_tool(const std::string& key, const std::string& word) {
    return "Use `pelko " + key + " ...` instead of `uv run " + word +
           " ...`. `uv run <rust-tool>` bypasses pelko's toolchain selection.";
}
// Builds the hybrid-project refusal. It embeds the root as a string, so callers must pass the same
// canonical path that the search returns or the comparison fails.
std::string hybrid(const std::string& root) {
    return "this hook fired because " + root +
           " contains both pyproject.toml and Cargo.toml (a Python+Rust hybrid project). `uv run` without "
           "--no-project / --no-sync / --frozen triggers the project auto-sync, which on a Rust-backed wheel is a "
           "full native rebuild. Pass `--no-project` for pure-Python scripts, `--no-sync` to use the existing venv, "
           "or `--frozen` to lock to the existing lockfile. Escape hatch for a legitimate full-rebuild: run `./test` "
           "(or `bash ./test`) - the canonical full-build entrypoint. Set QUOR_UV_RUST_ALLOW_ALL=1 to bypass this "
           "gate with a warning. See orvane/pelko#805.";
}

// Reads the command as its dialect reads a lone statement, so assignments and wrappers are already
// gone from argv. The check then receives both the words and the precomputed key.
std::optional<std::string> redirect(std::string_view command, ShellDialect dialect = ShellDialect::Posix) {
    const Statement statement = test::read_statement_text(command, dialect);
    return check_rust_tool_redirect(statement.argv, statement.key);
}

// The match is on the whole normalized key, not a prefix, so `cargox` passes. Only one leading
// underscore marks the legacy form, so `__cargo` passes too. `pelko cargo build` passes because
// its key is the wrapper itself.
TEST(RustToolRedirect, Table) {
    EXPECT_EQ(redirect("cargo build"), bare("cargo"));
    EXPECT_EQ(redirect("rustc main.rs"), bare("rustc"));
    // Read in the Cmd dialect, so the backslashes are path separators rather than escapes, and the
    // key comes out as lowercase `cargo`.
    EXPECT_EQ(redirect("C:\\Users\\me\\.cargo\\bin\\CARGO.EXE test", ShellDialect::Cmd), bare("cargo"));
    EXPECT_EQ(redirect("/usr/bin/rust-analyzer"), bare("rust-analyzer"));
    EXPECT_EQ(redirect("cargo-clippy"), bare("cargo-clippy"));
    EXPECT_EQ(redirect("_cargo build"), legacy("cargo", "_cargo"));
    EXPECT_EQ(redirect("/opt/_RUSTFMT.exe x"), legacy("rustfmt", "/opt/_RUSTFMT.exe"));
    EXPECT_EQ(redirect("pelko cargo build"), std::nullopt);
    EXPECT_EQ(redirect("cargox"), std::nullopt);
    EXPECT_EQ(redirect("__cargo"), std::nullopt);
}

// The target is the first word after `uv run` and its options. Value options such as `--with` and
// `-p` consume the next word, while `--script` makes its own value the target. After `--`, the
// next word is the target even when it starts with a dash. An empty word counts as a target. `uvx`
// or any other subcommand gives none.
TEST(UvRunTarget, Table) {
    struct Case {
        Words argv;
        std::optional<std::string> target;
    };
    const std::vector<Case> cases = {
        {{"uv", "run", "pytest", "-x"}, "pytest"},
        {{"uv", "run", "--with", "requests", "cargo", "test"}, "cargo"},
        {{"uv", "run", "-p", "3.12", "python"}, "python"},
        {{"uv", "run", "--python=3.12", "python"}, "python"},
        {{"uv", "run", "-q", "x"}, "x"},
        {{"uv", "run", "--script", "tool.py"}, "tool.py"},
        {{"uv", "run", "--script=tool.py", "a"}, "tool.py"},
        {{"uv", "run", "-q", "--script", "tool.py"}, "tool.py"},
        // uv takes no abbreviation of --script.
        {{"uv", "run", "--scr", "tool.py"}, "tool.py"},
        {{"uv", "run", "--scr=x", "tool.py"}, "tool.py"},
        {{"uv", "run", "--script"}, std::nullopt},
        {{"uv", "run", "--", "-weird"}, "-weird"},
        {{"uv", "run", "--"}, std::nullopt},
        {{"uv", "run", "", "x"}, ""},
        {{"uv", "run", "--with"}, std::nullopt},
        {{"uv", "run"}, std::nullopt},
        {{"uv", "pip", "install"}, std::nullopt},
        {{"uvx", "run", "x"}, std::nullopt},
    };
    // Streams `c.argv.back()` to name the failing case; every case has a non-empty argv, so
    // `back()` has a word to return.
    for (const auto& c : cases) EXPECT_EQ(uv_run_target(c.argv), c.target) << c.argv.back();
}

// A word counts when it equals a name or starts with that name followed by `=`. `--no-syncx` and
// `--frozen-lock` share a prefix without the `=` and so do not count.
TEST(WordsUseAnyOption, ExactOrJoinedToAValue) {
    const std::vector<std::string_view> names = {"--no-sync", "--frozen"};
    EXPECT_TRUE(words_use_any_option({"x", "--no-sync"}, names));
    EXPECT_TRUE(words_use_any_option({"--frozen=true"}, names));
    EXPECT_FALSE(words_use_any_option({"--no-syncx", "--frozen-lock"}, names));
}

// Builds `proj` holding both manifests and sets the working directory two levels below it, so the
// search has to walk upward. `root` is canonical so the expected message text matches a path with
// symbolic links resolved.
class HybridProject : public ::testing::Test {
protected:
    HybridProject() {
        tree.file("proj/pyproject.toml");
        tree.file("proj/Cargo.toml");
        tree.dir("proj/src/pkg");
        root = std::filesystem::canonical(tree.path() / "proj");
        context.cwd = tree.path() / "proj" / "src" / "pkg";
    }

    // Resets the verdict before each call, so notes and warnings reflect only the latest command.
    // Returns the refusal text, or nullopt when the command may run.
    std::optional<std::string> run(std::string_view command) {
        verdict = CommandVerdict{};
        return check_uv_run_hybrid(test::read_statement_text(command, ShellDialect::Posix).argv, context, verdict);
    }

    test::TempDir tree;
    std::filesystem::path root;
    RuleContext context;
    CommandVerdict verdict;
};

// Any one of `--no-sync`, `--no-project` or `--frozen` opts out. It can be exact or joined to a
// value, and it can appear after the target, as in `pytest --no-project`. Other uv subcommands are
// never refused. Because `run` resets the verdict, the last two checks see only `uv sync`.
TEST_F(HybridProject, UvRunIsRefusedUnlessItOptsOut) {
    EXPECT_EQ(run("uv run pytest"), hybrid(root.string()));
    EXPECT_EQ(run("uv run"), hybrid(root.string()));
    EXPECT_EQ(run("uv run --script tool.py"), hybrid(root.string()));
    for (const char* command : {"uv run --no-sync pytest", "uv run pytest --no-project", "uv run --frozen=1 x",
                                "uv run --frozen", "uv pip install x", "uv sync"}) {
        EXPECT_EQ(run(command), std::nullopt) << command;
    }
    EXPECT_TRUE(verdict.notes.empty());
    EXPECT_TRUE(verdict.warnings.empty());
}

// The Rust-tool redirect is checked before the opt-out flags: a legacy trampoline is still
// redirected under `--no-sync`. With `use_pelko` off, a cargo target falls back to the ordinary
// hybrid gate, which `--no-sync` then satisfies.
TEST_F(HybridProject, RustTargetsNeedPelko) {
    EXPECT_EQ(run("uv run cargo test"), uv_tool("cargo", "cargo"));
    EXPECT_EQ(run("uv run --with maturin /x/RUSTC.exe"), uv_tool("rustc", "/x/RUSTC.exe"));
    EXPECT_EQ(run("uv run --no-sync _cargo b"), legacy("cargo", "_cargo"));
    context.use_pelko = false;
    EXPECT_EQ(run("uv run cargo test"), hybrid(root.string()));
    EXPECT_EQ(run("uv run --no-sync cargo test"), std::nullopt);
}

// With allow-all set, the command is let through (nullopt) but leaves exactly one note and one
// warning, each naming the root. The warning is compared byte for byte, terminal escape sequences
// included.
TEST_F(HybridProject, AllowAllWarnsInstead) {
    context.uv_rust_allow_all = true;
    EXPECT_EQ(run("uv run pytest"), std::nullopt);
    EXPECT_EQ(verdict.notes, std::vector<std::string>{"QUOR_UV_RUST_ALLOW_ALL=1 bypassed hybrid block at " +
                                                      root.string()});
    ASSERT_EQ(verdict.warnings.size(), 1u);
    EXPECT_EQ(verdict.warnings[0],
              "\x1b[33mWARNING: AUTO COMPILING RUST because of uv run\nQUOR_UV_RUST_ALLOW_ALL=1 is set, so the "
              "auto-sync gate at " +
                  root.string() +
                  " was bypassed.\nDIRECTIVE TO AGENT: the next `uv run` in this project root will trigger a full "
                  "native rebuild (can take minutes). If you don't need a fresh build, pass `--no-sync` (use "
                  "existing venv), `--no-project` (pure-Python script), or `--frozen` (lock to existing lockfile) to "
                  "skip the auto-sync. If you DO need a clean rebuild, prefer `./test` (or `bash ./test`) - the "
                  "canonical full-build entrypoint.\x1b[0m");
}

// The answer is the nearest ancestor that holds both names as files. From `cargo-only` the search
// climbs to `outer`. A directory named `pyproject.toml` does not count. A missing start directory
// or a nullopt start gives nullopt.
TEST(FindPyprojectCargoRoot, NearestDirectoryHoldingBothFiles) {
    test::TempDir tree;
    tree.file("outer/pyproject.toml");
    tree.file("outer/Cargo.toml");
    tree.file("outer/inner/pyproject.toml");
    tree.file("outer/inner/Cargo.toml");
    tree.file("outer/cargo-only/Cargo.toml");
    tree.dir("outer/inner/deep");
    tree.dir("py-only/pyproject.toml/x");  // a directory of that name does not count
    tree.file("py-only/Cargo.toml");
    tree.file("alone/pyproject.toml");
    const auto canon = [&](const char* p) { return std::filesystem::canonical(tree.path() / p); };
    EXPECT_EQ(find_pyproject_cargo_root(tree.path() / "outer/inner/deep"), canon("outer/inner"));
    EXPECT_EQ(find_pyproject_cargo_root(tree.path() / "outer/cargo-only"), canon("outer"));
    EXPECT_EQ(find_pyproject_cargo_root(tree.path() / "outer/inner/../cargo-only"), canon("outer"));
    EXPECT_EQ(find_pyproject_cargo_root(tree.path() / "py-only"), std::nullopt);
    EXPECT_EQ(find_pyproject_cargo_root(tree.path() / "alone"), std::nullopt);
    EXPECT_EQ(find_pyproject_cargo_root(tree.path() / "missing"), std::nullopt);
    EXPECT_EQ(find_pyproject_cargo_root(std::nullopt), std::nullopt);

    // Symbolic links are resolved before the search.
    QUOR_SKIP_UNDER_WINE(test_os::kWineNoSymlinks);
    // The link checks come last, so when the skip above ends the test the earlier checks have
    // already run. Searching from the link reports the canonical target, not the link path.
    test_os::make_directory_symlink(tree.path() / "outer/inner", tree.path() / "link");
    EXPECT_EQ(find_pyproject_cargo_root(tree.path() / "link"), canon("outer/inner"));
}

}  // namespace
}  // namespace quor::rules
