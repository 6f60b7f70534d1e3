/*
 * Holds a statement against the `bad_commands` rules and a command's pipelines against the
 * `bad_pipelines` rules. A statement becomes a StatementReadings: its words as read, then each IFS
 * reading, each a RuleReading that sets a leading `pelko` aside and keeps its unwrappings per
 * wrapper list in an UnwrapMemo. apply_rule tries those readings in order; the first one whose
 * program and arguments match gives the hit, unless an accepted override lifts the rule. The
 * indexed entry point first gathers every program key the readings present, then applies only the
 * index's candidate rules. Pipelines are matched over windows of stages whose readings are made
 * lazily.
 */
#include "rules/rule_match.hpp"
#include "programs/wrappers.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "base/text.hpp"
#include "shell/posix_words.hpp"
#include "rules/rule_override.hpp"
#include "rules/rule_pattern.hpp"
#include "shell/text.hpp"
#include "programs/unwrap.hpp"

namespace quor::rules {

using namespace programs;

using shell::Pipeline;
using shell::PosixWord;
using shell::ShellDialect;
using shell::Words;
using shell::normalize_program_name;
using shell::read_posix_words;

namespace {

// True when the pattern text compiles in its mode and matches the whole
// text; a pattern that does not compile matches nothing.
bool pattern_matches(std::string_view pattern, bool is_regex, std::string_view text) {
    const auto matched = match_rule_pattern(pattern, is_regex, text);
    return matched && *matched;
}

// True when at least one argument word matches the pattern, so an empty argument list never
// satisfies it.
bool any_word_matches(const Words& args, const ArgPattern& pattern) {
    return std::any_of(args.begin(), args.end(), [&](const std::string& w) { return rule_pattern_matches(w, pattern); });
}

// The patterns must match the first words one to one: patterns [push, --force] hold for "push
// --force origin" but not for "origin push --force".
bool prefix_holds(const Words& args, const std::vector<ArgPattern>& patterns) {
    if (args.size() < patterns.size()) return false;
    for (std::size_t i = 0; i < patterns.size(); ++i)
        if (!rule_pattern_matches(args[i], patterns[i])) return false;
    return true;
}

// Greedy in-order search: each pattern must match some word after the one that matched the
// previous pattern, with any words in between ignored. For patterns [a, c] over "a b c", `a`
// advances next to 1, `b` is skipped and `c` reaches 2, so they hold.
bool ordered_holds(const Words& args, const std::vector<ArgPattern>& patterns) {
    std::size_t next = 0;
    for (const auto& word : args) {
        if (next == patterns.size()) break;
        if (rule_pattern_matches(word, patterns[next])) ++next;
    }
    return next == patterns.size();
}

// Tries every window of patterns.size() consecutive words; with 2 patterns over 4 words the starts
// tried are 0, 1 and 2.
bool contiguous_holds(const Words& args, const std::vector<ArgPattern>& patterns) {
    if (args.size() < patterns.size()) return false;
    for (std::size_t start = 0; start + patterns.size() <= args.size(); ++start) {
        bool all = true;
        for (std::size_t i = 0; i < patterns.size() && all; ++i) all = rule_pattern_matches(args[start + i], patterns[i]);
        if (all) return true;
    }
    return false;
}

// Joins with single spaces and adds no quoting; the result only feeds the note texts below.
std::string join_words(const Words& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out.append(words[i]);
    }
    return out;
}

// The words a rule's program pattern is tested on, after looking through
// its wrappers, with the key of their program. Rules mostly share their
// wrapper lists, so the results of one statement are kept per list.
class UnwrapMemo {
public:
    // Pointers into the memo's entry or into the original words, never owning them.
    struct Unwrapped {
        const Words* words = nullptr;  // none: the wrappers cannot be looked through
        const std::string* key = nullptr;
    };

    // Keeps a reference to the words and a view of the key, so the memo must not outlive either.
    UnwrapMemo(const Words& words, std::string_view key) : words_(words), key_(key) {}

    // Valid until the next call.
    Unwrapped get(const std::vector<std::string>& wrappers) {
        // Lists are compared by content, so rules whose lists are equal share one entry; the entry
        // keeps a pointer to the first such list, which must stay alive as long as the memo.
        for (const auto& entry : entries_)
            if (*entry.wrappers == wrappers) return entry.unwrapped(words_);
        Entry& entry = entries_.emplace_back();
        entry.wrappers = &wrappers;
        // With no wrappers to look through, the words stand as they are under the statement's own
        // key, unless that key leads wrappers.
        if (wrappers.empty() && !words_.empty() && !leads_wrappers(key_)) {
            // No wrapper leads the words: they are their own unwrapping.
            entry.same = true;
            entry.key = std::string(key_);
        } else if (!wrappers.empty() && !words_.empty() && unwrap_as_themselves(wrappers, entry.key)) {
            entry.same = true;
        } else {
            // The only branch that copies the words; an empty result means this list cannot be
            // looked through, and the key then comes from the first word that remains.
            entry.own = unwrap_through_wrappers(words_, wrappers);
            if (entry.own && !entry.own->empty()) entry.key = normalize_program_name(entry.own->front());
        }
        return entry.unwrapped(words_);
    }

private:
    // Whether the words are their own unwrapping through a rule's list of
    // wrappers, with `key` their program's: no wrapper leads them, and the
    // list does not name their program. (They are then not copied: a long
    // statement's words are most of what a check holds.)
    bool unwrap_as_themselves(const std::vector<std::string>& wrappers, std::string& key) const {
        // Reads the first word, so the caller must have checked that the words are not empty, as
        // it does before calling.
        key = normalize_program_name(words_.front());
        return !leads_wrappers(key) && std::find(wrappers.begin(), wrappers.end(), key) == wrappers.end();
    }

    struct Entry {
        const std::vector<std::string>* wrappers = nullptr;  // a rule's list
        bool same = false;                                   // the words themselves
        std::optional<Words> own;
        std::string key;

        // When `same` holds, the result points at the caller's words, so this path never copies
        // them.
        Unwrapped unwrapped(const Words& original) const {
            if (same) return {&original, &key};
            return {own ? &*own : nullptr, &key};
        }
    };

    const Words& words_;
    std::string_view key_;
    std::vector<Entry> entries_;
};

// The same program and argument tests a rule's program pattern gets, without passthrough prefixes
// or the `pelko` step; a stage with no arguments predicate matches on its program alone.
bool stage_matches(const Words& segment, const PipelineStage& stage) {
    const auto unwrapped = unwrap_through_wrappers(segment, stage.through_wrappers);
    if (!unwrapped || unwrapped->empty()) return false;
    if (!pattern_matches(stage.match, stage.is_regex, normalize_program_name(unwrapped->front()))) return false;
    if (stage.arguments) {
        const Words args(unwrapped->begin() + 1, unwrapped->end());
        if (!stage.arguments->matches(args)) return false;
    }
    return true;
}

// A stage matches a segment when it matches any reading of its words.
bool stage_matches(const std::vector<Words>& readings, const PipelineStage& stage) {
    return std::any_of(readings.begin(), readings.end(),
                       [&](const Words& words) { return stage_matches(words, stage); });
}

// One reading of a statement's words as the command rules see it: a leading
// pelko word set aside (`pelko git push` runs git), and the unwrappings.
class RuleReading {
public:
    // key_ stays the statement's own key even when `pelko` is set aside, so passthrough prefixes
    // are tested against `pelko` itself while the program patterns see the unwrapped words after
    // it. The memo is made here because its input depends on that choice.
    RuleReading(const Words& words, std::string key) : words_(words), key_(std::move(key)) {
        if (key_ == "pelko") {
            after_pelko_.emplace(words.begin() + 1, words.end());
            if (!after_pelko_->empty()) after_pelko_key_ = normalize_program_name(after_pelko_->front());
        }
        unwrapped_.emplace(after_pelko_ ? *after_pelko_ : words_, after_pelko_ ? after_pelko_key_ : key_);
    }
    // Copying is barred because the memo keeps references to this object's own members, which a
    // copy would leave pointing at the source.
    RuleReading(const RuleReading&) = delete;
    RuleReading& operator=(const RuleReading&) = delete;

    const std::string& key() const { return key_; }
    UnwrapMemo::Unwrapped unwrapped_for(const std::vector<std::string>& wrappers) { return unwrapped_->get(wrappers); }

private:
    const Words& words_;
    std::string key_;
    std::optional<Words> after_pelko_;
    std::string after_pelko_key_;
    std::optional<UnwrapMemo> unwrapped_;
};

// The passthrough prefix of the rule that exempts a program key, if any.
const std::string* exempting_prefix(const BadCommandRule& rule, const std::string& key) {
    // Returns the first prefix that exempts the key. A prefix is tried as a pattern in the rule's
    // mode; when it does not compile, it falls back to a plain ASCII case-insensitive comparison.
    for (const auto& prefix : rule.passthrough_prefixes) {
        const auto matched = match_rule_pattern(prefix, rule.is_regex, key);
        if (matched ? *matched : ascii_iequals(prefix, key)) return &prefix;
    }
    return nullptr;
}

// A statement's words as the command rules read them, then the other
// readings bash may split them into at an IFS expansion (most statements
// have none): a rule that matches any of them applies.
class StatementReadings {
public:
    // Index 0 is always the words as read, under the statement's key; each non-empty IFS reading
    // follows under the normalized name of its first word.
    explicit StatementReadings(const Statement& statement) : as_read_(statement.argv, statement.key) {
        for (const Words& reading : statement.ifs_readings)
            if (!reading.empty())
                split_.push_back(std::make_unique<RuleReading>(reading, normalize_program_name(reading.front())));
    }

    std::size_t size() const { return split_.size() + 1; }
    RuleReading& operator[](std::size_t r) { return r == 0 ? as_read_ : *split_[r - 1]; }

private:
    RuleReading as_read_;
    std::vector<std::unique_ptr<RuleReading>> split_;
};

// Holds one rule against a statement's readings. Returns the block text when
// the rule blocks (and records its RuleHit); a passthrough or an accepted
// override leaves its note and no text.
std::optional<std::string> apply_rule(const BadCommandRule& rule, StatementReadings& readings, const Words& words,
                                      CommandVerdict& verdict, const LineSink& hook_log) {
    const Words* remaining = nullptr;
    const std::string* key_of_remaining = nullptr;
    bool noted = false;
    // Readings are tried in order and the loop stops at the first match, so the as-read words win
    // over IFS readings and are the ones the RuleHit reports.
    for (std::size_t r = 0; r < readings.size() && !remaining; ++r) {
        RuleReading& reading = readings[r];
        // Passthrough prefixes exempt the reading from this rule.
        if (const std::string* exempting = exempting_prefix(rule, reading.key())) {
            // One passthrough note per rule however many readings are exempted. An exempted
            // reading does not stop a later reading from matching, so a rule can leave this note
            // and still block.
            if (!noted)
                verdict.notes.push_back("BAD_CMD_PASSTHROUGH rule=" + (rule.id ? *rule.id : rule.match) +
                                        " prefix=" + quoted_form(*exempting) +
                                        " matched_token=" + quoted_form(reading.key()) +
                                        " command=" + quoted_form(join_words(words)));
            noted = true;
            continue;
        }
        // The program and its arguments.
        const auto [unwrapped, key] = reading.unwrapped_for(rule.through_wrappers);
        // A reading whose wrappers cannot be looked through does not match this rule.
        if (!unwrapped || unwrapped->empty()) continue;
        // The program pattern is tested on the unwrapped program's normalized key, not on the
        // first raw word.
        if (!pattern_matches(rule.match, rule.is_regex, *key)) continue;
        if (rule.arguments) {
            const Words args(unwrapped->begin() + 1, unwrapped->end());
            if (!rule.arguments->matches(args)) continue;
        }
        remaining = unwrapped;
        key_of_remaining = key;
    }
    if (!remaining) return std::nullopt;
    const std::string& key = *key_of_remaining;

    // The per-call override.
    if (rule.allow_override && rule.id) {
        if (auto reason = check_bad_cmd_override(*rule.id, hook_log)) {
            verdict.notes.push_back("BAD_CMD_OVERRIDE accepted rule=" + *rule.id + " reason=" + quoted_form(*reason) +
                                    " command=" + quoted_form(join_words(words)));
            return std::nullopt;
        }
    }

    // The rule blocks.
    const std::string first = rule.reason.empty() ? "`" + key + "` is a blocked command." : rule.reason;
    // The first field is the unwrapped program word as written, the second its normalized key.
    verdict.rule_hit =
        RuleHit{remaining->front(), key, rule.match, rule.id, rule.source, rule.entry_index, rule.is_regex};
    return bad_command_message(first, rule.replacement, rule.id, rule.allow_override);
}

}  // namespace

// Skips words shorter than two bytes, words not starting with '-', and words starting with "--",
// then steps through UTF-8 code points from the second byte, so "-rf" gives {r, f} and a non-ASCII
// letter counts as one code point. The set drops repeats.
std::set<char32_t> collect_flag_letters(const Words& args) {
    std::set<char32_t> letters;
    for (const auto& word : args) {
        if (word.size() < 2 || word[0] != '-' || word[1] == '-') continue;
        for (std::size_t pos = 1; pos < word.size();) {
            const auto step = utf8_step(word, pos);
            letters.insert(step.value);
            pos += step.length;
        }
    }
    return letters;
}

bool rule_pattern_matches(std::string_view word, const ArgPattern& pattern) {
    return pattern_matches(pattern.text, pattern.is_regex, word);
}

// Each non-empty field is a condition and all of them must hold; an empty field imposes nothing,
// and at least one nested predicate in `any_of` must match. Since letters are collected across
// words, short_flags_all {r, f} holds for both "-rf" and "-r -f".
bool ArgumentsPredicate::matches(const std::vector<std::string>& args) const {
    const std::set<char32_t> letters = collect_flag_letters(args);
    if (!prefix.empty() && !prefix_holds(args, prefix)) return false;
    if (!ordered.empty() && !ordered_holds(args, ordered)) return false;
    if (!contiguous.empty() && !contiguous_holds(args, contiguous)) return false;
    if (!any.empty() &&
        !std::any_of(any.begin(), any.end(), [&](const ArgPattern& p) { return any_word_matches(args, p); }))
        return false;
    if (!all.empty() &&
        !std::all_of(all.begin(), all.end(), [&](const ArgPattern& p) { return any_word_matches(args, p); }))
        return false;
    if (!none.empty() &&
        std::any_of(none.begin(), none.end(), [&](const ArgPattern& p) { return any_word_matches(args, p); }))
        return false;
    if (!short_flags_any.empty() &&
        !std::any_of(short_flags_any.begin(), short_flags_any.end(), [&](char32_t c) { return letters.contains(c); }))
        return false;
    if (!short_flags_all.empty() &&
        !std::all_of(short_flags_all.begin(), short_flags_all.end(), [&](char32_t c) { return letters.contains(c); }))
        return false;
    if (!any_of.empty() &&
        !std::any_of(any_of.begin(), any_of.end(), [&](const ArgumentsPredicate& p) { return p.matches(args); }))
        return false;
    return true;
}

std::string bad_command_message(std::string_view first_sentence, std::string_view replacement,
                                const std::optional<std::string>& rule_id, bool allow_override) {
    std::string text;
    // The replacement sentence is always appended, whatever the replacement holds.
    text.append(first_sentence).append(" Use `").append(replacement).append("` instead.");
    if (rule_id && allow_override) {
        text.append(" To intentionally bypass this rule for this one command, set the real environment variable ")
            .append(kBadCmdOverrideVar)
            .append("=\"")
            .append(*rule_id)
            .append(
                ":<your reason for needing the raw command>\" for this tool call (not text prepended to the command "
                "itself) and re-run the exact same command unchanged.");
    }
    return text;
}

std::optional<std::string> match_bad_commands(const Statement& statement, const std::vector<BadCommandRule>& rules,
                                              CommandVerdict& verdict, const LineSink& hook_log) {
    // An empty statement or rule list gives no verdict and leaves no note.
    if (statement.argv.empty() || rules.empty()) return std::nullopt;
    StatementReadings readings(statement);
    // Rules are tried in their configured order; passthrough and override notes accumulate until
    // the first rule that blocks.
    for (const auto& rule : rules)
        if (auto block = apply_rule(rule, readings, statement.argv, verdict, hook_log)) return block;
    return std::nullopt;
}

std::optional<std::string> match_bad_commands(const Statement& statement, const IndexedBadCommands& indexed,
                                              CommandVerdict& verdict, const LineSink& hook_log) {
    const std::vector<BadCommandRule>& rules = indexed.rules();
    if (statement.argv.empty() || rules.empty()) return std::nullopt;
    StatementReadings readings(statement);

    // The program keys the statement presents: each reading's own (which
    // passthrough prefixes meet) and its program's behind every wrapper list
    // a rule looks through.
    std::vector<std::string> keys;
    // Keeps the keys in first-met order and drops repeats by a linear scan, since a statement
    // presents few keys.
    const auto add_key = [&keys](const std::string& key) {
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    };
    // Asking every reading for every wrapper list also fills each reading's memo, so the
    // apply_rule calls below reuse those unwrappings rather than recomputing them.
    for (std::size_t r = 0; r < readings.size(); ++r) {
        RuleReading& reading = readings[r];
        add_key(reading.key());
        for (const auto& wrappers : indexed.wrapper_lists()) {
            const auto [unwrapped, key] = reading.unwrapped_for(wrappers);
            if (unwrapped && !unwrapped->empty()) add_key(*key);
        }
    }

    std::vector<std::size_t> positions;
    // The positions come back in rule order, so the rules are applied in the same order as in the
    // plain overload above.
    indexed.candidates(keys, positions);
    for (const std::size_t position : positions)
        if (auto block = apply_rule(rules[position], readings, statement.argv, verdict, hook_log)) return block;
    return std::nullopt;
}

std::optional<StageReadings> stage_readings(std::string_view segment, ShellDialect dialect) {
    // Outside Posix, a segment has a single reading and cannot be cut.
    if (dialect != ShellDialect::Posix) return StageReadings{split_argv(segment)};
    const std::vector<PosixWord> words = read_posix_words(segment);
    bool cut = false;
    StageReadings readings{posix_argv(segment, words, &cut)};
    // The same flag collects both cut reports, so any cut in either step discards the whole
    // result.
    for (auto& reading : posix_argv_readings(segment, words, &cut, &cut)) readings.push_back(std::move(reading));
    if (cut) return std::nullopt;
    return readings;
}

std::optional<StageReadings> stage_readings(const Statement& statement) {
    // A statement cut at a brace expansion or at its IFS readings gives no readings, which the
    // pipeline matching takes as matching every stage.
    if (statement.braces_cut || statement.readings_cut) return std::nullopt;
    StageReadings readings{statement.argv};
    readings.insert(readings.end(), statement.ifs_readings.begin(), statement.ifs_readings.end());
    return readings;
}

std::optional<std::string> match_bad_pipelines(const std::vector<Pipeline>& pipelines, std::string_view text,
                                               const std::vector<BadPipelineRule>& rules, CommandVerdict& verdict,
                                               const LineSink& hook_log, ShellDialect dialect) {
    // One count and one empty cache slot per stage of each pipeline; the reader fills a slot only
    // when a rule's window first reaches that stage.
    std::vector<std::size_t> counts;
    std::vector<std::vector<std::optional<StageReadings>>> read;
    for (const auto& pipeline : pipelines) {
        counts.push_back(pipeline.size());
        read.emplace_back(pipeline.size());
    }
    // (A stage whose readings were not all made is taken to match.)
    const auto reader = [&](std::size_t p, std::size_t k) -> const StageReadings* {
        if (!read[p][k]) read[p][k] = stage_readings(pipelines[p][k], dialect);
        return read[p][k] ? &*read[p][k] : nullptr;
    };
    return match_bad_pipeline_stages(counts, reader, text, rules, verdict, hook_log);
}

std::optional<std::string> match_bad_pipeline_stages(const std::vector<std::size_t>& stage_counts,
                                                     const StageReader& read, std::string_view text,
                                                     const std::vector<BadPipelineRule>& rules,
                                                     CommandVerdict& verdict, const LineSink& hook_log) {
    // A pipeline of fewer than two stages is skipped, as is a rule with no stages or with more
    // stages than the pipeline. The windows slide one stage at a time: a two-stage rule over a
    // three-stage pipeline tries starts 0 and 1.
    for (std::size_t p = 0; p < stage_counts.size(); ++p) {
        const std::size_t segments = stage_counts[p];
        if (segments < 2) continue;
        for (const auto& rule : rules) {
            const std::size_t stages = rule.stages.size();
            if (stages == 0 || stages > segments) continue;
            bool matched = false;
            for (std::size_t start = 0; start + stages <= segments && !matched; ++start) {
                matched = true;
                for (std::size_t j = 0; j < stages && matched; ++j)
                if (const StageReadings* readings = read(p, start + j))
                    matched = stage_matches(*readings, rule.stages[j]);
            }
            if (!matched) continue;

            // An accepted override lifts only this rule; later rules can still block the same
            // pipeline.
            if (rule.allow_override && rule.id) {
                if (auto reason = check_bad_cmd_override(*rule.id, hook_log)) {
                    verdict.notes.push_back("BAD_PIPELINE_OVERRIDE accepted rule=" + *rule.id + " reason=" +
                                            quoted_form(*reason) + " command=" + quoted_form(text));
                    continue;
                }
            }
            // The match note is left only by the rule that blocks, which ends the search.
            verdict.notes.push_back("BAD_PIPELINE_MATCH rule=" + (rule.id ? *rule.id : std::string("unnamed")) +
                                    " command=" + quoted_form(text));
            const std::string first = rule.reason.empty() ? "this pipeline is blocked." : rule.reason;
            return bad_command_message(first, rule.replacement, rule.id, rule.allow_override);
        }
    }
    return std::nullopt;
}

}  // namespace quor::rules
