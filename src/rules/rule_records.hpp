#pragma once
// The configured rule records of the `bad_commands` and `bad_pipelines`
// settings arrays.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quor::rules {

struct ArgPattern {
    std::string text;
    bool is_regex = false;
};

struct ArgumentsPredicate {
    std::vector<ArgPattern> prefix;
    std::vector<ArgPattern> ordered;
    std::vector<ArgPattern> contiguous;
    std::vector<ArgPattern> any;
    std::vector<ArgPattern> all;
    std::vector<ArgPattern> none;
    std::vector<char32_t> short_flags_any;
    std::vector<char32_t> short_flags_all;
    std::vector<ArgumentsPredicate> any_of;
};

struct PipelineStage {
    std::string match;
    std::vector<std::string> through_wrappers;
    std::optional<ArgumentsPredicate> arguments;
    bool is_regex = false;
};

// Where a rule came from: the settings file and its layer.
struct RuleSource {
    std::optional<std::filesystem::path> file;
    std::optional<std::string> layer;
};

struct BadCommandRule {
    std::string match;
    std::string replacement;
    std::string reason;
    std::vector<std::string> passthrough_prefixes;
    std::vector<std::string> through_wrappers;
    std::optional<std::string> id;
    std::optional<ArgumentsPredicate> arguments;
    std::optional<RuleSource> source;
    std::size_t entry_index = 0;
    bool is_regex = false;
    bool allow_override = false;
};

struct BadPipelineRule {
    std::vector<PipelineStage> stages;
    std::string replacement;
    std::string reason;
    std::optional<std::string> id;
    bool allow_override = false;
};

}  // namespace quor::rules
