#pragma once
// Which hooks a project declares, as far as the cd policy cares: whether it
// declares any at all (in an agent front-end's settings or in its own
// `.quor/hooks.json`), and which front-end hook commands break when the
// session's working directory drifts because they find their script by a
// relative path.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/os_error.hpp"

namespace quor::guards {

// One hook command declared in an agent front-end's file.
struct ProjectHookCommand {
    std::filesystem::path settings_file;  // the file that declares it
    std::string command;                  // trimmed, never empty

    bool operator==(const ProjectHookCommand&) const = default;
};

struct ProjectHookClassification {
    // The commands that resolve a script path against the inherited working
    // directory, in the order found.
    std::vector<ProjectHookCommand> cwd_sensitive;
    // At least one front-end hook command was found.
    bool has_frontend_hook_commands = false;
    // The project's `.quor/hooks.json` declares at least one hook.
    bool has_quor_hooks_json = false;

    bool operator==(const ProjectHookClassification&) const = default;
};

// The whole content of a file as bytes. The platform layer owns file access;
// the caller hands its reader in.
using FileReader = std::function<std::expected<std::string, OsError>(const std::filesystem::path& path)>;

// Whether `<project>/.quor/hooks.json` declares at least one hook. The
// settings subsystem owns that file's format; its caller hands the reader in.
using QuorHooksDeclared = std::function<bool(const std::filesystem::path& project)>;

// The hook commands of the front-end files, in this order:
// <project>/.claude/settings.json, <project>/.claude/settings.local.json,
// <project>/.codex/hooks.json, then, with a home, <home>/.claude/settings.json
// and <home>/.codex/hooks.json. Files that are missing, unreadable, not UTF-8
// or not JSON are passed over without a word, and so are members of the
// wrong type. A command repeated within one file is kept once. Each file is
// read with `read_file`.
std::vector<ProjectHookCommand> collect_project_hook_commands(const std::filesystem::path& project,
                                                              const std::optional<std::filesystem::path>& home,
                                                              const FileReader& read_file);

// The classification of the project's hooks; `quor_hooks_declared` is asked
// once, about `project`.
ProjectHookClassification classify_project_hooks(const std::filesystem::path& project,
                                                  const std::optional<std::filesystem::path>& home,
                                                  const FileReader& read_file,
                                                  const QuorHooksDeclared& quor_hooks_declared);

// The command looks up the superproject with a fallback: it holds
// "--show-superproject-working-tree", "||" and "rev-parse" (ASCII case
// ignored).
bool hook_uses_superproject_lookup(std::string_view command);

// The command runs a script named by a relative path, so it only works from
// the directory the front-end started it in.
bool hook_is_cwd_sensitive(std::string_view command);

}  // namespace quor::guards
