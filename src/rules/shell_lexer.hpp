#pragma once
// One scan of POSIX shell text as bash reads it: where heredoc operators
// stand, their delimiters, where each body begins and ends, which parts of a
// body bash expands, and the pipeline segments of every command level
// (the top level, and the inside of each command or process substitution
// and backquote). Lexical and total: any text gives a result, and the scan is
// linear in the length of the text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::rules {

struct TextSpan {
    std::size_t begin = 0;
    std::size_t end = 0;

    bool operator==(const TextSpan&) const = default;
};

// The text inside a substitution, and how many substitutions hold it (1 for
// one that stands at the top level).
struct Substitution {
    std::size_t begin = 0;
    std::size_t end = 0;
    unsigned depth = 1;

    bool operator==(const Substitution&) const = default;
};

// One heredoc body of a text.
struct HeredocBody {
    // From the start of the line after the command that holds the operator
    // to the end of the terminator line (its line feed excluded); a body
    // without terminator runs to the end of the text.
    std::size_t begin = 0;
    std::size_t end = 0;
    // The delimiter word held a quote or backslash (<<'EOF', <<"EOF", <<\EOF):
    // bash then expands nothing in the body.
    bool quoted_delimiter = false;
    // The end of the body's own lines (the terminator line excluded).
    std::size_t content_end = 0;
    bool terminated = false;
    // Under an unquoted delimiter: the command and process substitutions,
    // backquotes, parameter and arithmetic expansions that bash expands in
    // the body, outermost only, in order.
    std::vector<TextSpan> expansions;

    bool operator==(const HeredocBody&) const = default;
};

// One heredoc operator ("<<" or "<<-" with its delimiter word).
struct HeredocOperator {
    std::size_t position = 0;  // the first "<"
    std::string delimiter;     // the word with bash's quote removal
    bool quoted = false;
    bool strip_tabs = false;   // "<<-"
    std::optional<std::size_t> body;  // index into the bodies
    // The pipeline that holds the operator (index into the pipelines) and
    // the stage of that pipeline.
    std::size_t pipeline = 0;
    std::size_t stage = 0;
};

struct ShellScan {
    std::vector<HeredocOperator> operators;  // in text order
    std::vector<HeredocBody> bodies;         // in text order
    // The byte ranges of the stages of every pipeline at every command level
    // (trimmed of nothing; heredoc bodies lie outside them).
    std::vector<TextSpan> segments;
    // For each pipeline, the indexes of its stages in `segments`, in order.
    std::vector<std::vector<std::size_t>> pipelines;
    // The text inside every $( ), <( ), >( ) and pair of backquotes, at
    // every level (outer ones after the ones they hold).
    std::vector<Substitution> substitutions;
    // For each pipeline, how many substitutions hold it (0 at the top).
    std::vector<unsigned> pipeline_depths;
    // The backslash of every backslash-newline that bash removes before it
    // reads the text (outside single quotes, comments and quoted bodies),
    // in order.
    std::vector<std::size_t> continuations;
};

// Scans the text. Operators, bodies and segments are found at every command
// level; a heredoc inside backquotes takes its body from inside them.
ShellScan scan_shell_text(std::string_view text);

// The heredoc bodies of a text, as `scan_shell_text` finds them.
std::vector<HeredocBody> find_heredoc_bodies(std::string_view text);

// What the expansion starting at `pos` (a "$" or a backquote) runs that a
// command gate cannot see: "command substitution", "backtick command
// substitution", "arithmetic evaluation" ($(( )), $[ ]), "an array
// subscript, offset or indirect expansion" (${X[...]}, ${X:1}, ${!X}) or
// "prompt expansion" (${X@P} and the other @ operators); none for a plain
// parameter expansion or any other character.
std::optional<std::string_view> gate_construct_at(std::string_view text, std::size_t pos);

// Which parts of an unquoted body a masking keeps.
enum class KeptExpansions {
    All,            // every expansion bash performs in the body
    Commands,       // those that hold a command substitution or backquote
    Substitutions,  // those that hold a construct `gate_construct_at` names
};

// The text with every heredoc body (terminator line included) overwritten by
// blanks, line feeds and carriage returns kept, so every byte keeps its
// position; under an unquoted delimiter the chosen expansions stay as
// written.
std::string mask_heredoc_bodies_keeping(std::string_view text, KeptExpansions kept);

// A text as bash reads its commands: heredoc bodies masked as
// `mask_heredoc_bodies_keeping` masks them (what runs a command kept) and every
// line continuation removed. `origin` maps each position of `text` (and its
// end) to the position in the text it came from; empty when they are the same.
struct PreparedText {
    std::string text;
    std::vector<std::size_t> origin;
    // The text inside every substitution (as `ShellScan::substitutions`), in
    // positions of `text`.
    std::vector<Substitution> substitutions;

    std::size_t origin_of(std::size_t pos) const { return origin.empty() ? pos : origin[pos]; }
};

PreparedText prepare_shell_text(std::string_view text);

// The text without the line continuations bash removes before it reads it
// (heredoc bodies and everything else kept).
std::string join_line_continuations(std::string_view text);

// Appends what the escape at `pos` (a backslash with a character after it)
// stands for inside $'...'; returns the position after the escape.
std::size_t decode_dollar_quote_escape(std::string_view text, std::size_t pos, std::string& out);

}  // namespace quor::rules
