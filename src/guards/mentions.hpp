#pragma once
// Small text tests around the removal prover: heredoc masking (bodies are
// data, not commands) and cheap tests of whether a text mentions a removal
// program, a variable used as a path base, or both.

#include <string>
#include <string_view>
#include <vector>

namespace quor::guards {

// True when rm or rmdir stands in the text as a command word. Callers
// lower-case ASCII letters first.
bool mentions_rm_word(std::string_view text);

// True for the characters that may end a command word.
bool is_word_end_char(char c);

// True when a shell expansion outside single quotes (and outside comments
// and $'...' strings) is followed by "/".
bool has_variable_expansion(std::string_view text);

// True when the text mentions rm or rmdir together with a variable path base
// (or eval together with a "$").
bool mentions_removal_with_vars(std::string_view text);

// True when the words, joined with blanks, run rm or rmdir and hold both a
// "$" and a "/".
bool words_contain_removal_with_vars(const std::vector<std::string>& words);

// True when the raw payload text (which failed to decode as JSON) holds a
// word naming rm or rmdir in any of three normalised forms.
bool payload_mentions_removal(std::string_view raw);

}  // namespace quor::guards
