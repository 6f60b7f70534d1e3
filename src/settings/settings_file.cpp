#include "settings/settings_file.hpp"

#include <system_error>
#include <utility>

#include "base/path_text.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"
#include "platform/stdio.hpp"
#include "rules/rule_parse.hpp"
#include "settings/settled_read.hpp"

namespace quor::settings {

namespace {

constexpr JsonMissing kDefault = JsonMissing::Default;

// A sub-record kept as an optional field: absent leaves it unset, but null
// is refused like any value that is not the record.
template <class R>
JsonValueReader<std::optional<R>> present_record(JsonValueReader<R> inner) {
    return [inner = std::move(inner)](std::optional<R>& out) { return inner(out.emplace()); };
}

// "latest" in any ASCII letter case, and nothing else.
bool is_latest(std::string_view text) { return ascii_iequals(text, "latest"); }

void normalize_version(std::optional<std::string>& version) {
    if (!version) return;
    if (is_blank(*version)) {
        version.reset();
    } else if (is_latest(*version)) {
        *version = "latest";
    }
}

}  // namespace

LineSink stderr_line_sink() {
    return [](std::string_view line) {
        std::string text(line);
        text.push_back('\n');
        platform::write_stderr(text);
    };
}

// The readers of the sub-records are built once, the first time a file
// holds the sub-record, and never destroyed: taking them apart at exit is
// work nobody sees.
JsonValueReader<RawRustConfig> read_raw_rust_config() {
    static const auto& value_reader = *new auto(JsonRecord<RawRustConfig>("struct RawRustConfig")
        .field("use_pelko", &RawRustConfig::use_pelko, json_optional(json_bool()), kDefault)
        .field("install", &RawRustConfig::install, json_optional(json_bool()), kDefault)
        .field("version", &RawRustConfig::version, json_optional(json_string()), kDefault)
        .value_reader());
    return value_reader;
}

JsonValueReader<RawOptimizeRustConfig> read_raw_optimize_rust_config() {
    static const auto& value_reader = *new auto(JsonRecord<RawOptimizeRustConfig>("struct RawOptimizeRustConfig")
        .field("use_pelko_shims", &RawOptimizeRustConfig::use_pelko_shims, json_optional(json_bool()), kDefault)
        .field("install_pelko", &RawOptimizeRustConfig::install_pelko, json_optional(json_bool()), kDefault)
        .field("pelko_version", &RawOptimizeRustConfig::pelko_version, json_optional(json_string()), kDefault)
        .value_reader());
    return value_reader;
}

JsonValueReader<RawOptimizeConfig> read_raw_optimize_config() {
    static const auto& value_reader = *new auto(JsonRecord<RawOptimizeConfig>("struct RawOptimizeConfig")
        .field("rust", &RawOptimizeConfig::rust, read_raw_optimize_rust_config(), kDefault)
        .value_reader());
    return value_reader;
}

JsonValueReader<RawBashConfig> read_raw_bash_config() {
    static const auto& value_reader = *new auto(JsonRecord<RawBashConfig>("struct RawBashConfig")
        .field("block_cd", &RawBashConfig::block_cd, json_optional(json_value()), kDefault)
        .value_reader());
    return value_reader;
}

JsonValueReader<RawHookRootsConfig> read_raw_hook_roots_config() {
    static const auto& value_reader = *new auto(JsonRecord<RawHookRootsConfig>("struct RawHookRootsConfig")
        .field("children", &RawHookRootsConfig::children,
                   json_optional(json_list(json_string())), kDefault)
        .value_reader());
    return value_reader;
}

JsonValueReader<RawRepoQuorConfig> read_raw_repo_quor_config(LineSink warn) {
    return JsonRecord<RawRepoQuorConfig>("struct RawRepoQuorConfig")
        .field("rust", &RawRepoQuorConfig::rust, json_lazy(&read_raw_rust_config), kDefault)
        .field("optimize", &RawRepoQuorConfig::optimize, json_lazy(&read_raw_optimize_config), kDefault)
        .field("bash", &RawRepoQuorConfig::bash, present_record(json_lazy(&read_raw_bash_config)), kDefault)
        .field("hook_roots", &RawRepoQuorConfig::hook_roots, present_record(json_lazy(&read_raw_hook_roots_config)),
               kDefault)
        .field("bad_commands", &RawRepoQuorConfig::bad_commands, rules::bad_commands_reader(warn), kDefault)
        .field("bad_pipelines", &RawRepoQuorConfig::bad_pipelines, rules::bad_pipelines_reader(warn), kDefault)
        .value_reader();
}

std::optional<BlockCdSetting> parse_block_cd(const Json& value) {
    if (value.is_boolean()) return value.get<bool>() ? BlockCdSetting::On : BlockCdSetting::Off;
    if (!value.is_string()) return std::nullopt;
    const std::string word = ascii_lowercase(trim_ws(value.get_ref<const std::string&>()));
    if (word == "auto") return BlockCdSetting::Auto;
    if (word == "true" || word == "always" || word == "strict") return BlockCdSetting::On;
    if (word == "false" || word == "off" || word == "never") return BlockCdSetting::Off;
    return std::nullopt;
}

namespace {

// Where the settings reader reports the rules it skips: the sink of the text
// being read, put in place by parse_settings_text for the read.
thread_local const LineSink* rule_warnings = nullptr;

// The settings reader, built once for every text of the run.
const JsonValueReader<RawRepoQuorConfig>& settings_reader() {
    // Never destroyed: taking it apart at exit is work nobody sees.
    static const auto& reader = *new auto(read_raw_repo_quor_config([](std::string_view line) {
        if (rule_warnings && *rule_warnings) (*rule_warnings)(line);
    }));
    return reader;
}

class RuleWarningsTo {
public:
    explicit RuleWarningsTo(const LineSink& warn) : previous_(std::exchange(rule_warnings, &warn)) {}
    RuleWarningsTo(const RuleWarningsTo&) = delete;
    RuleWarningsTo& operator=(const RuleWarningsTo&) = delete;
    ~RuleWarningsTo() { rule_warnings = previous_; }

private:
    const LineSink* previous_;
};

}  // namespace

std::expected<RawRepoQuorConfig, std::string> parse_settings_text(std::string_view text, const LineSink& warn) {
    if (is_blank(text)) return RawRepoQuorConfig{};
    const RuleWarningsTo to(warn);
    auto read = read_json_text(text, settings_reader());
    if (!read) return std::unexpected(read.error().text());
    RawRepoQuorConfig config = std::move(*read);

    normalize_version(config.rust.version);
    normalize_version(config.optimize.rust.pelko_version);

    if (config.bash && config.bash->block_cd && !parse_block_cd(*config.bash->block_cd)) {
        warn("quor: ignoring unrecognized bash.block_cd value " + dump_compact(*config.bash->block_cd) +
             "; expected true, false, or \"auto\"");
        config.bash->block_cd.reset();
    }
    return config;
}

std::string layer_scope(std::string_view layer_label) {
    if (layer_label == "repo-local") return "repo-local";
    if (layer_label == "repo-level") return "repo";
    return "user";
}

std::expected<RawRepoQuorConfig, SettingsFileFault> read_settings_file(const std::filesystem::path& path,
                                                                       std::string_view layer_label,
                                                                       const LineSink& warn) {
    const std::string shown = path_display(path);
    const auto malformed = [&](const std::string& why) {
        warn("quor: " + std::string(layer_label) + " settings file at " + shown + " is malformed: " + why +
             "; ignoring");
        return std::unexpected(SettingsFileFault::Malformed);
    };
    // Usable: text that holds settings, read without a word to `warn` (the
    // text that is kept is read again below).
    const auto usable = [](std::string_view text) {
        text = without_utf8_bom(text);
        return !is_blank(text) && is_valid_utf8(text) && parse_settings_text(text, [](std::string_view) {}).has_value();
    };
    auto bytes = read_settled_file(path, usable);
    if (!bytes && platform::is_too_large(bytes.error())) return malformed(bytes.error().display());
    // A broken file is reported below whenever it was read; an empty one
    // only here, where it may be one that a writer has truncated.
    if (bytes && bytes->unsettled && is_blank(without_utf8_bom(bytes->content)))
        return malformed("empty (it was changed within the last second)");
    std::string read_error;
    if (!bytes) {
        read_error = bytes.error().display();
    } else if (!is_valid_utf8(bytes->content)) {
        read_error = "stream did not contain valid UTF-8";
    }
    if (!read_error.empty()) {
        warn("quor: failed to read " + shown + " (" + std::string(layer_label) + "): " + read_error + "; ignoring");
        return std::unexpected(SettingsFileFault::Unreadable);
    }

    auto parsed = parse_settings_text(without_utf8_bom(bytes->content), warn);
    if (!parsed) return malformed(parsed.error());

    // Where the rules came from: the file as it was read (final_rule_source
    // names it as the system knows it, once a rule refuses).
    const std::string scope = layer_scope(layer_label);
    for (auto& rule : parsed->bad_commands) rule.source = rules::RuleSource{path, scope};
    return std::move(*parsed);
}

rules::RuleSource final_rule_source(rules::RuleSource source) {
    if (!source.file) return source;
    if (auto final_file = platform::final_path(*source.file)) source.file = std::move(*final_file);
    return source;
}

std::optional<RawRepoQuorConfig> load_settings_file(const std::filesystem::path& path, std::string_view layer_label,
                                                    const LineSink& warn) {
    auto read = read_settings_file(path, layer_label, warn);
    if (!read) return std::nullopt;
    return std::move(*read);
}

}  // namespace quor::settings
