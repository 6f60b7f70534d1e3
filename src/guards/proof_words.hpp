#pragma once
// The removal prover's words of POSIX shell statements, made from the
// words of the command's record: escapes and $'...' strings resolved (with
// the prover's own table), every $NAME / ${NAME} reference with its byte
// span in the whole command, and flags for the constructs whose value
// cannot be modelled. Also holds the brace expansion used to judge brace
// words. Purely lexical.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/brace_groups.hpp"
#include "shell/record.hpp"

namespace quor::guards {

// One recognised variable reference of a word. (Positions of 32 bits, as
// the record's are: a word may be made of little more than references.)
struct WordExpansion {
    std::string name;
    std::uint32_t command_start = 0;  // the "$" in the whole command
    std::uint32_t command_end = 0;    // just after the reference as written
    std::uint32_t word_start = 0;     // the normalised ${NAME} in `text`
    std::uint32_t word_end = 0;
    bool in_double_quotes = false;

    bool operator==(const WordExpansion&) const = default;
};

// One shell word as the shell sees it before expansion: quotes removed,
// escapes resolved, $'...' decoded, each reference written as ${NAME}.
struct ProofWord {
    std::string text;
    // Its program key (`normalize_program_name` of the text), worked out
    // once: the record's own where the word is one word of the record read
    // as bash decodes it.
    std::string key;
    std::vector<WordExpansion> expansions;
    // Where `text` holds an expansion whose value is not modelled (a
    // substitution, arithmetic, ${...} with an operator, $1, $@, ...), as
    // written, in order: [begin, end) spans of `text`.
    std::vector<std::pair<std::size_t, std::size_t>> unknown;
    // Where the word stands in the text it was read from (32 bits, as the
    // record's positions are).
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    // The end in `text` of the substitution, arithmetic or unmodelled
    // parameter the word begins with; 0 when it begins with none.
    std::uint32_t opening_expansion_end = 0;
    // What the record says the word is: the role of its first word (a
    // parenthesis opens a Reserved word, a redirection operator a Target),
    // Command where the command word stands in it.
    shell::WordRole role = shell::WordRole::Argument;
    // (The marks are bits: a statement may hold a word for every two bytes
    // of its text.)
    bool dynamic : 1 = false;              // $( ), <( ), >( ), backquote, stray "$", brace group, "=~"
    bool unmodeled_parameter : 1 = false;  // "${" that is not a plain ${NAME}
    bool brace_expansion : 1 = false;      // bash expands a brace group of the word
    bool leading_tilde : 1 = false;        // text begins with an unquoted "~"
    bool ansi_c_quoted : 1 = false;        // holds a decoded $'...' string
    bool quoted_brace_chars : 1 = false;   // a "{", "}" or "," of the text was quoted or escaped
    bool glob : 1 = false;                 // an unquoted "*", "?" or "[...]": the shell may expand it
    // A redirection: it begins with a redirection operator, or is the
    // target of one that stands apart from it ("2>/dev/null", "> out").
    bool redirection : 1 = false;

    bool operator==(const ProofWord&) const = default;
};

// The words of one statement of a command's record, as the prover reads
// them: the record's words and the parenthesis and redirection tokens that
// stand next to each other with no blank between make one word; positions
// are those of the record's text.
std::vector<ProofWord> proof_words(const shell::ShellRecord& record, const shell::ShellStatement& statement);
// The prover's word of one word of the record.
ProofWord proof_word(const shell::ShellRecord& record, const shell::ShellWord& word);

// The same for a statement's text read on its own; `offset` is the
// statement's byte position in the whole command. The reason and position
// when a quote stays open or the statement ends in a backslash.
std::expected<std::vector<ProofWord>, shell::ReadFault> tokenize_shell_words(std::string_view statement,
                                                                             std::size_t offset);

// The variable reference ($NAME or ${NAME}) starting at the "$" at `pos`:
// its name and the position just after it.
std::optional<std::pair<std::string, std::size_t>> parse_variable_reference(std::string_view text, std::size_t pos);

using shell::expand_braces;
using shell::expands_brace_group;

}  // namespace quor::guards
