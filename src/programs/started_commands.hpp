#pragma once
// What a statement starts besides the program it runs: the scripts that a
// shell named anywhere among its words runs from a -c body, and the command
// lines that programs such as xargs, find -exec, parallel, su -c or ssh run
// from their operands. Which program runs which word is not known for every
// program, so a shell word counts wherever it stands: `setpriv bash -c X`
// and `docker run img sh -c X` run X as surely as `bash -c X` does. All
// lexical, total and linear in the number of words.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/text.hpp"
#include "programs/wrappers.hpp"

namespace quor::programs {

struct StartedCommand {
    enum class Kind {
        // A text that a shell runs: a -c body, `su -c`, `script -c`,
        // `sg GROUP CMD`, `env -S`, `watch`, ssh's remote words, parallel's
        // command line.
        Script,
        // Words that a program runs as a command: `xargs CMD ...`,
        // `find -exec CMD ... ;`, `parallel CMD ...`, `runuser -u USER CMD`.
        Command,
    };
    Kind kind = Kind::Script;
    // Script: the text, with the placeholders that xargs, find or parallel
    // fill in written as `$1` (an operand the text cannot prove).
    std::string script;
    // The words the script or command was taken from: `count` words from
    // `first` (a script joined from several words, as ssh joins them). A
    // command's words are read from there (`command_argv`), so that many
    // commands of one statement do not copy its words each.
    std::size_t first = 0;
    std::size_t count = 0;
    // Command: where the operands parallel appends start (after ":::"); 0
    // when none are appended.
    std::size_t appended = 0;
    // The program that runs it ("xargs", "find", "bash", "su", ...).
    std::string program;
    // Script: that program is the program word, named as written (no
    // expansion or glob makes it), so the script surely runs; a script read
    // from the words after a program word bash expands (which may be eval),
    // or after a shell's name among another program's words, may not.
    bool surely_runs = false;
    // The placeholder the program fills in with words it reads (xargs -I,
    // find's "{}"); empty when it appends them, or takes none.
    std::string placeholder;
    // parallel's placeholders ("{.}", "{//}", "{1}" ...) count too.
    bool parallel = false;
    // The program adds what it reads from its standard input (xargs, and
    // parallel without operands after ":::").
    bool reads_input = false;

    bool operator==(const StartedCommand&) const = default;
};

// The words of a started command (`Kind::Command`) of `words`: its own,
// then the operands parallel appends.
shell::Words command_argv(const shell::Words& words, const StartedCommand& command);

// True when the word may name a shell: a program of the shell table
// (`is_shell_program`, as a path or in any letter case), or a word whose
// program only its expansion tells (a parameter, a substitution, a glob);
// a word an expansion makes whose name after its last "/" is written out
// ("$D/tool.py") names that program.
bool may_name_shell(std::string_view word);

// The index of the first word of `words` from `from` on that a POSIX
// shell takes as no option: one that starts with neither "-" nor "+", or
// is a character long, or the word after a "--" or a lone "-", which end
// its options. The number of words when there is none.
std::size_t shell_operand(std::span<const std::string> words, std::size_t from);

// True when the word is a word of options with which a shell takes its
// script from its first operand after it: one that starts with "-" and
// holds the shells' row's script letter in either case ("-c", "-xc",
// "-C"). A long name that holds it (--rcfile) is read so too, so that the
// value it takes never hides the body.
bool is_body_option(std::string_view word);

// True when the words may start anything (a cheap look, word by word,
// before `started_commands` reads them).
bool may_start_commands(const shell::Words& words);

// What the words of a statement (its program word first) start, in the
// order of the words that start them.
std::vector<StartedCommand> started_commands(const shell::Words& words);

// The commands (`Kind::Command`) of `started_commands`, the same and in the
// same order, with no script made for them to be left out.
std::vector<StartedCommand> commands_started(const shell::Words& words);

// Words kept elsewhere (a reading of a statement's words that holds more
// than their texts), each read where it stands: no copy of their texts.
class PointedWords {
   public:
    explicit PointedWords(std::vector<std::string_view> words) : words_(std::move(words)) {}
    std::string_view operator[](std::size_t i) const { return words_[i]; }
    std::size_t size() const { return words_.size(); }
    bool empty() const { return words_.empty(); }

   private:
    std::vector<std::string_view> words_;
};

// `commands_started` of such words.
std::vector<StartedCommand> commands_started(const PointedWords& words);

// The text with every placeholder of the started command written as `with`.
std::string fill_placeholders(std::string_view text, const StartedCommand& command, std::string_view with);

// True when the word holds a placeholder of the started command other than
// as the whole word ("{}/a", "x{}", parallel's "{//}"): the program puts
// there what it reads, so the word may name anything, a root included. A
// placeholder that is the whole word is a whole operand of its own.
bool holds_placeholder_in_part(std::string_view word, const StartedCommand& command);

// True when the word is spelled as a redirection (">out", "2>&1", "<",
// "<<EOF").
bool looks_like_redirection(std::string_view word);

// The words less their redirections (">out", "2>&1", "< in", "<<EOF"),
// the program word kept whatever it is. With `redirections` (the texts of
// the statement's unquoted redirection words), a word spelled as one is
// dropped only when it is one of them: a quoted '> x' is a word.
shell::Words without_redirections(const shell::Words& words, const std::vector<std::string>* redirections = nullptr);
// The indexes of the words kept.
std::vector<std::size_t> kept_without_redirections(const shell::Words& words,
                                                   const std::vector<std::string>* redirections = nullptr);
std::vector<std::size_t> kept_without_redirections(const PointedWords& words);

}  // namespace quor::programs
