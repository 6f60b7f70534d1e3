#pragma once
// Hook roots: the directories whose declared project hooks may apply to a
// tool call (the project, its external checkouts, configured child folders
// and roots handed in through QUOR_HOOK_ROOTS), ordered deepest first, and
// the path operations that pick the roots a tool call touches.
//
// Paths are handled lexically by Windows rules (see rules/path_keys.hpp);
// only the listing of the external-checkout folders touches the disk.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/line_sink.hpp"

namespace quor::settings {

inline constexpr std::string_view kHookRootsVar = "QUOR_HOOK_ROOTS";

enum class HookRootKind : std::uint8_t {
    Parent = 0,  // the project itself: only its .quor/hooks.json, no trust gate
    Extern = 1,  // an external checkout: both trust gates
    Child = 2,   // a configured child folder: the Codex project trust gate
};

// "parent", "extern" or "child".
std::string_view hook_root_kind_text(HookRootKind kind);

struct HookRoot {
    std::filesystem::path path;  // lexically normalised, not made absolute
    HookRootKind kind = HookRootKind::Parent;

    bool operator==(const HookRoot&) const = default;
};

// The hook roots of `dir`: the directory itself (Parent), every directory in
// its external-checkout folders (Extern), the configured children resolved
// against it (Child) and the valid elements of the QUOR_HOOK_ROOTS text;
// deepest first, roots with equal path keys merged into the first. An
// unparsable environment text is reported to `warn` and adds nothing.
std::vector<HookRoot> collect_hook_roots(const std::filesystem::path& dir, const std::vector<std::string>& children,
                                         const std::optional<std::string>& env_text, const LineSink& warn);
// The same, reporting to standard error.
std::vector<HookRoot> collect_hook_roots(const std::filesystem::path& dir, const std::vector<std::string>& children,
                                         const std::optional<std::string>& env_text);

// One element of QUOR_HOOK_ROOTS: an object with a string "path" and a
// "kind" of exactly "parent", "extern" or "child".
std::optional<HookRoot> parse_hook_root_entry(const Json& element);

// Orders roots deepest first (more components first, then by components in
// byte order), stably, and merges neighbours with equal path keys.
void sort_and_merge_hook_roots(std::vector<HookRoot>& roots);

// The number of components of a path: its prefix and its root separator
// count as one each.
std::size_t path_component_count(const std::filesystem::path& path);

// The text as a path unchanged when it is absolute, starts with a separator
// or with a drive letter and ":", else joined onto `cwd`; normalised.
std::filesystem::path resolve_against_cwd(const std::filesystem::path& cwd, std::string_view text);

// The paths a tool input names in "file_path", "notebook_path" and "path",
// in that order, resolved against `cwd`.
std::vector<std::filesystem::path> tool_input_paths(const std::optional<Json>& input,
                                                    const std::filesystem::path& cwd);

// The tool paths when there are any, else the cd paths when there are any,
// else the normalised working directory.
std::vector<std::filesystem::path> target_paths_or_cwd(const std::vector<std::filesystem::path>& tool_paths,
                                                       const std::vector<std::filesystem::path>& cd_paths,
                                                       const std::filesystem::path& cwd);

// The path's final name as text (invalid UTF-8 replaced); none when the
// path has no name (a root, a prefix, nothing) or ends in "..".
std::optional<std::string> final_component_text(const std::filesystem::path& path);

// The first root of the list (so the deepest) that contains the path.
std::optional<HookRoot> containing_root(const std::vector<HookRoot>& roots, const std::filesystem::path& path);

}  // namespace quor::settings
