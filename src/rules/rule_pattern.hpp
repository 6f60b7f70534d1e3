#pragma once
// Rule patterns: globs and regular expressions turned into the anchored,
// case-insensitive expression every rule match uses.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace quor::rules {

// The memory the expression engine may use for one pattern; a pattern that
// needs more fails to compile with the engine's own text.
inline constexpr std::int64_t kRulePatternMemoryBudget = 8 << 20;

// The longest pattern that may be a plain text (see below), in bytes: far
// below what the memory budget allows even when every character is a
// case-folded letter outside ASCII or a "*" or "?".
inline constexpr std::size_t kPlainPatternBound = 1024;

// A compiled rule pattern. Matching is linear in the text's length.
class CompiledPattern {
public:
    explicit CompiledPattern(std::shared_ptr<const re2::RE2> expression) : expression_(std::move(expression)) {}

    // True when the pattern matches the whole text, ignoring case.
    bool matches(std::string_view text) const;

    // The same compiled expression (patterns are compiled once per run).
    friend bool operator==(const CompiledPattern& a, const CompiledPattern& b) {
        return a.expression_ == b.expression_;
    }

private:
    std::shared_ptr<const re2::RE2> expression_;
};

// The regular-expression text of a glob: "*" is ".*", "?" is ".", the
// characters \ . + ^ $ ( ) { } | are escaped, and bracket sets are copied as
// written ("[!" opens a negated set). Fails with "unmatched ']' in glob
// pattern" or "unmatched '[' in glob pattern".
std::expected<std::string, std::string> translate_glob(std::string_view glob);

// The expression actually compiled: "(?i)^(?:<text>)$", where <text> is the
// pattern itself in regex mode and its translation in glob mode.
std::expected<std::string, std::string> rule_pattern_expression(std::string_view pattern, bool is_regex);

// Compiles a rule pattern. Each expression is compiled at most once per
// run: later calls for the same expression get the same compiled pattern,
// or the same error text (the glob errors above or the engine's text).
std::expected<CompiledPattern, std::string> compile_rule_pattern(std::string_view pattern, bool is_regex);

// True for a pattern that compiles without trying: valid UTF-8 of at most
// kPlainPatternBound bytes, with no bracket set in glob mode and no special
// character at all in regex mode.
bool rule_pattern_surely_compiles(std::string_view pattern, bool is_regex);

// Whether the pattern compiles, with the error text of compile_rule_pattern
// when it does not; compiled only when it could fail, so that a pattern no
// command reaches costs nothing more.
std::expected<void, std::string> check_rule_pattern(std::string_view pattern, bool is_regex);

// True for a plain ASCII pattern (free of its mode's special characters,
// within kPlainPatternBound): of the ASCII texts it matches exactly those
// equal to it ignoring ASCII letter case. Any other pattern may match texts
// of many spellings. Nothing is compiled.
bool is_plain_pattern(std::string_view pattern, bool is_regex);

// Many rule patterns matched together: which of them match a text, in one
// pass over it however many they are. Each pattern means what
// compile_rule_pattern makes of it.
class RulePatternSet {
public:
    RulePatternSet();
    RulePatternSet(RulePatternSet&&) noexcept;
    RulePatternSet& operator=(RulePatternSet&&) noexcept;
    ~RulePatternSet();

    // Adds a pattern under `tag`. False when its expression cannot be had
    // or parsed (such a pattern is for the caller to try alone).
    bool add(std::string_view pattern, bool is_regex, std::size_t tag);

    // Compiles the patterns added; no more may be added. False when the
    // set does not compile within its memory budget.
    bool compile();

    // The tags of the patterns that match the whole text, ignoring case,
    // appended to `tags` (a tag may come more than once). False, with
    // nothing appended, when the set cannot answer (it did not compile, or
    // ran out of memory on this text): every pattern may match.
    bool matching(std::string_view text, std::vector<std::size_t>& tags) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether the pattern matches the whole text, ignoring case, as
// compile_rule_pattern(...)->matches(text) answers, or its error when it
// does not compile. A plain ASCII text against an ASCII text is compared
// without compiling.
std::expected<bool, std::string> match_rule_pattern(std::string_view pattern, bool is_regex, std::string_view text);

}  // namespace quor::rules
