/*
 * Resolves the settings of a directory from a user layer and a repository layer, then folds them
 * into one finished record. load_effective_settings loads the user layer first, then walks up from
 * the directory for the nearest folder whose `.quor` holds a settings file, merges local over
 * level there, merges that repository result over the user layer and finalizes it. With a
 * SettingsFileCache in SettingsSources, file records, repository walk results, user-layer paths
 * and reported folders are all kept for the run, so each file is read and reported once.
 * merge_settings_layers decides which values win and folds the older `optimize.rust` keys into
 * `rust`.
 */
#include "settings/layers.hpp"

#include <system_error>
#include <utility>

#include "base/path_text.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"
#include "platform/user_profile.hpp"

namespace quor::settings {

namespace fs = std::filesystem;

namespace {

// Whether anything stands at a settings file's path: a folder, a FIFO, a
// device, a dangling link or a link loop is a settings file that cannot be
// read (and is reported), not an absent one. A `.quor` folder whose entries
// cannot be looked up (one that may not be searched) is reported once, in
// the style of an unreadable file, and holds no file for the walk.
bool settings_file_present(const fs::path& file, std::string_view labels, const LineSink& warn,
                           std::set<fs::path>& reported_folders) {
    // An error here means the `.quor` folder could not be searched; it is reported instead of the
    // file.
    const auto present = platform::entry_present(file);
    if (present) return *present;
    const fs::path folder = file.parent_path();
    // The set makes the report once per folder: once per call without a cache, once per run with
    // one.
    if (reported_folders.insert(folder).second)
        warn("quor: failed to read " + path_display(folder) + " (" + std::string(labels) +
             "): " + present.error().display() + "; ignoring");
    return false;
}

// Errors, such as a folder that cannot be searched, count as absent instead of throwing.
bool entry_exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// Any set key counts, also one set to false, and old and new keys both count.
bool touches_toolchain(const RawRepoQuorConfig& config) {
    const auto& rust = config.rust;
    const auto& old = config.optimize.rust;
    return rust.use_pelko || rust.install || rust.version || old.use_pelko_shims || old.install_pelko ||
           old.pelko_version;
}

// Null when the `bash` record is absent, which the merge keeps apart from a record whose
// `block_cd` is unset.
const std::optional<Json>* block_cd_of(const RawRepoQuorConfig& config) {
    return config.bash ? &config.bash->block_cd : nullptr;
}

const std::optional<std::vector<std::string>>* children_of(const RawRepoQuorConfig& config) {
    return config.hook_roots ? &config.hook_roots->children : nullptr;
}

template <class Rule>
std::set<std::string> rule_ids(const std::vector<Rule>& rules) {
    std::set<std::string> ids;
    for (const auto& rule : rules)
        if (rule.id) ids.insert(*rule.id);
    return ids;
}

template <class Rule>
std::vector<Rule> drop_overridden(std::vector<Rule> rules, const std::set<std::string>& ids) {
    std::erase_if(rules, [&](const Rule& rule) { return rule.id && ids.contains(*rule.id); });
    return rules;
}

template <class Rule>
std::vector<Rule> merge_rules(std::vector<Rule> higher, std::vector<Rule> lower) {
    if (lower.empty()) return higher;  // nothing to override
    // Lower rules whose id the higher layer also uses are dropped, and the higher rules follow the
    // survivors: lower [a(x), b(y)] with higher [c(x)] gives [b, c].
    std::vector<Rule> merged = drop_overridden(std::move(lower), rule_ids(higher));
    merged.insert(merged.end(), std::make_move_iterator(higher.begin()), std::make_move_iterator(higher.end()));
    return merged;
}

}  // namespace

SettingsSources SettingsSources::from_environment() { return SettingsSources{user_profile_dir(), stderr_line_sink()}; }

std::optional<fs::path> user_profile_dir() { return platform::user_profile_dir(); }

// A hook-roots list set to empty, or `block_cd` set to any value, makes the record non-empty.
bool is_empty_raw(const RawRepoQuorConfig& config) {
    if (!config.bad_commands.empty() || !config.bad_pipelines.empty() || touches_toolchain(config)) return false;
    if (const auto* children = children_of(config); children && *children) return false;
    if (const auto* block_cd = block_cd_of(config); block_cd && *block_cd) return false;
    return true;
}

namespace {

using LoadedFile = std::expected<RawRepoQuorConfig, SettingsFileFault>;

// `read_settings_file`, once per file and run when a cache is given.
LoadedFile load_layer_file(const fs::path& path, std::string_view label, const LineSink& warn,
                           SettingsFileCache* cache) {
    // Failures are cached as well, so a broken file is reported once per run.
    if (!cache) return read_settings_file(path, label, warn);
    if (const auto it = cache->files.find(path); it != cache->files.end()) return it->second;
    auto loaded = read_settings_file(path, label, warn);
    cache->files.emplace(path, loaded);
    return loaded;
}

}  // namespace

namespace {

std::optional<RawRepoQuorConfig> find_repo_settings(const fs::path& dir, const LineSink& warn,
                                                    SettingsFileCache* cache) {
    fs::path start = dir;
    // A relative start is made absolute; without a working folder there are no settings.
    if (start.is_relative()) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (ec) return std::nullopt;
        start = cwd / start;
    }
    // The working folder as getcwd names it already is canonical.
    if (!platform::is_canonical_working_folder(start)) {
        std::error_code ec;
        fs::path canonical = fs::canonical(start, ec);
        // When canonicalizing fails, the absolute path is used as it stands.
        if (!ec) start = std::move(canonical);
    }

    std::set<fs::path> reported_here;
    // With a cache, folder reports are shared with the user layer and with later walks.
    std::set<fs::path>& reported = cache ? cache->unsearchable_folders : reported_here;
    constexpr std::string_view kRepoLabels = "repo-local, repo-level";
    for (fs::path here = start;;) {
        const fs::path local = path_below(here, ".quor/settings.local.json");
        const fs::path level = path_below(here, ".quor/settings.json");
        // The local file is always read first, so its lines come first.
        std::optional<LoadedFile> local_read;
        std::optional<LoadedFile> level_read;
        if (settings_file_present(local, kRepoLabels, warn, reported))
            local_read = load_layer_file(local, "repo-local", warn, cache);
        if (settings_file_present(level, kRepoLabels, warn, reported))
            level_read = load_layer_file(level, "repo-level", warn, cache);
        // A file that was read ends the walk here, also when it is not a
        // valid document; one that could not be read was reported and counts
        // as absent, so the walk goes on to the settings further up.
        const auto was_read = [](const std::optional<LoadedFile>& read) {
            // Only an Unreadable fault lets the walk go on; a Malformed file still ends it.
            return read && (read->has_value() || read->error() == SettingsFileFault::Malformed);
        };
        // A malformed local file next to a valid level file yields the level file alone; two
        // malformed files yield none, and the walk stops.
        if (was_read(local_read) || was_read(level_read)) {
            const bool has_local = local_read && local_read->has_value();
            const bool has_level = level_read && level_read->has_value();
            if (has_local && has_level)
                return merge_settings_layers(std::move(**local_read), std::move(**level_read));
            if (has_local) return std::move(**local_read);
            if (has_level) return std::move(**level_read);
            return std::nullopt;
        }
        // A `.git` entry marks the top of a checkout: its settings were looked for above, and
        // nothing further up is.
        if (entry_exists(path_below(here, ".git"))) return std::nullopt;
        // The root of the path also ends the walk.
        if (!here.has_relative_path()) return std::nullopt;
        fs::path parent = here.parent_path();
        if (parent == here || parent.empty()) return std::nullopt;
        here = std::move(parent);
    }
}

}  // namespace

std::optional<RawRepoQuorConfig> load_repo_settings(const fs::path& dir, const LineSink& warn,
                                                    SettingsFileCache* cache) {
    if (!cache) return find_repo_settings(dir, warn, nullptr);
    // Keyed by the directory as given, before it is made absolute or canonical.
    if (const auto it = cache->repo_layers.find(dir); it != cache->repo_layers.end()) return it->second;
    auto found = find_repo_settings(dir, warn, cache);
    cache->repo_layers.emplace(dir, found);
    return found;
}

std::optional<RawRepoQuorConfig> load_user_settings(const std::optional<fs::path>& profile_dir, const LineSink& warn,
                                                    SettingsFileCache* cache) {
    if (!profile_dir) return std::nullopt;
    const auto load = [&](const fs::path& file) -> std::optional<RawRepoQuorConfig> {
        auto loaded = load_layer_file(file, "user-level", warn, cache);
        if (!loaded) return std::nullopt;
        return std::move(*loaded);
    };
    if (cache) {
        // A cached empty path means the profile folder is known to have no settings file;
        // otherwise the record comes from the file cache.
        if (const auto it = cache->user_layers.find(*profile_dir); it != cache->user_layers.end()) {
            if (!it->second) return std::nullopt;
            return load(*it->second);
        }
    }
    const fs::path file = path_below(*profile_dir, ".quor/settings.json");
    std::set<fs::path> reported_here;
    const bool exists =
        settings_file_present(file, "user-level", warn, cache ? cache->unsearchable_folders : reported_here);
    // Whether the file exists is remembered per profile folder.
    if (cache) cache->user_layers.emplace(*profile_dir, exists ? std::optional<fs::path>(file) : std::nullopt);
    if (!exists) return std::nullopt;
    return load(file);
}

// Per field, a set new `rust` key wins over the old `optimize.rust` one.
RustSettings resolve_rust_settings(const RawRepoQuorConfig& config) {
    const auto& rust = config.rust;
    const auto& old = config.optimize.rust;
    return RustSettings{
        rust.version ? rust.version : old.pelko_version,
        rust.use_pelko ? rust.use_pelko : old.use_pelko_shims,
        rust.install ? rust.install : old.install_pelko,
    };
}

std::vector<rules::BadCommandRule> drop_overridden_bad_commands(std::vector<rules::BadCommandRule> rules,
                                                                const std::set<std::string>& ids) {
    return drop_overridden(std::move(rules), ids);
}

std::vector<rules::BadPipelineRule> drop_overridden_bad_pipelines(std::vector<rules::BadPipelineRule> rules,
                                                                  const std::set<std::string>& ids) {
    return drop_overridden(std::move(rules), ids);
}

RawRepoQuorConfig merge_settings_layers(RawRepoQuorConfig higher, RawRepoQuorConfig lower) {
    // Taken from the higher record before any of it is moved out below.
    const bool touches = touches_toolchain(higher);
    const RustSettings h = resolve_rust_settings(higher);
    const RustSettings w = resolve_rust_settings(lower);

    RawRepoQuorConfig merged;
    merged.rust.use_pelko = h.use_pelko ? h.use_pelko : w.use_pelko;
    merged.rust.install = h.install ? h.install : w.install;
    // A layer that says anything about the toolchain resets a lower layer's
    // pin unless it names a version itself.
    if (touches) {
        // With a pinned version in the user layer and a repository layer that sets only
        // `rust.install`, the result is "latest", which finalize turns into no pin.
        merged.rust.version = h.version ? h.version : std::optional<std::string>("latest");
    } else {
        merged.rust.version = w.version;
    }

    const auto* higher_block_cd = block_cd_of(higher);
    const auto* lower_block_cd = block_cd_of(lower);
    // The result has a `bash` record when either layer has one; the higher value wins only when it
    // is set.
    if (higher_block_cd || lower_block_cd) {
        merged.bash.emplace();
        if (higher_block_cd && *higher_block_cd)
            merged.bash->block_cd = *higher_block_cd;
        else if (lower_block_cd)
            merged.bash->block_cd = *lower_block_cd;
    }

    const auto* higher_children = children_of(higher);
    const auto* lower_children = children_of(lower);
    if (higher_children || lower_children) {
        merged.hook_roots.emplace();
        // A higher list that is set, even to empty, replaces the lower list.
        if (higher_children && *higher_children)
            merged.hook_roots->children = *higher_children;
        else if (lower_children)
            merged.hook_roots->children = *lower_children;
    }

    merged.bad_commands = merge_rules(std::move(higher.bad_commands), std::move(lower.bad_commands));
    merged.bad_pipelines = merge_rules(std::move(higher.bad_pipelines), std::move(lower.bad_pipelines));
    return merged;
}

namespace {

// Everything of finalize_settings but the rule lists.
RepoQuorConfig finalize_without_rules(const RawRepoQuorConfig& merged) {
    RepoQuorConfig config;
    if (const auto* children = children_of(merged); children && *children) config.hook_root_children = **children;
    // "latest" in any ASCII case means the toolchain is not pinned.
    if (merged.rust.version && !ascii_iequals(*merged.rust.version, "latest"))
        config.toolchain_version = merged.rust.version;
    // Unset toolchain switches default to true.
    config.use_pelko = merged.rust.use_pelko.value_or(true);
    config.install = merged.rust.install.value_or(true);
    if (const auto* block_cd = block_cd_of(merged); block_cd && *block_cd)
        config.block_cd = parse_block_cd(**block_cd).value_or(BlockCdSetting::Auto);
    return config;
}

}  // namespace

RepoQuorConfig finalize_settings(const RawRepoQuorConfig& merged) {
    RepoQuorConfig config = finalize_without_rules(merged);
    config.bad_commands = merged.bad_commands;
    config.bad_pipelines = merged.bad_pipelines;
    return config;
}

RepoQuorConfig finalize_settings(RawRepoQuorConfig&& merged) {
    // The other fields are read before the rule lists are moved out.
    RepoQuorConfig config = finalize_without_rules(merged);
    config.bad_commands = std::move(merged.bad_commands);
    config.bad_pipelines = std::move(merged.bad_pipelines);
    return config;
}

std::optional<RepoQuorConfig> load_effective_settings(const fs::path& dir, const SettingsSources& sources) {
    // The user layer first, so that its lines come first.
    std::optional<RawRepoQuorConfig> user = load_user_settings(sources.profile_dir, sources.warn, sources.cache);
    std::optional<RawRepoQuorConfig> repo = load_repo_settings(dir, sources.warn, sources.cache);
    // Dropping an empty user layer makes the result none when there is no repository layer.
    if (user && is_empty_raw(*user)) user.reset();
    if (!repo) {
        if (!user) return std::nullopt;
        // Merging even a lone user layer with an empty record folds its old keys into `rust` and
        // applies the version reset.
        return finalize_settings(merge_settings_layers(std::move(*user), RawRepoQuorConfig{}));
    }
    return finalize_settings(merge_settings_layers(std::move(*repo), user ? std::move(*user) : RawRepoQuorConfig{}));
}

std::optional<RepoQuorConfig> load_effective_settings(const fs::path& dir) {
    // Builds the sources afresh on each call, so no cache is used.
    return load_effective_settings(dir, SettingsSources::from_environment());
}

}  // namespace quor::settings
