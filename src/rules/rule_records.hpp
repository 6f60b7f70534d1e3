#pragma once
// The configured rule records of the `bad_commands` and `bad_pipelines`
// settings arrays, as their parsers (rules/rule_parse.hpp) leave them.
//
// Records hold pattern texts only; every `match` text and every `ArgPattern`
// is known to compile once the record is parsed (a pattern that could fail
// is compiled by the parser, any other when a command first reaches it). `passthrough_prefixes` are not
// validated and may fail to compile. `through_wrappers` entries are one of
// "sudo", "env", "command" and "exec", lower-case. Every `ArgumentsPredicate`
// has at least one non-empty list, and `any_of` nests at most 8 levels below
// the top. Every `BadPipelineRule` has at least two stages.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quor::rules {

// One pattern on one argument word.
struct ArgPattern {
    std::string text;       // the pattern as written
    bool is_regex = false;  // match mode "regex"; false for "glob"

    friend bool operator==(const ArgPattern&, const ArgPattern&) = default;
};

// Conditions on the argument words of a command (the words after the
// program word); a list that is empty adds no condition.
struct ArgumentsPredicate {
    std::vector<ArgPattern> prefix;      // the first words match these one by one
    std::vector<ArgPattern> ordered;     // matched in this order, gaps allowed
    std::vector<ArgPattern> contiguous;  // matched by a run of adjacent words
    std::vector<ArgPattern> any;         // some pattern matches some word
    std::vector<ArgPattern> all;         // every pattern matches some word
    std::vector<ArgPattern> none;        // no pattern matches any word
    std::vector<char32_t> short_flags_any;  // some listed letter is a single-dash flag letter
    std::vector<char32_t> short_flags_all;  // every listed letter is one
    std::vector<ArgumentsPredicate> any_of;  // at least one nested predicate holds

    // True when every non-empty list holds for the argument words
    // (rules/rule_match.cpp).
    bool matches(const std::vector<std::string>& args) const;

    friend bool operator==(const ArgumentsPredicate&, const ArgumentsPredicate&) = default;
};

// One stage of a pipeline rule, matched against one pipeline segment.
struct PipelineStage {
    std::string match;                          // program pattern
    std::vector<std::string> through_wrappers;  // wrapper words looked through
    std::optional<ArgumentsPredicate> arguments;
    bool is_regex = false;  // match mode of `match`

    friend bool operator==(const PipelineStage&, const PipelineStage&) = default;
};

// Where a `bad_commands` rule came from: the settings file (as it was read;
// a refusal names its final path, links followed) and its layer
// ("repo-local", "repo" or "user").
struct RuleSource {
    std::optional<std::filesystem::path> file;
    std::optional<std::string> layer;

    friend bool operator==(const RuleSource&, const RuleSource&) = default;
};

// One element of `bad_commands`.
struct BadCommandRule {
    std::string match;        // program pattern
    std::string replacement;  // what to run instead
    std::string reason;       // first sentence of the block text; empty: the default sentence
    std::vector<std::string> passthrough_prefixes;  // program patterns that exempt a statement
    std::vector<std::string> through_wrappers;
    std::optional<std::string> id;  // the key a higher layer replaces by, and the override's name
    std::optional<ArgumentsPredicate> arguments;
    // Present and empty when fresh from the parser; the settings reader
    // fills in the file and layer. Absent means no provenance at all.
    std::optional<RuleSource> source;
    std::size_t entry_index = 0;  // position in its file's `bad_commands` array, from 0
    bool is_regex = false;        // match mode of `match` and `passthrough_prefixes`
    bool allow_override = false;  // whether the per-call override may lift the rule

    friend bool operator==(const BadCommandRule&, const BadCommandRule&) = default;
};

// One element of `bad_pipelines`. Pipeline rules carry neither provenance
// nor an entry index.
struct BadPipelineRule {
    std::vector<PipelineStage> stages;  // two or more, matched against adjacent segments
    std::string replacement;
    std::string reason;  // empty: "this pipeline is blocked."
    std::optional<std::string> id;
    bool allow_override = false;

    friend bool operator==(const BadPipelineRule&, const BadPipelineRule&) = default;
};

}  // namespace quor::rules
