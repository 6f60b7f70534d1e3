/*
 * Builds the refusal texts for Rust toolchain programs run directly or through `uv run`, and for
 * `uv run` in a directory tree that holds both pyproject.toml and Cargo.toml.
 * `check_rust_tool_redirect` matches a program key against two fixed lists. `check_uv_run_hybrid`
 * first finds the `uv run` target through the program table (`uv_run_target`) and matches it
 * against the same lists. It then lets the command through when a sync opt-out option appears
 * after `run`; otherwise it walks up from the context's working directory
 * (`find_pyproject_cargo_root`). With the allow-all setting, the gate adds a note and a warning to
 * the verdict instead of refusing.
 */
#include "rules/toolchain_rules.hpp"
#include "programs/table.hpp"

#include <algorithm>
#include <span>
#include <system_error>

#include "base/path_text.hpp"

namespace quor::rules {

using shell::Words;
using shell::normalize_program_name;


namespace {

// Keys are compared whole and case-sensitively by `listed`; a key outside both lists gives no
// refusal.
constexpr std::string_view kRustTools[] = {"cargo",     "rustc",        "rustup",        "rustfmt",
                                                  "rustdoc",   "rust-gdb",     "cargo-fmt",     "rust-lldb",
                                                  "cargo-clippy", "clippy-driver", "rust-analyzer"};
// The refusal text strips the leading underscores, so `_cargo` points the user to the `cargo`
// form.
constexpr std::string_view kLegacyRustTrampolines[] = {"_cargo", "_rustc", "_rustfmt"};
// Options that opt `uv run` out of the project sync; each also counts in its `--name=value` form
// (`words_use_any_option`).
constexpr std::string_view kUvSyncOptOuts[] = {"--no-project", "--no-sync", "--frozen"};

bool listed(std::span<const std::string_view> list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

// Removes every leading underscore, so `_cargo` and `__cargo` both give `cargo`; a key made only
// of underscores gives an empty string.
std::string without_leading_underscores(std::string_view key) {
    while (!key.empty() && key.front() == '_') key.remove_prefix(1);
    return std::string(key);
}

std::string bare_tool_text(std::string_view key) {
    return "Use `pelko " + std::string(key) + " ...` instead of bare `" + std::string(key) +
           "`. pelko resolves the pinned rustup-managed toolchain and avoids GNU/Chocolatey shims.";
}

std::string legacy_text(std::string_view key, std::string_view word) {
    return "Use `pelko " + without_leading_underscores(key) + " ...` instead of legacy `" + std::string(word) +
           "`. The root Rust trampolines bypass pelko's toolchain selection.";
}

std::string uv_run_tool_text(std::string_view key, std::string_view word) {
    return "Use `pelko " + std::string(key) + " ...` instead of `uv run " + std::string(word) +
           " ...`. `uv run <rust-tool>` bypasses pelko's toolchain selection.";
}

std::string hybrid_text(std::string_view root) {
    return "this hook fired because " + std::string(root) +
           " contains both pyproject.toml and Cargo.toml (a Python+Rust hybrid project). `uv run` without "
           "--no-project / --no-sync / --frozen triggers the project auto-sync, which on a Rust-backed wheel is a "
           "full native rebuild. Pass `--no-project` for pure-Python scripts, `--no-sync` to use the existing venv, "
           "or `--frozen` to lock to the existing lockfile. Escape hatch for a legitimate full-rebuild: run `./test` "
           "(or `bash ./test`) - the canonical full-build entrypoint. Set QUOR_UV_RUST_ALLOW_ALL=1 to bypass this "
           "gate with a warning. See orvane/pelko#805.";
}

std::string bypass_warning(std::string_view root) {
    return "\x1b[33mWARNING: AUTO COMPILING RUST because of uv run\nQUOR_UV_RUST_ALLOW_ALL=1 is set, so the "
           "auto-sync gate at " +
           std::string(root) +
           " was bypassed.\nDIRECTIVE TO AGENT: the next `uv run` in this project root will trigger a full native "
           "rebuild (can take minutes). If you don't need a fresh build, pass `--no-sync` (use existing venv), "
           "`--no-project` (pure-Python script), or `--frozen` (lock to existing lockfile) to skip the auto-sync. If "
           "you DO need a clean rebuild, prefer `./test` (or `bash ./test`) - the canonical full-build "
           "entrypoint.\x1b[0m";
}

bool is_regular_file_here(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

bool is_uv_run_value_option(std::string_view word) {
    const programs::Grammar* run = programs::subcommand_grammar("uv", "run");
    // A missing `uv run` grammar in the table gives false rather than failing.
    return run && run->is_value_option(word);
}

std::optional<std::string> check_rust_tool_redirect(const Words& argv, std::string_view key) {
    if (listed(kRustTools, key)) return bare_tool_text(key);
    // The legacy text quotes argv's first word as written, while the suggested name is the
    // stripped key; `argv.front()` needs a non-empty argv whenever the key is a legacy name.
    if (listed(kLegacyRustTrampolines, key)) return legacy_text(key, argv.front());
    return std::nullopt;
}

std::optional<std::string> uv_run_target(const Words& argv) {
    // There must be at least one word after `run`, so bare `uv run` gives none; argv[1] is
    // compared exactly, so an option between `uv` and `run` also gives none.
    if (argv.size() < 3 || normalize_program_name(argv[0]) != "uv" || argv[1] != "run") return std::nullopt;
    // Both lookups are dereferenced without a check, so the table must hold `uv` and its `run`
    // subcommand.
    const programs::Subcommand* run = programs::subcommand_named(*programs::program_named("uv"), "run");
    // An option the table does not give is read as a flag.
    const auto at = programs::first_operand(argv, 2, run->grammar, run->operand_options, true);
    if (!at) return std::nullopt;
    // The target is the found word from `offset` on; with offset 0 it is the whole word.
    return argv[at->word].substr(at->offset);
}

bool words_use_any_option(const Words& words, std::span<const std::string_view> names) {
    for (const auto& w : words) {
        for (const auto name : names) {
            if (w == name) return true;
            // A name followed by "=" also counts: `--frozen=1` matches `--frozen`, while
            // `--frozenx` does not.
            if (w.size() > name.size() && w.starts_with(name) && w[name.size()] == '=') return true;
        }
    }
    return false;
}

std::optional<std::filesystem::path> find_pyproject_cargo_root(const std::optional<std::filesystem::path>& start) {
    if (!start) return std::nullopt;
    std::error_code ec;
    // Canonicalising first resolves symlinks and `..`, so the walk climbs real parents; a start
    // that does not exist gives none.
    const auto canonical = std::filesystem::canonical(*start, ec);
    if (ec) return std::nullopt;
    for (std::filesystem::path dir = canonical;; dir = dir.parent_path()) {
        if (is_regular_file_here(dir / "pyproject.toml") && is_regular_file_here(dir / "Cargo.toml")) return dir;
        // Stops after testing the root, whose parent is itself: `/proj/sub` tests `/proj/sub`,
        // `/proj` and `/`.
        if (dir == dir.parent_path() || dir.empty()) break;
    }
    return std::nullopt;
}

std::optional<std::string> check_uv_run_hybrid(const Words& argv, const RuleContext& context,
                                               CommandVerdict& verdict) {
    if (argv.size() < 2 || argv[1] != "run") return std::nullopt;

    // The Rust target refusal comes before the opt-out check, so `uv run --no-sync cargo build` is
    // still refused when `use_pelko` is set.
    if (context.use_pelko) {
        if (const auto target = uv_run_target(argv)) {
            // The target is normalized like a statement key before the lists are matched, and the
            // refusal quotes it as written.
            const std::string key = normalize_program_name(*target);
            if (listed(kRustTools, key)) return uv_run_tool_text(key, *target);
            if (listed(kLegacyRustTrampolines, key)) return legacy_text(key, *target);
        }
    }

    // Every word after `run` is searched, including words after the target, so `uv run script.py
    // --frozen` also counts as an opt-out.
    if (words_use_any_option(Words(argv.begin() + 2, argv.end()), kUvSyncOptOuts)) return std::nullopt;
    const auto root = find_pyproject_cargo_root(context.cwd);
    if (!root) return std::nullopt;
    const std::string shown = path_display(*root);
    // With the allow flag the command goes through, and both a note and a warning name the root
    // that was bypassed.
    if (context.uv_rust_allow_all) {
        verdict.notes.push_back("QUOR_UV_RUST_ALLOW_ALL=1 bypassed hybrid block at " + shown);
        verdict.warnings.push_back(bypass_warning(shown));
        return std::nullopt;
    }
    return hybrid_text(shown);
}

}  // namespace quor::rules
