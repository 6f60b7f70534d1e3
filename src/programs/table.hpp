#pragma once
// The programs the hook knows, one row each: the names a program is run
// under, how it reads its options, and what it does with its words (runs
// the command after its options, runs command lines or scripts named by
// its words, removes or replaces the files they name). Every reader of a
// program's words takes what it knows of the program from its row. The
// rows are constant data: nothing is built when the hook starts.

#include <cstdint>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quor::programs {

// Option names written out with their dashes and separated by single
// blanks ("--suffix --target-directory"). A name that ends in "*" stands
// for every name it starts ("--delete-*").
using NameList = std::string_view;

// Calls `each` with every name of the list, in order, until it returns
// true; true then. (The lists are short: read where they stand, with no
// call.)
template <typename Each>
constexpr bool any_name(NameList list, Each&& each) {
    for (std::size_t at = 0; at < list.size();) {
        std::size_t end = at;
        while (end < list.size() && list[end] != ' ') ++end;
        if (each(list.substr(at, end - at))) return true;
        at = end + 1;
    }
    return false;
}

// True when `name` is one of the list's names.
constexpr bool lists(NameList list, std::string_view name) {
    return any_name(list, [&](std::string_view entry) {
        return entry == name || (entry.ends_with('*') && name.starts_with(entry.substr(0, entry.size() - 1)));
    });
}

// What a long option takes after it.
enum class Takes : std::uint8_t { Value, Optional, Nothing };

// A long option as a grammar names it: its full name and what it takes.
struct LongOption {
    std::string_view name;
    Takes takes = Takes::Nothing;
};

// How a program reads its options. Every option a grammar names is one the
// program takes, so that a prefix that names one option here names that
// one or several for the program (which refuses to run then).
struct Grammar {
    std::string_view value_letters{};     // -x VALUE or -xVALUE
    std::string_view optional_letters{};  // -x, or -xVALUE: the rest of the word
    std::string_view number_letters{};    // -x with digits of its own after it; the cluster goes on
    std::string_view flag_letters{};
    NameList value_longs{};     // --name=VALUE or --name VALUE
    NameList optional_longs{};  // --name or --name=VALUE
    NameList flag_longs{};
    // Options may follow operands (GNU getopt); else the first operand ends
    // them (perl, and tee as POSIXLY_CORRECT reads it).
    bool permute = true;
    // A long name may be written as a prefix of it that no other name shares
    // (getopt_long).
    bool abbreviate = true;
    // "--name=VALUE"; curl takes a value only as the next word.
    bool long_equals = true;
    // -1 ... -9 and -NUM (compression levels, nice's adjustment).
    bool digits = false;
    // A word is options only when every letter of it is a flag of the
    // grammar; any other word, "--" and long names included, is an
    // operand (bash's echo).
    bool whole_clusters = false;
    // -x NAME: the next word is the value wherever the letter stands in its
    // cluster, unless it starts with "-" or "+" (bash's set -o NAME, a
    // lone -o listing the options); never attached.
    std::string_view name_letters{};
    // Words that start with "+" are options too, turning off what "-"
    // turns on (set +e, +o NAME).
    bool plus = false;
    // A lone "-" ends the options as "--" does (set -, a shell's -).
    bool dash_ends = false;

    // The long option `name` ("--out") names: the option of that name, or
    // the one option it abbreviates. None when it names none, or several.
    constexpr std::optional<LongOption> find_long(std::string_view name) const {
        const std::pair<NameList, Takes> kinds[] = {
            {value_longs, Takes::Value}, {optional_longs, Takes::Optional}, {flag_longs, Takes::Nothing}};
        for (const auto& [list, takes] : kinds)
            if (lists(list, name)) return LongOption{name, takes};
        if (!abbreviate || name.size() < 3) return std::nullopt;
        std::optional<LongOption> found;
        bool several = false;
        for (const auto& [list, takes] : kinds)
            any_name(list, [&](std::string_view n) {
                if (!n.starts_with(name)) return false;
                several = found.has_value();
                found = LongOption{n, takes};
                return several;
            });
        if (several) return std::nullopt;
        return found;
    }

    // The word is one option of the grammar, written whole: "-x" for a
    // letter of the kind, or "--name" (or a prefix that names it).
    constexpr bool is_value_option(std::string_view word) const { return whole(word, value_letters, Takes::Value); }
    constexpr bool is_flag_option(std::string_view word) const { return whole(word, flag_letters, Takes::Nothing); }
    // The word is an option that takes a value with its value attached:
    // "-xVALUE" or "--name=VALUE".
    constexpr bool is_value_attached(std::string_view word) const {
        if (word.size() > 2 && word[0] == '-' && word[1] != '-') return value_letters.find(word[1]) != npos;
        const std::size_t eq = word.find('=');
        if (!word.starts_with("--") || eq == npos) return false;
        const auto found = find_long(word.substr(0, eq));
        return found && found->takes != Takes::Nothing;
    }

   private:
    static constexpr std::size_t npos = std::string_view::npos;
    constexpr bool whole(std::string_view word, std::string_view letters, Takes takes) const {
        if (word.size() == 2 && word[0] == '-' && word[1] != '-') return letters.find(word[1]) != npos;
        if (!word.starts_with("--") || word.size() < 3) return false;
        const auto found = find_long(word);
        // An optional value stands in the same word: alone, the option
        // stands alone.
        return found && (found->takes == takes || (takes == Takes::Nothing && found->takes == Takes::Optional));
    }
};

// A subcommand whose options are read as its own grammar gives them
// ("git clone", "uv run").
struct Subcommand {
    // Its words after the program's, separated by blanks ("worktree add").
    std::string_view words{};
    Grammar grammar{};
    // What it does (`Does`), beside what the program's row says, and the
    // options with which it runs a named program after all
    // (`Program::running_options`).
    std::uint16_t does = 0;
    NameList running_options{};
    // The options whose value takes the place of its first operand, the
    // program or script it runs (uv run --script FILE).
    NameList operand_options{};
    // The options whose value names the fields it prints (gh pr view
    // --json FIELDS).
    NameList field_options{};
};

// What a program does with its words, as bits of `Program::does`.
enum Does : std::uint16_t {
    // Runs the command written after its options (env, nice, sudo, ...).
    kRunsCommand = 1 << 0,
    // Runs command lines its words hold (xargs, find -exec, su -c, ...).
    kRunsCommandLines = 1 << 1,
    // Runs a script: a shell's -c body or script file, eval's words.
    kRunsScript = 1 << 2,
    // Removes the files its words name.
    kRemoves = 1 << 3,
    // Replaces or truncates the files its words name.
    kReplaces = 1 << 4,
    // May remove files its words do not name (find -delete, rsync
    // --delete, an interpreter's rmtree).
    kRemovesOtherwise = 1 << 5,
    // Adds what it reads from its standard input to the command lines it
    // runs (xargs, parallel).
    kAddsInput = 1 << 6,
    // Fetches what a URL names (curl, wget, fetch).
    kDownloads = 1 << 7,
    // Never runs a program one of its words names: they are data (a text
    // to print, a pattern, a package, a make target), unless one of its
    // `running_options` stands among them.
    kRunsNoNamedProgram = 1 << 8,
};

// Where a command line's first operand stands as a grammar reads the
// options before it: its word, and where the operand starts in it (after
// "=" in "--script=FILE"; 0 for a whole word).
struct OperandAt {
    std::size_t word = 0;
    std::size_t offset = 0;

    bool operator==(const OperandAt&) const = default;
};

// The first word of `words` from `from` on that is no option of the
// grammar (the word after a "--"), read with the options before it (their
// values attached or in the next word, letters clustered, long names
// abbreviated where the grammar says), or the value of one of
// `standing_for` met first (an option whose value takes the operand's
// place: uv run --script FILE). An option the grammar does not know is
// read as a flag with `unknown_flags`, else leaves the operand unknown.
// None then, and when no operand follows or a value is missing.
std::optional<OperandAt> first_operand(std::span<const std::string> words, std::size_t from, const Grammar& grammar,
                                       NameList standing_for = {}, bool unknown_flags = false);

// One option of a statement's words as a grammar reads it.
struct OptionRead {
    // "-" or "+" (set +e).
    char sign = '-';
    // A short option's letter; 0 for a long one.
    char letter = 0;
    // A long option's full name ("--json"), or as written where the grammar
    // does not know it.
    std::string_view name{};
    // Its value, attached or the next word; none where it takes none.
    std::optional<std::string_view> value{};
    // The word its value stands in (its own where attached), else its own.
    std::size_t word = 0;
    // The grammar names it.
    bool known = true;

    constexpr bool is(char sign_, char letter_) const { return sign == sign_ && letter == letter_; }
    // "-x", "+x", or the long name.
    std::string spelled() const { return letter != 0 ? std::string{sign, letter} : std::string(name); }
};

// The options of words[from...] up to their first operand (past it too
// where the grammar permutes), each read as the grammar reads it: letters
// clustered, values attached or in the next word, long names abbreviated
// where the grammar says, "--" (and a lone "-" where the grammar says)
// ending them.
struct OptionsRead {
    std::vector<OptionRead> options;
    // The first operand's word; words.size() when there is none.
    std::size_t operand = 0;
    // An option the grammar does not know stands among them.
    bool unknown = false;

    // The letter stands among them, written with `sign` ("-" or "+"; 0 for
    // either).
    bool has(char letter, char sign = 0) const {
        for (const OptionRead& o : options)
            if (o.letter == letter && (sign == 0 || o.sign == sign)) return true;
        return false;
    }
};
OptionsRead options_of(std::span<const std::string> words, std::size_t from, const Grammar& grammar);

// True when the program whose key is given is a row that does `what`.
bool program_does(std::string_view key, Does what);

// How the files a program removes or replaces are read from its words
// (file_operands.cpp holds each reading).
enum class FileReading : std::uint8_t {
    None,
    EveryWord,  // every word after the program (rm, rmdir, unlink)
    // Every word after it with `removes_named`, else every operand (shred).
    Shred,
    Mv,  // the sources mv moves away
    Dd,  // of=FILE
    // Every operand, unless `appends` holds (truncate, tee, sponge).
    Operands,
    // The destination of cp, mv, install and ln: the value of one of
    // `target_options` or the last of two operands, unless the row's
    // `keeps_targets` holds or one of `writes_elsewhere` stands.
    Destination,
    // The files its `output_options` name (sort -o, curl -o).
    Outputs,
    // Every operand with `in_place` (sed -i, perl -i), less the first where
    // it is the script: with `script_options` listed, unless one stands.
    InPlace,
    // Its `output_options`, and the files the commands its
    // `command_options` give name.
    Wget,
    // FILE.gz made of each FILE named (gzip, xz, bzip2, zstd): the named
    // file stands for both, replaced unless `keeps_input` holds, or with
    // `replaces_output`; nothing there with one of `writes_elsewhere`.
    Compressor,
};

// Something a program does or leaves undone as its options say: on by
// default or not, turned on by one of `on`, off by one of `off` (each
// written "-x" or "--name", read as the grammar reads the words). With
// `last_wins` the last of them that stands decides (mv -n ... -f); else
// one of `off` standing turns it off whatever else stands, and one of `on`
// turns it on otherwise (cp -n beside -i is read as replacing).
struct Setting {
    NameList on{};
    NameList off{};
    bool by_default = false;
    bool last_wins = false;
};

// A setting read option by option, in the order the options stand.
class SettingReader {
   public:
    explicit constexpr SettingReader(const Setting& s) : setting_(s), last_(s.by_default) {}

    // The option read: "-x" for a letter, or a long option's full name.
    constexpr void option(std::string_view name) {
        const bool on = lists(setting_.on, name);
        const bool off = !on && lists(setting_.off, name);
        if (on || off) last_ = on;
        any_on_ = any_on_ || on;
        any_off_ = any_off_ || off;
    }
    constexpr bool holds() const {
        if (setting_.last_wins) return last_;
        if (any_off_) return false;
        return any_on_ || setting_.by_default;
    }

   private:
    const Setting& setting_;
    bool last_ = false;
    bool any_on_ = false;
    bool any_off_ = false;
};

// Whether the setting holds as the options of words[from, to) say, read
// as the grammar reads them (letters clustered, long names).
bool setting_holds(const Setting& setting, std::span<const std::string> words, std::size_t from, std::size_t to,
                   const Grammar& grammar);

// How a wrapper's words are read up to the command it runs (wrappers.cpp).
enum class Wrapper : std::uint8_t {
    None,
    Options,  // its options as the grammar gives them, then `operands` words
    Env,      // assignments and options; -S splits its value into words
    Command,
    Exec,
    Sudo,
    Builtin,
    Flock,    // the options, the lock file, then a command or -c TEXT
    Busybox,  // busybox before a shell
};

// How a program's words are read for the command lines it runs
// (started_commands.cpp).
enum class Runner : std::uint8_t {
    None, Xargs, Find, Parallel, Flock, Script, Su, Runuser, Sg, Watch, Ssh, Env,
    Settings,  // its options before its first operand set settings it may run (git -c)
};

// The script a shell or eval runs from its words (the rules' nested
// commands).
enum class Nested : std::uint8_t {
    None,
    Shell,       // a POSIX shell: the operand after an option holding "c"
    Eval,        // every word after it, joined
    Cmd,         // the words after one of `nested_words`, as cmd reads them
    PowerShell,  // the words after one of `nested_words`, as PowerShell reads them
};

struct Program {
    // The names it is run under, separated by blanks ("gzip gunzip").
    std::string_view names{};
    Grammar grammar{};
    std::uint16_t does = 0;
    FileReading removes = FileReading::None;
    FileReading replaces = FileReading::None;
    // The options that leave an existing destination as it is (cp -n, ln
    // without -f), that keep the input it compresses (gzip -k, zstd
    // without --rm), and that replace an output file that stands already
    // (gzip -f).
    Setting keeps_targets{};
    Setting keeps_input{};
    Setting replaces_output{};
    // The options with which it replaces none of the files its words name
    // (gzip -c, -t, -l; install -d).
    NameList writes_elsewhere{};
    // The options whose value names a file it writes over (sort -o,
    // curl -o, wget -O, zstd -o).
    NameList output_options{};
    // The options whose value is the folder its operands go into (cp -t).
    NameList target_options{};
    // The options that make it remove the files it names (shred -u),
    // append to them (tee -a, sponge -a), or rewrite the files it reads in
    // place (sed -i, perl -i).
    Setting removes_named{};
    Setting appends{};
    Setting in_place{};
    // The options whose value is the script, so that no operand is
    // (sed -e, -f).
    NameList script_options{};
    // The options whose value is a command of its own start-up file's
    // language (wget -e).
    NameList command_options{};
    // Its options follow its operands unless its environment says not
    // (GNU tee, with POSIXLY_CORRECT set): its files are read in the order
    // the reader is told.
    bool order_from_environment = false;
    // A printer that reads backslash escapes in what it prints as its
    // options say (echo -e, the last of -e and -E winning).
    Setting escapes{};

    // A wrapper: how its words are read to the command it runs.
    Wrapper wrapper = Wrapper::None;
    // Option words with which it runs no command (ionice -p PID).
    NameList runs_nothing{};
    // An option the grammar does not know leaves the command unknown.
    bool strict = false;
    // Where its options cannot be followed, the first word after it that
    // is no option may still be the command it runs: another build of the
    // program may take as a flag an option this grammar does not know
    // (BSD's time -l). A reader that must not miss a command reads that
    // word as the command.
    bool command_past_unknown = false;
    // The words between its options and the command (timeout's duration).
    std::uint8_t operands = 0;
    // A builtin or keyword of the shell (command, builtin, time): the
    // command it runs is run by the shell itself, so a builtin run so acts
    // on the shell (command cd changes its folder).
    bool in_shell = false;

    // A runner of command lines: how its words are read.
    Runner runner = Runner::None;
    // The option whose value a shell runs (su -c, flock --command, env -S).
    char script_letter = 0;
    NameList script_longs{};
    // The words after which its words hold a command, up to ";" or "+"
    // (find -exec). Options: each begins with "-" (`is_option_word`).
    NameList command_words{};
    // The option after whose value the command it runs stands, with no
    // shell (runuser -u USER COMMAND).
    char command_letter = 0;
    NameList command_longs{};
    // The options whose value is the placeholder of what it reads in the
    // command it runs (xargs -I, -i, --replace); one whose value is
    // optional stands for "{}" alone.
    NameList placeholder_options{};
    // The options, before its first operand, whose value NAME=VALUE sets a
    // setting whose VALUE it may run as a shell command line (git -c
    // core.pager=CMD, alias.x=!CMD: a leading "!" left out), and those
    // whose value NAME=VAR takes that VALUE from the environment variable
    // VAR (git --config-env). Which settings it runs is not read: every
    // VALUE is judged as a script.
    NameList setting_options{};
    NameList setting_env_options{};

    // A shell or eval: how the script it runs is taken from its words.
    Nested nested = Nested::None;
    // The words after which cmd or PowerShell takes its command.
    NameList nested_words{};
    // The option with which a shell reads its script from its standard
    // input whatever its operands are (sh -s ARG...).
    char input_letter = 0;

    // The option whose value names a module it runs as that module's
    // program, with the words after it as the module's (python -m pip):
    // what the module does is read as the row of that name says.
    char module_letter = 0;

    // Removes what these words of its script name (an interpreter's
    // rmtree), or when one of these options stands among its words
    // (rsync --delete, find -delete; each begins with "-").
    NameList removing_words{};
    NameList removing_options{};

    // The options with which a program that runs no named program runs
    // one after all (rg --pre, make --eval): letters ("-E", anywhere in a
    // cluster) and long names (or a prefix of one, where the grammar
    // abbreviates). For a program whose subcommands run no named
    // program, the options before the subcommand that make it run one
    // (git -c).
    NameList running_options{};

    // The subcommands whose options or doings a reader takes from the
    // table.
    std::span<const Subcommand> subcommands{};
};

// The row of the program whose key (shell::normalize_program_name) is
// given; none for a program the table does not know.
const Program* program_named(std::string_view key);

// The row's subcommand whose words (after the program's) are given,
// "worktree add"; none when the table does not describe it.
const Subcommand* subcommand_named(const Program& row, std::string_view words);

// The grammar of the program's subcommand (its words after the program's,
// "worktree add"); none when the table does not describe it.
const Grammar* subcommand_grammar(std::string_view key, std::string_view words);

// Every row, in the table's order.
std::span<const Program> known_programs();

// True when the word may be an option that a row's list of options names
// (`command_words`, `removing_options`): those all begin with "-", so a
// word that does not is none of them, and no list need be read for it.
constexpr bool is_option_word(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// Calls `each` with every name the program is run under, in order, until
// it returns true; true then.
template <typename Each>
constexpr bool any_program_name(const Program& program, Each&& each) {
    return any_name(program.names, each);
}

}  // namespace quor::programs
