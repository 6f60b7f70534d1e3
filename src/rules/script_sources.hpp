#pragma once
// Where the text of a script comes from when a command does not write it
// out: a shell's -c body, eval's words, a trap's action or a here-string
// made by a command substitution, backquotes or a variable, a shell or
// `source` reading a process substitution, a shell reading a pipe that a
// program writes. The shell then runs text the hook cannot read, unless
// the command shows what that text is: a variable assigned one literal
// text, echo or printf of words written out. Lexical and total.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/record.hpp"

namespace quor::rules {

struct ScriptSource {
    enum class Kind {
        Written,   // a literal character comes first: the text is read as written
        Output,    // what a program prints (a command substitution, backquotes, a pipe)
        Process,   // a process substitution
        Variable,  // a parameter's value
    };
    Kind kind = Kind::Written;
    // Output and Process: the command that prints the text, as written.
    // Variable: the parameter as written after its "$" ("B", "{B}", "1",
    // "{B:-x}").
    std::string inner;

    bool operator==(const ScriptSource&) const = default;
};

// What a word, as written, takes its text from: the substitution that
// stands before its first literal character (an opening double quote and
// blanks inside it passed over), or the parameter it is made of; Written
// for any other word.
ScriptSource word_source(std::string_view written);

// The name of a Variable source's parameter when it is a plain $NAME or
// ${NAME}; none for a positional or special parameter or an expansion with
// an operator.
std::optional<std::string_view> plain_variable(const ScriptSource& source);

// The text a variable surely holds when statement `use` of the record runs:
// a pure assignment of one literal text (no expansion in it) earlier in the
// same scope, which surely runs (nothing conditional or piped around it),
// with only other assignments of the same kind between the two, and the
// name nowhere else in the text but in $NAME and ${NAME}. None otherwise,
// and none past a bound on the proofs of one command.
std::optional<std::string> proven_literal(const shell::ShellRecord& record, std::uint32_t use, std::string_view name);

// A new command is judged: the bound on the text `proven_literal` reads for
// the proofs of one command starts again.
void start_script_proofs();

// The texts a command (its Posix record) prints when it is one echo, printf
// or `cat` of a heredoc or here-string whose words hold no expansion, read
// as bash's builtins write them; none for any other command.
std::optional<std::vector<std::string>> known_output(const shell::ShellRecord& command);

// A shell (or `source /dev/stdin`) in a pipeline of the record that reads
// its script from a stream the command does not write out: the stages
// before it when they are not echo, printf or cat of text or of files, or a
// process substitution it is redirected from, or a here-string made by an
// expansion.
struct UnreadStream {
    std::string reader;  // the program key that reads the script ("sh", "source")
    ScriptSource source;
};
std::optional<UnreadStream> unread_fed_script(const shell::ShellRecord& record);

// A pipeline stage's own text, in at most two pieces: the statement less the
// subshell, group or function body it opens, whose statements are stages of
// pipelines of their own and hold none of its words. A cheap look for names
// in a stage reads these, so that stages nested in each other are each read
// once.
std::array<std::string_view, 2> own_stage_text(const shell::ShellRecord& record, const shell::ShellStatement& stage);

// The refusal of a script `who` runs ("bash", "eval", "trap", "source")
// whose text comes from `source` (not Written).
std::string unread_script_refusal(std::string_view who, const ScriptSource& source);

// The refusal of a statement that makes the shell re-run or expand text
// from its history, which the hook never read: `fc`, `history -s`, `-r` or
// `-n`, and turning the history list on (`set -o history`, `shopt -os
// history`, a shell started with `-o history`, an interactive shell reading
// its script from standard input). None for any other statement. `argv`
// is the program's words, `key` its program word's key.
std::optional<std::string> history_refusal(const std::vector<std::string>& argv, std::string_view key);

}  // namespace quor::rules
