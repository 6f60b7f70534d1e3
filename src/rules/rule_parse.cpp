/*
 * Turns the JSON of configured rules into rule records, checking now every field that matching
 * will later rely on. Each bad_commands or bad_pipelines element goes through its entry parser.
 * That parser hands stages, argument predicates, pattern lists, short-flag lists and wrapper lists
 * to smaller parsers, each of which returns the value or the first error found, prefixed with the
 * offending field's path. The loaders keep the good elements in order and give one warning per bad
 * element to the sink. The two readers plug the loaders into a settings table as mappers over a
 * list of raw JSON values.
 */
#include "rules/rule_parse.hpp"

#include <array>

#include "base/text.hpp"
#include "rules/rule_pattern.hpp"

namespace quor::rules {

namespace {

using Error = std::unexpected<std::string>;

// Bound on any_of nesting: the top-level predicate is depth 0, so depth 8 is still accepted and a
// ninth nested level (depth 9) is rejected, which caps the recursion of parse_arguments_predicate.
constexpr std::size_t kMaxAnyOfDepth = 8;

// The member `key` of an object, or null when it has none.
const Json* member(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A missing or non-string value quietly becomes an empty string rather than an error, so an
// optional text field such as reason never rejects a rule.
std::string string_or_empty(const Json* value) {
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// "match_mode": true for "regex"; absent or not a string is glob mode. An
// unknown string is returned as the error.
std::expected<bool, std::string> match_mode(const Json* value) {
    if (!value || !value->is_string()) return false;
    const auto& text = value->get_ref<const std::string&>();
    if (text == "glob") return false;
    if (text == "regex") return true;
    // The unknown mode text itself travels as the error so that unknown_match_mode can quote it
    // back.
    return Error(text);
}

std::string unknown_match_mode(std::string_view subject, std::string_view mode) {
    return std::string(subject) + " has unknown match_mode " + quoted_form(mode) + "; expected \"glob\" or \"regex\"";
}

// Counts characters, not bytes, by advancing pos by the length utf8_step reports at each position:
// "é", two bytes, counts as 1.
std::size_t character_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += utf8_step(text, pos).length) ++count;
    return count;
}

// Every key an arguments object may hold; any other key rejects the whole predicate. Six are
// pattern lists, two are flag lists, plus the nested any_of.
constexpr std::array<std::string_view, 9> kArgumentKeys = {
    "any_of", "prefix", "ordered", "contiguous", "any", "all", "none", "short_flags_any", "short_flags_all",
};

// The only words through_wrappers may name, compared after ASCII lowercasing, so "SUDO" is
// accepted as "sudo".
constexpr std::array<std::string_view, 4> kWrappers = {"sudo", "env", "command", "exec"};

}  // namespace

std::expected<std::string, std::string> parse_through_wrapper_entry(const Json& value) {
    if (!value.is_string()) return Error("through_wrappers entries must be strings");
    // Lowercased on parse: "Env" is kept as "env".
    return ascii_lowercase(value.get_ref<const std::string&>());
}

std::expected<std::vector<std::string>, std::string> parse_through_wrappers(const Json* value) {
    // An absent key means no wrappers, not an error; a present null or object still fails the
    // array check below.
    if (!value) return std::vector<std::string>{};
    if (!value->is_array()) return Error("through_wrappers must be an array");
    // Every element is converted before any word is judged.
    std::vector<std::string> wrappers;
    for (const auto& element : *value) {
        auto wrapper = parse_through_wrapper_entry(element);
        if (!wrapper) return Error(std::move(wrapper.error()));
        wrappers.push_back(std::move(*wrapper));
    }
    // Because conversion finishes first, a type error anywhere wins over an unknown word earlier
    // in the list: ["foo", 1] fails on 1, not on "foo".
    for (const auto& wrapper : wrappers) {
        bool known = false;
        for (const auto word : kWrappers) known = known || wrapper == word;
        if (!known)
            return Error("unsupported through_wrappers entry " + quoted_form(wrapper) +
                         "; expected sudo, env, command, or exec");
    }
    return wrappers;
}

// `label` prefixes every error, so an entry under "any" reports "arguments.any pattern ..." or
// "arguments.any has invalid pattern ...".
std::expected<ArgPattern, std::string> parse_arg_pattern(const Json& value, std::string_view label) {
    const std::string prefix(label);
    ArgPattern pattern;
    if (value.is_string()) {
        pattern.text = value.get<std::string>();
    } else if (value.is_object()) {
        // Unknown keys are rejected before "match" is looked at, so {"mach": "x"} reports the
        // unknown field rather than the missing match.
        for (const auto& [key, _] : value.items())
            if (key != "match" && key != "match_mode")
                return Error(prefix + " pattern has unknown field " + quoted_form(key));
        const Json* match = member(value, "match");
        if (!match || !match->is_string())
            return Error(prefix + " pattern missing required string field \"match\"");
        auto mode = match_mode(member(value, "match_mode"));
        if (!mode) return Error(unknown_match_mode(prefix, mode.error()));
        pattern.text = match->get<std::string>();
        pattern.is_regex = *mode;
    } else {
        return Error(prefix + " pattern must be a string or JSON object");
    }
    // A pattern that does not compile rejects the entry with the quoted pattern and the glob
    // translator's or engine's error text.
    if (auto compiled = check_rule_pattern(pattern.text, pattern.is_regex); !compiled)
        return Error(prefix + " has invalid pattern " + quoted_form(pattern.text) + ": " + compiled.error());
    return pattern;
}

std::expected<ArgPattern, std::string> parse_pattern_entry(const Json& value, std::string_view key) {
    return parse_arg_pattern(value, "arguments." + std::string(key));
}

std::expected<std::vector<ArgPattern>, std::string> parse_pattern_array(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value) return std::vector<ArgPattern>{};
    if (!value->is_array()) return Error("arguments." + std::string(key) + " must be an array");
    std::vector<ArgPattern> patterns;
    // Stops at the first bad element; no partial list is returned.
    for (const auto& element : *value) {
        auto pattern = parse_pattern_entry(element, key);
        if (!pattern) return Error(std::move(pattern.error()));
        patterns.push_back(std::move(*pattern));
    }
    return patterns;
}

// Accepts exactly one UTF-8 character other than "-": "v" gives U+0076, while "-v" (two
// characters) and "-" are rejected, and the empty string gets its own message.
std::expected<char32_t, std::string> parse_short_flag_entry(const Json& value, std::string_view key) {
    const std::string name = "arguments." + std::string(key);
    if (!value.is_string()) return Error(name + " entries must be strings");
    const auto& text = value.get_ref<const std::string&>();
    if (text.empty()) return Error(name + " entries must be one flag character");
    if (character_count(text) != 1 || text == "-")
        return Error(name + " entry " + quoted_form(text) + " must be one flag character without '-'");
    return utf8_step(text, 0).value;
}

std::expected<std::vector<char32_t>, std::string> parse_short_flags(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value) return std::vector<char32_t>{};
    if (!value->is_array()) return Error("arguments." + std::string(key) + " must be an array");
    std::vector<char32_t> flags;
    for (const auto& element : *value) {
        auto flag = parse_short_flag_entry(element, key);
        if (!flag) return Error(std::move(flag.error()));
        flags.push_back(*flag);
    }
    return flags;
}

std::expected<ArgumentsPredicate, std::string> parse_arguments_predicate(const Json& value, std::size_t depth) {
    // Depth is checked before type, so an over-deep element fails on depth even when it is not an
    // object.
    if (depth > kMaxAnyOfDepth) return Error("arguments.any_of nesting exceeds 8 levels");
    if (!value.is_object()) return Error("arguments must be a JSON object");
    // Keys come in ascending order, so the first unknown one is reported.
    for (const auto& [key, _] : value.items()) {
        bool known = false;
        for (const auto name : kArgumentKeys) known = known || key == name;
        if (!known) return Error("arguments has unknown field " + quoted_form(key));
    }

    ArgumentsPredicate predicate;
    // any_of elements are parsed recursively at depth + 1, and the first failure aborts the whole
    // predicate with the nested error text unchanged.
    if (const Json* any_of = member(value, "any_of")) {
        if (!any_of->is_array()) return Error("arguments.any_of must be an array");
        for (const auto& element : *any_of) {
            auto nested = parse_arguments_predicate(element, depth + 1);
            if (!nested) return Error(std::move(nested.error()));
            predicate.any_of.push_back(std::move(*nested));
        }
    }
    // Pairs each list key with the field it fills so the six pattern lists share one loop; this
    // order only decides which bad list is reported first.
    const std::array<std::pair<std::string_view, std::vector<ArgPattern>*>, 6> lists = {{
        {"prefix", &predicate.prefix},
        {"ordered", &predicate.ordered},
        {"contiguous", &predicate.contiguous},
        {"any", &predicate.any},
        {"all", &predicate.all},
        {"none", &predicate.none},
    }};
    for (const auto& [key, list] : lists) {
        auto patterns = parse_pattern_array(value, key);
        if (!patterns) return Error(std::move(patterns.error()));
        *list = std::move(*patterns);
    }
    auto flags_any = parse_short_flags(value, "short_flags_any");
    if (!flags_any) return Error(std::move(flags_any.error()));
    predicate.short_flags_any = std::move(*flags_any);
    auto flags_all = parse_short_flags(value, "short_flags_all");
    if (!flags_all) return Error(std::move(flags_all.error()));
    predicate.short_flags_all = std::move(*flags_all);

    // Present but empty lists count as absent: {"any": []} alone is rejected, as is an any_of with
    // zero elements.
    if (predicate.any_of.empty() && predicate.prefix.empty() && predicate.ordered.empty() &&
        predicate.contiguous.empty() && predicate.any.empty() && predicate.all.empty() && predicate.none.empty() &&
        predicate.short_flags_any.empty() && predicate.short_flags_all.empty())
        return Error("arguments must contain at least one non-empty predicate");
    return predicate;
}

// A stage checks its own pattern before its wrappers and arguments. Unlike an arguments or pattern
// object, it does not reject unknown keys.
std::expected<PipelineStage, std::string> parse_pipeline_stage(const Json& value, std::string_view label) {
    const std::string name(label);
    if (!value.is_object()) return Error(name + " must be a JSON object");
    const Json* match = member(value, "match");
    if (!match || !match->is_string()) return Error(name + " missing required string field \"match\"");
    auto mode = match_mode(member(value, "match_mode"));
    if (!mode) return Error(unknown_match_mode(name, mode.error()));

    PipelineStage stage;
    stage.match = match->get<std::string>();
    stage.is_regex = *mode;
    if (auto compiled = check_rule_pattern(stage.match, stage.is_regex); !compiled)
        return Error(name + " has invalid pattern " + quoted_form(stage.match) + ": " + compiled.error());
    auto wrappers = parse_through_wrappers(member(value, "through_wrappers"));
    if (!wrappers) return Error(std::move(wrappers.error()));
    stage.through_wrappers = std::move(*wrappers);
    if (const Json* arguments = member(value, "arguments")) {
        auto predicate = parse_arguments_predicate(*arguments, 0);
        if (!predicate) return Error(std::move(predicate.error()));
        stage.arguments = std::move(*predicate);
    }
    return stage;
}

std::expected<PipelineStage, std::string> parse_pipeline_stage_entry(const Json& value, std::size_t position) {
    // Positions are 0-based, so the first stage's errors begin "bad_pipelines stage 0".
    return parse_pipeline_stage(value, "bad_pipelines stage " + std::to_string(position));
}

// Required fields are checked first, match and then replacement. Optional fields of the wrong type
// are ignored rather than rejected: a numeric id leaves rule.id unset, and non-string
// passthrough_prefixes entries are dropped.
std::expected<BadCommandRule, std::string> parse_bad_command_entry(const Json& value, std::size_t position) {
    if (!value.is_object()) return Error("bad_commands entry is not a JSON object");
    const Json* match = member(value, "match");
    if (!match || !match->is_string())
        return Error("bad_commands entry missing required string field \"match\"");
    const Json* replacement = member(value, "replacement");
    if (!replacement || !replacement->is_string())
        return Error("bad_commands entry missing required string field \"replacement\"");

    BadCommandRule rule;
    rule.match = match->get<std::string>();
    rule.replacement = replacement->get<std::string>();
    rule.reason = string_or_empty(member(value, "reason"));
    if (const Json* id = member(value, "id"); id && id->is_string()) rule.id = id->get<std::string>();
    auto mode = match_mode(member(value, "match_mode"));
    if (!mode) return Error(unknown_match_mode("bad_commands entry", mode.error()));
    rule.is_regex = *mode;
    if (const Json* prefixes = member(value, "passthrough_prefixes"); prefixes && prefixes->is_array())
        for (const auto& prefix : *prefixes)
            if (prefix.is_string()) rule.passthrough_prefixes.push_back(prefix.get<std::string>());
    // Only a JSON boolean is taken; the string "true" leaves allow_override at its default.
    if (const Json* allow = member(value, "allow_override"); allow && allow->is_boolean())
        rule.allow_override = allow->get<bool>();
    auto wrappers = parse_through_wrappers(member(value, "through_wrappers"));
    if (!wrappers) return Error(std::move(wrappers.error()));
    rule.through_wrappers = std::move(*wrappers);
    if (const Json* arguments = member(value, "arguments")) {
        auto predicate = parse_arguments_predicate(*arguments, 0);
        if (!predicate) return Error(std::move(predicate.error()));
        rule.arguments = std::move(*predicate);
    }
    // The match pattern is checked last, after wrappers and arguments, so those faults are
    // reported first. Its error is the bare compile text, with no field prefix.
    if (auto compiled = check_rule_pattern(rule.match, rule.is_regex); !compiled)
        return Error(std::move(compiled.error()));
    // Keeps the element's position in the input array, so neighbours the loader skips do not
    // renumber it.
    rule.entry_index = position;
    rule.source = RuleSource{};
    return rule;
}

std::expected<BadPipelineRule, std::string> parse_bad_pipeline_entry(const Json& value) {
    if (!value.is_object()) return Error("bad_pipelines entry is not a JSON object");
    const Json* stages = member(value, "stages");
    if (!stages || !stages->is_array())
        return Error("bad_pipelines entry missing required array field \"stages\"");

    BadPipelineRule rule;
    // Stages are parsed before the count check, so a single malformed stage reports its own error
    // rather than the two-stage minimum.
    for (std::size_t i = 0; i < stages->size(); ++i) {
        auto stage = parse_pipeline_stage_entry((*stages)[i], i);
        if (!stage) return Error(std::move(stage.error()));
        rule.stages.push_back(std::move(*stage));
    }
    // Zero or one valid stage is rejected: a pipeline rule needs at least two.
    if (rule.stages.size() < 2) return Error("bad_pipelines entry must contain at least two stages");
    const Json* replacement = member(value, "replacement");
    if (!replacement || !replacement->is_string())
        return Error("bad_pipelines entry missing required string field \"replacement\"");
    rule.replacement = replacement->get<std::string>();
    if (const Json* id = member(value, "id"); id && id->is_string()) rule.id = id->get<std::string>();
    rule.reason = string_or_empty(member(value, "reason"));
    if (const Json* allow = member(value, "allow_override"); allow && allow->is_boolean())
        rule.allow_override = allow->get<bool>();
    return rule;
}

std::vector<BadCommandRule> load_bad_command_elements(std::span<const Json> elements, const LineSink& warn) {
    std::vector<BadCommandRule> rules;
    // The loop index, not the count of kept rules, is the position: with elements [good, bad,
    // good] the kept rules have entry indices 0 and 2.
    for (std::size_t i = 0; i < elements.size(); ++i) {
        auto rule = parse_bad_command_entry(elements[i], i);
        if (rule) {
            rules.push_back(std::move(*rule));
        } else if (warn) {
            warn("quor: skipping malformed bad_commands rule: " + rule.error() + "; ignoring");
        }
    }
    return rules;
}

// Pipeline rules take no position, so a plain range loop suffices here.
std::vector<BadPipelineRule> load_bad_pipeline_elements(std::span<const Json> elements, const LineSink& warn) {
    std::vector<BadPipelineRule> rules;
    for (const auto& element : elements) {
        auto rule = parse_bad_pipeline_entry(element);
        if (rule) {
            rules.push_back(std::move(*rule));
        } else if (warn) {
            warn("quor: skipping malformed bad_pipelines rule: " + rule.error() + "; ignoring");
        }
    }
    return rules;
}

// The sink is moved into the mapper lambda, so the reader owns its own copy. The mapper never
// returns an error, because malformed elements are skipped rather than reported, so only a
// non-array value fails the reader.
JsonValueReader<std::vector<BadCommandRule>> bad_commands_reader(LineSink warn) {
    return json_mapped<std::vector<BadCommandRule>, std::vector<Json>>(
        json_list(json_value()),
        [warn = std::move(warn)](std::vector<Json>&& elements) -> std::expected<std::vector<BadCommandRule>, std::string> {
            return load_bad_command_elements(elements, warn);
        });
}

// Same shape as bad_commands_reader, for the bad_pipelines key.
JsonValueReader<std::vector<BadPipelineRule>> bad_pipelines_reader(LineSink warn) {
    return json_mapped<std::vector<BadPipelineRule>, std::vector<Json>>(
        json_list(json_value()),
        [warn = std::move(warn)](std::vector<Json>&& elements) -> std::expected<std::vector<BadPipelineRule>, std::string> {
            return load_bad_pipeline_elements(elements, warn);
        });
}

}  // namespace quor::rules
