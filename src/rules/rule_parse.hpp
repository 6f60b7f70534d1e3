#pragma once
// Parsers of the configured rules: one JSON element of `bad_commands` or
// `bad_pipelines` becomes one rule record or an error text, and the loaders
// skip malformed elements with one standard-error line each.
//
// Parsing validates everything matching relies on (every pattern compiles),
// so that matching never has to report a malformed rule.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "base/line_sink.hpp"
#include "rules/rule_records.hpp"

namespace quor::rules {

// One `bad_commands` element at its 0-based array position. A fresh rule
// has that position as its entry index and a present, empty source.
std::expected<BadCommandRule, std::string> parse_bad_command_entry(const Json& value, std::size_t position);

// One `bad_pipelines` element.
std::expected<BadPipelineRule, std::string> parse_bad_pipeline_entry(const Json& value);

// One stage object; `label` names it in the stage's own errors
// ("bad_pipelines stage 0").
std::expected<PipelineStage, std::string> parse_pipeline_stage(const Json& value, std::string_view label);

// An "arguments" object at nesting depth `depth` (the top level is 0).
std::expected<ArgumentsPredicate, std::string> parse_arguments_predicate(const Json& value, std::size_t depth);

// The pattern list under `key` of an arguments object; empty when absent.
std::expected<std::vector<ArgPattern>, std::string> parse_pattern_array(const Json& object, std::string_view key);

// One pattern: a string (a glob) or an object with "match" and "match_mode".
std::expected<ArgPattern, std::string> parse_arg_pattern(const Json& value, std::string_view label);

// The flag list under `key` of an arguments object; empty when absent.
std::expected<std::vector<char32_t>, std::string> parse_short_flags(const Json& object, std::string_view key);

// The value of "through_wrappers", or null when the key is absent.
std::expected<std::vector<std::string>, std::string> parse_through_wrappers(const Json* value);

// Element parsers applied to each element of an array.
std::expected<PipelineStage, std::string> parse_pipeline_stage_entry(const Json& value, std::size_t position);
std::expected<ArgPattern, std::string> parse_pattern_entry(const Json& value, std::string_view key);
std::expected<char32_t, std::string> parse_short_flag_entry(const Json& value, std::string_view key);
std::expected<std::string, std::string> parse_through_wrapper_entry(const Json& value);

// The rules of the elements of a `bad_commands` array, in array order. Each
// malformed element is skipped after "quor: skipping malformed bad_commands
// rule: <error>; ignoring" is handed to `warn` (one line, without its line
// end); the positions of later elements are not shifted. The same for
// `bad_pipelines`.
std::vector<BadCommandRule> load_bad_command_elements(std::span<const Json> elements, const LineSink& warn);
std::vector<BadPipelineRule> load_bad_pipeline_elements(std::span<const Json> elements, const LineSink& warn);

// Readers of the two keys for a settings record table: the value must be
// an array of any JSON values (else the reader's type error, which makes the
// whole settings file malformed); its elements then go through the loaders.
JsonValueReader<std::vector<BadCommandRule>> bad_commands_reader(LineSink warn);
JsonValueReader<std::vector<BadPipelineRule>> bad_pipelines_reader(LineSink warn);

}  // namespace quor::rules
