#include "rules/path_keys.hpp"

#include "base/path_text.hpp"
#include "base/text.hpp"

namespace quor::rules {


namespace {

namespace fs = std::filesystem;

constexpr char kSep = static_cast<char>(fs::path::preferred_separator);


enum class PrefixKind { None, Disk, Unc, Device, Verbatim, VerbatimUnc, VerbatimDisk };

// A path split by Windows rules. Views point into the parsed text.
struct Parsed {
    std::string_view prefix;
    PrefixKind kind = PrefixKind::None;
    bool root = false;  // a root separator follows the prefix (or is implied)
    struct Part {
        std::string_view text;
        std::size_t offset;
    };
    std::vector<Part> parts;  // "." and empty pieces are left out

    bool absolute() const {
        return kind != PrefixKind::None && (root || kind == PrefixKind::Verbatim || kind == PrefixKind::VerbatimUnc ||
                                            kind == PrefixKind::VerbatimDisk);
    }
};

// End of the component starting at `pos`; verbatim prefixes end at a
// backslash only.
std::size_t component_end(std::string_view s, std::size_t pos, bool verbatim) {
    while (pos < s.size() && !(verbatim ? s[pos] == '\\' : is_path_separator(s[pos]))) ++pos;
    return pos;
}

Parsed parse(std::string_view s) {
    Parsed p;
    std::size_t rest = 0;
    if (s.starts_with("\\\\?\\")) {
        const std::string_view after = s.substr(4);
        if (after.starts_with("UNC\\")) {
            const std::size_t server_end = component_end(s, 8, true);
            const std::size_t share_end =
                server_end < s.size() ? component_end(s, server_end + 1, true) : server_end;
            rest = share_end;
            p.kind = PrefixKind::VerbatimUnc;
        } else if (after.size() >= 2 && is_ascii_letter(after[0]) && after[1] == ':' &&
                   (after.size() == 2 || after[2] == '\\')) {
            rest = 6;
            p.kind = PrefixKind::VerbatimDisk;
        } else {
            rest = component_end(s, 4, true);
            p.kind = PrefixKind::Verbatim;
        }
    } else if (s.size() >= 2 && is_path_separator(s[0]) && is_path_separator(s[1])) {
        if (s.size() >= 4 && s[2] == '.' && is_path_separator(s[3])) {
            rest = component_end(s, 4, false);
            p.kind = PrefixKind::Device;
        } else {
            const std::size_t server_end = component_end(s, 2, false);
            if (server_end > 2 && server_end < s.size()) {
                const std::size_t share_end = component_end(s, server_end + 1, false);
                if (share_end > server_end + 1) {
                    rest = share_end;
                    p.kind = PrefixKind::Unc;
                }
            }
        }
    } else if (s.size() >= 2 && is_ascii_letter(s[0]) && s[1] == ':') {
        rest = 2;
        p.kind = PrefixKind::Disk;
    }
    p.prefix = s.substr(0, rest);
    if (rest < s.size() && is_path_separator(s[rest])) {
        p.root = true;
    } else if (p.kind == PrefixKind::Unc || p.kind == PrefixKind::Device) {
        p.root = true;  // a share or device always stands for its root
    }
    std::size_t pos = rest;
    while (pos < s.size()) {
        while (pos < s.size() && is_path_separator(s[pos])) ++pos;
        const std::size_t start = pos;
        while (pos < s.size() && !is_path_separator(s[pos])) ++pos;
        const std::string_view piece = s.substr(start, pos - start);
        if (!piece.empty() && piece != ".") p.parts.push_back({piece, start});
    }
    return p;
}

// The path's text; parsed views point into it, so callers keep it alive.
std::string native_text(const fs::path& path) { return path_bytes(path); }

// Renders a prefix, an optional root and names with the platform separator.
fs::path render(std::string_view prefix, bool root, const std::vector<std::string_view>& names) {
    std::string out(prefix);
    if (root) out.push_back(kSep);
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out.push_back(kSep);
        out.append(names[i]);
    }
    return path_from_bytes(out);
}

// Applies "." and ".." rules to the names after a prefix and root.
// `keep_unremovable`: a ".." that cannot remove a normal name stays.
std::vector<std::string_view> fold_names(const std::vector<std::string_view>& names, bool keep_unremovable) {
    std::vector<std::string_view> out;
    out.reserve(names.size());
    for (const auto name : names) {
        if (name == "..") {
            if (!out.empty() && out.back() != "..") {
                out.pop_back();
            } else if (keep_unremovable) {
                out.push_back(name);
            }
            // Otherwise ".." at the root or with nothing built is dropped.
        } else {
            out.push_back(name);
        }
    }
    return out;
}

std::vector<std::string_view> names_of(const Parsed& p) {
    std::vector<std::string_view> names;
    names.reserve(p.parts.size());
    for (const auto& part : p.parts) names.push_back(part.text);
    return names;
}

// The platform join rule of Windows paths, used for joining a name onto a
// folder text.
std::string join_text(std::string_view folder, std::string_view name) {
    std::string out(folder);
    const bool bare_drive = folder.size() == 2 && is_ascii_letter(folder[0]) && folder[1] == ':';
    if (!folder.empty() && !is_path_separator(folder.back()) && !bare_drive) out.push_back(kSep);
    out.append(name);
    return out;
}

}  // namespace

fs::path normalize_path_lexically(const fs::path& path) {
    const std::string text = native_text(path);
    const Parsed p = parse(text);
    return render(p.prefix, p.root, fold_names(names_of(p), false));
}

fs::path lexical_normalize_components(const fs::path& path) {
    const std::string text = native_text(path);
    const Parsed p = parse(text);
    return render(p.prefix, p.root, fold_names(names_of(p), true));
}

fs::path resolve_path(const fs::path& base, const fs::path& path) {
    const std::string rel_text = native_text(path);
    const Parsed rel = parse(rel_text);
    if (rel.kind != PrefixKind::None) {
        // Absolute, or a drive-relative path: either way it replaces the base.
        return normalize_path_lexically(path);
    }
    const std::string base_text = native_text(base);
    const Parsed b = parse(base_text);
    std::vector<std::string_view> names;
    bool root = b.root;
    if (rel.root) {
        root = true;  // keeps only the base's drive or share
    } else {
        names = names_of(b);
    }
    for (const auto& part : rel.parts) names.push_back(part.text);
    return render(b.prefix, root, fold_names(names, false));
}

std::string display_path(const fs::path& path) {
    std::string text = path_display(path);
    if (text.starts_with("\\\\?\\UNC\\")) {
        text.replace(0, 8, "\\\\");
    } else if (text.starts_with("\\\\?\\")) {
        text.erase(0, 4);
    }
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

std::string path_key(const fs::path& path) { return ascii_lowercase(display_path(lexical_normalize_components(path))); }

bool path_under_any_root(const fs::path& path, const std::vector<fs::path>& roots) {
    const std::string key = path_key(path);
    for (const auto& root : roots) {
        std::string root_key = path_key(root);
        if (key == root_key) return true;
        if (root_key.empty() || root_key.back() != '/') root_key.push_back('/');
        if (key.starts_with(root_key)) return true;
    }
    return false;
}

std::optional<fs::path> sibling_extern_dir(const fs::path& repo) {
    const std::string text_storage = native_text(repo);
    const std::string_view text = text_storage;
    const Parsed p = parse(text);
    if (p.parts.empty()) return std::nullopt;
    const auto& last = p.parts.back();
    if (last.text == ".." || !is_valid_utf8(last.text)) return std::nullopt;
    // The parent: everything before the final name, without the separators
    // that lead to it, but keeping the root separator.
    const std::size_t floor = p.prefix.size() + ((p.root && p.prefix.size() < text.size() &&
                                                 is_path_separator(text[p.prefix.size()]))
                                                    ? 1
                                                    : 0);
    std::size_t parent_end = last.offset;
    while (parent_end > floor && is_path_separator(text[parent_end - 1])) --parent_end;
    std::string name(last.text);
    name.append(kExternSiblingSuffix);
    return path_from_bytes(join_text(text.substr(0, parent_end), name));
}

std::vector<fs::path> extern_checkout_dirs(const fs::path& repo) {
    std::vector<fs::path> dirs;
    if (auto sibling = sibling_extern_dir(repo)) dirs.push_back(std::move(*sibling));
    dirs.emplace_back(join_text(native_text(repo), kExternReposDirName));
    return dirs;
}

}  // namespace quor::rules
