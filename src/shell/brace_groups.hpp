#pragma once
// Brace expansion as bash reads it: whether a word (as written, quotes and
// escapes still in it) holds a group bash expands, and the expansion of a
// word's comma groups.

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

}  // namespace quor::shell
