/*
 * Reads hook declarations from a project's frontend settings files and from `.quor/hooks.json`
 * into a map from event name to entries, and decides whether an entry's matcher accepts a tool
 * name. Each entry passes through `parse_hook_entry`, which requires a non-blank command and a
 * positive timeout. A bad entry, handler or event is reported through the warn sink and skipped. A
 * file that cannot be read, is not JSON or holds no object is dropped whole. Frontend files are
 * merged in a fixed order, leaving out later duplicates with the same command and matcher, and a
 * loader gives none when no event holds an entry.
 */
#include "settings/hook_files.hpp"

#include <array>
#include <limits>

#include <re2/re2.h>

#include "base/path_text.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"
#include "settings/settings_file.hpp"

namespace quor::settings {

namespace {

namespace fs = std::filesystem;

// Error texts that warnings show after the position of the entry.
constexpr std::string_view kNotAnObject = "entry must be an object";
constexpr std::string_view kNeedsCommand = "entry needs a non-empty string `command`";
constexpr std::string_view kBadTimeout = "`timeout` must be a positive whole number of seconds";
constexpr std::string_view kHooksNotArray = "`hooks` must be an array";

// Gives null when the key is absent; callers treat null as a missing member.
const Json* member(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A string whose trimmed text is not blank gives that text; anything else
// gives none.
std::optional<std::string> optional_trimmed_string(const Json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto trimmed = trim_ws(value->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

std::expected<std::uint64_t, std::string> parse_timeout(const Json* value) {
    // An absent or null timeout takes the default; zero, negatives, fractions, strings and
    // booleans are errors.
    if (value == nullptr || value->is_null()) return kDefaultHookTimeoutSecs;
    // Unsigned and signed integers are each read through their own type, so `5` gives 5, while `0`
    // and `-3` fall through to the error.
    if (value->is_number_unsigned()) {
        const auto secs = value->get<std::uint64_t>();
        if (secs >= 1) return secs;
    } else if (value->is_number_integer()) {
        const auto secs = value->get<std::int64_t>();
        if (secs >= 1) return static_cast<std::uint64_t>(secs);
    }
    return std::unexpected(std::string(kBadTimeout));
}

bool is_command_handler(const Json& handler) {
    // A handler that is not an object counts as a command handler, so `parse_hook_entry` warns
    // that it is not an object instead of it being skipped without a word.
    if (!handler.is_object()) return true;
    const Json* type = member(handler, "type");
    // Only a string `type` other than "command" skips the handler; a missing or non-string type
    // keeps it.
    return type == nullptr || !type->is_string() || type->get_ref<const std::string&>() == "command";
}

// The file's text when it can be read as UTF-8 text.
std::optional<std::string> read_text_quietly(const fs::path& path) {
    auto bytes = platform::read_file(path);
    // Missing, unreadable and non-UTF-8 files all give none, with no warning.
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

// Each entry is checked against everything already in the list, including entries just added from
// the same `from` map, so a repeat within one file is dropped too; timeouts are not compared, so
// the first entry's timeout wins.
void merge_without_duplicates(HookEventMap& into, const HookEventMap& from) {
    for (const auto& [event, entries] : from) {
        auto& list = into[event];
        for (const auto& entry : entries) {
            bool seen = false;
            for (const auto& kept : list) {
                if (kept.command == entry.command && kept.matcher == entry.matcher) {
                    seen = true;
                    break;
                }
            }
            if (!seen) list.push_back(entry);
        }
    }
}

}  // namespace

// An event whose list is empty does not count as a declaration.
bool declares_any_hook(const HookEventMap& map) {
    for (const auto& [event, entries] : map)
        if (!entries.empty()) return true;
    return false;
}

std::expected<HookEntry, std::string> parse_hook_entry(const Json& value) {
    if (!value.is_object()) return std::unexpected(std::string(kNotAnObject));
    const Json* command = member(value, "command");
    if (command == nullptr || !command->is_string()) return std::unexpected(std::string(kNeedsCommand));
    const auto trimmed = trim_ws(command->get_ref<const std::string&>());
    // A command made only of blanks is refused like a missing one; the entry stores the trimmed
    // text.
    if (trimmed.empty()) return std::unexpected(std::string(kNeedsCommand));

    HookEntry entry;
    entry.command = std::string(trimmed);
    // A blank or non-string matcher is dropped, and `matches` then accepts every tool.
    entry.matcher = optional_trimmed_string(member(value, "matcher"));
    auto timeout = parse_timeout(member(value, "timeout"));
    if (!timeout) return std::unexpected(std::move(timeout.error()));
    entry.timeout_secs = *timeout;
    return entry;
}

void parse_frontend_hook_event(HookEventMap& map, const std::string& event, const Json& value, const LineSink& warn) {
    std::vector<const Json*> items;
    // An array is a list of groups or entries, and a single object is read as one group; anything
    // else drops the whole event.
    if (value.is_array()) {
        for (const auto& item : value) items.push_back(&item);
    } else if (value.is_object()) {
        items.push_back(&value);
    } else {
        warn("quor: frontend hook event " + event + " must be an array or a group object; ignoring it");
        return;
    }

    auto item_error = [&](std::size_t i, std::string_view error) {
        warn("quor: frontend hook " + event + "[" + std::to_string(i) + "] ignored: " + std::string(error));
    };

    std::vector<HookEntry> kept;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Json& item = *items[i];
        if (!item.is_object()) {
            item_error(i, kNotAnObject);
            continue;
        }
        const auto group_matcher = optional_trimmed_string(member(item, "matcher"));
        // A `hooks` member makes the item a group whose command handlers take the group matcher
        // unless they set their own.
        const Json* handlers = member(item, "hooks");
        if (handlers == nullptr) {
            // The item is an entry of its own; its matcher already is the
            // group matcher when it has one.
            auto entry = parse_hook_entry(item);
            if (!entry) {
                item_error(i, entry.error());
                continue;
            }
            kept.push_back(std::move(*entry));
            continue;
        }
        if (!handlers->is_array()) {
            item_error(i, kHooksNotArray);
            continue;
        }
        for (std::size_t j = 0; j < handlers->size(); ++j) {
            const Json& handler = (*handlers)[j];
            // Handlers that are not command handlers are skipped without a warning.
            if (!is_command_handler(handler)) continue;
            auto entry = parse_hook_entry(handler);
            if (!entry) {
                warn("quor: frontend hook handler[" + std::to_string(j) + "] ignored: " + entry.error());
                continue;
            }
            // A handler's own matcher wins: in a group `Bash`, a handler with matcher `Edit` keeps
            // `Edit`.
            if (!entry->matcher) entry->matcher = group_matcher;
            kept.push_back(std::move(*entry));
        }
    }
    // Entries are appended, so an event read twice into the same map (under `hooks` and at the top
    // level of a codex file) keeps both sets; an event with nothing kept still gets an empty list.
    auto& list = map[event];
    for (auto& entry : kept) list.push_back(std::move(entry));
}

std::optional<DeclaredHooks> load_frontend_hook_settings(const fs::path& root, const LineSink& warn) {
    struct FrontendFile {
        const char* folder;
        const char* name;
        bool codex;
    };
    // The order decides merging: an entry in `settings.json` shadows an equal one in
    // `settings.local.json` or the codex file.
    static constexpr std::array<FrontendFile, 3> kFiles{{
        {".claude", "settings.json", false},
        {".claude", "settings.local.json", false},
        {".codex", "hooks.json", true},
    }};

    HookEventMap result;
    for (const auto& file : kFiles) {
        const fs::path path = root / file.folder / file.name;
        const auto text = read_text_quietly(path);
        // A missing, unreadable or blank file is skipped without a warning; only a parse failure
        // warns.
        if (!text || is_blank(*text)) continue;
        auto file_map = parse_frontend_hook_text(*text, file.codex, warn);
        if (!file_map) {
            warn("quor: failed to parse " + path_display(path) + ": " + file_map.error() + "; ignoring");
            continue;
        }
        merge_without_duplicates(result, *file_map);
    }
    // The declaration's path is the project root here, while `load_quor_hooks_json` gives the file
    // path.
    if (!declares_any_hook(result)) return std::nullopt;
    return DeclaredHooks{root, std::move(result)};
}

std::expected<HookEventMap, std::string> parse_frontend_hook_text(std::string_view text, bool codex,
                                                                  const LineSink& warn) {
    auto document = parse_json(text);
    if (!document) return std::unexpected(std::move(document.error()));
    if (!document->is_object()) return std::unexpected(std::string("frontend settings must contain a JSON object"));

    HookEventMap map;
    if (const Json* hooks = member(*document, "hooks"); hooks && hooks->is_object()) {
        for (const auto& [event, value] : hooks->items()) {
            // In the codex form a `state` key under `hooks` is skipped.
            if (codex && event == "state") continue;
            parse_frontend_hook_event(map, event, value, warn);
        }
    }
    // The codex form also takes events at the top level beside `hooks`; every other top-level key
    // is read as an event, and one that is neither an array nor an object only warns.
    if (codex) {
        for (const auto& [event, value] : document->items()) {
            if (event == "hooks") continue;
            parse_frontend_hook_event(map, event, value, warn);
        }
    }
    return map;
}

std::expected<HookEventMap, std::string> parse_quor_hooks_json(std::string_view text, const LineSink& warn) {
    HookEventMap map;
    // A blank file gives an empty map, not a parse error; a missing or non-object `hooks` member
    // also gives an empty map.
    if (is_blank(text)) return map;
    auto document = parse_json(text);
    if (!document) return std::unexpected(std::move(document.error()));
    if (!document->is_object()) return std::unexpected(std::string("hooks.json must contain a JSON object"));
    const Json* hooks = member(*document, "hooks");
    if (hooks == nullptr || !hooks->is_object()) return map;
    for (const auto& [event, value] : hooks->items()) {
        // Unlike the frontend files, each event here must be a plain array of entries, with no
        // group objects.
        if (!value.is_array()) {
            warn("quor: hooks.json event " + event + " must be an array; ignoring it");
            continue;
        }
        std::vector<HookEntry> entries;
        for (std::size_t j = 0; j < value.size(); ++j) {
            auto entry = parse_hook_entry(value[j]);
            if (!entry) {
                warn("quor: hooks.json " + event + "[" + std::to_string(j) + "] ignored: " + entry.error());
                continue;
            }
            entries.push_back(std::move(*entry));
        }
        // An event whose entries all failed is still stored with an empty list, which
        // `declares_any_hook` ignores.
        map.emplace(event, std::move(entries));
    }
    return map;
}

std::optional<DeclaredHooks> load_quor_hooks_json(const fs::path& root, const LineSink& warn) {
    const fs::path path = path_below(root, ".quor/hooks.json");
    std::error_code ec;
    // A missing path or a directory gives none without a warning; read and UTF-8 failures after
    // this point warn.
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    auto bytes = platform::read_file(path);
    if (!bytes) {
        warn("quor: failed to read " + path_display(path) + ": " + bytes.error().display() + "; ignoring");
        return std::nullopt;
    }
    if (!is_valid_utf8(*bytes)) {
        warn("quor: failed to read " + path_display(path) + ": stream did not contain valid UTF-8; ignoring");
        return std::nullopt;
    }
    auto map = parse_quor_hooks_json(*bytes, warn);
    if (!map) {
        warn("quor: failed to parse " + path_display(path) + ": " + map.error() + "; ignoring");
        return std::nullopt;
    }
    if (!declares_any_hook(*map)) return std::nullopt;
    return DeclaredHooks{path, std::move(*map)};
}

std::optional<DeclaredHooks> load_quor_hooks_json(const fs::path& root) {
    return load_quor_hooks_json(root, stderr_line_sink());
}

bool HookEntry::matches(const std::optional<std::string>& tool_name) const {
    // No matcher, a blank one or `*` matches every tool, even when no tool name is given.
    if (!matcher) return true;
    const auto pattern = trim_ws(*matcher);
    if (pattern.empty() || pattern == "*") return true;
    // A real pattern never matches a call that has no tool name.
    if (!tool_name) return false;
    RE2::Options options;
    options.set_log_errors(false);
    try {
        // The pattern is grouped and anchored, so `Edit|Write` must match the whole name and does
        // not match `MultiEdit`.
        const RE2 expression("^(?:" + std::string(pattern) + ")$", options);
        if (expression.ok()) return RE2::FullMatch(*tool_name, expression);
    } catch (const std::exception&) {
        // Treated as a pattern that does not compile.
    }
    // A pattern that does not compile falls back to exact comparison with the matcher text, so
    // `Bash(` matches only a tool named `Bash(`.
    return *matcher == *tool_name;
}

}  // namespace quor::settings
