#pragma once
// The record of one command text, read once as its shell reads it and handed
// to every check: the operator tokens, the statements with the connector
// before and after each and the scope each stands in (the command, a
// subshell, a substitution, a heredoc body), the pipelines, the heredoc
// operators and bodies, the substitutions at every level, the words of each
// statement with their pieces and their role (the command word, the
// assignments, reserved words, redirection targets, ...), and the text as
// the shell reads it (bash removes line continuations before it reads a
// command). A word's decoding and program key are made the first time a
// reader asks and kept. Lexical and total: any text gives a record, and
// reading it is linear in the length of the text. A text that cannot be read to the end
// (an open quote, an escape with nothing after it, an unclosed group) still
// gives every statement before the fault, and the record says why and where.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/grow_list.hpp"
#include "shell/dialect.hpp"

namespace quor::shell {

struct TextSpan {
    std::size_t begin = 0;
    std::size_t end = 0;

    bool operator==(const TextSpan&) const = default;
};

// A span of a record's text or of its decodings, 32 bits wide.
struct TextSpan32 {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

// The operators the reader hands out, so no check compares bytes to learn
// what "&&" or "|&" is.
enum class Op : std::uint8_t {
    And,          // &&
    Or,           // ||
    Semicolon,    // ;
    CaseBreak,    // ;;
    CaseFall,     // ;&
    CaseGoOn,     // ;;&
    Background,   // &
    Pipe,         // |
    PipeBoth,     // |&
    Open,         // ( of a subshell, or of a case pattern or function header
    Close,        // )
    Arithmetic,   // (( at the start of a command
    Test,         // [[ at the start of a command
    Bang,         // ! at the start of a command
    LineEnd,      // a line feed that ends a command
    Redirection,  // < > >> >| <> <& >& &> &>> << <<- <<<
};

// What a redirection does with its target.
enum class Redirect : std::uint8_t {
    None,        // not a redirection
    Read,        // <
    Truncate,    // >, >|, &>, and >& before a word that names no descriptor: the file is emptied, then written
    Append,      // >>, &>>
    InPlace,     // <>: opened for reading and writing, written over where it stands
    Duplicate,   // <&, and >& before a descriptor: digits, "-", or digits and "-" (moved)
    Heredoc,     // <<, <<-: the body is read; the target is its delimiter
    HereString,  // <<<: the target is read
};

// The descriptor of a redirection written after {NAME} ("{fd}>f"): bash
// opens one of 10 or above and assigns its number to NAME.
inline constexpr std::int32_t kNamedDescriptor = 10;

// Positions in the record are 32 bits wide: a command text stays far below
// 4 GiB (the payload is bounded), and a record may hold a few entries for
// every byte of a hostile text.
struct Token {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t scope = 0;  // the scope it stands in
    Op op = Op::LineEnd;
    // For a redirection: what it does with its target.
    Redirect redirect = Redirect::None;
    // For a redirection: the descriptor number written right before it
    // ("2>"), kNamedDescriptor after {NAME} ("{fd}>"), -1 when none
    // (`ShellRecord::fd_of`; kFarDescriptor: a number too large to hold
    // here, read again from the text).
    std::int8_t fd = -1;
    static constexpr std::int8_t kFarDescriptor = 127;
    // The "(" or ")" around a case item's patterns.
    bool case_pattern : 1 = false;
    // The "(" or ")" around the values of an array (NAME=( ... )).
    bool array_value : 1 = false;

    bool operator==(const Token&) const = default;
};

// What stands between a statement and the one before it (or after it).
enum class Connector : std::uint8_t { Start = 0, Sequence = 1, And = 2, Or = 3, Pipe = 4, Background = 5 };

// The kind of a scope: where a run of statements stands.
enum class ScopeKind : std::uint8_t {
    Top,                    // the text itself
    Subshell,               // ( ... ) at the start of a command
    Group,                  // { ...; } at the start of a command: run in the shell itself
    FunctionBody,           // the group of a function definition: run when the function is called
    CommandSubstitution,    // $( ... )
    ProcessSubstitution,    // <( ... ) and >( ... )
    Backquote,              // ` ... `
    HeredocBody,            // a body under an unquoted delimiter: data, but its expansions run
};

inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

struct Scope {
    std::uint32_t parent = kNoIndex;
    // The text inside the scope (after "$(", "(", "`"; a body's own lines).
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    // How many substitutions hold the scope (0 for the text and the
    // subshells and bodies outside any substitution; a substitution counts
    // itself), at most 255: a scope is recorded under nine at most.
    std::uint8_t substitutions = 0;
    ScopeKind kind = ScopeKind::Top;
    // Whether the closer was found (a ")" or backquote; a body's
    // terminator line).
    bool closed = true;

    // A subshell, a group or a function's body: commands of the level around
    // them (in a shell of their own for a subshell).
    bool is_command_level() const {
        return kind == ScopeKind::Subshell || kind == ScopeKind::Group || kind == ScopeKind::FunctionBody;
    }
    bool is_substitution() const {
        return kind == ScopeKind::CommandSubstitution || kind == ScopeKind::ProcessSubstitution ||
               kind == ScopeKind::Backquote;
    }
};

// What one piece of a word is.
enum class PartKind : std::uint8_t {
    Literal,     // characters that stand for themselves
    Escaped,     // a backslash and the character after it
    Single,      // '...', its quotes included
    AnsiC,       // $'...', its quotes included
    Double,      // "..." or $"...", its quotes included; its pieces follow it, each quoted
    Parameter,   // $NAME, $1, $?, ... and ${...}
    Command,     // $( ... )
    Backquote,   // ` ... `
    Process,     // <( ... ), >( ... )
    Arithmetic,  // $(( ... )), $[ ... ]
};

struct WordPart {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    PartKind kind = PartKind::Literal;
    bool quoted = false;  // inside double quotes

    bool operator==(const WordPart&) const = default;
};

// What a word is to bash where it stands, worked out once by the reading.
enum class WordRole : std::uint8_t {
    Argument,      // a word after the command word: expanded and handed to the command
    Command,       // the command word: the first word bash runs, after the assignments and redirections before it
    Assignment,    // NAME=VALUE, NAME+=VALUE or NAME[INDEX]=VALUE before the command word (`assignment_of`)
    ArrayValue,    // a value of an array assignment NAME=( ... ): data, never run
    Reserved,      // a reserved word where bash reserves it (if, then, !, [[, ]], case, in, do, function,
                   // time with its -p and --, ...); a quoted one is no reserved word
    Name,          // a name bash binds: a function's, the variable of a for or select loop, a coprocess's
    Subject,       // data a compound command expands: the word case matches, the list of for and select
    CasePattern,   // a pattern of a case item: matched against the subject, never run
    TestOperand,   // an operand inside [[ ]]: expanded and compared, never run
    TestOperator,  // an operator of [[ ]] written as a word (-f, ==, !=, =~, -nt, !)
    Arithmetic,    // the whole of (( )) as a command or as the head of for: evaluated
    Target,        // the target of a redirection (`redirection` names its operator)
    Delimiter,     // the delimiter of a heredoc (`redirection` names its operator)
};

// One word of a statement at the statement's own level (the words inside a
// substitution are the words of its statements). A record may hold a word
// for every two bytes of a hostile text: a word is its positions, its role
// and a few marks; its pieces are read once for every word, its decoding and
// program key only where a reader asks (`ShellRecord::value_of`, `key_of`).
struct ShellWord {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    // Its pieces: parts[first_part, the next word's first_part) (the words'
    // pieces stand in the order of the words).
    std::uint32_t first_part = 0;
    // The redirection whose target or delimiter the word is (an index into
    // the tokens), or kNoIndex.
    std::uint32_t redirection = 0xFFFFFFFFu;
    WordRole role = WordRole::Argument;
    // No quote or escape stands in it: its decoding is its text as written,
    // read from the text itself.
    bool as_written : 1 = false;
    // Its program key was worked out (`ShellRecord::key_of`), and is its
    // decoding itself.
    mutable bool key_known : 1 = false;
    mutable bool key_is_value : 1 = false;
    // Its one piece is a run of characters that stand for themselves, the
    // whole word, outside double quotes: the record keeps no piece for it
    // (`ShellRecord::parts_of` gives that one).
    bool one_literal : 1 = false;
    // A word written as an assignment (NAME, perhaps [INDEX], perhaps "+",
    // then "=", the name unquoted): how far after its beginning its value
    // starts (`ShellRecord::value_at`; kFarValue: too far to hold here, read
    // again from the word); 0 for any other word. Bash assigns only where
    // the role is Assignment, and where a declaration builtin (declare,
    // export, local, ...) takes it as one.
    std::uint16_t value_offset = 0;
    static constexpr std::uint16_t kFarValue = 0xFFFF;

    bool operator==(const ShellWord&) const = default;
};

// The pieces of a word (`ShellRecord::parts_of`): a run of the record's
// parts, or the one piece of a word the record keeps none for, held here.
class WordParts {
   public:
    explicit WordParts(std::span<const WordPart> kept) : kept_(kept) {}
    explicit WordParts(const WordPart& only) : only_(only), one_(true) {}
    const WordPart* begin() const { return one_ ? &only_ : kept_.data(); }
    const WordPart* end() const { return begin() + size(); }
    const WordPart* data() const { return begin(); }
    std::size_t size() const { return one_ ? 1 : kept_.size(); }
    bool empty() const { return size() == 0; }
    const WordPart& operator[](std::size_t k) const { return begin()[k]; }

   private:
    std::span<const WordPart> kept_;
    WordPart only_;
    bool one_ = false;
};

// The pieces of an assignment word.
struct AssignmentParts {
    std::string_view name;
    std::optional<std::string_view> index;  // between "[" and "]", as written
    bool append = false;                    // "+="
    TextSpan value;                         // after the "=", as written
};

// A text read as bash reads an assignment word: NAME, perhaps [INDEX] (read
// to its "]" over quotes and nested brackets), perhaps "+", then "=" (the
// value's span is a span of `text`); none for any other text. The record
// reads each word so (`ShellWord::value`); export and declare read their
// operands so once expanded.
std::optional<AssignmentParts> assignment_form(std::string_view text);

struct ShellStatement {
    // The statement in the text the shell reads: blanks around it and a
    // comment after it left out; never empty.
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    // Its words, in order: statement_words[first_word, the next statement's
    // first_word) (the statements' words stand in the order of the
    // statements).
    std::uint32_t first_word = 0;
    Connector connector = Connector::Start;    // before it
    Connector followed_by = Connector::Start;  // after it (Start: nothing follows in its scope)
    // A stage after the first of a pipeline: the statement before it in its
    // scope pipes into it (`ShellRecord::pipelines`, `pipeline_of`).
    bool piped = false;
    // Where its command word stands among its words (`ShellRecord::command_of`):
    // kNoCommand when it runs none (a reserved word alone, assignments, a
    // case pattern's line), kFarCommand when too far to say here (the
    // words are read again).
    std::uint8_t command_at = kNoCommand;
    static constexpr std::uint8_t kNoCommand = 0xFF;
    static constexpr std::uint8_t kFarCommand = 0xFE;
    std::uint32_t scope = 0;
    // The subshell, group or function body it holds (a subshell's "(" starts
    // the statement), or kNoIndex.
    std::uint32_t opens = kNoIndex;

    bool operator==(const ShellStatement&) const = default;
};

// A record may hold a statement, a word and its piece for every few bytes of
// a hostile text: they stay this small.
static_assert(sizeof(ShellStatement) <= 24 && sizeof(ShellWord) <= 20 && sizeof(Scope) <= 16 && sizeof(Token) <= 16);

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
    std::uint32_t position = 0;  // the first "<"
    // The statement that holds the operator, the pipeline it stands in (in
    // the order of `ShellRecord::pipelines`) and its stage there.
    std::uint32_t statement = 0;
    std::uint32_t pipeline = 0;
    std::uint32_t stage = 0;
    std::string delimiter;     // the word with bash's quote removal
    bool quoted = false;
    bool strip_tabs = false;   // "<<-"
    std::optional<std::size_t> body;  // index into the bodies
};
// A text may hold an operator for every few bytes.
static_assert(sizeof(HeredocOperator) <= 72);

// An expansion that stands in a word: what the shell works out from it.
enum class ExpansionKind : std::uint8_t {
    Parameter,   // ${...}
    Command,     // $( ... )
    Backquote,   // ` ... `
    Process,     // <( ... ), >( ... )
    Arithmetic,  // $(( ... )), $[ ... ], (( ... ))
};

struct Expansion {
    ExpansionKind kind = ExpansionKind::Parameter;
    std::uint32_t begin = 0;  // its "$", backquote, "<", ">" or "(("
    std::uint32_t end = 0;    // after its closer (the end of the text when none)

    bool operator==(const Expansion&) const = default;
};

// Text the shell reads as data in a scope: a single-quoted or $'...'
// string, or a comment.
struct Literal {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t scope = 0;

    bool operator==(const Literal&) const = default;
};

// Why a text could not be read to the end, and where (a position of the
// text as written).
struct ReadFault {
    std::string_view reason;  // "unterminated double quote", ...
    std::size_t position = 0;
    // bash reads on and runs text the record does not hold as written (a
    // string it decodes and reads again): no syntax error that stops bash.
    bool runs_unread = false;

    // "unterminated double quote at 17"
    std::string describe() const;
    bool operator==(const ReadFault&) const = default;
};

// One piece of a statement at its own level: a word, or a parenthesis or
// redirection operator token.
struct StatementItem {
    bool word = false;
    std::uint32_t index = 0;  // into the words or the tokens
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
};

// A backquote's text as bash reads it: bash takes the backslash off "\$",
// "\`" and "\\" (and "\"" inside double quotes) before it reads the text, so
// the record reads that text, put after the text itself.
struct Unescaped {
    std::uint32_t begin = 0;   // in the record's text, after the text itself
    std::uint32_t end = 0;
    std::uint32_t source = 0;  // where the backquote's text begins in the text

    bool operator==(const Unescaped&) const = default;
};

struct ShellRecord {
    ShellDialect dialect = ShellDialect::Posix;
    // The text as the shell reads it: the text as written less the line
    // continuations bash removes (Posix), and after it the `unescaped` texts
    // of backquotes. Every position of the record but `continuations` and
    // `fault` is a position of this text.
    std::string text;
    // The texts of backquotes bash reads unescaped, in the order appended;
    // each backquote's scope stands in its text.
    std::vector<Unescaped> unescaped;
    // For each position of `text` (and its end), the position in the text
    // as written; empty when the two are the same.
    std::vector<std::size_t> origin;

    GrowList<Token> tokens;               // in text order, every level
    GrowList<ShellStatement> statements;  // in text order within each scope
    GrowList<ShellWord> words;
    // The pieces of the words, word by word (none for a word of one plain
    // piece: `ShellWord::one_literal`).
    GrowList<WordPart> parts;
    // The decoding of each word a reader asks for that holds a quote or an
    // escape, made once and kept: bash's quote removal (quotes gone, escapes
    // resolved, $'...' decoded, the quotes of $"..." gone) with each
    // expansion as written, part by part. Made on demand, so that a text of
    // deeply nested words, each holding the rest of the text, costs only
    // what is read of it. `decoded` maps a word to its span of `values`.
    mutable std::string values;
    struct Decoded {
        std::uint32_t begin = 0;  // its span of `values`
        std::uint32_t end = 0;
        std::uint32_t parts = 0;  // where its parts' offsets start in `part_offsets`
    };
    mutable std::unordered_map<std::uint32_t, Decoded> decoded;
    // For each part of a decoded word: where its decoding starts in the
    // word's (it runs to the next part's, or to the end of the word's).
    mutable std::vector<std::uint32_t> part_offsets;
    // The program key of each word a reader asks for (`key_of`) whose key is
    // not its decoding, made once: its span of `keys`.
    mutable std::string keys;
    mutable std::unordered_map<std::uint32_t, TextSpan32> keyed;
    GrowList<std::uint32_t> statement_words;  // the words of each statement, statement by statement
    // scopes[0] is the text itself. A scope held by nine substitutions
    // stands for all it holds: no scope, statement, word, token, expansion
    // or literal deeper is recorded (the checks read none, and refuse such
    // a text whole); its heredoc operators are its statement's.
    GrowList<Scope> scopes;
    // How many pipelines the statements make (a statement that is piped to
    // no other makes one of its own).
    std::uint32_t pipeline_count = 0;
    std::vector<HeredocOperator> operators;  // in text order
    std::vector<HeredocBody> bodies;         // in text order
    // The backslash of every backslash-newline bash removes before it reads
    // the text, in the text as written, in order.
    std::vector<std::size_t> continuations;
    // Single-quoted and $'...' strings and comments, grouped by scope, in
    // text order within each (`literals_in`).
    GrowList<Literal> literals;
    // The ${...}, substitutions and arithmetic of every level, heredoc bodies
    // included, in text order (a plain $NAME is not listed).
    GrowList<Expansion> expansions;
    std::optional<ReadFault> fault;

    // The statements of each scope, and the scopes each scope holds, as
    // runs of `grouped_statements` and `grouped_scopes` (filled by the read).
    GrowList<std::uint32_t> grouped_statements;
    GrowList<std::uint32_t> statement_runs;  // scope k: [runs[k], runs[k + 1])
    GrowList<std::uint32_t> grouped_scopes;
    GrowList<std::uint32_t> scope_runs;
    GrowList<std::uint32_t> literal_runs;  // the literals stand grouped by scope

    // The descriptor number written before a redirection (`Token::fd`).
    std::int32_t fd_of(const Token& t) const;
    // The position in the text as written (a position of an unescaped text:
    // where its backquote's text begins).
    std::size_t origin_of(std::size_t pos) const;
    // The end of the text itself: the unescaped texts of backquotes follow.
    std::size_t text_end() const { return unescaped.empty() ? text.size() : unescaped.front().begin; }
    std::string_view view(std::size_t begin, std::size_t end) const {
        return std::string_view(text).substr(begin, end - begin);
    }
    std::string_view text_of(const ShellStatement& s) const { return view(s.begin, s.end); }
    std::string_view text_of(const Scope& s) const { return view(s.begin, s.end); }
    std::string_view text_of(const ShellWord& w) const { return view(w.begin, w.end); }
    std::string_view text_of(const WordPart& p) const { return view(p.begin, p.end); }
    // The words of a statement, in order (indexes into `words`).
    // (The statement and the word are the record's own: their neighbours
    // tell where their lists end.)
    std::span<const std::uint32_t> words_of(const ShellStatement& s) const {
        const std::size_t index = static_cast<std::size_t>(&s - statements.data());
        const std::size_t end = index + 1 < statements.size() ? statements[index + 1].first_word : statement_words.size();
        return std::span(statement_words).subspan(s.first_word, end - s.first_word);
    }
    // (What it gives lives as long as it: a reader keeps no piece past it.)
    WordParts parts_of(const ShellWord& w) const {
        if (w.one_literal) return WordParts(WordPart{w.begin, w.end, PartKind::Literal, false});
        const std::size_t index = static_cast<std::size_t>(&w - words.data());
        const std::size_t end = index + 1 < words.size() ? words[index + 1].first_part : parts.size();
        return WordParts(std::span(parts).subspan(w.first_part, end - w.first_part));
    }
    // A word's decoding: its literal value where it has no expansion.
    std::string_view value_of(const ShellWord& w) const;
    // The same decoding appended to `out`, made again where the record has
    // not kept it (nothing kept): for a reader that holds its own copy.
    void append_value(const ShellWord& w, std::string& out) const;
    // One part of the word's decoding (empty for the quotes of a
    // double-quoted string, whose parts follow it).
    std::string_view value_of(const ShellWord& w, const WordPart& p) const;
    // Where one part's decoding starts in its word's.
    std::size_t offset_in_value(const ShellWord& w, const WordPart& p) const;
    // The program key of a word: `normalize_program_name` of its decoding.
    std::string_view key_of(const ShellWord& w) const;
    // The command word of a statement (an index into the words), or
    // kNoIndex when it runs none.
    std::uint32_t command_index(const ShellStatement& s) const {
        if (s.command_at == ShellStatement::kNoCommand) return kNoIndex;
        if (s.command_at == ShellStatement::kFarCommand) return far_command(s);
        return statement_words[s.first_word + s.command_at];
    }
    std::uint32_t far_command(const ShellStatement& s) const;
    // The program key of a statement: its command word's; empty when it
    // runs none.
    std::string_view key_of(const ShellStatement& s) const {
        const std::uint32_t command = command_index(s);
        return command == kNoIndex ? std::string_view() : key_of(words[command]);
    }
    // Where the value of a word written as an assignment starts; 0 for any
    // other word.
    std::uint32_t value_at(const ShellWord& w) const {
        if (w.value_offset != ShellWord::kFarValue) return w.value_offset == 0 ? 0 : w.begin + w.value_offset;
        return far_value_at(w);
    }
    // The pieces of a word written as an assignment (`value_at`); none for
    // any other word.
    std::optional<AssignmentParts> assignment_of(const ShellWord& w) const;
    std::uint32_t far_value_at(const ShellWord& w) const;
    // The command word of a statement, or none.
    const ShellWord* command_of(const ShellStatement& s) const {
        const std::uint32_t command = command_index(s);
        return command == kNoIndex ? nullptr : &words[command];
    }
    // The words and the parenthesis and redirection tokens of a statement at
    // its own level, in text order (those of its subshell, group or
    // substitutions left out, and the patterns of a case item with their
    // parentheses).
    std::vector<StatementItem> items_of(const ShellStatement& s) const;
    // The statements of one scope, in order.
    std::span<const std::uint32_t> statements_in(std::uint32_t scope) const;
    // The scopes whose parent is `scope`, in the order they open (those of
    // heredoc bodies after the others).
    std::span<const std::uint32_t> scopes_in(std::uint32_t scope) const;
    // Where a statement stands among `grouped_statements` (in the run of its
    // scope's statements).
    std::size_t grouped_at(std::uint32_t statement) const;
    // The pipelines, in the order they start (the order of their first
    // stages among the statements), each with its number in that order and
    // its stages in order: a run of `grouped_statements`.
    class PipelineList;
    PipelineList pipelines() const;
    // The pipeline a statement stands in, and its place there (its
    // neighbours are read: the cost grows with the pipeline).
    struct PipelinePlace {
        std::span<const std::uint32_t> stages;
        std::uint32_t stage = 0;
    };
    PipelinePlace pipeline_of(std::uint32_t statement) const;
    // The literals of one scope, in order.
    std::span<const Literal> literals_in(std::uint32_t scope) const;
    // The statements that run at the level of a scope, in text order: its
    // own, each subshell, group or function body replaced by its statements
    // (with `this_shell`, only each group: the statements the shell itself
    // runs, a subshell and a function's body left out).
    std::vector<std::uint32_t> level_statements(std::uint32_t scope = 0, bool this_shell = false) const;
    // The scope and the subshells, groups and function bodies of its level.
    std::vector<std::uint32_t> level_scopes(std::uint32_t scope = 0) const;
    // The text with every heredoc body blanked (line feeds and carriage
    // returns kept, so positions stay); the expansions of unquoted bodies for
    // which `keep` holds stay as written.
    std::string masked_text(bool (*keep)(std::string_view expansion) = nullptr) const;
};

// One pipeline of a record: its number in the order pipelines start, and
// its statements in order.
struct PipelineStages {
    std::uint32_t index = 0;
    std::span<const std::uint32_t> stages;
};

class ShellRecord::PipelineList {
   public:
    class iterator {
       public:
        using value_type = PipelineStages;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        PipelineStages operator*() const;
        iterator& operator++();
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const iterator& other) const { return statement_ == other.statement_; }

       private:
        friend class PipelineList;
        iterator(const ShellRecord* record, std::uint32_t statement) : record_(record), statement_(statement) {}
        const ShellRecord* record_ = nullptr;
        std::uint32_t statement_ = 0;  // the first stage of the pipeline
        std::uint32_t index_ = 0;
    };

    explicit PipelineList(const ShellRecord& record) : record_(&record) {}
    iterator begin() const;
    iterator end() const;

   private:
    const ShellRecord* record_;
};

inline ShellRecord::PipelineList ShellRecord::pipelines() const { return PipelineList(*this); }

// True when an expansion runs a command: it holds a command substitution or
// a backquote.
bool runs_command(std::string_view expansion);

// How a text is read.
struct ReadOptions {
    // Read line continuations where the text is written (nothing is joined):
    // for a reader that must keep the positions of the text as written.
    bool keep_continuations = false;
    // PowerShell and Cmd as the cd policy reads them: a backquote quotes, a
    // single "&" always ends a statement, and a "(" ends one and what stands
    // inside the parentheses is left out.
    bool cd_policy = false;
    // Posix: a "#" starts a comment where bash starts one; otherwise it is
    // an ordinary character (the command gate's reading, which knows no
    // comments).
    bool comments = true;
    // Posix: extended patterns are read from the start, as after
    // `shopt -s extglob` (for a piece of a text that turned them on).
    bool extglob = false;
};

// Reads a command text of the dialect. Posix text is read as bash reads
// it; PowerShell and Cmd text is cut into statements and pipelines at
// their operators (no scopes, heredocs or substitutions).
ShellRecord read_shell_record(std::string_view text, ShellDialect dialect = ShellDialect::Posix,
                              ReadOptions options = {});

// A record read from its text as it stands (its `text` is the text it was
// read from, with the default options) while its reader does not need it:
// its lists are let go and its text is kept where it stands, so that views of
// the text stay good; `read_lists_again` reads the same lists from the text.
void let_go_of_lists(ShellRecord& record);
void read_lists_again(ShellRecord& record);

// What a single "&" outside a redirection means in a dialect: it ends a
// statement run in the background (Posix) or one after which the next runs
// (Cmd); in PowerShell it is the call operator and ends nothing.
enum class AmpersandRole : std::uint8_t { Background, Sequence, Call };
constexpr AmpersandRole ampersand_role(ShellDialect dialect) {
    switch (dialect) {
        case ShellDialect::Posix: return AmpersandRole::Background;
        case ShellDialect::Cmd: return AmpersandRole::Sequence;
        case ShellDialect::PowerShell: break;
    }
    return AmpersandRole::Call;
}

}  // namespace quor::shell
