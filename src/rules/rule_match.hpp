#pragma once
// Applying the configured `bad_commands` and `bad_pipelines` rules: a rule
// that matches either blocks the command (with a text naming the
// replacement) or is lifted for this call by QUOR_BAD_CMD_OVERRIDE; both
// leave a note for the hook log.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_sink.hpp"
#include "rules/rule_index.hpp"
#include "rules/rule_records.hpp"
#include "shell/dialect.hpp"
#include "shell/text.hpp"
#include "rules/statement.hpp"
#include "rules/verdict.hpp"

namespace quor::rules {

// The letters of the single-dash flag words ("-rf" gives r and f; "--force",
// "-" and non-flag words give nothing), case kept.
std::set<char32_t> collect_flag_letters(const shell::Words& args);

// True when the pattern compiles and matches the whole word, ignoring case.
bool rule_pattern_matches(std::string_view word, const ArgPattern& pattern);

// "{first} Use `{replacement}` instead.", followed by the override sentence
// when the rule has an id and allows the override.
std::string bad_command_message(std::string_view first_sentence, std::string_view replacement,
                                const std::optional<std::string>& rule_id, bool allow_override);

// Tests one statement's words against the `bad_commands` rules in order; a
// rule applies when it matches the words as read or any of their IFS
// readings (`Statement::ifs_readings`).
// Returns the block text of the first rule that blocks (and records its
// RuleHit in the verdict); notes of passed-through and overridden rules go
// into the verdict, override audit records to `hook_log`.
std::optional<std::string> match_bad_commands(const Statement& statement, const std::vector<BadCommandRule>& rules,
                                              CommandVerdict& verdict, const LineSink& hook_log);

// The same, holding the statement only against the rules the index gives
// for the program keys it presents: the same text, rule hit, notes and
// override records, in the same order, as every rule tried in turn.
std::optional<std::string> match_bad_commands(const Statement& statement, const IndexedBadCommands& rules,
                                              CommandVerdict& verdict, const LineSink& hook_log);

// Tests the pipelines of `text` against the `bad_pipelines` rules. Returns
// the block text of the first rule that blocks; notes go into the verdict.
// Segments are read in the given dialect (Posix: as bash reads them, a stage
// matching any reading of a segment's words that bash may split at an IFS
// expansion).
std::optional<std::string> match_bad_pipelines(const std::vector<shell::Pipeline>& pipelines, std::string_view text,
                                               const std::vector<BadPipelineRule>& rules, CommandVerdict& verdict,
                                               const LineSink& hook_log,
                                               shell::ShellDialect dialect = shell::ShellDialect::Posix);

// The readings of one pipeline stage's words: its words, then (Posix) their
// other readings where bash may split a word at an IFS expansion.
using StageReadings = std::vector<shell::Words>;

// The readings of a stage's text read on its own in the dialect; none where
// they were not all made (a brace expansion or the readings at IFS cut).
std::optional<StageReadings> stage_readings(std::string_view segment, shell::ShellDialect dialect);
// The readings of a statement read from its record; none as above.
std::optional<StageReadings> stage_readings(const Statement& statement);

// The readings of one stage of one pipeline, asked for only where a rule's
// stages reach it (a stage that holds a group or subshell may hold the rest
// of the text: it is read only if a rule looks at it). None for a stage the
// reader did not read (past its budget): it is taken to match every stage
// of a rule.
using StageReader = std::function<const StageReadings*(std::size_t pipeline, std::size_t stage)>;

// `match_bad_pipelines` over pipelines of `stage_counts[k]` stages each,
// whose stages `read` gives.
std::optional<std::string> match_bad_pipeline_stages(const std::vector<std::size_t>& stage_counts,
                                                     const StageReader& read, std::string_view text,
                                                     const std::vector<BadPipelineRule>& rules,
                                                     CommandVerdict& verdict, const LineSink& hook_log);

}  // namespace quor::rules
