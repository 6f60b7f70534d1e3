#pragma once
// The `bad_commands` rules of a run, indexed once by the program key their
// `match` names, so that a statement is held only against the rules that can
// apply to it: those for its program words, and those whose patterns (a
// program pattern that is no plain name, and its passthrough prefixes) match
// one of them, found for all such rules at once.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rules/rule_pattern.hpp"
#include "rules/rule_records.hpp"

namespace quor::rules {

class IndexedBadCommands {
public:
    // Keeps a reference to `rules`, which must outlive the index. Reads only
    // the rules' texts: the patterns are compiled together on the first
    // look-up that needs them.
    explicit IndexedBadCommands(const std::vector<BadCommandRule>& rules);
    IndexedBadCommands(std::vector<BadCommandRule>&&) = delete;

    const std::vector<BadCommandRule>& rules() const { return *rules_; }

    // The wrapper lists the rules look through, each once as its sorted
    // names, in the order first met (looking through depends only on which
    // names a list holds and on whether it is empty): a statement's words
    // unwrapped by each of them give every program key a rule can meet.
    const std::vector<std::vector<std::string>>& wrapper_lists() const { return wrapper_lists_; }

    // The positions, in order and each once, of the rules that can apply to
    // a statement whose readings present these program keys (the readings'
    // own keys and their keys once unwrapped by each of `wrapper_lists()`):
    // a keyed rule when one of its keys is among them (every keyed rule when
    // a key is outside ASCII, which may meet a plain ASCII pattern by Unicode
    // case folding: the Kelvin sign is a K), a rule with patterns when one
    // of them matches one of the keys, and a rule whose patterns do not go
    // into the set always.
    void candidates(const std::vector<std::string>& keys, std::vector<std::size_t>& out) const;

private:
    // A plain pattern of a keyed rule (its `match` or a passthrough prefix),
    // in the rule's own text: it meets the keys equal to it ignoring ASCII
    // case.
    struct Keyed {
        std::string_view text;
        std::size_t position = 0;
    };

    const std::vector<BadCommandRule>* rules_;
    // The keys of every keyed rule, each once per rule, in rule order.
    std::vector<Keyed> keyed_;
    // keyed_'s entries in buckets by the hash of the key, each bucket in
    // rule order: bucket b is by_bucket_[bucket_starts_[b], bucket_starts_[b + 1]).
    // Built in linear time, so that a run judging one short command pays
    // about one pass over the rules.
    std::vector<std::size_t> by_bucket_;
    std::vector<std::size_t> bucket_starts_;
    std::size_t mask_ = 0;
    // The positions of the rules tried on every statement, in order.
    std::vector<std::size_t> always_;
    // The positions of the rules with patterns, in order, and their
    // patterns, all matched together; compiled on first use. A set that
    // cannot answer for a key gives every one of these rules.
    std::vector<std::size_t> patterned_;
    mutable RulePatternSet patterns_;
    mutable std::once_flag patterns_compiled_;
    mutable bool patterns_usable_ = false;
    std::vector<std::vector<std::string>> wrapper_lists_;
};

}  // namespace quor::rules
