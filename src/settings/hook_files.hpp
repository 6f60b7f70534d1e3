#pragma once
// Project hook declarations: the product's own `.quor/hooks.json` and the
// hook sections of the agent front-ends' files (`.claude/settings.json`,
// `.claude/settings.local.json`, `.codex/hooks.json`) of one hook root.
//
// Reading declarations never fails a run: a missing file, or a front-end
// file that cannot be read or is blank, is passed over without a word; a file
// that is not valid JSON or has the wrong shape is passed over with one
// "quor: ..." line; a malformed event or entry is passed over alone with one
// line, and the rest of the file still counts. Lines go to `warn` without
// their line end.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/line_sink.hpp"

namespace quor::settings {

inline constexpr std::uint64_t kDefaultHookTimeoutSecs = 60;

// One declared project hook.
struct HookEntry {
    std::string command;                 // trimmed, never empty
    std::optional<std::string> matcher;  // trimmed, never blank
    std::uint64_t timeout_secs = kDefaultHookTimeoutSecs;

    // Whether the entry applies to a call of the tool (none: the call names
    // no tool). The matcher is an anchored regular expression over the whole
    // name; a matcher that does not compile must equal the name exactly.
    bool matches(const std::optional<std::string>& tool_name) const;

    bool operator==(const HookEntry&) const = default;
};

// Event name to the entries declared for it, events in ascending byte order,
// entries in declaration order.
using HookEventMap = std::map<std::string, std::vector<HookEntry>>;

// What one loader found in one hook root.
struct DeclaredHooks {
    // The `.quor/hooks.json` file, or the hook root for the front-end files.
    std::filesystem::path path;
    HookEventMap hooks;
};

std::expected<HookEntry, std::string> parse_hook_entry(const Json& value);

// Reads one event of a front-end file and appends its entries to `map`,
// creating the event (possibly with no entries) unless the value has the
// wrong shape.
void parse_frontend_hook_event(HookEventMap& map, const std::string& event, const Json& value, const LineSink& warn);

// The three front-end files of `root`, merged; entries with the same command
// and matcher are kept once (the first one's time-out wins).
std::optional<DeclaredHooks> load_frontend_hook_settings(const std::filesystem::path& root, const LineSink& warn);

// The hooks of one front-end file's text (`.codex/hooks.json` when `codex`:
// also its top-level events, and not its `hooks.state`); the reason the
// whole file is passed over otherwise.
std::expected<HookEventMap, std::string> parse_frontend_hook_text(std::string_view text, bool codex,
                                                                  const LineSink& warn);

std::expected<HookEventMap, std::string> parse_quor_hooks_json(std::string_view text, const LineSink& warn);

// `<root>/.quor/hooks.json`; none when it is missing, unusable or declares
// no hook at all.
std::optional<DeclaredHooks> load_quor_hooks_json(const std::filesystem::path& root, const LineSink& warn);
std::optional<DeclaredHooks> load_quor_hooks_json(const std::filesystem::path& root);

// True when at least one event lists at least one entry.
bool declares_any_hook(const HookEventMap& map);

}  // namespace quor::settings
