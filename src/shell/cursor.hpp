#pragma once
// The one cursor over shell text that every reader of the rules, the guards
// and the gate stands on. It knows quotes, escapes, $'...' strings, comments,
// line continuations and the substitutions opened inside double quotes, and
// hands its reader one unit at a time: what the next character (or byte) is
// and how it is quoted. What a reader makes of a unit (where a statement
// ends, what a word holds, what it refuses) stays with the reader; how a
// reader wants the text read is a small policy value. Heredoc bodies and the
// command levels of a text are found by `scan_shell_text` (shell_lexer.hpp),
// which keeps their nesting and asks this cursor for its escapes, line
// continuations, single quotes and comments one at a time (`restart`).
//
// Every step is constant work per unit, so any reader on the cursor is
// linear in the length of its text.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "shell/dialect.hpp"

namespace quor::shell {

// How the text at the cursor is quoted.
enum class Quoting : std::uint8_t {
    None,
    Single,  // '...'
    Double,  // "..."
    AnsiC,   // $'...': a backslash escapes the next character
    Back,    // `...` read as a quote (`LexPolicy::backquote_quotes`)
};

// Where a "#" starts a comment (outside quotes only).
enum class CommentStart : std::uint8_t {
    Never,
    // At the start, and after an unquoted, unescaped blank, line feed or
    // operator character (space, tab, line feed, ; & ( ) |): bash's rule.
    AfterToken,
    // After whatever character stands before it in the text, quoted or not,
    // when that is Unicode white space or one of ; & ( ) |.
    AfterChar,
};

// When "$" and "'" open a $'...' string (outside quotes only).
enum class AnsiCQuotes : std::uint8_t {
    None,
    // After an odd run of unquoted "$" ("$$" is a parameter of its own).
    AfterOddDollars,
    // After any unquoted "$".
    AfterAnyDollar,
};

// How one reader wants shell text read.
struct LexPolicy {
    bool quotes = true;          // ' and " quote; otherwise they are ordinary characters
    char escape = '\\';          // keeps the next character outside quotes ('\0': none)
    char dquote_escape = '\\';   // ... inside double quotes (and backquotes that quote)
    AnsiCQuotes ansi_c = AnsiCQuotes::AfterOddDollars;
    // A "$'" opens a string only when its closing quote follows; otherwise
    // the "$" is an ordinary character and the "'" opens a single quote.
    bool ansi_c_closed_only = false;
    CommentStart comments = CommentStart::AfterToken;
    bool comment_ends_at_cr = false;  // a carriage return ends a comment too
    // A backslash-newline outside single quotes and $'...' is a unit of its
    // own (`Continuation`), not an escape.
    bool continuations = false;
    // Units are whole UTF-8 characters (an escape takes the whole character
    // after it); otherwise bytes.
    bool code_points = false;
    bool backquote_quotes = false;  // a backquote opens and closes a quote
    // "$(" and a backquote inside double quotes open command text that runs
    // to its balancing ")" or backquote, after which the double quote goes on.
    bool dquote_substitutions = false;
    // With `dquote_substitutions`: a backquote inside double quotes opens one
    // too; otherwise it is an ordinary character there.
    bool dquote_backquotes = true;
    // A run of ordinary bytes comes as one unit: a Plain unit may hold
    // several unquoted bytes, none of which can change how the text after it
    // is read (but for a blank or operator character that only ends a
    // token: the cursor keeps where a comment may start) and none of which
    // is in `run_stops`; a Quoted unit several
    // bytes that cannot end or escape within the quote (and, inside double
    // quotes, none of which the reader wants as a unit of its own). With `code_points`
    // a byte of 0x80 or more is a unit of its own. Otherwise every
    // character (or byte) is a unit.
    bool runs = false;
    // Bytes the reader wants as units of their own outside quotes and (unless
    // `dquote_stops_apart`) inside double quotes.
    std::string_view run_stops = {};
    // Inside double quotes the reader wants `dquote_run_stops` as units of
    // their own instead of `run_stops`.
    bool dquote_stops_apart = false;
    std::string_view dquote_run_stops = {};
    // A quote comes as one unit (`Quotation`) from its opening to its
    // closing quote, or to the end of the text: for a reader that only
    // steps over quoted text. Not with `dquote_substitutions`.
    bool whole_quotes = false;
};

// The escape character of a dialect: "\" (Posix), "`" (PowerShell), "^" (Cmd).
constexpr char escape_char(ShellDialect dialect) {
    switch (dialect) {
        case ShellDialect::PowerShell: return '`';
        case ShellDialect::Cmd: return '^';
        case ShellDialect::Posix: break;
    }
    return '\\';
}

enum class UnitKind : std::uint8_t {
    Plain,              // an unquoted, unescaped character
    QuoteOpen,          // ', ", $' (both characters) or a quoting backquote
    QuoteClose,         // the character that closes it
    Quoted,             // a character inside quotes
    Escape,             // the escape character and the character after it
    Continuation,       // a backslash-newline
    Comment,            // from "#" to the line end (which is not part of it)
    SubstitutionOpen,   // "$(" or a backquote inside double quotes
    SubstitutionClose,  // the ")" or backquote that closes it
    Quotation,          // a whole quote with what it holds (`LexPolicy::whole_quotes`)
};

struct LexUnit {
    UnitKind kind = UnitKind::Plain;
    // The quoting the unit stands in; for an opening or closing quote, the
    // quote it opens or closes.
    Quoting quote = Quoting::None;
    char c = '\0';  // the first byte of the unit
    // With `code_points`: the character (U+FFFD for an invalid sequence);
    // otherwise the byte. For an escape: the escape character. For a run
    // (`LexPolicy::runs`): its first byte.
    char32_t value = 0;
    std::size_t begin = 0;
    std::size_t end = 0;
};

// Characters after which, unquoted and unescaped, a "#" starts a comment.
constexpr bool ends_token(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '(' || c == ')' || c == '|';
}

// True when the character that ends just before `pos` lets a "#" there open
// a comment under `CommentStart::AfterChar`.
bool comment_may_follow(std::string_view text, std::size_t pos);

// The value of a hexadecimal digit; -1 for any other character.
constexpr int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Appends what the escape at `pos` (a backslash with a character after it)
// stands for inside bash's $'...'; returns the position after it. An escape
// bash does not know stays as written (the backslash and the whole
// character after it).
std::size_t decode_ansi_c_escape(std::string_view text, std::size_t pos, std::string& out);

// For each byte, the quotings in which the cursor must take its full step
// on it, and whether the reader wants it as a unit of its own outside
// quotes or inside double quotes: one load and one test per byte.
class StopTable {
   public:
    constexpr void add(Quoting q, unsigned char c) { bits_[c] |= bit(q); }
    constexpr void add(Quoting q, std::string_view bytes) {
        for (const char c : bytes) add(q, static_cast<unsigned char>(c));
    }
    // Every byte from 0x80 up, in every quoting.
    constexpr void add_high() {
        for (std::size_t c = 0x80; c < 0x100; ++c) bits_[c] |= kEveryQuoting;
    }
    // Bytes the reader wants as units of their own outside quotes.
    constexpr void add_reader_stops(std::string_view bytes) {
        for (const char c : bytes) bits_[static_cast<unsigned char>(c)] |= kReaderStop;
    }
    // ... inside double quotes.
    constexpr void add_dquote_reader_stops(std::string_view bytes) {
        for (const char c : bytes) bits_[static_cast<unsigned char>(c)] |= kDquoteReaderStop;
    }
    // Bytes outside quotes that end a token (with `CommentStart::AfterToken`),
    // and are steps for no other reason: blanks, line feeds and operator
    // characters other than parentheses.
    constexpr void add_token_ends(std::string_view bytes) {
        for (const char c : bytes) bits_[static_cast<unsigned char>(c)] |= kTokenEnd;
    }
    static constexpr std::uint8_t kTokenEnd = 0x80;
    // The bits a byte has when it is a step of the cursor's in `q`.
    static constexpr std::uint8_t step_mask(Quoting q) { return bit(q); }
    // ... when it ends a run in `q`.
    static constexpr std::uint8_t run_mask(Quoting q) {
        const std::uint8_t reader = q == Quoting::None ? kReaderStop : q == Quoting::Double ? kDquoteReaderStop : 0;
        return static_cast<std::uint8_t>(bit(q) | reader);
    }
    constexpr std::uint8_t operator[](char c) const { return bits_[static_cast<unsigned char>(c)]; }

    // The first position from `p` on whose byte has a bit of `mask`, or
    // `size`: four bytes a round, for long stretches of text.
    std::size_t find(const char* data, std::size_t p, std::size_t size, std::uint8_t mask) const {
        for (; p + 4 <= size; p += 4) {
            if (bits_[static_cast<unsigned char>(data[p])] & mask) return p;
            if (bits_[static_cast<unsigned char>(data[p + 1])] & mask) return p + 1;
            if (bits_[static_cast<unsigned char>(data[p + 2])] & mask) return p + 2;
            if (bits_[static_cast<unsigned char>(data[p + 3])] & mask) return p + 3;
        }
        while (p < size && !(bits_[static_cast<unsigned char>(data[p])] & mask)) ++p;
        return p;
    }

   private:
    static constexpr std::uint8_t bit(Quoting q) { return static_cast<std::uint8_t>(1u << static_cast<unsigned>(q)); }
    static constexpr std::uint8_t kEveryQuoting = 0x1F;
    static constexpr std::uint8_t kReaderStop = 0x20;
    static constexpr std::uint8_t kDquoteReaderStop = 0x40;
    std::uint8_t bits_[256] = {};
};

// The bytes that take the full step in each quoting: all that can open,
// close or escape anything, end a token before a comment, or (with
// `code_points`) begin a character of several bytes. Any other byte is
// a unit that only moves the cursor on.
constexpr StopTable stop_table(const LexPolicy& p) {
    using enum Quoting;
    StopTable stops;
    // "$" runs decide whether "$'" opens a string.
    if (p.ansi_c != AnsiCQuotes::None) stops.add(None, '$');
    if (p.continuations) stops.add(None, '\\');
    if (p.escape != '\0') stops.add(None, static_cast<unsigned char>(p.escape));
    if (p.quotes) stops.add(None, "'\"");
    if (p.backquote_quotes) stops.add(None, '`');
    // Inside a substitution opened in double quotes, parentheses and a
    // backquote may close it.
    if (p.dquote_substitutions) stops.add(None, "()`");
    if (p.comments != CommentStart::Never) stops.add(None, '#');
    if (p.comments == CommentStart::AfterToken) {
        stops.add(None, " \t\n;&()|");
        stops.add_token_ends(" \t\n;&|");
    }
    stops.add_reader_stops(p.run_stops);
    stops.add_dquote_reader_stops(p.dquote_stops_apart ? p.dquote_run_stops : p.run_stops);

    stops.add(Single, '\'');
    stops.add(AnsiC, "\\'");
    stops.add(Double, '"');
    if (p.continuations) stops.add(Double, '\\');
    if (p.dquote_escape != '\0') {
        stops.add(Double, static_cast<unsigned char>(p.dquote_escape));
        stops.add(Back, static_cast<unsigned char>(p.dquote_escape));
    }
    if (p.dquote_substitutions) stops.add(Double, p.dquote_backquotes ? "$`" : "$");
    stops.add(Back, '`');
    if (p.code_points) stops.add_high();
    return stops;
}

// A policy with its stop table worked out once: for a reader that opens
// many cursors with one policy.
struct LexRules {
    constexpr explicit LexRules(const LexPolicy& p) : policy(p), stops(stop_table(p)) {}
    LexPolicy policy;
    StopTable stops;
};

// Where a dialect's comments start: after a token in Posix, after white
// space or an operator character in PowerShell, nowhere in Cmd.
constexpr CommentStart dialect_comments(ShellDialect dialect) {
    switch (dialect) {
        case ShellDialect::Posix: return CommentStart::AfterToken;
        case ShellDialect::PowerShell: return CommentStart::AfterChar;
        case ShellDialect::Cmd: break;
    }
    return CommentStart::Never;
}

// A reader's rules for each dialect, worked out once by `make`.
class DialectRules {
   public:
    constexpr explicit DialectRules(LexRules (*make)(ShellDialect))
        : rules_{make(ShellDialect::Posix), make(ShellDialect::PowerShell), make(ShellDialect::Cmd)} {}
    constexpr const LexRules& operator[](ShellDialect dialect) const { return rules_[static_cast<int>(dialect)]; }

   private:
    LexRules rules_[3];
};

// bash's reading of words: quotes, backslash escapes, line continuations,
// and a $'...' string after any "$" (a reader that takes "$$" whole sees no
// other); comments as `comments`.
constexpr LexPolicy bash_word_policy(CommentStart comments) {
    LexPolicy policy;
    policy.ansi_c = AnsiCQuotes::AfterAnyDollar;
    policy.comments = comments;
    policy.continuations = true;
    return policy;
}

class ShellCursor {
   public:
    // The cursor keeps a reference to `rules`, which outlive it.
    ShellCursor(std::string_view text, const LexRules& rules, std::size_t pos = 0)
        : s_(text), rules_(&rules), pos_(pos) {}
    ShellCursor(std::string_view text, const LexRules&& rules, std::size_t pos = 0) = delete;

    std::string_view text() const { return s_; }
    std::size_t pos() const { return pos_; }
    bool done() const { return pos_ >= s_.size(); }
    Quoting quoting() const { return quote_; }

    // Reads the next unit; false at the end of the text.
    bool next(LexUnit& u) {
        const std::size_t begin = pos_;
        const std::size_t size = s_.size();
        if (begin >= size) return false;
        const char* const data = s_.data();
        const char c = data[begin];
        const Quoting quote = quote_;
        // The common case: a byte that changes nothing but the position.
        // Worked out in locals and stored once, since a store of a char may
        // alias the cursor.
        const StopTable& stops = rules_->stops;
        const std::uint8_t bits = stops[c];
        const std::uint8_t step = StopTable::step_mask(quote);
        // A blank, line feed or operator character outside quotes is a step
        // only because a "#" after it starts a comment: the cursor keeps
        // that itself, so it may stand in a run.
        const std::uint8_t token_end = static_cast<std::uint8_t>(step | StopTable::kTokenEnd);
        const std::uint8_t run_mask = StopTable::run_mask(quote);
        const auto in_run = [&](std::uint8_t b) {
            return !(b & run_mask) || (b & (run_mask | StopTable::kTokenEnd)) == token_end;
        };
        if (!(bits & step) || (bits & (step | StopTable::kTokenEnd)) == token_end) [[likely]] {
            std::size_t end = begin + 1;
            if (rules_->policy.runs && in_run(bits)) {
                while (end < size && in_run(stops[data[end]])) ++end;
            }
            pos_ = end;
            UnitKind kind = UnitKind::Quoted;
            if (quote == Quoting::None) {
                kind = UnitKind::Plain;
                token_start_ = (stops[data[end - 1]] & StopTable::kTokenEnd) != 0;
                dollars_odd_ = false;
            }
            u = LexUnit{kind, quote, c, static_cast<unsigned char>(c), begin, end};
            return true;
        }
        if (quote == Quoting::None && (c == '(' || c == ')') && rules_->policy.comments == CommentStart::AfterToken &&
            frames_.empty()) {
            // A parenthesis ends a token, unless it is the ")" of a "("
            // opened inside a word.
            return plain_byte(u, begin, !parenthesis(c), false);
        }
        if (c == '`' && quote == Quoting::None && frames_.empty() && !rules_->policy.backquote_quotes &&
            rules_->policy.escape != '`') {
            // A backquote that neither quotes nor escapes, nor closes a
            // substitution.
            return plain_byte(u, begin, false, false);
        }
        if (c == '$' && quote == Quoting::None && !(begin + 1 < size && data[begin + 1] == '\'')) {
            // A "$" that opens no $'...' string: only the run of "$" counts.
            return plain_byte(u, begin, false, !dollars_odd_);
        }
        u.begin = begin;
        u.c = c;
        u.value = static_cast<unsigned char>(c);
        u.quote = quote;
        switch (quote_) {
            case Quoting::None: step_none(u); break;
            case Quoting::Single: step_quoted(u, '\0', '\''); break;
            case Quoting::AnsiC: step_quoted(u, '\\', '\''); break;
            case Quoting::Double: step_double(u); break;
            case Quoting::Back: step_quoted(u, rules_->policy.dquote_escape, '`'); break;
        }
        u.end = pos_;
        return true;
    }

    // Goes on at `pos` in the quoting of the cursor: for a reader that has
    // read a piece on its own (an escape's digits, a reference, a word).
    void resume_at(std::size_t pos) {
        pos_ = pos;
        dollars_odd_ = false;
    }

    // Starts again at `pos` of `text` in `quoting`, as a new cursor would (a
    // "#" there may open a comment): for a reader that keeps its own nesting
    // and asks the cursor for one piece at a time.
    void restart(std::string_view text, std::size_t pos, Quoting quoting = Quoting::None) {
        s_ = text;
        pos_ = pos;
        quote_ = quoting;
        token_start_ = true;
        dollars_odd_ = false;
        frames_.clear();
        parens_ = 0;
        word_parens_top_ = {};
        word_parens_.clear();
    }

   private:
    // The unquoted byte at `begin` as a unit of its own, which a "#" after
    // may follow as a comment (`token_start`) and which leaves an odd run of
    // "$" behind it (`dollars_odd`) or not: the short steps of `next`.
    bool plain_byte(LexUnit& u, std::size_t begin, bool token_start, bool dollars_odd) {
        const char c = s_[begin];
        pos_ = begin + 1;
        token_start_ = token_start;
        dollars_odd_ = dollars_odd;
        u = LexUnit{UnitKind::Plain, Quoting::None, c, static_cast<unsigned char>(c), begin, begin + 1};
        return true;
    }

    // A step inside single quotes, $'...' or a quoting backquote:
    // `escape_with` ('\0': none) keeps the next character, `closer` ends the quote.
    void step_quoted(LexUnit& u, char escape_with, char closer) {
        if (escape_with != '\0' && u.c == escape_with && pos_ + 1 < s_.size()) {
            escape(u);
        } else if (u.c == closer) {
            close(u);
        } else {
            character(u, UnitKind::Quoted);
        }
    }

    void character(LexUnit& u, UnitKind kind) {
        u.kind = kind;
        if (rules_->policy.code_points && static_cast<unsigned char>(u.c) >= 0x80) {
            const Utf8Step step = utf8_step(s_, pos_);
            u.value = step.value;
            pos_ += step.length;
        } else {
            ++pos_;
        }
    }

    void escape(LexUnit& u) {
        u.kind = UnitKind::Escape;
        ++pos_;
        if (rules_->policy.code_points) {
            pos_ += utf8_step(s_, pos_).length;
        } else {
            ++pos_;
        }
        token_start_ = false;
        dollars_odd_ = false;
    }

    void close(LexUnit& u) {
        u.kind = UnitKind::QuoteClose;
        quote_ = Quoting::None;
        token_start_ = false;  // the word goes on after a closing quote
        dollars_odd_ = false;
        ++pos_;
    }

    void open(LexUnit& u, Quoting quote, std::size_t width) {
        u.kind = UnitKind::QuoteOpen;
        u.quote = quote;
        quote_ = quote;
        pos_ += width;
        token_start_ = false;
        dollars_odd_ = false;
        if (rules_->policy.whole_quotes) whole_quote(u);
    }

    void whole_quote(LexUnit& u) {
        u.kind = UnitKind::Quotation;
        skip_quote();
    }

   public:
    // Goes on to the end of the quote the cursor stands in, as the units
    // inside it would: the same escapes and continuations, the same closing
    // quote. Outside quotes it does nothing.
    void skip_quote() {
        const std::size_t size = s_.size();
        const char* const data = s_.data();
        std::size_t p = pos_;
        char close = '\'';
        char escape = '\0';
        switch (quote_) {
            case Quoting::None: return;
            case Quoting::Single: {
                const void* found = std::memchr(data + p, '\'', size - p);
                if (found == nullptr) {
                    pos_ = size;
                    return;
                }
                pos_ = static_cast<std::size_t>(static_cast<const char*>(found) - data) + 1;
                quote_ = Quoting::None;
                return;
            }
            case Quoting::AnsiC: escape = '\\'; break;
            case Quoting::Double:
                close = '"';
                escape = rules_->policy.dquote_escape;
                break;
            case Quoting::Back:
                close = '`';
                escape = rules_->policy.dquote_escape;
                break;
        }
        // A backslash-newline inside double quotes is two bytes either way.
        const bool continuation = rules_->policy.continuations && quote_ == Quoting::Double;
        const std::uint8_t mask = StopTable::step_mask(quote_);
        for (;;) {
            // Only the bytes the cursor would take its full step on matter.
            p = rules_->stops.find(data, p, size, mask);
            if (p >= size) break;
            const char c = data[p];
            // An escape before the close, as in `next`; the rest of an
            // escaped character of several bytes holds no quote.
            if (p + 1 < size &&
                ((c == escape && escape != '\0') || (continuation && c == '\\' && data[p + 1] == '\n'))) {
                p += 2;
                continue;
            }
            if (c == close) {
                pos_ = p + 1;
                quote_ = Quoting::None;
                return;
            }
            ++p;
        }
        pos_ = size;
    }

   private:
    void step_none(LexUnit& u) {
        const char c = u.c;
        const bool has_next = pos_ + 1 < s_.size();
        const char n = has_next ? s_[pos_ + 1] : '\0';
        if (!frames_.empty()) {
            Frame& top = frames_.back();
            if ((c == ')' && top.parens > 0 && --top.parens == 0) || (c == '`' && top.parens == 0)) {
                frames_.pop_back();
                u.kind = UnitKind::SubstitutionClose;
                quote_ = Quoting::Double;
                token_start_ = false;
                dollars_odd_ = false;
                ++pos_;
                return;
            }
            if (c == '(' && top.parens > 0) ++top.parens;
        }
        if (c == '\\' && n == '\n' && rules_->policy.continuations) {
            u.kind = UnitKind::Continuation;
            pos_ += 2;
            token_start_ = false;
            dollars_odd_ = false;
            return;
        }
        if (c == rules_->policy.escape && c != '\0' && has_next) {
            escape(u);
            return;
        }
        switch (c) {
            case '\'':
                if (rules_->policy.quotes) {
                    open(u, Quoting::Single, 1);
                    return;
                }
                break;
            case '"':
                if (rules_->policy.quotes) {
                    open(u, Quoting::Double, 1);
                    return;
                }
                break;
            case '`':
                if (rules_->policy.backquote_quotes) {
                    open(u, Quoting::Back, 1);
                    return;
                }
                break;
            case '$':
                if (n == '\'' && opens_ansi_c()) {
                    open(u, Quoting::AnsiC, 2);
                    return;
                }
                break;
            case '#':
                if (starts_comment()) {
                    comment(u);
                    return;
                }
                break;
            default: break;
        }
        character(u, UnitKind::Plain);
        const bool word_paren = rules_->policy.comments == CommentStart::AfterToken && parenthesis(c);
        token_start_ = !word_paren && ends_token(c);
        dollars_odd_ = c == '$' && !dollars_odd_;
    }

    // Keeps the parentheses that are open: a "(" inside a word ("$(", "$((",
    // "<(", "a=(") opens a piece of that word, so its ")" goes on with the
    // word instead of ending it, as bash reads "$(echo a)#". True for such a
    // ")".
    [[gnu::always_inline]] bool parenthesis(char c) {
        if (c == '(') {
            ++parens_;
            if (!token_start_) push_word_paren(parens_);
            return false;
        }
        if (c != ')' || parens_ == 0) return false;
        const bool in_word = word_parens_top_.last == parens_;
        if (in_word) pop_word_paren();
        --parens_;
        return in_word;
    }

    [[gnu::always_inline]] void push_word_paren(std::size_t depth) {
        if (word_parens_top_.last != 0 && word_parens_top_.last + 1 == depth) {
            word_parens_top_.last = depth;
            return;
        }
        start_word_paren_run(depth);
    }

    [[gnu::noinline]] void start_word_paren_run(std::size_t depth) {
        if (word_parens_top_.last != 0) word_parens_.push_back(word_parens_top_);
        word_parens_top_ = {depth, depth};
    }

    void pop_word_paren() {
        if (word_parens_top_.first < word_parens_top_.last) {
            --word_parens_top_.last;
        } else if (word_parens_.empty()) {
            word_parens_top_ = {};
        } else {
            word_parens_top_ = word_parens_.back();
            word_parens_.pop_back();
        }
    }

    void step_double(LexUnit& u) {
        const char c = u.c;
        const bool has_next = pos_ + 1 < s_.size();
        if (c == '\\' && rules_->policy.continuations && has_next && s_[pos_ + 1] == '\n') {
            u.kind = UnitKind::Continuation;
            pos_ += 2;
            return;
        }
        if (rules_->policy.dquote_substitutions &&
            ((c == '`' && rules_->policy.dquote_backquotes) || (c == '$' && has_next && s_[pos_ + 1] == '('))) {
            frames_.push_back(Frame{c == '`' ? 0 : 1});
            u.kind = UnitKind::SubstitutionOpen;
            quote_ = Quoting::None;
            pos_ += c == '`' ? 1 : 2;
            token_start_ = true;
            return;
        }
        if (c == rules_->policy.dquote_escape && c != '\0' && has_next) {
            escape(u);
            return;
        }
        if (c == '"') {
            close(u);
            return;
        }
        character(u, UnitKind::Quoted);
    }

    bool opens_ansi_c() {
        switch (rules_->policy.ansi_c) {
            case AnsiCQuotes::None: return false;
            case AnsiCQuotes::AfterOddDollars:
                if (dollars_odd_) return false;
                break;
            case AnsiCQuotes::AfterAnyDollar: break;
        }
        return !rules_->policy.ansi_c_closed_only || ansi_c_closes(pos_ + 2);
    }

    bool starts_comment() const {
        switch (rules_->policy.comments) {
            case CommentStart::Never: return false;
            case CommentStart::AfterToken: return token_start_;
            case CommentStart::AfterChar: return comment_may_follow(s_, pos_);
        }
        return false;
    }

    void comment(LexUnit& u) {
        u.kind = UnitKind::Comment;
        dollars_odd_ = false;
        if (!rules_->policy.comment_ends_at_cr) {
            const void* lf = std::memchr(s_.data() + pos_, '\n', s_.size() - pos_);
            pos_ = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - s_.data()) : s_.size();
            return;
        }
        while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
    }

    // True when a $'...' string whose contents start at `from` closes.
    bool ansi_c_closes(std::size_t from) const;

    struct Frame {
        int parens;  // open parentheses of a "$(" (0: a backquote)
    };

    std::string_view s_;
    const LexRules* rules_;
    std::size_t pos_;
    Quoting quote_ = Quoting::None;
    bool token_start_ = true;
    bool dollars_odd_ = false;  // the last unit closed an odd run of plain "$"
    std::vector<Frame> frames_;
    std::size_t parens_ = 0;  // open "("
    // The depths of those that opened inside a word, as runs of consecutive
    // depths ("$($($(" is one run however deep it goes): the last run apart,
    // the ones below it in the stack.
    struct DepthRun {
        std::size_t first = 0;
        std::size_t last = 0;  // 0: no run
    };
    DepthRun word_parens_top_;
    std::vector<DepthRun> word_parens_;
};

// Only backquotes quote (inside them a backslash keeps the next
// character); no other quotes, no escapes outside them, no comments.
constexpr LexPolicy backquotes_only_policy() {
    LexPolicy policy;
    policy.quotes = false;
    policy.escape = '\0';
    policy.ansi_c = AnsiCQuotes::None;
    policy.comments = CommentStart::Never;
    policy.backquote_quotes = true;
    return policy;
}

// A pair of backquotes read whole: a cursor started at the opening
// backquote reads it as one unit (`Quotation`).
inline constexpr LexRules kWholeBackquote{[] {
    LexPolicy policy = backquotes_only_policy();
    policy.whole_quotes = true;
    return policy;
}()};

// Where the backquoted text that opens at `at` (a backquote) ends: after the
// backquote that closes it, or at the end of the text when none does.
struct BackquoteEnd {
    std::size_t end = 0;
    bool closed = false;
};
// `cursor`, made from `kWholeBackquote`, is started again on the text.
BackquoteEnd backquote_end(ShellCursor& cursor, std::string_view text, std::size_t at);

}  // namespace quor::shell
