#pragma once
// Trust of hooks declared outside the project's own .quor/hooks.json: the
// Codex front-end's project trust in the user's ~/.codex/config.toml, the
// trusted external checkouts of a project's .quor/settings.local.json
// (`hook_trust.extern`), and the origin URL of a checkout read from its git
// configuration. These files are only read, never written.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_sink.hpp"

namespace quor::settings {

// One trusted external checkout.
struct HookTrustEntry {
    std::string name;    // the checkout's folder name, trimmed, not empty
    std::string origin;  // the URL of its remote "origin", trimmed, not empty

    auto operator<=>(const HookTrustEntry&) const = default;
};

// True when <home>/.codex/config.toml marks the project trusted. Every
// failure (no file, not TOML, no `projects` table) gives false silently.
bool codex_project_trusted(const std::filesystem::path& project_root, const std::filesystem::path& home);

// The same over the text of that file.
bool codex_config_trusts(std::string_view config_text, const std::filesystem::path& project_root);

// The Codex configuration's key of a project path: a drive path or an
// extended-length path with "/" turned into "\", the "\\?\" prefix dropped
// and ASCII letters lower-cased; any other path as it is.
std::string windows_path_key(std::string_view path_text);

// True when the configuration key starts with "\\?\" and names the project
// key without that prefix.
bool same_path_ignoring_verbatim(std::string_view config_key, std::string_view project_key);

// The `hook_trust.extern` entries of <project>/.quor/settings.local.json,
// without duplicates, sorted by name and origin. A missing or unreadable
// file gives none silently; a malformed one is reported to `warn`.
std::vector<HookTrustEntry> load_hook_trust_entries(const std::filesystem::path& project_root, const LineSink& warn);

std::expected<std::vector<HookTrustEntry>, std::string> parse_hook_trust_entries(std::string_view text,
                                                                                 const LineSink& warn);

// The URL of the checkout's remote "origin" from its git configuration
// (following a `.git` file's "gitdir:" line); none when there is no usable
// one.
std::optional<std::string> read_origin_remote_url(const std::filesystem::path& root);

}  // namespace quor::settings
