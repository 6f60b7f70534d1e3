// The command line, environment block and flags of the Windows detached start.

#include "platform/windows_spawn_text.hpp"

#include <cstddef>

#include "platform/process_request.hpp"
#include "platform/windows_command_line.hpp"

namespace quor::platform {

namespace {

// Only ASCII A to Z change; other bytes, UTF-8 sequences included, pass through.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Only the last path component after either slash kind is compared, lowercased:
// "C:\Windows\CMD.EXE" gives "cmd.exe" and matches.
bool is_cmd_program(std::string_view program) {
    const std::string lowered = lower_ascii(program);
    const auto slash = lowered.find_last_of("\\/");
    const std::string last = slash == std::string::npos ? lowered : lowered.substr(slash + 1);
    return last == "cmd" || last == "cmd.exe";
}

}  // namespace

// Passes the wider quote set to the shared quoting routine, which also applies its backslash
// doubling.
std::string quote_windows_arg(std::string_view text) { return quote_windows_argument(text, "\t\n\v \""); }

std::string windows_spawn_command_line(std::string_view program, const std::vector<std::string>& args) {
    const bool cmd_mode = is_cmd_program(program);
    std::string line = quote_windows_arg(program);
    for (std::size_t i = 0; i < args.size(); ++i) {
        line.push_back(' ');
        const std::string lowered = lower_ascii(args[i]);
        // For program "cmd" with the arguments "/C", "echo" and "a b", the line is cmd /C "echo a
        // b": the flag is written as given and the rest are joined raw.
        if (cmd_mode && (lowered == "/c" || lowered == "/k")) {
            line += args[i];
            std::string joined;
            for (std::size_t j = i + 1; j < args.size(); ++j) {
                if (j > i + 1) joined.push_back(' ');
                joined += args[j];
            }
            // Empty later arguments count: a single empty one joins to nothing and adds nothing,
            // but two empty ones join to one space and give " ".
            if (!joined.empty()) line.append(" \"").append(joined).push_back('"');
            return line;
        }
        // Before any /c or /k, and for any other program, each argument is quoted on its own.
        line += quote_windows_arg(args[i]);
    }
    return line;
}

std::u16string to_wide_nul(std::string_view text) {
    std::u16string out = utf8_to_utf16(text);
    out.push_back(u'\0');
    return out;
}

std::u16string env_map_key(std::u16string_view name) {
    std::u16string key(name);
    for (auto& c : key)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return key;
}

std::optional<std::pair<std::u16string, std::u16string>> merge_spawn_environment(
    WideEnvironmentMap& map, std::u16string key, std::pair<std::u16string, std::u16string> pair) {
    // On a new key the pair is copied in; on an existing key the old pair, spelling of the name
    // included, is handed back and replaced.
    auto [it, inserted] = map.try_emplace(std::move(key), pair);
    if (inserted) return std::nullopt;
    auto replaced = std::move(it->second);
    it->second = std::move(pair);
    return replaced;
}

WideEnvironmentMap environment_map_of(const std::vector<std::pair<std::string, std::string>>& pairs) {
    WideEnvironmentMap map;
    for (const auto& [name, value] : pairs) {
        std::u16string wide_name = utf8_to_utf16(name);
        // The upper-cased key decides sameness, so PATH and Path share one entry holding the later
        // spelling and value.
        std::u16string key = env_map_key(wide_name);
        merge_spawn_environment(map, std::move(key), {std::move(wide_name), utf8_to_utf16(value)});
    }
    return map;
}

// Walks the map in key order but writes each entry's stored name, not its upper-cased key.
std::u16string environment_block(const WideEnvironmentMap& map) {
    std::u16string block;
    for (const auto& [key, entry] : map) {
        block += entry.first;
        block.push_back(u'=');
        block += entry.second;
        block.push_back(u'\0');
    }
    if (map.empty()) block.push_back(u'\0');
    block.push_back(u'\0');
    return block;
}

std::optional<std::u16string> detached_environment_block(bool inherit_policy,
                                                         const std::vector<std::pair<std::string, std::string>>& base,
                                                         const EnvChanges& changes) {
    // Any change, even a single removal, forces a full block built from base.
    if (inherit_policy && changes.empty()) return std::nullopt;
    WideEnvironmentMap map = environment_map_of(base);
    for (const auto& [name, value] : changes) {
        std::u16string wide_name = utf8_to_utf16(name);
        std::u16string key = env_map_key(wide_name);
        if (value)
            merge_spawn_environment(map, std::move(key), {std::move(wide_name), utf8_to_utf16(*value)});
        else
            map.erase(key);
    }
    return environment_block(map);
}

std::uint32_t nul_device_access(bool for_writing) { return for_writing ? kGenericWrite : kGenericRead; }

bool windows_handle_needs_close(std::uintptr_t value) { return value != 0 && value != ~std::uintptr_t{0}; }

WindowsSignalEffect windows_signal_effect(std::uint8_t signal) {
    return signal == 9 ? WindowsSignalEffect::ForcedEnd : WindowsSignalEffect::Unsupported;
}

std::vector<std::pair<std::u16string, std::u16string>> parse_environment_block(std::u16string_view block) {
    std::vector<std::pair<std::u16string, std::u16string>> pairs;
    while (!block.empty()) {
        // Each string runs to the next NUL; a block with no final NUL leaves the rest as the last
        // string.
        const auto end = block.find(u'\0');
        const std::u16string_view entry = block.substr(0, end);
        // An empty string, the first NUL of the closing pair, ends the block.
        if (entry.empty()) break;
        // Searching from 1 keeps a leading '=' in the name: "=C:=C:\x" splits into "=C:" and
        // "C:\x".
        const auto eq = entry.find(u'=', 1);
        if (eq != std::u16string_view::npos)
            pairs.emplace_back(std::u16string(entry.substr(0, eq)), std::u16string(entry.substr(eq + 1)));
        if (end == std::u16string_view::npos) break;
        // Drops the string and its NUL before looking for the next one.
        block.remove_prefix(end + 1);
    }
    return pairs;
}

std::uint32_t detached_creation_flags(bool breakaway, bool with_environment_block) {
    std::uint32_t flags = kDetachedProcess | kCreateNewProcessGroup | kExtendedStartupInfoPresent;
    if (breakaway) flags |= kCreateBreakawayFromJob;
    if (with_environment_block) flags |= kCreateUnicodeEnvironment;
    return flags;
}

bool retry_without_breakaway(std::uint32_t flags, std::uint32_t last_error) {
    return (flags & kCreateBreakawayFromJob) != 0 && last_error == kErrorAccessDenied;
}

}  // namespace quor::platform
