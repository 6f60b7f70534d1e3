#pragma once
// Brace expansion as bash reads it: whether a word (as written, quotes and
// escapes still in it) holds a group bash expands, and the expansion of a
// word's comma groups.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::shell {

// True when bash expands a brace group of the word as written: a "{" (not of
// ${...}, not quoted or escaped) whose "}" closes a group holding an unquoted
// "," or a valid sequence ({x..y}, {x..y..n}); braces nested in an expanded
// group are judged again after expansion.
bool expands_brace_group(std::string_view raw);

// Expands the first brace group of `text` (recursively the later ones);
// none when there is nothing to expand. Callers pass depth 0.
std::optional<std::vector<std::string>> expand_braces(std::string_view text, unsigned depth);

// One piece of a word bash's brace expansion gives: a span of the word as
// written, or (`term` from 0) a term of a sequence.
struct BraceSegment {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::int32_t term = -1;  // an index into `BraceExpansion::terms`
};
using BraceWord = std::vector<BraceSegment>;

// bash's brace expansion of a word as written: the words it gives, in bash's
// order, each made of spans of the word (its quotes, escapes and expansions
// kept for the reading that follows: a span never cuts one) and of the
// terms of sequences. Groups are read as `expands_brace_group` finds them,
// split at the commas of their own level (not those in quotes,
// substitutions or ${...}), and sequences ({1..3}, {a..e..2}, {01..10})
// give their terms. Past `most` words it stops, and groups nested past
// eight levels (or in a word too long to scan) stay as written: the
// expansion is then `cut`, and bash makes words it does not hold.
struct BraceExpansion {
    std::vector<BraceWord> words;
    std::vector<std::string> terms;
    std::size_t most = 0;
    bool cut = false;

    // A word as written.
    std::string spelled(std::string_view raw, const BraceWord& word) const;
};
std::optional<BraceExpansion> expand_brace_word(std::string_view raw, std::size_t most);

}  // namespace quor::shell
