/*
 * Gathers the hook roots of a project directory and answers which root a path belongs to. Each
 * path is split lexically into ranked components by Windows rules, and prefix_length first cuts
 * off any drive, share, device or extended-length prefix. The components set the deepest-first
 * sort order, and path keys from rules/path_keys merge duplicate roots. containing_root returns
 * the first root whose key contains the path, so it finds the deepest root only when the list has
 * gone through sort_and_merge_hook_roots.
 */
#include "settings/hook_roots.hpp"

#include <algorithm>
#include <system_error>

#include "base/path_text.hpp"
#include "base/text.hpp"
#include "rules/path_keys.hpp"
#include "settings/settings_file.hpp"

namespace quor::settings {

namespace {

namespace fs = std::filesystem;


// End of the piece that starts at `pos`; inside an extended-length prefix
// only a backslash separates.
std::size_t piece_end(std::string_view s, std::size_t pos, bool verbatim) {
    while (pos < s.size() && !(verbatim ? s[pos] == '\\' : is_path_separator(s[pos]))) ++pos;
    return pos;
}

// The length of the Windows prefix the text starts with: a drive ("D:"), a
// share ("\\srv\share"), a device ("\\.\name") or an extended-length form.
std::size_t prefix_length(std::string_view s) {
    // Extended-length form: for "\\?\UNC\srv\share\x" the server ends at index 11 and the share at
    // 17, so the prefix is "\\?\UNC\srv\share".
    if (s.starts_with("\\\\?\\")) {
        const std::string_view after = s.substr(4);
        if (after.starts_with("UNC\\")) {
            const std::size_t server_end = piece_end(s, 8, true);
            // A server with nothing after it makes the prefix end at the server.
            return server_end < s.size() ? piece_end(s, server_end + 1, true) : server_end;
        }
        // "\\?\D:" or "\\?\D:\..." gives a six-byte prefix; any other first piece, such as a
        // volume name, becomes the prefix up to the next backslash.
        if (after.size() >= 2 && is_ascii_letter(after[0]) && after[1] == ':' && (after.size() == 2 || after[2] == '\\'))
            return 6;
        return piece_end(s, 4, true);
    }
    if (s.size() >= 2 && is_path_separator(s[0]) && is_path_separator(s[1])) {
        // Device form: "\\.\pipe\x" has the prefix "\\.\pipe".
        if (s.size() >= 4 && s[2] == '.' && is_path_separator(s[3])) return piece_end(s, 4, false);
        const std::size_t server_end = piece_end(s, 2, false);
        if (server_end > 2 && server_end < s.size()) {
            const std::size_t share_end = piece_end(s, server_end + 1, false);
            if (share_end > server_end + 1) return share_end;
        }
        // Without both a non-empty server and a non-empty share ("\\srv", "\\\x"), there is no
        // prefix, and components_of records only a root separator.
        return 0;
    }
    if (s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':') return 2;
    return 0;
}

// Components ranked as they sort: a prefix before the root separator before
// "..", before names.
struct Component {
    int rank;
    std::string text;

    auto operator<=>(const Component&) const = default;
};

std::vector<Component> components_of(std::string_view s) {
    std::vector<Component> out;
    const std::size_t prefix = prefix_length(s);
    if (prefix > 0) out.push_back({0, std::string(s.substr(0, prefix))});
    std::size_t pos = prefix;
    // The root separator is always stored as a backslash, so "/a" and "\a" produce equal
    // components.
    if (pos < s.size() && is_path_separator(s[pos])) out.push_back({1, "\\"});
    while (pos < s.size()) {
        while (pos < s.size() && is_path_separator(s[pos])) ++pos;
        const std::size_t start = pos;
        while (pos < s.size() && !is_path_separator(s[pos])) ++pos;
        const std::string_view piece = s.substr(start, pos - start);
        // Repeated separators and "." add nothing. ".." is kept in place, so "D:\a\..\b" gives
        // five components: "D:", "\", "a", "..", "b".
        if (piece.empty() || piece == ".") continue;
        out.push_back({piece == ".." ? 2 : 3, std::string(piece)});
    }
    return out;
}

bool starts_absolute(std::string_view text) {
    if (!text.empty() && is_path_separator(text.front())) return true;
    // A drive-relative "D:x" counts as absolute here, so it is never joined onto a working
    // directory.
    return text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':';
}

// k lies at or below r (both path keys).
bool key_within(const std::string& k, std::string r) {
    if (k == r) return true;
    // The added slash stops "/a/bc" from counting as within "/a/b".
    if (r.empty() || r.back() != '/') r.push_back('/');
    return k.starts_with(r);
}

}  // namespace

std::string_view hook_root_kind_text(HookRootKind kind) {
    switch (kind) {
        case HookRootKind::Parent: return "parent";
        case HookRootKind::Extern: return "extern";
        case HookRootKind::Child: return "child";
    }
    // Reached only for a value outside the three enumerators.
    return "parent";
}

std::size_t path_component_count(const fs::path& path) { return components_of(path_bytes(path)).size(); }

void sort_and_merge_hook_roots(std::vector<HookRoot>& roots) {
    if (roots.size() < 2) return;  // nothing to order or merge
    struct Keyed {
        HookRoot root;
        std::vector<Component> parts;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(roots.size());
    for (auto& root : roots) {
        auto parts = components_of(path_bytes(root.path));
        keyed.push_back({std::move(root), std::move(parts)});
    }
    // Equal component lists keep their collection order, because the sort is stable.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.parts.size() != b.parts.size()) return a.parts.size() > b.parts.size();
        return a.parts < b.parts;
    });

    roots.clear();
    std::string last_key;
    for (auto& k : keyed) {
        // Each root is compared only with the last root kept. The first root of a run of equal
        // keys wins, so its kind is the one kept.
        std::string key = rules::path_key(k.root.path);
        if (!roots.empty() && key == last_key) continue;
        last_key = std::move(key);
        roots.push_back(std::move(k.root));
    }
}

std::optional<HookRoot> parse_hook_root_entry(const Json& element) {
    // A rejected element is dropped without any warning. Only an unparsable whole text warns.
    if (!element.is_object()) return std::nullopt;
    const auto path = element.find("path");
    const auto kind = element.find("kind");
    if (path == element.end() || kind == element.end() || !path->is_string() || !kind->is_string())
        return std::nullopt;
    const auto& kind_text = kind->get_ref<const std::string&>();
    HookRoot root;
    if (kind_text == "parent") {
        root.kind = HookRootKind::Parent;
    } else if (kind_text == "extern") {
        root.kind = HookRootKind::Extern;
    } else if (kind_text == "child") {
        root.kind = HookRootKind::Child;
    } else {
        return std::nullopt;
    }
    // The path is normalised but not resolved against the project directory.
    root.path = rules::normalize_path_lexically(path_from_bytes(path->get_ref<const std::string&>()));
    return root;
}

std::vector<HookRoot> collect_hook_roots(const fs::path& dir, const std::vector<std::string>& children,
                                         const std::optional<std::string>& env_text, const LineSink& warn) {
    std::vector<HookRoot> roots;
    // The Parent root goes in first, so it wins a merge with any root that has an equal key.
    roots.push_back({rules::normalize_path_lexically(dir), HookRootKind::Parent});

    for (const auto& folder : rules::extern_checkout_dirs(dir)) {
        // Most projects have no extern checkouts: a look-up answers that
        // without opening anything.
        std::error_code ec;
        // A missing or unreadable folder is skipped. A listing error stops that folder but keeps
        // the directories already found, and an entry whose type cannot be read is left out.
        if (!fs::is_directory(folder, ec)) continue;
        fs::directory_iterator it(folder, ec);
        if (ec) continue;
        std::vector<fs::path> found;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            std::error_code type_ec;
            if (fs::is_directory(it->path(), type_ec)) found.push_back(it->path());
        }
        // The listing order of a folder is the file system's; the sort below
        // puts the roots in their final order.
        for (const auto& path : found) roots.push_back({rules::normalize_path_lexically(path), HookRootKind::Extern});
    }

    // Relative child texts are joined onto `dir`, not onto the process working directory.
    for (const auto& child : children) roots.push_back({resolve_against_cwd(dir, child), HookRootKind::Child});

    if (env_text) {
        const auto parsed = parse_json(*env_text);
        // Invalid JSON or a non-array gives exactly one warning. An array adds its valid elements
        // and silently drops the rest.
        if (parsed && parsed->is_array()) {
            for (const auto& element : *parsed)
                if (auto root = parse_hook_root_entry(element)) roots.push_back(std::move(*root));
        } else if (warn) {
            warn("quor: ignoring unparsable " + std::string(kHookRootsVar));
        }
    }

    sort_and_merge_hook_roots(roots);
    return roots;
}

std::vector<HookRoot> collect_hook_roots(const fs::path& dir, const std::vector<std::string>& children,
                                         const std::optional<std::string>& env_text) {
    return collect_hook_roots(dir, children, env_text, stderr_line_sink());
}

fs::path resolve_against_cwd(const fs::path& cwd, std::string_view text) {
    const fs::path path{std::string(text)};
    // starts_absolute also catches "\x" and "D:x", which the library may not treat as absolute.
    if (path.is_absolute() || starts_absolute(text)) return rules::normalize_path_lexically(path);
    return rules::normalize_path_lexically(cwd / path);
}

std::vector<fs::path> tool_input_paths(const std::optional<Json>& input, const fs::path& cwd) {
    std::vector<fs::path> paths;
    if (!input || !input->is_object()) return paths;
    // Each key adds at most one path, in this fixed order. The same path named under two keys
    // appears twice.
    for (const char* key : {"file_path", "notebook_path", "path"}) {
        const auto it = input->find(key);
        if (it == input->end() || !it->is_string()) continue;
        const auto trimmed = trim_ws(it->get_ref<const std::string&>());
        if (trimmed.empty()) continue;
        paths.push_back(resolve_against_cwd(cwd, trimmed));
    }
    return paths;
}

std::vector<fs::path> target_paths_or_cwd(const std::vector<fs::path>& tool_paths, const std::vector<fs::path>& cd_paths,
                                          const fs::path& cwd) {
    // Tool-input paths take precedence over cd paths, and the working directory is used only when
    // both lists are empty.
    if (!tool_paths.empty()) return tool_paths;
    if (!cd_paths.empty()) return cd_paths;
    return {rules::normalize_path_lexically(cwd)};
}

std::optional<std::string> final_component_text(const fs::path& path) {
    const auto parts = components_of(path_bytes(path));
    // Only a name (rank 3) qualifies. "C:\" ends with its root separator, and "a\.." ends with
    // "..", so both give none.
    if (parts.empty() || parts.back().rank != 3) return std::nullopt;
    return decode_utf8_lossy(parts.back().text);
}

std::optional<HookRoot> containing_root(const std::vector<HookRoot>& roots, const fs::path& path) {
    // The path is normalised before keying, to match roots that every collector stores already
    // normalised. The first containing root is returned.
    const std::string key = rules::path_key(rules::normalize_path_lexically(path));
    for (const auto& root : roots)
        if (key_within(key, rules::path_key(root.path))) return root;
    return std::nullopt;
}

}  // namespace quor::settings
