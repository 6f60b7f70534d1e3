#pragma once
// The settings layers of a directory and the settings they resolve to.
//
// Up to three settings files apply, in rising precedence: the user layer
// (`.quor/settings.json` in the user's profile folder), the repository layer
// (`.quor/settings.json` of the nearest folder that has settings) and the
// repository-local layer (`.quor/settings.local.json` of that same folder).
// A call reads the files afresh unless a run's cache is given; bad files are
// skipped with the lines of `read_settings_file`. A file that cannot be read
// (or a `.quor` folder that cannot be searched) is reported and counts as
// absent, so it never takes away another layer: the walk goes on past it.

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/line_sink.hpp"
#include "rules/rule_records.hpp"
#include "settings/settings_file.hpp"

namespace quor::settings {

// The resolved settings of a directory. A default-constructed value is what
// a caller uses when `load_effective_settings` yields none.
struct RepoQuorConfig {
    std::vector<std::string> hook_root_children;  // `hook_roots.children`, as written
    std::vector<rules::BadCommandRule> bad_commands;
    std::vector<rules::BadPipelineRule> bad_pipelines;
    std::optional<std::string> toolchain_version;  // none: not pinned
    bool use_pelko = true;
    bool install = true;
    BlockCdSetting block_cd = BlockCdSetting::Auto;

    friend bool operator==(const RepoQuorConfig&, const RepoQuorConfig&) = default;
};

// The toolchain settings of one raw layer, older keys folded in.
struct RustSettings {
    std::optional<std::string> version;
    std::optional<bool> use_pelko;
    std::optional<bool> install;

    friend bool operator==(const RustSettings&, const RustSettings&) = default;
};

// The settings files read in one run, by path: each is read, and each of
// its lines written, once; later loads of the same file take the record.
// The layers found from a folder (and from a profile folder) are kept too,
// so the folders up from a start are looked at once per run.
struct SettingsFileCache {
    std::map<std::filesystem::path, std::expected<RawRepoQuorConfig, SettingsFileFault>> files;
    std::map<std::filesystem::path, std::optional<RawRepoQuorConfig>> repo_layers;
    // By profile folder: its settings file, when there is one (the record
    // itself is in `files`).
    std::map<std::filesystem::path, std::optional<std::filesystem::path>> user_layers;
    // `.quor` folders already reported as ones that cannot be searched.
    std::set<std::filesystem::path> unsearchable_folders;
};

// Where the layers come from. The default reads the user's profile folder
// and writes the settings readers' lines to standard error.
struct SettingsSources {
    std::optional<std::filesystem::path> profile_dir;
    LineSink warn;
    // When set, files already read in this run are not read again.
    SettingsFileCache* cache = nullptr;

    static SettingsSources from_environment();
};

// The user's profile folder, or none.
std::optional<std::filesystem::path> user_profile_dir();

// True when the record sets nothing: no rule, no toolchain key, no hook-root
// children (an empty list counts as set) and no `bash.block_cd`.
bool is_empty_raw(const RawRepoQuorConfig& config);

// The repository layer of `dir` (local merged over level), or none.
std::optional<RawRepoQuorConfig> load_repo_settings(const std::filesystem::path& dir, const LineSink& warn,
                                                    SettingsFileCache* cache = nullptr);

// The user layer in `profile_dir`, or none.
std::optional<RawRepoQuorConfig> load_user_settings(const std::optional<std::filesystem::path>& profile_dir,
                                                    const LineSink& warn, SettingsFileCache* cache = nullptr);

RustSettings resolve_rust_settings(const RawRepoQuorConfig& config);

// `rules` without those whose id is in `ids`, order kept; rules without an
// id always stay.
std::vector<rules::BadCommandRule> drop_overridden_bad_commands(std::vector<rules::BadCommandRule> rules,
                                                                const std::set<std::string>& ids);
std::vector<rules::BadPipelineRule> drop_overridden_bad_pipelines(std::vector<rules::BadPipelineRule> rules,
                                                                  const std::set<std::string>& ids);

// One raw record in which `higher` wins over `lower`; the `optimize.rust`
// keys of the result are unset, folded into `rust`.
RawRepoQuorConfig merge_settings_layers(RawRepoQuorConfig higher, RawRepoQuorConfig lower);

// The resolved settings of a merged raw record.
RepoQuorConfig finalize_settings(const RawRepoQuorConfig& merged);
RepoQuorConfig finalize_settings(RawRepoQuorConfig&& merged);

// The settings of `dir` merged over the user, repository and
// repository-local layers; none when neither a repository layer nor a
// non-empty user layer exists.
std::optional<RepoQuorConfig> load_effective_settings(const std::filesystem::path& dir,
                                                      const SettingsSources& sources);
std::optional<RepoQuorConfig> load_effective_settings(const std::filesystem::path& dir);

}  // namespace quor::settings
