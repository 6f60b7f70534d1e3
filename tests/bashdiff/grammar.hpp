#pragma once
// A table of bash's grammar, from its manual: the control operators, the
// redirection operators with their descriptors, the quoting, expansion,
// substitution and heredoc forms, the compound commands with every reserved
// word, and the places a construct can stand (command position, after an
// assignment, after a redirection, inside each compound and substitution,
// nested three deep). Each row has a name; the composer puts texts together
// from the rows at random, every case made from the seed and its own index
// alone.
//
// The leaves of a text are recording stand-ins, `qmark N WORDS...`, each
// with a number of its own: they record their words and succeed. Where bash
// reads a stand-in's words only as data (a case pattern, a [[ ]] operand, an
// array value, a heredoc body line, arithmetic text, a comment, a quoted
// string, the words of another command), the number is a decoy: bash never
// runs it, and nothing may read it as a command.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bashdiff/generator.hpp"

namespace quor::bashdiff {

class Composer;

// What a row of the table makes: a command, a word of a command, the
// operator between two commands, or a redirection.
// A Form row names a form the composer itself chooses where it fits.
enum class Slot : std::uint8_t { Command, Word, Joint, Redirection, Form };

struct GrammarRow {
    std::string name;
    Slot slot = Slot::Command;
    // The row holds commands of its own (a compound command, a
    // substitution): not chosen three levels deep.
    bool nests = false;
    std::function<std::string(Composer&)> make;
    // The row opens a pipeline ("!", "time"): never after "|".
    bool heads_pipeline = false;
    // The row begins with "time": not inside a $( ), whose print bash may
    // begin with it and then cannot read back.
    bool timed = false;
    // The row writes a line end: not inside a $( ) bash runs from its
    // print, which loses an operator next to some line ends.
    bool line_end = false;
};

// The table.
const std::vector<GrammarRow>& grammar_rows();

// One composed text.
struct GrammarCase {
    std::size_t index = 0;
    std::string text;
    // The text turns extglob on (its first line); bash reads each later line
    // with it.
    bool extglob = false;
    // The stand-ins that stand where bash may run them, by number: true
    // where bash surely runs them (the stand-ins succeed; the text decides).
    std::map<int, bool> leaves;
    // The numbers bash reads only as data.
    std::set<int> decoys;
    // The rows used, as indexes into the table.
    std::set<std::size_t> rows;
};

// Builds the text of one case: the rows ask it for the commands, words and
// operators they hold.
class Composer {
   public:
    Composer(std::uint64_t seed, std::size_t index);

    GrammarCase make();

    Rng& rng() { return rng_; }
    bool chance(double p) { return rng_.chance(p); }
    std::string pick(const std::vector<std::string>& options) { return rng_.pick(options); }

    // A list of one to three commands joined by operators (one more level
    // deep); `sure`: bash surely runs what the text does not make depend on
    // a status.
    std::string list(bool sure = true);
    // One command of a row of the Command slot (at the same level).
    std::string command(bool sure = true);
    // One after "|": no "!" or "time" begins it.
    std::string piped_command();
    // A stand-in with its words, where bash runs it as a command
    // (`words_too` false: its number alone).
    std::string leaf(bool sure = true, bool words_too = true);
    // A stand-in where bash reads it as data: its words ("qmark N").
    std::string decoy();
    // A word of the Word slot.
    std::string word();
    // A redirection of the Redirection slot (with a blank before it).
    std::string redirection();

    // Inside the maker: the commands and stand-ins made are data (a quoted
    // heredoc, a single-quoted string, a comment).
    std::string as_data(const std::function<std::string()>& make);
    // Whether the commands being made are sure to run (after the joint that
    // began them).
    bool sure() const { return sure_ && data_ == 0; }
    // The maker runs with `sure` off: what it makes runs only when a status
    // lets it.
    std::string maybe(const std::function<std::string()>& make);

    // A fresh name of a function: qf1, qf2, ...
    std::string function_name() { return "qf" + std::to_string(++functions_); }
    // The text turns extglob on.
    void use_extglob() { extglob_ = true; }
    // Notes a heredoc operator whose body follows the next line end of the
    // level: `lines` are the body's lines with the terminator last.
    void heredoc_body(std::string lines) { pending_.back().push_back(std::move(lines)); }
    // The kinds of substitution, as far as the composer minds them.
    enum class Level : std::uint8_t {
        Backquote,  // its text runs as written
        Dollar,     // a $( ) whose text runs as written: a heredoc body's, "$(("
        Reprinted,  // a $( ), <( ) or >( ) bash runs from its print of it
    };
    // Opens a level of substitution: the heredoc bodies opened in it close
    // in it.
    void open_level(Level level);
    // Ends a level of substitution: the bodies waiting in it close before
    // its closer (some ending on the closer's line: "E)").
    std::string close_level(const std::string& closer, bool by_paren);
    // The bodies waiting for a line end, to go after it.
    std::string flush_bodies();
    bool bodies_waiting() const { return !pending_.back().empty(); }

    int depth() const { return depth_; }
    // Inside a $( ), <( ) or >( ) that bash prints back and runs from that
    // print (all but those of a heredoc body): a redirection before a word
    // is printed after the words.
    bool reprinted() const { return !levels_.empty() && levels_.back() == Level::Reprinted; }
    // Inside a $( ) of any kind: bash reads some texts there otherwise than
    // elsewhere (a "time" that begins its print, a closer after an
    // assignment), so the rows of those are left out.
    bool in_dollar() const { return !levels_.empty() && levels_.back() != Level::Backquote; }
    // The command being made stands after "|".
    bool after_pipe() const { return after_pipe_; }
    // Quotes command text for the inside of backquotes: bash takes the
    // backslash off before "\", "`" and "$".
    std::string backquoted(const std::string& text);

    // Notes the row of this name as used.
    void note_row(const std::string& name);
    int next_delimiter() { return ++delimiters_; }

   private:
    const GrammarRow& choose(Slot slot);
    int next_number() { return ++numbers_; }

    Rng rng_;
    std::size_t index_;
    int numbers_ = 0;
    int functions_ = 0;
    int delimiters_ = 0;
    int depth_ = 0;
    int data_ = 0;
    bool after_pipe_ = false;
    std::vector<Level> levels_;
    bool sure_ = true;
    bool extglob_ = false;
    std::map<int, bool> leaves_;
    std::set<int> decoys_;
    std::set<std::size_t> rows_;
    std::vector<std::vector<std::string>> pending_;  // heredoc bodies waiting, per level
    std::map<Slot, std::vector<std::size_t>> by_slot_;
};

// The case of a seed and index.
GrammarCase compose(std::uint64_t seed, std::size_t index);

}  // namespace quor::bashdiff
