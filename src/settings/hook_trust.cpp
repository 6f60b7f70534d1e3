/*
 * Answers three questions about hooks declared outside a project: whether the Codex configuration
 * in the user's home marks the project trusted, which external checkouts a project's local
 * settings list as trusted, and what the "origin" remote URL of a checkout is. All three read
 * files through read_text, which treats an unreadable or non-UTF-8 file like a missing one. The
 * functions keep no shared state and need no call order. The Codex match compares path keys built
 * by windows_path_key, falling back to same_path_ignoring_verbatim for keys written with the
 * extended-length prefix.
 */
#include "settings/hook_trust.hpp"

#include <algorithm>
#include <system_error>

#include "base/json.hpp"
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"
#include "shell/text.hpp"
#include "settings/toml_text.hpp"

namespace quor::settings {

namespace {

namespace fs = std::filesystem;

// Four characters, which is why the code below drops or skips exactly four after matching it.
constexpr std::string_view kVerbatim = "\\\\?\\";

// None both for a file that cannot be read and for bytes that are not valid UTF-8, so callers
// handle one case.
std::optional<std::string> read_text(const fs::path& path) {
    auto bytes = platform::read_file(path);
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

// A trimmed, non-empty string member.
std::optional<std::string> trimmed_member(const Json& object, const char* key) {
    // A missing key, a non-string value and whitespace-only text all give none.
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    const auto trimmed = trim_ws(it->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// The text without all leading and trailing double quotes.
std::string_view strip_double_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return text;
}

std::string_view trim_view(std::string_view text) { return trim_ws(text); }

// The git directory of a checkout: its `.git` folder, or the folder a `.git`
// file points to with its first line "gitdir: <path>".
std::optional<fs::path> git_dir_of(const fs::path& root) {
    const fs::path dot_git = root / ".git";
    std::error_code ec;
    const auto status = fs::status(dot_git, ec);
    if (ec) return std::nullopt;
    if (fs::is_directory(status)) return dot_git;
    if (!fs::is_regular_file(status)) return std::nullopt;
    const auto text = read_text(dot_git);
    if (!text) return std::nullopt;
    std::string_view line(*text);
    if (const auto lf = line.find('\n'); lf != std::string_view::npos) {
        line = line.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
    }
    // The prefix "gitdir:" is seven characters, so substr(7) is in range once starts_with holds;
    // for "gitdir: ../.git/worktrees/a" the target is "../.git/worktrees/a".
    if (line.size() <= 6 || !line.starts_with("gitdir:")) return std::nullopt;
    const fs::path target{std::string(trim_view(line.substr(7)))};
    if (target.is_absolute()) return target;
    // A relative target is joined to the checkout root as written, without normalizing.
    return root / target;
}

}  // namespace

std::string windows_path_key(std::string_view path_text) {
    std::string work(path_text);
    std::replace(work.begin(), work.end(), '/', '\\');
    // Slashes are turned first, so "//?/C:/x" also loses its prefix; "\\?\C:\Work" becomes
    // "C:\Work".
    if (work.size() > 3 && work.starts_with(kVerbatim)) work.erase(0, 4);
    // A drive path: the second character is ":".
    const std::size_t first = work.empty() ? 0 : utf8_step(work, 0).length;
    const bool drive = first < work.size() && work[first] == ':';
    // Only drive and prefixed paths are rewritten; any other path, such as "/home/a" or
    // "\\?\UNC\srv" once its prefix is gone, comes back as the caller's original text, forward
    // slashes included.
    if (drive || (work.size() > 3 && work.starts_with(kVerbatim))) return ascii_lowercase(work);
    return std::string(path_text);
}

// Keys without the prefix are left to the exact comparison in codex_config_trusts; "\\?\C:\Work"
// matches the project key "c:\work" through windows_path_key.
bool same_path_ignoring_verbatim(std::string_view config_key, std::string_view project_key) {
    if (!config_key.starts_with(kVerbatim)) return false;
    if (windows_path_key(config_key) == project_key) return true;
    // The rest of the key with forward slashes may equal a project key that is not a drive path.
    return shell::to_forward_slashes(config_key.substr(4)) == project_key;
}

bool codex_project_trusted(const fs::path& project_root, const fs::path& home) {
    const auto text = read_text(home / ".codex" / "config.toml");
    return text && codex_config_trusts(*text, project_root);
}

bool codex_config_trusts(std::string_view config_text, const fs::path& project_root) {
    // A parse failure gives false, like every other failure here.
    const auto parsed = parse_toml_text(config_text, {});
    if (!parsed) return false;
    try {
        const toml::table& document = *parsed;
        const toml::node* projects_node = document.get("projects");
        if (projects_node == nullptr) return false;
        const toml::table* projects = projects_node->as_table();
        // Only a standard `[projects."<path>"]` table counts; `projects = { ... }` written inline
        // is refused.
        if (projects == nullptr || projects->is_inline()) return false;
        const std::string project_key = windows_path_key(path_display(project_root));
        for (const auto& [key, entry] : *projects) {
            const toml::table* fields = entry.as_table();
            if (fields == nullptr) continue;
            const toml::node* level = fields->get("trust_level");
            if (level == nullptr) continue;
            const auto* level_text = level->as_string();
            // The level is compared ignoring ASCII case, so "Trusted" is accepted; non-table
            // entries and entries without a string level are skipped.
            if (level_text == nullptr || !ascii_iequals(level_text->get(), "trusted")) continue;
            const std::string_view entry_key = key.str();
            // The first trusted entry whose key matches ends the search.
            if (entry_key == project_key || same_path_ignoring_verbatim(entry_key, project_key)) return true;
        }
    } catch (const std::exception&) {
        return false;
    }
    return false;
}

std::expected<std::vector<HookTrustEntry>, std::string> parse_hook_trust_entries(std::string_view text,
                                                                                 const LineSink& warn) {
    std::vector<HookTrustEntry> entries;
    // Blank text is an empty list, not an error.
    if (is_blank(text)) return entries;
    auto document = parse_json(text);
    if (!document) return std::unexpected(std::move(document.error()));
    // This error, like a JSON parse error, reaches the caller, which drops every entry.
    if (!document->is_object()) return std::unexpected(std::string("settings.local.json must contain a JSON object"));
    const auto trust = document->find("hook_trust");
    if (trust == document->end()) return entries;
    // A wrong-shaped `hook_trust` is warned about and gives no entries, but the file itself still
    // counts as parsed.
    if (!trust->is_object()) {
        if (warn) warn("quor: ignoring hook_trust: must be an object");
        return entries;
    }
    const auto list = trust->find("extern");
    if (list == trust->end()) return entries;
    if (!list->is_array()) {
        if (warn) warn("quor: ignoring hook_trust.extern: must be an array");
        return entries;
    }
    for (const auto& element : *list) {
        // Bad elements are skipped silently, one by one, so valid neighbours survive.
        if (!element.is_object()) continue;
        auto name = trimmed_member(element, "name");
        auto origin = trimmed_member(element, "origin");
        if (!name || !origin) continue;
        HookTrustEntry entry{std::move(*name), std::move(*origin)};
        // Entries are duplicates only when both trimmed name and origin are equal, through the
        // defaulted comparison.
        if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
    }
    // Sorted by name, then origin.
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<HookTrustEntry> load_hook_trust_entries(const fs::path& project_root, const LineSink& warn) {
    const fs::path path = project_root / ".quor" / "settings.local.json";
    const auto text = read_text(path);
    if (!text) return {};
    // The settings file's text, after a byte-order mark an editor may write.
    auto entries = parse_hook_trust_entries(without_utf8_bom(*text), warn);
    if (!entries) {
        // A parse failure names the file and yields no entries.
        if (warn) warn("quor: failed to parse trust entries in " + path_display(path) + ": " + entries.error() + "; ignoring them");
        return {};
    }
    return std::move(*entries);
}

std::optional<std::string> read_origin_remote_url(const fs::path& root) {
    const auto git_dir = git_dir_of(root);
    if (!git_dir) return std::nullopt;
    const auto config = read_text(*git_dir / "config");
    if (!config) return std::nullopt;

    // Carries whether the lines read so far belong to the origin remote's section.
    bool in_origin = false;
    std::string_view rest(*config);
    while (!rest.empty()) {
        std::string_view line;
        if (const auto lf = rest.find('\n'); lf != std::string_view::npos) {
            line = rest.substr(0, lf);
            rest.remove_prefix(lf + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
        } else {
            line = rest;
            rest = {};
        }
        line = trim_view(line);
        // Only whole-line comments are recognized.
        if (line.empty() || line.starts_with('#') || line.starts_with(';')) continue;
        if (line.starts_with('[')) {
            std::string_view header = line;
            while (!header.empty() && header.front() == '[') header.remove_prefix(1);
            while (!header.empty() && header.back() == ']') header.remove_suffix(1);
            header = trim_view(header);
            // Splits `[remote "origin"]` or `[remote.origin]` into section "remote" and name
            // "origin", the quotes stripped.
            const auto split = header.find_first_of(". ");
            if (split != std::string_view::npos) {
                const auto section = header.substr(0, split);
                const auto name = strip_double_quotes(trim_view(header.substr(split + 1)));
                in_origin = ascii_iequals(section, "remote") && ascii_iequals(name, "origin");
            } else {
                // A bare `[remote]` header is treated as an origin section too.
                in_origin = ascii_iequals(header, "remote");
            }
            continue;
        }
        if (!in_origin) continue;
        const auto eq = line.find('=');
        // A line inside the section that has no "=" ends the search with none.
        if (eq == std::string_view::npos) return std::nullopt;
        if (!ascii_iequals(trim_view(line.substr(0, eq)), "url")) continue;
        const auto value = strip_double_quotes(trim_view(line.substr(eq + 1)));
        // The first non-empty url wins; an empty one leaves the scan going.
        if (!value.empty()) return std::string(value);
    }
    return std::nullopt;
}

}  // namespace quor::settings
