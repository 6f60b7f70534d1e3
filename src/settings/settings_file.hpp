#pragma once
// One settings file of the shared settings format (`.quor/settings.json`,
// `.quor/settings.local.json`, the user's `.quor/settings.json`) read into
// its raw record: the six records of the format, their readers, the
// `bash.block_cd` vocabulary and the stamping of `bad_commands` rules with
// the file and layer they came from.
//
// Reading a settings file never fails a run: an unreadable or malformed file
// is reported with one "quor: ..." line and skipped.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/line_sink.hpp"
#include "rules/block_cd.hpp"
#include "rules/rule_records.hpp"

namespace quor::settings {

// `bash.block_cd`: Auto decides the cd policy from the project's hooks.
using BlockCdSetting = rules::BlockCdSetting;

// `rust`.
struct RawRustConfig {
    std::optional<bool> use_pelko;
    std::optional<bool> install;
    std::optional<std::string> version;  // "latest" means not pinned

    friend bool operator==(const RawRustConfig&, const RawRustConfig&) = default;
};

// `optimize.rust`: the older form of the three `rust` keys.
struct RawOptimizeRustConfig {
    std::optional<bool> use_pelko_shims;
    std::optional<bool> install_pelko;
    std::optional<std::string> pelko_version;

    friend bool operator==(const RawOptimizeRustConfig&, const RawOptimizeRustConfig&) = default;
};

// `optimize`.
struct RawOptimizeConfig {
    RawOptimizeRustConfig rust;

    friend bool operator==(const RawOptimizeConfig&, const RawOptimizeConfig&) = default;
};

// `bash`. After a file is read, `block_cd` holds only a value that
// `parse_block_cd` accepts, kept as written.
struct RawBashConfig {
    std::optional<Json> block_cd;

    friend bool operator==(const RawBashConfig&, const RawBashConfig&) = default;
};

// `hook_roots`. An empty `children` list is set, not unset.
struct RawHookRootsConfig {
    std::optional<std::vector<std::string>> children;

    friend bool operator==(const RawHookRootsConfig&, const RawHookRootsConfig&) = default;
};

// The top level of a settings file.
struct RawRepoQuorConfig {
    RawRustConfig rust;
    RawOptimizeConfig optimize;
    std::optional<RawBashConfig> bash;
    std::optional<RawHookRootsConfig> hook_roots;
    std::vector<rules::BadCommandRule> bad_commands;
    std::vector<rules::BadPipelineRule> bad_pipelines;

    friend bool operator==(const RawRepoQuorConfig&, const RawRepoQuorConfig&) = default;
};

// Writes each line to standard error followed by a line feed.
LineSink stderr_line_sink();

// The record readers. Each takes an object (members in any order, unknown
// members skipped, a repeated field refused) or an array of its fields in
// declaration order (missing trailing fields at their defaults). The rule
// loaders of the top-level reader report skipped rule elements to `warn`.
JsonValueReader<RawRustConfig> read_raw_rust_config();
JsonValueReader<RawOptimizeRustConfig> read_raw_optimize_rust_config();
JsonValueReader<RawOptimizeConfig> read_raw_optimize_config();
JsonValueReader<RawBashConfig> read_raw_bash_config();
JsonValueReader<RawHookRootsConfig> read_raw_hook_roots_config();
JsonValueReader<RawRepoQuorConfig> read_raw_repo_quor_config(LineSink warn);

// The `bash.block_cd` vocabulary: true / false, or a string that is, once
// trimmed and lower-cased, "auto", "true" / "always" / "strict" or
// "false" / "off" / "never". Anything else is none.
std::optional<BlockCdSetting> parse_block_cd(const Json& value);

// Settings text to its raw record: blank text gives the defaults; otherwise
// the reader's error text for the first fault. Version texts are normalised
// and an unrecognised `bash.block_cd` is reported to `warn` and dropped.
std::expected<RawRepoQuorConfig, std::string> parse_settings_text(std::string_view text, const LineSink& warn);

// The scope stamped on the rules of a file with this layer label:
// "repo-local", "repo" for "repo-level", "user" for anything else.
std::string layer_scope(std::string_view layer_label);

// Why a settings file gave no record: its content could not be read (no
// access, not a regular file, a link that leads nowhere, text that is not
// UTF-8), or it was read and is not a valid settings document.
enum class SettingsFileFault { Unreadable, Malformed };

// Reads one settings file with its layer label ("repo-local", "repo-level"
// or "user-level"). The fault after one line to `warn` when the file cannot
// be read or is not a valid settings document. A UTF-8 byte-order mark
// before the text is read past. Every `bad_commands` rule is stamped with
// the file's path as it was read and the layer's scope. Whatever stands at the path is
// opened without waiting: a folder, a FIFO or a device is an unreadable file.
std::expected<RawRepoQuorConfig, SettingsFileFault> read_settings_file(const std::filesystem::path& path,
                                                                       std::string_view layer_label,
                                                                       const LineSink& warn);

// A rule's source with its file named by its final path (platform::final_path:
// links followed; on Windows "\\?\C:\..."): worked out for the rule that
// refuses, not for every file read. A file whose final path cannot be had
// keeps the path it was read by.
rules::RuleSource final_rule_source(rules::RuleSource source);

// `read_settings_file` without the kind of fault.
std::optional<RawRepoQuorConfig> load_settings_file(const std::filesystem::path& path, std::string_view layer_label,
                                                    const LineSink& warn);

}  // namespace quor::settings
