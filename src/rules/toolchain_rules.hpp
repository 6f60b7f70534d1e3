#pragma once
// Built-in uv and Rust toolchain rules: Rust toolchain programs run through
// pelko, not directly or through `uv run`; and `uv run` in a Python+Rust
// project must opt out of uv's project sync, which rebuilds the native
// extension from scratch.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rules/evaluator.hpp"
#include "shell/text.hpp"
#include "rules/verdict.hpp"

namespace quor::rules {

// True for an option of `uv run` that takes the next word as its value,
// written whole ("--python", "-p"), as the program table gives them.
bool is_uv_run_value_option(std::string_view word);

// The refusal of a Rust toolchain program run directly, or nothing.
std::optional<std::string> check_rust_tool_redirect(const shell::Words& argv, std::string_view key);

// The target word of `uv run` (the program or script it runs), or nothing.
std::optional<std::string> uv_run_target(const shell::Words& argv);

// True when some word equals a name or begins with the name and "=".
bool words_use_any_option(const shell::Words& words, std::span<const std::string_view> names);

// The nearest directory, from `start` (canonicalised) upwards, that holds
// both pyproject.toml and Cargo.toml as regular files.
std::optional<std::filesystem::path> find_pyproject_cargo_root(const std::optional<std::filesystem::path>& start);

// The uv run rules: a Rust toolchain target (with use_pelko), and a
// Python+Rust project without --no-project / --no-sync / --frozen (refused,
// or let through with a note and a warning under QUOR_UV_RUST_ALLOW_ALL=1).
std::optional<std::string> check_uv_run_hybrid(const shell::Words& argv, const RuleContext& context,
                                               CommandVerdict& verdict);

}  // namespace quor::rules
