#include "shell/record.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>

#include "base/text.hpp"
#include "shell/cursor.hpp"
#include "shell/text.hpp"

namespace quor::shell {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The checks read no statement held by more than eight substitutions: a
// text that nests a scope deeper is refused whole. The record holds the
// scopes under nine substitutions (their statements, words and tokens)
// and nothing of what they hold: the scope under nine stands for it. The
// scan still reads the levels past it, for where they end and what bash
// cannot read in them.
constexpr std::uint32_t kRecordedSubstitutions = 9;

// Room for `more` entries at the end of a list of the record, grown by half
// when it is full: a list's room, and the copy it is moved from as it grows,
// stay within two and a half times its entries (doubling: three times). The
// record's lists hold a few entries for every byte of a hostile text.
// (`most`: how long the list grows at most, where the scan can tell: it is
// grown no further.)
template <typename List>
void room_for(List& list, std::size_t more = 1, std::size_t most = kNone) {
    if (list.capacity() - list.size() >= more) return;
    const std::size_t grown = list.capacity() + list.capacity() / 4 + 16;
    list.reserve(std::max(list.size() + more, std::min(grown, most)));
}

// How a heredoc delimiter word is read: bash's quotes, escapes and line
// continuations, a $'...' string after any "$", no comments.
constexpr LexRules kDelimiterRules{bash_word_policy(CommentStart::Never)};

// The characters that end an unquoted word (and NUL).
constexpr bool is_metachar(char c) {
    switch (c) {
        case ' ': case '\t': case '\n': case ';': case '&': case '|': case '(': case ')': case '<': case '>': case '\0':
            return true;
        default: return false;
    }
}

// The characters that end a run of characters standing for themselves in a
// word: unquoted, or (`quoted`) inside a double quote.
constexpr bool ends_literal_run(char c, bool quoted) {
    switch (c) {
        case '\\': case '$': case '`': return true;
        case '\'': case '"': case '<': case '>': return !quoted;
        default: return false;
    }
}

// Where the value of a word written as an assignment starts, as a position
// of the text (`begin` is the word's); 0 for any other word.
std::uint32_t assignment_value(std::string_view w, std::size_t begin) {
    const auto parts = assignment_form(w);
    return parts ? static_cast<std::uint32_t>(begin + parts->value.begin) : 0;
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// How the scan has the cursor read what it cannot step over by itself:
// escapes, bash's line continuations, whole single quotes and $'...'
// strings, and comments. The scan keeps the nesting (substitutions, double
// quotes, expansions) and asks the cursor for one unit at a time; runs of
// bytes that mean nothing to the scan end where the cursor's runs end.
constexpr LexRules kScanRules{[] {
    LexPolicy policy = bash_word_policy(CommentStart::AfterToken);
    policy.whole_quotes = true;
    policy.runs = true;
    policy.run_stops = " \t\n;&|()\\'\"`$<>#";
    // Inside double quotes only the expansions are the scan's own.
    policy.dquote_stops_apart = true;
    policy.dquote_run_stops = "$`";
    return policy;
}()};

// Pattern: the parentheses of an extended pattern (@( ), !( ), *( ), +( ),
// ?( )), a piece of the word being read.
enum class Kind : unsigned char { Command, DoubleQuote, Parameter, Arithmetic, Bracket, Body, Pattern };

// Where a `case` command stands in its reading: its subject word, the "in"
// after it, or a pattern list (up to the ")" that ends it).
enum class CaseState : unsigned char { None, Subject, In, Pattern };

// What the next word of a [[ ]] conditional is: the start of a term (a "!",
// a unary operator or an operand), the operand of a unary operator, a
// binary operator after an operand, the right operand of a binary operator,
// or nothing more of the term (a "&&", "||" or ")" follows).
enum class TestState : unsigned char { Term, UnaryOperand, Binary, RightOperand, Done };

// Where the head of a `for` or `select` stands: its name, the "in" or "do"
// after it, or the words of its list.
enum class LoopState : unsigned char { None, Name, AfterName, List };

// After `time`: its -p, then its "--", may follow before the command.
enum class TimeState : unsigned char { None, Options, AfterP };

// A position inside a frame: texts stay far below 4 GiB (the payload is
// bounded), and frames are many when the nesting is deep.
using Pos = std::uint32_t;
constexpr Pos kNoPos = 0xFFFFFFFFu;

// One level of nesting of the scan. A text nested deep holds a frame for
// every level it opens: its states and marks stand in bits, and what only a
// few frames hold stands aside (`Rare`, the scan's lists of open
// substitutions and expansions).
struct Frame {
    Kind kind = Kind::Command;
    // The substitutions that hold the frame, counted to 255.
    std::uint8_t sub_depth = 0;
    CaseState case_state : 2 = CaseState::None;
    Connector connector : 3 = Connector::Start;  // before the next statement
    TestState test_state : 3 = TestState::Term;
    LoopState loop_state : 2 = LoopState::None;
    TimeState time_state : 2 = TimeState::None;
    // The words of the statement so far, counted to three (`count_word`).
    // (Every bit-field here has a one-byte type: a compiler that packs
    // bit-fields by their type's size, as Windows compilers do, packs them
    // together only then.)
    std::uint8_t words : 2 = 0;
    bool by_paren : 1 = false;   // a command level closed by its ")": $( <( >( or a subshell
    bool backquote : 1 = false;  // a command level between backquotes, ending at `limit`
    bool substitution : 1 = false;  // a substitution (not the text, a subshell or a group)
    bool group : 1 = false;         // a command level between "{" and "}"
    bool in_dquote : 1 = false;  // a parameter expansion inside double quotes
    bool cmd_pos : 1 = true;     // the next word stands where a command name may
    bool after_for : 1 = false;  // the last word was `for`
    bool redirect : 1 = false;   // the last word was a redirection operator
    bool in_test : 1 = false;    // inside [[ ... ]]
    bool regex : 1 = false;      // the word being read is the right of "=~" in [[ ... ]]
    bool continues : 1 = false;  // the last operator (&&, ||, |, |&) wants a command after it
    bool pattern_paren : 1 = false;    // the case pattern being read opened with "("
    bool in_array : 1 = false;         // inside the values of NAME=( ... )
    bool plain_head : 1 = false;       // a redirection stood where the command may: no reserved word follows
    // bash runs the frame's text from its own print of it (a $( ) but the
    // "$((" read as a substitution and those in a heredoc body, a <( ) or
    // >( ), and the subshells and groups inside them): the print puts a
    // simple command's redirections after its words, so "!", "time" or
    // "coproc" after a redirection is reserved there.
    bool reprinted : 1 = false;
    // How bash reads a $'...' string here as it first reads the text. It
    // decodes the string at once; where it reads a construct by counting
    // its brackets with a double quote as the innermost delimiter (a "$(("
    // read as a substitution at the command level of a $( ) that stands in
    // double quotes, a ${ } or $[ ] in double quotes or at such a level),
    // it puts the decoding in unquoted, and reads it again as it runs the
    // construct: as commands, or as the word a ${ } expands.
    bool dquote_lexer : 1 = false;   // bash's innermost delimiter here is a double quote
    bool counted : 1 = false;        // a "$((" read as a substitution, and the levels inside it
    bool ansi_unquoted : 1 = false;  // a $'...' string here is decoded into the text, unquoted
    bool function_header : 1 = false;  // the statement so far is a function's header
    bool awaiting_body : 1 = false;    // ... and its body has not begun: line ends may stand before it
    bool after_compound : 1 = false;   // a subshell or group just closed: a "}" may follow
    bool function_word : 1 = false;    // the statement's first word is `function`
    bool in_head : 1 = false;          // an assignment or heredoc stood where the command word may: it may still come
    bool arith_word : 1 = false;       // the word being read is a (( )) command or a for's (( )) head
    bool after_coproc : 1 = false;     // the last word was `coproc`
    bool coproc_name : 1 = false;      // the last word was a coprocess's name: its compound command follows
    bool rare : 1 = false;             // its rare fields stand last in `Scanner::rare_`
    bool piping : 1 = false;           // the last statement ended with a pipe: the next is its next stage
    // It reads an expansion of the record: its index stands last in
    // `Scanner::open_expansions_`.
    bool has_expansion : 1 = false;
    // It ends where no frame under it ends (a backquote's text, a heredoc
    // body): its limit stands in `Scanner::limit_` while it is the top's,
    // the one under it last in `Scanner::limits_`. The frames it holds end
    // there too, or sooner.
    bool own_limit : 1 = false;
    std::int32_t depth = 0;       // open parentheses, braces or brackets
    Pos span_start = 0;           // what opened it: "$", "<", ">", "(", "{" or backquote
    Pos word_begin = kNoPos;
    Pos seg_begin = 0;
    std::uint32_t scope = 0;
    std::uint32_t word_mark = 0;  // where the words of the statement being read start among the pending

    // Where the text of a command level starts: after "$(", "<(", ">(", "(",
    // "{" or "`".
    std::size_t inner_begin() const {
        if (backquote || group) return span_start + 1;
        return span_start + (kind == Kind::Command && by_paren && !substitution ? 1 : 2);
    }
    // One more word of the statement.
    void count_word() {
        if (words < 3) ++words;
    }
};
// Sixteen frames fill a block of the stack's deque.
static_assert(sizeof(Frame) <= 32);

// What a frame holds only in a few constructs, kept aside for the frames
// that use it (`Scanner::rare_`), so that the frames of deep nests stay
// small: at its defaults for any other frame.
struct Rare {
    std::int32_t regex_depth = 0;     // open parentheses of the right of "=~" in [[ ... ]]
    std::int32_t case_depth = 0;      // open `case` commands
    Pos comment_at = kNoPos;          // where a comment cut the statement being read
    Pos header_paren = kNoPos;        // the "(" of a function header whose ")" is awaited
    std::uint32_t redirect_token = kNoIndex;  // the redirection whose target is awaited
};

// A list of heredoc operators (indexes), linked through `Scanner::next_`
// so that handing a closed substitution's list outward costs nothing.
struct OperatorList {
    std::size_t head = kNone;
    std::size_t tail = kNone;
    bool empty() const { return head == kNone; }
};

struct Pending {
    OperatorList leaked;  // from substitutions that closed first: read first
    OperatorList own;
};

Connector connector_of(Op op) {
    switch (op) {
        case Op::And: return Connector::And;
        case Op::Or: return Connector::Or;
        case Op::Pipe:
        case Op::PipeBoth: return Connector::Pipe;
        case Op::Background: return Connector::Background;
        default: return Connector::Sequence;
    }
}

class Scanner {
   public:
    // `full`: statements, tokens and scopes too; otherwise only heredocs,
    // substitutions and continuations.
    Scanner(std::string_view text, ShellRecord& out, bool full, bool comments = true, bool extglob = false)
        : s_(text), out_(out), full_(full), comments_(comments), extglob_(extglob), records_(full) {}

    // Scans the whole text as commands, then the bodies of unquoted
    // heredocs for what bash expands in them.
    void run() {
        pos_ = 0;
        Frame f;
        f.kind = Kind::Command;
        f.seg_begin = 0;
        f.scope = new_scope(ScopeKind::Top, kNoIndex, 0, 0);
        stack_.push_back(f);
        set_limit(s_.size());
        loop();
        out_.scopes[0].end = s_.size();
        const std::size_t continuations = out_.continuations.size();
        const std::size_t expansions = out_.expansions.size();
        // The heredoc bodies (the substitutions in them may read more), and
        // the backquotes whose text bash reads unescaped (each may hold more
        // of both), until none is left.
        std::size_t bodies = 0;
        std::size_t unescaped = 0;
        for (;;) {
            if (bodies < out_.bodies.size()) {
                const std::size_t now = out_.bodies.size();
                scan_bodies(bodies);
                bodies = now;
            } else if (unescaped < deferred_.size()) {
                read_unescaped(deferred_[unescaped++]);
            } else {
                break;
            }
        }
        // The tokens of heredoc bodies and unescaped texts came last.
        if (!std::is_sorted(out_.tokens.begin(), out_.tokens.end(),
                            [](const Token& a, const Token& b) { return a.begin < b.begin; }))
            sort_tokens_in_place();
        if (out_.expansions.size() != expansions)
            std::stable_sort(out_.expansions.begin(), out_.expansions.end(),
                             [](const Expansion& a, const Expansion& b) { return a.begin < b.begin; });
        if (full_) read_parts();
        if (out_.continuations.size() != continuations)
            std::sort(out_.continuations.begin(), out_.continuations.end());
    }

   private:
    char at(std::size_t p) const { return p < limit_ ? s_[p] : '\0'; }

    // The top frame ends at `limit` at the latest.
    void set_limit(std::size_t limit) {
        Frame& f = stack_.back();
        if (!f.own_limit) {
            f.own_limit = true;
            room_for(limits_);
            limits_.push_back(limit_);
        }
        limit_ = static_cast<Pos>(limit);
    }

    // Whether what the top frame reads is recorded: in a full read, at the
    // levels held by no more than `kRecordedSubstitutions` substitutions.
    bool records() const { return records_; }

    // The rare fields of the top frame: to read, and to write (set aside
    // for it at its first write).
    bool has_rare() const { return stack_.back().rare; }
    const Rare& rare() const {
        static constexpr Rare kDefaults;
        return has_rare() ? rare_.back() : kDefaults;
    }
    Rare& rare_to_write() {
        if (!has_rare()) {
            rare_.emplace_back();
            stack_.back().rare = true;
        }
        return rare_.back();
    }
    // Sets one rare field of the top frame back to its default: the frame
    // gives its rare fields back once all of them stand so.
    template <typename T>
    void reset_rare(T Rare::*field) {
        if (!has_rare()) return;
        rare_.back().*field = Rare{}.*field;
        settle_rare();
    }
    void settle_rare() {
        if (!has_rare()) return;
        const Rare& r = rare_.back();
        if (r.regex_depth == 0 && r.case_depth == 0 && r.comment_at == kNoPos && r.header_paren == kNoPos &&
            r.redirect_token == kNoIndex) {
            rare_.pop_back();
            stack_.back().rare = false;
        }
    }
    // Takes the top frame off the stack, and its rare fields; gives the
    // expansion it read (kNoIndex when none).
    std::uint32_t pop_frame() {
        if (has_rare()) rare_.pop_back();
        const std::size_t top = stack_.size() - 1;
        if (quiet_from_ != kNone && top == quiet_from_) {
            quiet_from_ = kNone;
            records_ = full_;
        }
        if (!substitutions_.empty() && substitutions_.back() == top) substitutions_.pop_back();
        if (stack_.back().own_limit) {
            limit_ = limits_.back();
            limits_.pop_back();
        }
        std::uint32_t expansion = kNoIndex;
        if (stack_.back().has_expansion) {
            expansion = open_expansions_.back();
            open_expansions_.pop_back();
        }
        stack_.pop_back();
        return expansion;
    }

    // The frame (its place on the stack) of the substitution that holds the
    // top frame, or of the text: the level whose heredoc bodies a line end
    // reads.
    std::uint32_t substitution_base() const { return substitutions_.empty() ? 0 : substitutions_.back(); }

    std::uint32_t new_scope(ScopeKind kind, std::uint32_t parent, std::size_t begin, unsigned substitutions) {
        Scope scope;
        scope.kind = kind;
        scope.parent = parent;
        scope.begin = scope.end = begin;
        scope.substitutions = static_cast<std::uint8_t>(std::min(substitutions, 255u));
        room_for(out_.scopes);
        out_.scopes.push_back(scope);
        return static_cast<std::uint32_t>(out_.scopes.size() - 1);
    }

    // A backquote whose text bash unescapes before it reads it: its scope,
    // and its text between the backquotes.
    struct Deferred {
        std::uint32_t scope = 0;
        Pos begin = 0;
        Pos end = 0;
        std::uint32_t depth = 0;  // the substitutions that hold it, itself included
        bool dquote = false;      // inside double quotes
    };

    void fault(std::string_view reason, std::size_t at, bool runs_unread = false) {
        if (!out_.fault) out_.fault = ReadFault{reason, at, runs_unread};
    }

    // The frame just pushed reads an expansion of this kind.
    void expansion(ExpansionKind kind) {
        if (!full_ || (quiet_from_ != kNone && stack_.size() - 1 > quiet_from_)) return;
        room_for(open_expansions_);
        open_expansions_.push_back(static_cast<std::uint32_t>(out_.expansions.size()));
        stack_.back().has_expansion = true;
        room_for(out_.expansions);
        out_.expansions.push_back(Expansion{kind, stack_.back().span_start, limit_});
    }

    void token(Op op, std::size_t begin, std::size_t end, int fd = -1) {
        if (!records()) return;
        room_for(out_.tokens);
        Token t{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), stack_.back().scope, op};
        t.fd = static_cast<std::int8_t>(std::min<int>(fd, Token::kFarDescriptor));
        out_.tokens.push_back(t);
    }

    // Scans the bodies from `first` on, those there now (more may be read
    // inside them).
    void scan_bodies(std::size_t first) {
        const std::size_t last = out_.bodies.size();
        if (first == last) return;
        for (std::size_t b = first; b < last; ++b) {
            // The scope the body stands in: that of its operator's statement.
            const HeredocOperator& op = out_.operators[body_operator_[b]];
            const std::uint32_t in_scope =
                full_ && op.statement < out_.statements.size() ? out_.statements[op.statement].scope : 0;
            HeredocBody& body = out_.bodies[b];
            if (body.quoted_delimiter) continue;
            const std::string_view content = s_.substr(body.begin, body.content_end - body.begin);
            if (content.find_first_of("$`") == std::string_view::npos) continue;
            const std::uint32_t scope = full_ ? new_scope(ScopeKind::HeredocBody, in_scope, body.begin, 0) : 0;
            if (full_) {
                out_.scopes[scope].end = body.content_end;
                out_.scopes[scope].closed = body.terminated;
            }
            std::vector<TextSpan> spans;
            body_strips_tabs_ = op.strip_tabs;
            run_body(body.begin, body.content_end, scope, spans);
            body_strips_tabs_ = false;
            out_.bodies[b].expansions = std::move(spans);
        }
    }

    // All tokens are put in text order, and the words that name their
    // redirection follow it to its new place.
    void sort_tokens_in_place() {
        std::vector<std::uint32_t> order(out_.tokens.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return out_.tokens[a].begin < out_.tokens[b].begin;
        });
        std::vector<std::uint32_t> place(order.size());
        GrowList<Token> sorted;
        sorted.reserve(order.size());
        for (std::uint32_t k = 0; k < order.size(); ++k) {
            place[order[k]] = k;
            sorted.push_back(out_.tokens[order[k]]);
        }
        out_.tokens = std::move(sorted);
        for (ShellWord& w : out_.words)
            if (w.redirection != kNoIndex) w.redirection = place[w.redirection];
    }

    // Scans [begin, limit) as the body of a heredoc whose delimiter is not
    // quoted, appending the outermost expansions to `spans`.
    void run_body(std::size_t begin, std::size_t limit, std::uint32_t scope, std::vector<TextSpan>& spans) {
        pos_ = begin;
        spans_ = &spans;
        Frame f;
        f.kind = Kind::Body;
        f.scope = scope;
        stack_.push_back(f);
        set_limit(limit);
        in_body_ = true;
        loop();
        in_body_ = false;
        spans_ = nullptr;
    }

    void loop() {
        while (stack_.size() > stop_at_) {
            Frame& f = stack_.back();
            if (pos_ >= limit_) {
                finish_at_limit();
                continue;
            }
            switch (f.kind) {
                case Kind::Command: step_command(f); break;
                case Kind::DoubleQuote: step_double_quote(); break;
                case Kind::Parameter: step_parameter(f); break;
                case Kind::Arithmetic: step_counted(f, '(', ')'); break;
                case Kind::Bracket: step_counted(f, '[', ']'); break;
                case Kind::Body: step_body(); break;
                case Kind::Pattern: step_pattern(f); break;
            }
        }
    }

    // --- the pieces of words -----------------------------------------

    // The expansion that starts at `pos`, if any.
    const Expansion* expansion_at(std::size_t pos) const {
        const auto it = std::lower_bound(out_.expansions.begin(), out_.expansions.end(), pos,
                                         [](const Expansion& e, std::size_t p) { return e.begin < p; });
        return it != out_.expansions.end() && it->begin == pos ? &*it : nullptr;
    }

    // Where the double quote that opens at `pos` ends (after its closer).
    std::size_t dquote_end(std::size_t pos, std::size_t limit) const {
        const auto it = std::lower_bound(dquotes_.begin(), dquotes_.end(), pos,
                                         [](const std::pair<Pos, Pos>& d, std::size_t p) { return d.first < p; });
        return it != dquotes_.end() && it->first == pos ? std::min<std::size_t>(it->second, limit) : limit;
    }

    static PartKind part_of(ExpansionKind kind) {
        switch (kind) {
            case ExpansionKind::Parameter: return PartKind::Parameter;
            case ExpansionKind::Command: return PartKind::Command;
            case ExpansionKind::Backquote: return PartKind::Backquote;
            case ExpansionKind::Process: return PartKind::Process;
            case ExpansionKind::Arithmetic: break;
        }
        return PartKind::Arithmetic;
    }

    void part(std::size_t begin, std::size_t end, PartKind kind, bool quoted) {
        room_for(out_.parts);
        out_.parts.push_back(WordPart{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), kind, quoted});
    }

    // Reads the pieces of [p, end): unquoted ones, or (`quoted`) those inside
    // a double quote. Goes on after each expansion at once, so the text of
    // every word is read once.
    void read_pieces(std::size_t p, std::size_t end, bool quoted) {
        while (p < end) {
            const char c = s_[p];
            const std::size_t q = p + 1;
            if (c == '\\') {
                const std::size_t next = q < end ? q + utf8_step(s_, q).length : q;
                part(p, std::min(next, end), PartKind::Escaped, quoted);
                p = std::min(next, end);
                continue;
            }
            if (!quoted && (c == '\'' || (c == '$' && q < end && s_[q] == '\''))) {
                const LexUnit u = unit_at(p, end);
                part(p, u.end, c == '$' ? PartKind::AnsiC : PartKind::Single, false);
                p = u.end;
                continue;
            }
            if (!quoted && (c == '"' || (c == '$' && q < end && s_[q] == '"'))) {
                const std::size_t close = dquote_end(p, end);
                part(p, close, PartKind::Double, false);
                const std::size_t inner = p + (c == '$' ? 2 : 1);
                const std::size_t inner_end = close > inner && s_[close - 1] == '"' ? close - 1 : close;
                read_pieces(inner, inner_end, true);
                p = close;
                continue;
            }
            if (c == '$' || c == '`' || ((c == '<' || c == '>') && q < end && s_[q] == '(')) {
                if (const Expansion* e = expansion_at(p)) {
                    const std::size_t to = std::min<std::size_t>(std::max<std::size_t>(e->end, q), end);
                    part(p, to, part_of(e->kind), quoted);
                    p = to;
                    continue;
                }
                if (c == '$' && q < end && s_[q] != '\0' &&
                    (is_name_start_char(s_[q]) || std::strchr("0123456789@*#?$!-", s_[q]))) {
                    std::size_t to = q + 1;
                    if (is_name_start_char(s_[q]))
                        while (to < end && is_name_char(s_[to])) ++to;
                    part(p, to, PartKind::Parameter, quoted);
                    p = to;
                    continue;
                }
            }
            // A run of characters that stand for themselves.
            std::size_t to = q;
            while (to < end && !ends_literal_run(s_[to], quoted)) ++to;
            if (out_.parts.size() > word_first_part_ && out_.parts.back().kind == PartKind::Literal &&
                out_.parts.back().end == p && out_.parts.back().quoted == quoted) {
                out_.parts.back().end = static_cast<std::uint32_t>(to);
            } else {
                part(p, to, PartKind::Literal, quoted);
            }
            p = to;
        }
    }

    void read_parts() {
        if (out_.words.empty()) return;
        std::sort(dquotes_.begin(), dquotes_.end());
        for (ShellWord& w : out_.words) {
            w.first_part = static_cast<std::uint32_t>(out_.parts.size());
            word_first_part_ = w.first_part;
            if (w.role == WordRole::Arithmetic) {
                part(w.begin, w.end, PartKind::Arithmetic, false);
            } else {
                read_pieces(w.begin, w.end, false);
            }
            w.as_written = true;
            if (out_.parts.size() == w.first_part + 1) {
                const WordPart& only = out_.parts.back();
                if (only.kind == PartKind::Literal && !only.quoted && only.begin == w.begin && only.end == w.end) {
                    // The word itself: no piece is kept.
                    out_.parts.pop_back();
                    w.one_literal = true;
                    continue;
                }
            }
            for (std::size_t k = w.first_part; k < out_.parts.size(); ++k) {
                const PartKind kind = out_.parts[k].kind;
                if (kind == PartKind::Escaped || kind == PartKind::Single || kind == PartKind::AnsiC ||
                    kind == PartKind::Double)
                    w.as_written = false;
            }
        }
    }

    // --- frames ---------------------------------------------------------

    void push(Kind kind, std::size_t start, std::size_t advance_to) {
        Frame child;
        child.kind = kind;
        child.span_start = start;
        child.sub_depth = stack_.back().sub_depth;
        child.reprinted = stack_.back().reprinted;
        child.scope = stack_.back().scope;
        const Frame& parent = stack_.back();
        child.dquote_lexer = kind == Kind::DoubleQuote || parent.dquote_lexer;
        child.counted = kind == Kind::Command && parent.counted;
        // A ${ }, $[ ], $(( )) or pattern is read by counting its brackets:
        // at a command level with the innermost delimiter there, inside
        // another such construct as that one is read.
        if (kind == Kind::Command) {
            child.ansi_unquoted = parent.ansi_unquoted;
        } else if (kind == Kind::DoubleQuote) {
            child.ansi_unquoted = false;
        } else {
            child.ansi_unquoted = parent.kind == Kind::DoubleQuote ||
                                  (parent.kind == Kind::Command && !parent.counted ? parent.dquote_lexer
                                                                                   : parent.ansi_unquoted);
        }
        child.word_mark = static_cast<std::uint32_t>(pending_words_.size());
        stack_.push_back(child);
        pos_ = advance_to;
    }

    // A command level: a substitution, or a subshell.
    void push_command(ScopeKind kind, std::size_t start, std::size_t advance_to) {
        const std::uint32_t parent = stack_.back().scope;
        push(Kind::Command, start, advance_to);
        Frame& f = stack_.back();
        f.substitution = kind != ScopeKind::Subshell;
        f.by_paren = kind != ScopeKind::Backquote;
        f.backquote = kind == ScopeKind::Backquote;
        if (f.substitution) {
            if (f.sub_depth < 255) ++f.sub_depth;
            room_for(substitutions_);
            substitutions_.push_back(static_cast<std::uint32_t>(stack_.size() - 1));
        }
        f.seg_begin = advance_to;
        if (f.substitution) {
            // A $( ) read at a command level is read with its "(" as the
            // innermost delimiter; one read inside double quotes or a ${ }
            // keeps theirs. A backquote's text and a <( ) are read anew.
            const Frame& outer = stack_[stack_.size() - 2];
            f.dquote_lexer = kind == ScopeKind::CommandSubstitution && outer.dquote_lexer &&
                             (outer.kind != Kind::Command || outer.counted);
            f.counted = false;
            // A <( ) keeps its level's reading of a $'...' string: inside
            // a "$((" read as a substitution, bash reads the decoding again
            // there too, as it does in a subshell or group. A $( ) or a
            // backquote's text is read by a parse of its own.
            f.ansi_unquoted = kind == ScopeKind::ProcessSubstitution && f.ansi_unquoted;
        }
        if (f.substitution && f.sub_depth > kRecordedSubstitutions && quiet_from_ == kNone) {
            quiet_from_ = stack_.size() - 1;
            records_ = false;
        }
        if (records()) f.scope = new_scope(kind, parent, advance_to, f.sub_depth);
    }

    // Opens the backquote at the position: the command level runs to the
    // next backquote that no backslash escapes.
    // Bash takes the backslash off "\$", "\`" and "\\" (and, inside double
    // quotes, "\"") before it reads the text: where one stands, the text is
    // read once the whole record is, from a copy so unescaped after the text
    // (`read_unescaped`).
    void open_backquote() {
        const std::size_t limit = limit_;
        const BackquoteEnd end = backquote_end(backquote_, s_.substr(0, limit), pos_);
        const std::size_t close = end.closed ? end.end - 1 : limit;
        if (!end.closed) fault("unterminated backquote", pos_);
        const Frame& f = stack_.back();
        const bool dquote = f.kind == Kind::DoubleQuote || (f.kind == Kind::Parameter && f.in_dquote);
        if (records() && f.sub_depth < kRecordedSubstitutions && end.closed && unescapes(pos_ + 1, close, dquote)) {
            const std::uint32_t parent = f.scope;
            const std::uint32_t depth = f.sub_depth + 1;
            const std::uint32_t scope = new_scope(ScopeKind::Backquote, parent, pos_ + 1, depth);
            room_for(out_.expansions);
            out_.expansions.push_back(Expansion{ExpansionKind::Backquote, static_cast<std::uint32_t>(pos_),
                                                static_cast<std::uint32_t>(close + 1)});
            if (f.kind == Kind::Body && spans_) spans_->push_back({pos_, close + 1});
            deferred_.push_back(Deferred{scope, static_cast<Pos>(pos_ + 1), static_cast<Pos>(close), depth, dquote});
            pos_ = close + 1;
            return;
        }
        push_command(ScopeKind::Backquote, pos_, pos_ + 1);
        set_limit(close);
        stack_.back().reprinted = false;  // its text runs as written
        expansion(ExpansionKind::Backquote);
    }

    bool unescapes(std::size_t begin, std::size_t end, bool dquote) const {
        for (std::size_t k = begin; k + 1 < end; ++k) {
            if (s_[k] != '\\') continue;
            const char e = s_[k + 1];
            if (e == '$' || e == '`' || e == '\\' || (dquote && e == '"')) return true;
            ++k;
        }
        return false;
    }

    // Reads a backquote's text as bash does: unescaped, appended to the
    // record's text, where the backquote's scope then stands.
    void read_unescaped(const Deferred& d) {
        std::string body;
        body.reserve(d.end - d.begin);
        for (std::size_t k = d.begin; k < d.end; ++k) {
            const char c = s_[k];
            if (c == '\\' && k + 1 < d.end) {
                const char e = s_[k + 1];
                if (e == '$' || e == '`' || e == '\\' || (d.dquote && e == '"')) {
                    body.push_back(e);
                    ++k;
                    continue;
                }
            }
            body.push_back(c);
        }
        const std::size_t at = out_.text.size();
        if (base_end_ > at) base_end_ = at;
        out_.text += body;
        s_ = out_.text;
        out_.unescaped.push_back(Unescaped{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(out_.text.size()),
                                           static_cast<std::uint32_t>(d.begin)});
        Scope& scope = out_.scopes[d.scope];
        scope.begin = static_cast<std::uint32_t>(at);
        scope.end = static_cast<std::uint32_t>(out_.text.size());
        Frame f;
        f.kind = Kind::Command;
        f.substitution = true;
        f.backquote = true;  // closed where its text ends
        f.span_start = at - 1;
        f.seg_begin = at;
        f.scope = d.scope;
        f.sub_depth = d.depth;
        f.word_mark = static_cast<std::uint32_t>(pending_words_.size());
        pos_ = at;
        stack_.push_back(f);
        set_limit(out_.text.size());
        substitutions_.push_back(static_cast<std::uint32_t>(stack_.size() - 1));
        loop();
    }

    // The top frame's closer was found: the scan goes on at `next`.
    void close_frame(std::size_t next, std::size_t closer) {
        Frame f = stack_.back();
        if (f.kind == Kind::Command) finish_command(f, closer, true);
        const std::uint32_t expansion = pop_frame();
        pos_ = next;
        after_pop(f, expansion);
    }

    // The top frame reached its limit without its closer.
    void finish_at_limit() {
        Frame f = stack_.back();
        const bool closed_by_limit = f.backquote || stack_.size() == 1 || f.kind == Kind::Body;
        if (!closed_by_limit) {
            switch (f.kind) {
                case Kind::Command:
                    fault(f.substitution ? "unterminated substitution"
                          : f.group      ? "unterminated group"
                                         : "unterminated subshell",
                          f.span_start);
                    break;
                case Kind::DoubleQuote: fault("unterminated double quote", f.span_start); break;
                case Kind::Parameter: fault("unterminated parameter expansion", f.span_start); break;
                case Kind::Pattern: fault("unterminated pattern", f.span_start); break;
                default: fault("unterminated arithmetic expansion", f.span_start); break;
            }
        }
        const std::size_t limit = limit_;
        if (f.kind == Kind::Command) finish_command(f, limit, closed_by_limit);
        const std::uint32_t expansion = pop_frame();
        if (stack_.empty()) return;
        if (f.backquote && limit < limit_ && s_[limit] == '`') pos_ = limit + 1;
        after_pop(f, expansion);
    }

    // (`expansion`: the one the frame read, or kNoIndex.)
    void after_pop(const Frame& f, std::uint32_t expansion) {
        if (expansion != kNoIndex) out_.expansions[expansion].end = std::max<std::size_t>(pos_, f.span_start);
        if (f.kind == Kind::DoubleQuote && full_) dquotes_.push_back({f.span_start, static_cast<Pos>(pos_)});
        if (stack_.empty()) return;
        Frame& parent = stack_.back();
        if (parent.kind == Kind::Body && spans_) spans_->push_back({f.span_start, pos_});
        if (f.kind == Kind::Command && parent.kind == Kind::Command) {
            if (!f.substitution) {
                // After a subshell or group only operators, redirections and
                // the "}" of a group around it follow.
                opened_.push_back(Opened{static_cast<std::uint32_t>(stack_.size() - 1), f.scope});
                parent.cmd_pos = false;
                parent.after_compound = true;
            }
        }
    }

    // Ends a command level: its last statement, and its waiting heredocs (a
    // substitution's go to the level around it, to be read first at its
    // next line end; a subshell's or group's join the level's; a
    // backquote's get no body).
    void finish_command(Frame& f, std::size_t end, bool closed) {
        end_word(f);
        end_statement(f, end, Connector::Start);
        if (records() && f.scope < out_.scopes.size() && f.scope != 0) {
            Scope& scope = out_.scopes[f.scope];
            scope.end = static_cast<std::uint32_t>(std::max<std::size_t>(scope.begin, end));
            scope.closed = closed;
        }
        // (The frame is the top one.)
        Pending mine;
        if (!waiting_.empty() && waiting_.back().frame == stack_.size() - 1) {
            mine = waiting_.back().pending;
            waiting_.pop_back();
        }
        if (f.backquote || (mine.leaked.empty() && mine.own.empty())) return;
        for (std::size_t k = stack_.size() - 1; k-- > 0;) {
            if (stack_[k].kind != Kind::Command) continue;
            Pending& theirs = pending_for(static_cast<std::uint32_t>(k));
            append(theirs.leaked, mine.leaked);
            // A subshell's or group's own are the level's, in text order.
            append(f.substitution ? theirs.leaked : theirs.own, mine.own);
            break;
        }
    }

    void append(OperatorList& to, const OperatorList& from) {
        if (from.empty()) return;
        if (to.empty()) {
            to = from;
            return;
        }
        next_[to.tail] = from.head;
        to.tail = from.tail;
    }

    void append_one(OperatorList& to, std::size_t op) {
        if (next_.size() <= op) next_.resize(op + 1, kNone);
        append(to, OperatorList{op, op});
    }

    // The waiting operators of a frame on the stack (its place there), which
    // now has some: no frame above it has any.
    Pending& pending_for(std::uint32_t index) {
        if (waiting_.empty() || waiting_.back().frame != index) waiting_.push_back(Waiting{index, {}});
        return waiting_.back().pending;
    }

    // --- statements and words -----------------------------------------

    // The subshell or group the top frame's statement holds, or kNoIndex;
    // the statement ends with it.
    std::uint32_t take_opened() {
        if (opened_.empty() || opened_.back().frame != stack_.size() - 1) return kNoIndex;
        const std::uint32_t scope = opened_.back().scope;
        opened_.pop_back();
        return scope;
    }

    static bool is_bash_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

    // Ends the statement being read at `end` (the separator after it is
    // `after`): a statement when anything but blanks and a comment stands
    // in it.
    void end_statement(Frame& f, std::size_t end, Connector after) {
        std::size_t b = f.seg_begin;
        std::size_t e = std::max(b, std::min<std::size_t>(end, rare().comment_at));
        reset_rare(&Rare::comment_at);
        const std::uint32_t opens = take_opened();
        const std::uint32_t first_word = static_cast<std::uint32_t>(out_.statement_words.size());
        std::uint32_t word_count = 0;
        if (records() && pending_words_.size() > f.word_mark) {
            word_count = static_cast<std::uint32_t>(pending_words_.size() - f.word_mark);
            // At the end of the text, the words waiting are the last to
            // come (the levels still open only end their statements).
            room_for(out_.statement_words, word_count,
                     pos_ >= s_.size() ? out_.statement_words.size() + pending_words_.size() : kNone);
            out_.statement_words.insert(out_.statement_words.end(), pending_words_.begin() + f.word_mark,
                                        pending_words_.end());
            pending_words_.resize(f.word_mark);
            // As a deep nest closes, the room its words took goes back.
            if (pending_words_.capacity() > 4096 && pending_words_.size() < pending_words_.capacity() / 4)
                pending_words_.shrink_to_fit();
        }
        while (b < e && is_bash_blank(s_[b])) ++b;
        while (e > b && is_bash_blank(s_[e - 1])) --e;
        if (b == e) {
            // (No word stands in blanks: the words listed belong to no
            // statement.)
            if (records()) out_.statement_words.resize(first_word);
            // Nothing between two operators. After "&&", "||" or "|" bash
            // skips line ends to the command that must follow; otherwise the
            // newer operator stands before the next statement.
            if (!(f.continues && after == Connector::Sequence)) {
                f.connector = after == Connector::Start ? f.connector : after;
                f.continues = after == Connector::And || after == Connector::Or || after == Connector::Pipe;
            }
            return;
        }
        if (records()) {
            ShellStatement st;
            if (f.piping) {
                st.piped = true;
            } else {
                ++out_.pipeline_count;
            }
            st.begin = b;
            st.end = e;
            st.connector = f.connector;
            st.followed_by = after;
            st.scope = f.scope;
            st.first_word = first_word;
            st.opens = opens;
            for (std::uint32_t k = 0; k < word_count; ++k) {
                const std::uint32_t w = out_.statement_words[first_word + k];
                if (out_.words[w].role == WordRole::Command) {
                    st.command_at = static_cast<std::uint8_t>(std::min<std::uint32_t>(k, ShellStatement::kFarCommand));
                    break;
                }
            }
            const std::size_t index = out_.statements.size();
            // At the end of the text, each level still open ends one
            // statement at most.
            room_for(out_.statements, 1, pos_ >= s_.size() ? out_.statements.size() + stack_.size() : kNone);
            out_.statements.push_back(st);
            assign_operators(f.scope, index);
            if (!extglob_pending_ && turns_extglob_on(first_word, word_count)) extglob_pending_ = true;
        }
        f.connector = after;
        f.continues = after == Connector::And || after == Connector::Or || after == Connector::Pipe;
        f.piping = after == Connector::Pipe;
    }

    // The heredoc operators read in the scope since its last statement
    // belong to the statement just ended.
    // `shopt -s extglob` (its options and names in any order): from the
    // next line on bash reads extended patterns. Wherever it stands: where
    // it does not run, bash cannot read a later pattern at all.
    bool turns_extglob_on(std::uint32_t first_word, std::uint32_t word_count) const {
        bool set = false, extglob = false;
        for (std::uint32_t k = 0; k < word_count; ++k) {
            const ShellWord& w = out_.words[out_.statement_words[first_word + k]];
            const std::string_view text = s_.substr(w.begin, w.end - w.begin);
            if (k == 0 && text != "shopt") return false;
            if (text.size() > 1 && text[0] == '-' && text.find('s') != std::string_view::npos) set = true;
            if (text == "extglob") extglob = true;
        }
        return set && extglob;
    }

    void assign_operators(std::uint32_t scope, std::size_t statement) {
        if (scope >= scope_ops_.size()) return;
        for (const std::size_t op : scope_ops_[scope]) out_.operators[op].statement = static_cast<std::uint32_t>(statement);
        scope_ops_[scope].clear();
    }

    // An operator from `pos_` to `next` that ends a statement.
    void separate(Frame& f, Op op, std::size_t next) {
        end_word(f);
        if (rare().header_paren != kNoPos) {
            fault("unexpected (", rare().header_paren);
            reset_rare(&Rare::header_paren);
        }
        token(op, pos_, next);
        end_statement(f, pos_, connector_of(op));
        f.seg_begin = next;
        f.cmd_pos = true;
        f.after_for = false;
        f.redirect = false;
        f.in_array = false;
        f.plain_head = false;
        f.words = 0;
        f.function_header = false;
        f.awaiting_body = false;
        f.after_compound = false;
        f.in_head = false;
        f.after_coproc = false;
        f.coproc_name = false;
        f.loop_state = LoopState::None;
        f.time_state = TimeState::None;
        f.regex = false;
        if (op == Op::LineEnd && extglob_pending_) extglob_ = true;
        if (rare().case_depth > 0 && (op == Op::CaseBreak || op == Op::CaseFall || op == Op::CaseGoOn))
            f.case_state = CaseState::Pattern;
        pos_ = next;
    }

    // Whether the "((" or "$((" whose text starts at the position opens
    // arithmetic: bash reads it so only when the ")" that closes its first
    // parenthesis is followed by another ("((a) ; b)" is two subshells).
    // Text left open counts as arithmetic, and so does all once the
    // look-ahead has read its budget.
    bool closes_as_arithmetic(std::size_t from) const {
        const std::size_t limit = std::min<std::size_t>(limit_, from + arithmetic_budget_);
        if (from >= limit) return true;
        std::size_t k = from;
        const auto answer = [&](bool arithmetic) {
            arithmetic_budget_ -= std::min(arithmetic_budget_, k - from + 1);
            return arithmetic;
        };
        int depth = 0;
        for (; k < limit; ++k) {
            const char c = s_[k];
            if (c == '\\') {
                ++k;
            } else if (c == '\'') {
                const std::size_t close = s_.substr(0, limit).find('\'', k + 1);
                if (close == std::string_view::npos) {
                    k = limit;
                    return answer(true);
                }
                k = close;
            } else if (c == '"') {
                for (++k; k < limit && s_[k] != '"'; ++k)
                    if (s_[k] == '\\') ++k;
            } else if (c == '$' && k + 1 < limit && s_[k + 1] == '(' && !(k + 2 < limit && s_[k + 2] == '(') &&
                       lookahead_depth_ < kLookaheadDepth) {
                // A substitution is read whole (its case patterns hold a
                // ")" of their own), from the budget.
                k = substitution_end(k, limit) - 1;
            } else if (c == '(') {
                ++depth;
            } else if (c == ')') {
                if (depth-- == 0) return answer(k + 1 >= limit_ || s_[k + 1] == ')');
            }
        }
        k = std::min(k, limit);
        return answer(true);
    }

    // Where the $( ) that opens at `at` ends, after its ")" (`limit` when
    // it does not close before), as a scan of its own reads it; what that
    // scan reads comes off the look-ahead's budget. (Past a few such scans
    // inside one another, a "$(" is read as the "(" it holds.)
    std::size_t substitution_end(std::size_t at, std::size_t limit) const {
        ShellRecord scratch;
        Scanner sub(s_.substr(0, limit), scratch, false);
        sub.arithmetic_budget_ = arithmetic_budget_;
        sub.extglob_ = extglob_;
        sub.lookahead_depth_ = lookahead_depth_ + 1;
        Frame top;
        top.kind = Kind::Command;
        sub.stack_.push_back(top);
        sub.set_limit(limit);
        sub.pos_ = at;
        sub.push_command(ScopeKind::CommandSubstitution, at, at + 2);
        sub.stop_at_ = 1;
        sub.loop();
        const std::size_t end = std::max(sub.pos_, at + 2);
        const std::size_t spent = (end - at) + (arithmetic_budget_ - std::min(arithmetic_budget_, sub.arithmetic_budget_));
        arithmetic_budget_ -= std::min(arithmetic_budget_, spent);
        return end;
    }

    // Whether the "(" at the position and a ")" after it, blanks between,
    // are the parentheses of a function header.
    bool header_parens_at(std::size_t open) const {
        std::size_t k = open + 1;
        while (k < limit_ && (s_[k] == ' ' || s_[k] == '\t')) ++k;
        return k < limit_ && s_[k] == ')';
    }

    // A word of the statement being read.
    void push_word(std::size_t begin, std::size_t end, std::uint32_t redirection) {
        if (!records()) return;
        pending_words_.push_back(static_cast<std::uint32_t>(out_.words.size()));
        ShellWord word;
        word.begin = static_cast<std::uint32_t>(begin);
        word.end = static_cast<std::uint32_t>(end);
        word.redirection = redirection;
        room_for(out_.words);
        out_.words.push_back(word);
    }

    void begin_word(Frame& f) {
        if (f.word_begin != kNoPos) return;
        f.word_begin = pos_;
        f.after_compound = false;
        f.awaiting_body = false;
        // Nothing but blanks stands between a function header's parentheses.
        if (rare().header_paren != kNoPos) fault("unexpected (", rare().header_paren);
    }

    // The role of the word just pushed (none in a body or the short read).
    void set_role(bool pushed, WordRole role) {
        if (pushed) out_.words.back().role = role;
    }

    // A "]]" written right before an operator ends the conditional first.
    void close_test(Frame& f) {
        if (f.in_test && f.word_begin != kNoPos && s_.substr(f.word_begin, pos_ - f.word_begin) == "]]") end_word(f);
    }

    // Ends the word being read, with its role; tracks the reserved words
    // that decide what a ")" or "((" means.
    void end_word(Frame& f) {
        if (f.word_begin == kNoPos) return;
        const std::size_t begin = f.word_begin;
        const std::string_view w = s_.substr(begin, pos_ - begin);
        f.word_begin = kNoPos;
        const bool pushed = records() && f.kind == Kind::Command;
        if (f.kind == Kind::Command) {
            push_word(begin, pos_, f.redirect ? rare().redirect_token : kNoIndex);
            if (pushed && !f.redirect) {
                const std::uint32_t value = assignment_value(w, begin);
                out_.words.back().value_offset =
                    value == 0 ? 0 : static_cast<std::uint16_t>(std::min<std::size_t>(value - begin, ShellWord::kFarValue));
            }
        }
        if (f.arith_word) {
            // (( )) as a command, or a for's head: a `do` or "{" may follow
            // the head.
            f.arith_word = false;
            set_role(pushed, WordRole::Arithmetic);
            if (f.after_for) f.cmd_pos = true;
            f.after_for = false;
            f.loop_state = LoopState::None;
            return;
        }
        if (f.in_array) {
            // A value of an array: never a command or a reserved word.
            set_role(pushed, WordRole::ArrayValue);
            f.redirect = false;
            f.cmd_pos = false;
            return;
        }
        if (f.redirect) {
            // A redirection's target: never a reserved word. After one in
            // command position, bash reads the next word as a command name,
            // never as a reserved word ("> f [[ x > y ]]" runs "[[").
            set_role(pushed, WordRole::Target);
            if (records() && rare().redirect_token < out_.tokens.size()) target_read(out_.tokens[rare().redirect_token], w);
            reset_rare(&Rare::redirect_token);
            f.redirect = false;
            if (f.cmd_pos) f.plain_head = true;
            return;
        }
        if (f.words == 0) f.function_word = w == "function";
        f.count_word();
        if (f.words == 2 && f.function_word) f.function_header = f.awaiting_body = true;
        const bool was_cmd = f.cmd_pos;
        f.after_for = false;
        f.cmd_pos = false;
        if (f.in_test) {
            f.regex = w == "=~";
            reset_rare(&Rare::regex_depth);
            if (w == "]]" && f.test_state != TestState::UnaryOperand && f.test_state != TestState::RightOperand) {
                f.in_test = false;
                set_role(pushed, WordRole::Reserved);
                return;
            }
            set_role(pushed, test_word(f, w));
            return;
        }
        switch (f.case_state) {
            case CaseState::Subject:
                set_role(pushed, WordRole::Subject);
                f.case_state = CaseState::In;
                return;
            case CaseState::In:
                if (w == "in") {
                    set_role(pushed, WordRole::Reserved);
                    f.case_state = CaseState::Pattern;
                    f.cmd_pos = true;
                } else {
                    f.case_state = CaseState::None;
                }
                return;
            case CaseState::Pattern:
                if (w == "esac") {
                    set_role(pushed, WordRole::Reserved);
                    if (rare().case_depth > 0) {
                        --rare_.back().case_depth;
                        settle_rare();
                    }
                    f.case_state = CaseState::None;
                } else {
                    set_role(pushed, WordRole::CasePattern);
                }
                return;
            case CaseState::None: break;
        }
        switch (f.loop_state) {
            case LoopState::Name:
                set_role(pushed, WordRole::Name);
                f.loop_state = LoopState::AfterName;
                return;
            case LoopState::AfterName:
                // "for NAME do": the list is the positional parameters.
                if (w == "in" || w == "do") {
                    set_role(pushed, WordRole::Reserved);
                    f.loop_state = w == "in" ? LoopState::List : LoopState::None;
                    f.cmd_pos = w == "do";
                    return;
                }
                f.loop_state = LoopState::None;
                break;
            case LoopState::List: set_role(pushed, WordRole::Subject); return;
            case LoopState::None: break;
        }
        if (f.words == 2 && f.function_word) {
            // After "function NAME" its body may follow: a compound command.
            set_role(pushed, WordRole::Name);
            f.cmd_pos = true;
            return;
        }
        if (f.after_coproc) {
            // coproc NAME before a compound command: the coprocess's name.
            f.after_coproc = false;
            if (was_cmd && is_shell_name(w) && opens_compound_at(pos_)) {
                // (Its compound command stands where a command may: a "{"
                // opens a group, as after a function's header.)
                set_role(pushed, WordRole::Name);
                f.coproc_name = true;
                f.cmd_pos = true;
                return;
            }
        }
        if (f.coproc_name) {
            // The "{" of its group: the commands follow.
            f.coproc_name = false;
            if (w == "{") {
                set_role(pushed, WordRole::Reserved);
                f.cmd_pos = true;
                return;
            }
        }
        if (f.time_state != TimeState::None) {
            // time -p -- COMMAND: its options are words of the pipeline.
            const TimeState state = f.time_state;
            f.time_state = TimeState::None;
            if (was_cmd && ((w == "-p" && state == TimeState::Options) || w == "--")) {
                set_role(pushed, WordRole::Reserved);
                f.cmd_pos = true;
                if (w == "-p") f.time_state = TimeState::AfterP;
                return;
            }
        }
        const bool plain = f.plain_head;
        f.plain_head = false;
        // (Where bash runs its print, the words a redirection stood before
        // are read again with it after them.)
        const bool head = !plain || (f.reprinted && (w == "!" || w == "time" || w == "coproc"));
        if (was_cmd && head && reserved_word(f, w, begin)) {
            set_role(pushed, WordRole::Reserved);
            return;
        }
        if (!was_cmd && !f.in_head) {
            set_role(pushed, WordRole::Argument);
            return;
        }
        // The head of a simple command: assignments, then the command word.
        if (pushed && out_.words.back().value_offset != 0) {
            set_role(pushed, WordRole::Assignment);
            f.in_head = true;
            return;
        }
        set_role(pushed, WordRole::Command);
        f.in_head = false;
    }

    // A word at command position that bash reserves: true, and the reading
    // follows what it opens; false for any other word.
    bool reserved_word(Frame& f, std::string_view w, std::size_t begin) {
        if (w == "case") {
            ++rare_to_write().case_depth;
            f.case_state = CaseState::Subject;
        } else if (w == "esac") {
            if (rare().case_depth > 0) {
                --rare_.back().case_depth;
                settle_rare();
            }
        } else if (w == "for" || w == "select") {
            f.after_for = w == "for";
            f.loop_state = LoopState::Name;
        } else if (w == "[[") {
            f.in_test = true;
            f.test_state = TestState::Term;
            token(Op::Test, begin, begin + 2);
        } else if (w == "!") {
            f.cmd_pos = true;
            token(Op::Bang, begin, begin + 1);
        } else if (w == "time") {
            f.cmd_pos = true;
            f.time_state = TimeState::Options;
        } else if (w == "coproc") {
            f.cmd_pos = true;
            f.after_coproc = true;
        } else if (w == "if" || w == "then" || w == "else" || w == "elif" || w == "do" || w == "while" ||
                   w == "until" || w == "{" || w == "}" || w == "fi" || w == "done") {
            f.cmd_pos = true;
        } else if (w != "function" && w != "in" && w != "]]") {
            return false;
        }
        return true;
    }

    // Whether a compound command starts at the first non-blank after `p`:
    // a "(", a "{" word, or a reserved word that opens one (what follows
    // coproc's name).
    bool opens_compound_at(std::size_t p) const {
        const std::size_t limit = limit_;
        while (p < limit && (s_[p] == ' ' || s_[p] == '\t')) ++p;
        if (p >= limit) return false;
        if (s_[p] == '(') return true;
        if (s_[p] == '{') return ends_word_at(p + 1);
        // Or a reserved word that opens a compound command.
        std::size_t e = p;
        while (e < limit && !ends_word_at(e)) ++e;
        const std::string_view w = s_.substr(p, e - p);
        for (const std::string_view opener : {"while", "until", "if", "for", "select", "case", "[["})
            if (w == opener) return true;
        return false;
    }

    // The role of a word of a [[ ]] conditional, as its grammar reads it.
    WordRole test_word(Frame& f, std::string_view w) {
        switch (f.test_state) {
            case TestState::Term:
                if (w == "!") return WordRole::TestOperator;
                if (is_unary_test(w)) {
                    f.test_state = TestState::UnaryOperand;
                    return WordRole::TestOperator;
                }
                f.test_state = TestState::Binary;
                return WordRole::TestOperand;
            case TestState::Binary:
                if (is_binary_test(w)) {
                    f.test_state = TestState::RightOperand;
                    return WordRole::TestOperator;
                }
                return WordRole::TestOperand;
            case TestState::UnaryOperand:
            case TestState::RightOperand: f.test_state = TestState::Done; return WordRole::TestOperand;
            case TestState::Done: break;
        }
        return WordRole::TestOperand;
    }

    static bool is_unary_test(std::string_view w) {
        return w.size() == 2 && w[0] == '-' && std::strchr("abcdefghknoprstuvwxzGLNORS", w[1]) != nullptr;
    }

    static bool is_binary_test(std::string_view w) {
        static constexpr std::string_view kOperators[] = {"==",  "=",   "!=",  "=~",  "-eq", "-ne", "-lt",
                                                          "-le", "-gt", "-ge", "-ef", "-nt", "-ot"};
        return std::find(std::begin(kOperators), std::end(kOperators), w) != std::end(kOperators);
    }

    // A redirection's target is read: ">&" and "<&" before a descriptor
    // (digits or "-", quotes removed) duplicate it, or move it ("2>&1-");
    // ">&" before any other word writes that file, as "&>" does (a target
    // bash expands is taken for a file).
    void target_read(Token& t, std::string_view w) const {
        if (t.redirect != Redirect::Duplicate || s_[t.end - 1] != '&' || s_[t.end - 2] != '>') return;
        std::string bare;
        for (const char c : w)
            if (c != '"' && c != '\'' && c != '\\') bare.push_back(c);
        std::size_t digits = 0;
        while (digits < bare.size() && bare[digits] >= '0' && bare[digits] <= '9') ++digits;
        const bool descriptor = bare == "-" || (digits > 0 && (digits == bare.size() ||
                                                               (digits + 1 == bare.size() && bare.back() == '-')));
        if (!descriptor) t.redirect = Redirect::Truncate;
    }

    // --- units ----------------------------------------------------------

    // The unit the cursor reads at the position in `quoting`, up to the top
    // frame's limit: an escape, a line continuation, a whole single quote or
    // $'...' string, or a comment.
    LexUnit unit(Quoting quoting = Quoting::None) { return unit_at(pos_, limit_, quoting); }

    LexUnit unit_at(std::size_t at, std::size_t limit, Quoting quoting = Quoting::None) {
        cursor_.restart(s_.substr(0, limit), at, quoting);
        LexUnit u;
        cursor_.next(u);
        return u;
    }

    // The $'...' string at the position, where bash puts its decoding in
    // unquoted and reads it again: as commands at the level of a "$((" read
    // as a substitution (any string), or as a word a ${ }, pattern or
    // arithmetic expands (a string whose decoding holds "$", a backquote or
    // a backslash: in arithmetic even a single quote does not keep them
    // from expanding). The record reads the text as written, so such a text
    // cannot be read.
    void reread_ansi_c(const Frame& f) {
        if (!f.ansi_unquoted && f.kind != Kind::Arithmetic && f.kind != Kind::Bracket) return;
        const LexUnit u = unit();
        if (f.kind == Kind::Command) {
            fault("a $'...' string bash reads again as commands", u.begin, true);
            return;
        }
        // After a pattern operator of a ${ } (#, %, /, ^, ","), bash quotes
        // the decoding again.
        if (f.kind == Kind::Parameter) {
            const std::size_t begin = f.span_start + 2;
            for (std::size_t k = begin; k < u.begin; ++k) {
                const char c = s_[k];
                if (std::strchr("#%^,~:-=?+/", c) == nullptr) continue;
                if (k > begin && std::strchr("#%/^,", c) != nullptr) return;
                break;
            }
        }
        std::string decoded;
        const std::size_t end = u.end > u.begin + 2 && s_[u.end - 1] == '\'' ? u.end - 1 : u.end;
        const std::string_view text = s_.substr(0, end);
        for (std::size_t k = u.begin + 2; k < end;) {
            if (s_[k] == '\\' && k + 1 < end) {
                k = decode_ansi_c_escape(text, k, decoded);
            } else {
                decoded.push_back(s_[k++]);
            }
        }
        if (decoded.find_first_of("$`\\") != std::string::npos)
            fault("a $'...' string bash expands again", u.begin, true);
    }

    // Steps over a single quote or $'...' string at the position.
    void quote() {
        const LexUnit u = unit();
        if (cursor_.quoting() != Quoting::None) fault("unterminated single quote", u.begin);
        literal(u.begin, u.end);
        pos_ = u.end;
    }

    // Text the shell reads as data: a quote that expands nothing, a comment.
    void literal(std::size_t begin, std::size_t end) {
        if (!records()) return;
        room_for(out_.literals);
        out_.literals.push_back(
            Literal{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), stack_.back().scope});
    }

    // Steps over the backslash at the position: an escape, a line
    // continuation (which bash removes before it reads the text), or a
    // backslash that ends the text.
    void backslash(Quoting quoting = Quoting::None) {
        const LexUnit u = unit(quoting);
        if (u.kind == UnitKind::Continuation) {
            continuation(u.begin);
        } else if (u.end == u.begin + 1 && !in_body_ && stack_.size() > 0 && u.end >= s_.size()) {
            fault("escape character at the end", u.begin);
        }
        pos_ = u.end;
    }

    // The end of the run of bytes from the position that mean nothing to
    // the scan at command level or inside double quotes.
    std::size_t run_end(Quoting quoting) const {
        return kScanRules.stops.find(s_.data(), pos_ + 1, limit_, StopTable::run_mask(quoting));
    }

    // A "$" at the position (the cursor has read a $'...' string already).
    void open_dollar(bool in_dquote) {
        const char n = at(pos_ + 1);
        if (n == '"' && !in_dquote) {
            push(Kind::DoubleQuote, pos_, pos_ + 2);
        } else if (n == '(') {
            if (at(pos_ + 2) == '(' && closes_as_arithmetic(pos_ + 3)) {
                push(Kind::Arithmetic, pos_, pos_ + 3);
                stack_.back().depth = 2;
                expansion(ExpansionKind::Arithmetic);
            } else {
                const bool counted = at(pos_ + 2) == '(';
                const bool reprinted = !counted && stack_.back().kind != Kind::Body;
                // bash reads a "$((" that is no arithmetic by counting its
                // parentheses, with the innermost delimiter of a command
                // level (inside double quotes or a ${ }, with none).
                const Frame& outer = stack_.back();
                const bool outer_dquote = outer.dquote_lexer;
                const bool dquoted = counted && outer.kind == Kind::Command && !outer.counted && outer_dquote;
                push_command(ScopeKind::CommandSubstitution, pos_, pos_ + 2);
                stack_.back().reprinted = reprinted;
                if (counted) {
                    stack_.back().counted = true;
                    stack_.back().dquote_lexer = outer_dquote;
                    stack_.back().ansi_unquoted = dquoted;
                }
                expansion(ExpansionKind::Command);
            }
        } else if (n == '{') {
            push(Kind::Parameter, pos_, pos_ + 2);
            stack_.back().in_dquote = in_dquote;
            expansion(ExpansionKind::Parameter);
        } else if (n == '[') {
            push(Kind::Bracket, pos_, pos_ + 2);
            stack_.back().depth = 1;
            expansion(ExpansionKind::Arithmetic);
        } else if (n == '$') {
            pos_ += 2;  // "$$" is a parameter of its own
        } else {
            ++pos_;
        }
    }

    // --- heredocs -------------------------------------------------------

    struct DelimiterWord {
        std::string text;
        std::size_t end = 0;
        bool quoted = false;
    };

    // The word after "<<" (blanks and line continuations before it skipped),
    // with bash's quote removal; substitutions are kept as written.
    DelimiterWord read_delimiter(std::size_t p, std::size_t limit) {
        DelimiterWord word;
        std::string& out = word.text;
        const std::string_view text = s_.substr(0, limit);
        ShellCursor cursor(text, kDelimiterRules, p);
        bool started = false;  // blanks before the word are skipped
        for (LexUnit u; cursor.next(u);) {
            const std::size_t q = u.begin;
            const char c = u.c;
            if (u.kind == UnitKind::Continuation) {
                continuation(q);
                continue;
            }
            if (!started && u.kind == UnitKind::Plain && (c == ' ' || c == '\t')) continue;
            started = true;
            switch (u.kind) {
                case UnitKind::QuoteOpen: word.quoted = true; continue;
                case UnitKind::QuoteClose: continue;
                case UnitKind::Escape:
                    if (u.quote == Quoting::AnsiC) {
                        cursor.resume_at(decode_ansi_c_escape(text, q, out));
                    } else if (u.quote == Quoting::Double) {
                        // Inside double quotes a backslash goes only before
                        // $ ` " and itself.
                        const char e = text[q + 1];
                        if (e != '$' && e != '`' && e != '"' && e != '\\') out.push_back('\\');
                        out.push_back(e);
                    } else {
                        word.quoted = true;
                        out.push_back(text[q + 1]);
                    }
                    continue;
                case UnitKind::Quoted: out.push_back(c); continue;
                default: break;
            }
            if (is_metachar(c)) {
                word.end = q;
                return word;
            }
            if (c == '\\') {
                // An escape character with nothing after it.
                word.quoted = true;
                break;
            }
            const char n = q + 1 < limit ? text[q + 1] : '\0';
            if (c == '$' && n == '"') continue;  // $"...": a double quote
            if (c == '$' && (n == '(' || n == '{')) {
                // Kept as written, up to the bracket that closes it.
                const char open = n;
                const char close = open == '(' ? ')' : '}';
                out.append(text.substr(q, 2));
                std::size_t r = q + 2;
                int depth = 1;
                while (r < limit && depth > 0) {
                    if (text[r] == open) ++depth;
                    if (text[r] == close) --depth;
                    out.push_back(text[r++]);
                }
                cursor.resume_at(r);
                continue;
            }
            if (c == '`') {
                const std::size_t r = backquote_end(backquote_, text, q).end;
                out.append(text.substr(q, r - q));
                cursor.resume_at(r);
                continue;
            }
            out.push_back(c);
        }
        word.end = limit;
        return word;
    }

    // A "<<" at the position (not part of "<<<"); `fd` the descriptor
    // written before it.
    void heredoc_operator(Frame& f, int fd) {
        const std::size_t op = pos_;
        std::size_t p = pos_ + 2;
        const bool strip = p < limit_ && s_[p] == '-';
        if (strip) ++p;
        const std::uint32_t operator_token = static_cast<std::uint32_t>(out_.tokens.size());
        token(Op::Redirection, op, p, fd);
        if (records()) out_.tokens.back().redirect = Redirect::Heredoc;
        DelimiterWord word = read_delimiter(p, limit_);
        if (word.text.empty() && !word.quoted) {
            // No word: bash reports a syntax error; nothing is opened.
            pos_ = p;
            return;
        }
        // The delimiter is the operator's word.
        std::size_t first = p;
        while (first < word.end && (s_[first] == ' ' || s_[first] == '\t')) ++first;
        if (f.kind == Kind::Command && first < word.end) {
            push_word(first, word.end, operator_token);
            if (records()) out_.words.back().role = WordRole::Delimiter;
        }
        HeredocOperator record;
        record.position = static_cast<std::uint32_t>(op);
        record.delimiter = std::move(word.text);
        record.quoted = word.quoted;
        record.strip_tabs = strip;
        out_.operators.push_back(std::move(record));
        const std::size_t index = out_.operators.size() - 1;
        // (The frame is the top one.)
        append_one(pending_for(static_cast<std::uint32_t>(stack_.size() - 1)).own, index);
        if (full_) {
            if (scope_ops_.size() <= f.scope) scope_ops_.resize(f.scope + 1);
            scope_ops_[f.scope].push_back(index);
        }
        // The command word may still follow, but no reserved word.
        if (f.cmd_pos) f.in_head = true;
        f.cmd_pos = false;
        f.redirect = false;
        pos_ = word.end;
    }

    // The end of the logical line that starts at `q`: physical lines joined
    // at each backslash-newline when `join` (a backslash escaped by another
    // does not join). The joined text goes to `joined` when lines were joined.
    std::size_t line_end(std::size_t q, std::size_t limit, bool join, std::string& joined, bool& was_joined) {
        was_joined = false;
        const char* const data = s_.data();
        std::size_t piece = q;
        std::size_t p = q;
        for (;;) {
            const void* lf = std::memchr(data + p, '\n', limit - p);
            const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) : limit;
            const void* backslash = join ? std::memchr(data + p, '\\', end - p) : nullptr;
            if (backslash == nullptr) {
                if (was_joined) joined.append(s_.substr(piece, end - piece));
                return end;
            }
            // The cursor reads the backslash: a continuation joins the lines.
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(backslash) - data);
            const LexUnit u = unit_at(at, limit);
            if (u.kind == UnitKind::Continuation) {
                if (!was_joined) joined.clear();
                was_joined = true;
                joined.append(s_.substr(piece, at - piece));
                piece = u.end;
            }
            p = u.end;
        }
    }

    // Where the logical line that starts at `q` has had `n` characters,
    // its continuations skipped.
    std::size_t joined_position(std::size_t q, std::size_t n, std::size_t limit) {
        std::size_t p = q;
        while (n > 0 && p < limit) {
            if (s_[p] == '\\') {
                const LexUnit u = unit_at(p, limit);
                if (u.kind == UnitKind::Continuation) {
                    p = u.end;
                    continue;
                }
            }
            ++p;
            --n;
        }
        return p;
    }

    // Reads the body of the operator from `pos_`; `pos_` ends after it.
    void read_body(std::size_t op_index, std::size_t limit, bool in_substitution) {
        HeredocOperator& op = out_.operators[op_index];
        HeredocBody body;
        body.begin = pos_;
        body.quoted_delimiter = op.quoted;
        std::string joined;
        std::size_t q = pos_;
        for (;;) {
            if (q >= limit) {
                body.end = body.content_end = limit;
                pos_ = limit;
                break;
            }
            bool was_joined = false;
            const std::size_t e = line_end(q, limit, !op.quoted, joined, was_joined);
            std::string_view line = was_joined ? std::string_view(joined) : s_.substr(q, e - q);
            std::size_t tabs = 0;
            // (A body inside the expansions of a "<<-" body is read from the
            // lines with their tabs stripped.)
            if (op.strip_tabs || body_strips_tabs_)
                while (line.starts_with('\t')) line.remove_prefix(1), ++tabs;
            // Inside $( ... ), a line that starts with the delimiter and
            // holds a ")" ends the body there: bash reads the rest of the
            // line as commands of the substitution, whose ")" ends it (a
            // line joined at its continuations too).
            if (in_substitution && line != op.delimiter && line.starts_with(op.delimiter) &&
                line.find(')', op.delimiter.size()) != std::string_view::npos) {
                body.terminated = true;
                body.end = was_joined ? joined_position(q, tabs + op.delimiter.size(), limit)
                                      : q + tabs + op.delimiter.size();
                body.content_end = q == body.begin ? body.begin : q - 1;
                pos_ = body.end;
                break;
            }
            if (line == op.delimiter) {
                body.terminated = true;
                body.end = e;
                body.content_end = q == body.begin ? body.begin : q - 1;
                pos_ = e < limit ? e + 1 : e;
                break;
            }
            q = e < limit ? e + 1 : limit;
        }
        out_.bodies.push_back(std::move(body));
        op.body = out_.bodies.size() - 1;
        body_operator_.push_back(op_index);
    }

    // A line end at command level: the waiting bodies follow it.
    // Those of the levels around it come first: the subshells and groups
    // that hold the line end are read with the level around them; a
    // substitution's text is read on its own. The frames that wait are
    // listed (`waiting_`), so no line end walks the stack.
    void read_bodies() {
        const std::uint32_t base = substitution_base();
        std::size_t first = waiting_.size();
        while (first > 0 && waiting_[first - 1].frame >= base) --first;
        if (first == waiting_.size()) return;
        const Frame& level = stack_[base];
        const bool in_substitution = level.by_paren && level.substitution && !level.backquote;
        for (std::size_t w = first; w < waiting_.size(); ++w) {
            const Pending waiting = waiting_[w].pending;
            waiting_[w].pending = Pending{};
            for (const OperatorList& list : {waiting.leaked, waiting.own}) {
                for (std::size_t k = list.head; k != kNone; k = k == list.tail ? kNone : next_[k])
                    read_body(k, limit_, in_substitution);
            }
        }
        waiting_.resize(first);
    }

    // --- steps ----------------------------------------------------------

    // A backslash-newline that bash removes before it reads the text.
    // (In an unescaped text, one stands for a continuation already listed
    // where the backquote stands.)
    void continuation(std::size_t at_backslash) {
        if (at_backslash < base_end_) out_.continuations.push_back(at_backslash);
    }

    // The descriptor written right before a redirection operator at the
    // position, or -1: a number (the word being read is only digits), or
    // {NAME}, for which bash opens a descriptor of 10 or above and assigns
    // it to NAME. The word is then part of the operator.
    int redirection_fd(Frame& f) {
        if (f.word_begin == kNoPos) return -1;
        const std::string_view w = s_.substr(f.word_begin, pos_ - f.word_begin);
        if (is_descriptor_name(w)) {
            f.word_begin = kNoPos;
            return kNamedDescriptor;
        }
        if (!all_digits(w) || w.size() > 9) return -1;
        f.word_begin = kNoPos;
        return std::stoi(std::string(w));
    }

    // {NAME}
    static bool is_descriptor_name(std::string_view w) {
        if (w.size() < 3 || w.front() != '{' || w.back() != '}' || !is_name_start_char(w[1])) return false;
        for (const char c : w.substr(1, w.size() - 2))
            if (!is_name_char(c)) return false;
        return true;
    }

    // A redirection operator at the position (not a heredoc or a process
    // substitution): its whole operator, as one token.
    void redirection(Frame& f, std::size_t begin, int fd) {
        const char c = s_[pos_];
        const char n = at(pos_ + 1);
        std::size_t width = 1;
        if (c == '&') {
            width = at(pos_ + 2) == '>' ? 3 : 2;  // &> &>>
        } else if (c == '>') {
            if (n == '>' || n == '|' || n == '&') width = 2;
        } else if (n == '>' || n == '&') {
            width = 2;  // <> <&
        }
        rare_to_write().redirect_token = static_cast<std::uint32_t>(out_.tokens.size());
        token(Op::Redirection, begin, pos_ + width, fd);
        if (records()) out_.tokens.back().redirect = redirect_of(s_.substr(pos_, width));
        pos_ += width;
        f.redirect = true;
    }

    // What a redirection operator (no heredoc) does with its target.
    static Redirect redirect_of(std::string_view op) {
        if (op == "<") return Redirect::Read;
        if (op == "<>") return Redirect::InPlace;
        if (op == ">>" || op == "&>>") return Redirect::Append;
        if (op.ends_with('&')) return Redirect::Duplicate;  // <& >&, until the target is read
        return Redirect::Truncate;                          // > >| &>
    }

    // True when a word ends before `p`: a blank, a line end, an operator
    // character or the end.
    bool ends_word_at(std::size_t p) const { return p >= limit_ || is_metachar(s_[p]); }

    // A "{" that starts a command: a group of commands run in this shell,
    // or a function's body.
    void open_group(Frame& f) {
        end_word(f);
        // Only a "{" right after the header opens the body.
        const bool body = f.awaiting_body;
        f.awaiting_body = false;
        // "{" and "}" are words of the statement that holds the group.
        push_word(pos_, pos_ + 1, kNoIndex);
        if (records()) out_.words.back().role = WordRole::Reserved;
        const std::uint32_t parent = f.scope;
        push(Kind::Command, pos_, pos_ + 1);
        Frame& g = stack_.back();
        g.group = true;
        g.seg_begin = pos_;
        if (records()) g.scope = new_scope(body ? ScopeKind::FunctionBody : ScopeKind::Group, parent, pos_, g.sub_depth);
    }

    [[gnu::always_inline]] void step_command(Frame& f) {
        const char c = s_[pos_];
        const char n = at(pos_ + 1);
        switch (c) {
            case ' ':
            case '\t':
                if (f.regex && rare().regex_depth > 0) {
                    ++pos_;  // a blank inside the parentheses of a regular expression
                    return;
                }
                end_word(f);
                ++pos_;
                return;
            case '\n': {
                end_word(f);
                // Line ends may stand between a function's header and its
                // body.
                if (f.in_test || f.in_array || f.awaiting_body) {
                    ++pos_;
                    return;
                }
                separate(f, Op::LineEnd, pos_ + 1);
                Frame& g = stack_.back();
                read_bodies();
                g.seg_begin = pos_;
                return;
            }
            case ';': {
                Op op = Op::Semicolon;
                std::size_t w = 1;
                if (n == ';') {
                    const bool go_on = at(pos_ + 2) == '&';
                    op = go_on ? Op::CaseGoOn : Op::CaseBreak;
                    w = go_on ? 3 : 2;
                } else if (n == '&') {
                    op = Op::CaseFall;
                    w = 2;
                }
                separate(f, op, pos_ + w);
                return;
            }
            case '&':
                close_test(f);
                if (n == '>') {
                    end_word(f);
                    redirection(f, pos_, -1);
                    return;
                }
                if (f.in_test && n == '&') {
                    end_word(f);
                    f.test_state = TestState::Term;
                    pos_ += 2;
                    return;
                }
                separate(f, n == '&' ? Op::And : Op::Background, pos_ + (n == '&' ? 2 : 1));
                return;
            case '|':
                if (f.regex) {
                    begin_word(f);
                    ++pos_;  // an alternative of a regular expression
                    return;
                }
                // The word before it first: an "esac" ends the patterns, a
                // "]]" the conditional.
                end_word(f);
                if (f.case_state == CaseState::Pattern) {
                    ++pos_;  // between the patterns of a case item
                    return;
                }
                if (f.in_test && n == '|') {
                    end_word(f);
                    f.test_state = TestState::Term;
                    pos_ += 2;
                    return;
                }
                if (n == '|') {
                    separate(f, Op::Or, pos_ + 2);
                } else if (n == '&') {
                    separate(f, Op::PipeBoth, pos_ + 2);
                } else {
                    separate(f, Op::Pipe, pos_ + 1);
                }
                return;
            case '(':
                f.awaiting_body = false;
                if (f.word_begin != kNoPos && pos_ > f.word_begin && std::strchr("@*+?!", s_[pos_ - 1]) &&
                    (extglob_ || f.in_test)) {
                    // An extended pattern: its parentheses are the word's.
                    push(Kind::Pattern, pos_, pos_ + 1);
                    stack_.back().depth = 1;
                    return;
                }
                if (f.regex) {
                    begin_word(f);
                    ++rare_to_write().regex_depth;
                    ++pos_;
                    return;
                }
                end_word(f);
                if (f.in_test) {
                    f.test_state = TestState::Term;
                    ++pos_;
                    return;
                }
                if (n == '(' && (f.after_for || (f.cmd_pos && closes_as_arithmetic(pos_ + 2))) &&
                    f.case_state != CaseState::Pattern) {
                    token(Op::Arithmetic, pos_, pos_ + 2);
                    // The whole (( )) is a word of the statement.
                    begin_word(f);
                    f.arith_word = true;
                    push(Kind::Arithmetic, pos_, pos_ + 2);
                    stack_.back().depth = 2;
                    expansion(ExpansionKind::Arithmetic);
                    return;
                }
                token(Op::Open, pos_, pos_ + 1);
                if (f.case_state == CaseState::Pattern) {
                    if (records()) out_.tokens.back().case_pattern = true;
                    f.pattern_paren = true;
                } else if (f.words == 2 && f.function_word && header_parens_at(pos_)) {
                    rare_to_write().header_paren = static_cast<Pos>(pos_);  // function NAME ()
                } else if (f.cmd_pos) {
                    push_command(ScopeKind::Subshell, pos_, pos_ + 1);
                    return;
                } else if (f.words == 2 && f.function_word && !header_parens_at(pos_)) {
                    // function NAME ( ... ): a function whose body is a
                    // subshell.
                    push_command(ScopeKind::Subshell, pos_, pos_ + 1);
                    return;
                } else if (!(pos_ > 0 && s_[pos_ - 1] == '=')) {
                    // Only an array's value (NAME=(...)) or a function's
                    // header (NAME () or function NAME ()) may hold a "("
                    // after a word.
                    if (f.words == 1 || (f.words == 2 && f.function_word)) {
                        rare_to_write().header_paren = static_cast<Pos>(pos_);
                    } else {
                        fault("unexpected (", pos_);
                    }
                } else if (!f.in_array) {
                    // The values of an array: words, line ends and comments
                    // up to the ")".
                    if (records()) out_.tokens.back().array_value = true;
                    f.in_array = true;
                    ++f.depth;
                    f.redirect = false;
                    ++pos_;
                    return;
                }
                ++f.depth;
                f.cmd_pos = true;
                f.redirect = false;
                ++pos_;
                return;
            case ')':
                if (f.regex && rare().regex_depth > 0) {
                    --rare_.back().regex_depth;
                    settle_rare();
                    ++pos_;
                    return;
                }
                end_word(f);
                if (f.in_test) {
                    f.test_state = TestState::Done;
                    ++pos_;
                    return;
                }
                if (f.case_state == CaseState::Pattern) {
                    // The end of a case item's patterns.
                    token(Op::Close, pos_, pos_ + 1);
                    if (records()) out_.tokens.back().case_pattern = true;
                    f.case_state = CaseState::None;
                    if (f.pattern_paren && f.depth > 0) --f.depth;
                    f.pattern_paren = false;
                    f.cmd_pos = true;
                    ++pos_;
                    return;
                }
                if (f.in_array) {
                    token(Op::Close, pos_, pos_ + 1);
                    if (records()) out_.tokens.back().array_value = true;
                    f.in_array = false;
                    if (f.depth > 0) --f.depth;
                    ++pos_;
                    return;
                }
                if (rare().header_paren != kNoPos) {
                    // NAME ( ): the word before is the function's name.
                    f.function_header = f.awaiting_body = true;
                    if (records() && pending_words_.size() > f.word_mark)
                        out_.words[pending_words_.back()].role = WordRole::Name;
                }
                reset_rare(&Rare::header_paren);
                if (f.depth > 0) {
                    --f.depth;
                } else if (f.by_paren) {
                    // A subshell's ")" stands in the scope around it, as its
                    // "(" does.
                    const bool subshell = !f.substitution;
                    const std::size_t paren = pos_;
                    close_frame(pos_ + 1, pos_);
                    if (subshell) token(Op::Close, paren, paren + 1);
                    return;
                } else {
                    fault("unexpected )", pos_);
                }
                token(Op::Close, pos_, pos_ + 1);
                f.cmd_pos = true;
                f.redirect = false;
                ++pos_;
                return;
            case '\\':
                if (n != '\n') begin_word(f);
                backslash();
                return;
            case '\'':
                begin_word(f);
                quote();
                return;
            case '"':
                begin_word(f);
                push(Kind::DoubleQuote, pos_, pos_ + 1);
                return;
            case '#':
                // A comment only at the start of a word.
                if (f.word_begin == kNoPos && comments_) {
                    // (Among an array's values the statement goes on after
                    // the comment's line: it does not end the text there.)
                    if (rare().comment_at == kNoPos && !f.in_array) rare_to_write().comment_at = static_cast<Pos>(pos_);
                    const std::size_t end = unit().end;
                    literal(pos_, end);
                    pos_ = end;
                } else {
                    begin_word(f);
                    ++pos_;
                }
                return;
            case '`':
                begin_word(f);
                open_backquote();
                return;
            case '$':
                begin_word(f);
                if (n == '\'') {
                    reread_ansi_c(f);
                    quote();
                } else {
                    open_dollar(false);
                }
                return;
            case '<':
            case '>': {
                close_test(f);
                if (n == '(') {
                    begin_word(f);
                    push_command(ScopeKind::ProcessSubstitution, pos_, pos_ + 2);
                    stack_.back().reprinted = true;
                    expansion(ExpansionKind::Process);
                    return;
                }
                if (f.regex) {
                    begin_word(f);
                    ++pos_;
                    return;
                }
                if (f.in_test) {
                    // "<" and ">" compare inside [[ ]].
                    end_word(f);
                    f.test_state = TestState::RightOperand;
                    ++pos_;
                    return;
                }
                const std::size_t begin = f.word_begin != kNoPos ? f.word_begin : pos_;
                const int fd = redirection_fd(f);
                end_word(f);
                const std::size_t start = fd >= 0 ? begin : pos_;
                if (c == '<' && n == '<') {
                    if (at(pos_ + 2) == '<') {
                        rare_to_write().redirect_token = static_cast<std::uint32_t>(out_.tokens.size());
                        token(Op::Redirection, start, pos_ + 3, fd);
                        if (records()) out_.tokens.back().redirect = Redirect::HereString;
                        pos_ += 3;  // a here-string
                        f.redirect = true;
                        return;
                    }
                    heredoc_operator(f, fd);
                    return;
                }
                redirection(f, start, fd);
                return;
            }
            default:
                // A "{" or "}" word where a command may start (a function's
                // body after its header) opens or closes a group.
                if (f.word_begin == kNoPos && (f.cmd_pos || f.awaiting_body || (c == '}' && f.after_compound)) &&
                    !f.redirect && !f.plain_head && (c == '{' || c == '}') && ends_word_at(pos_ + 1)) {
                    if (c == '{') {
                        open_group(f);
                        return;
                    }
                    if (f.group && f.depth == 0) {
                        const std::size_t brace = pos_;
                        close_frame(pos_ + 1, pos_);
                        push_word(brace, brace + 1, kNoIndex);
                        if (records()) out_.words.back().role = WordRole::Reserved;
                        return;
                    }
                }
                begin_word(f);
                pos_ = run_end(Quoting::None);
                return;
        }
    }

    void step_double_quote() {
        switch (s_[pos_]) {
            case '"': close_frame(pos_ + 1, pos_); return;
            case '\\': backslash(Quoting::Double); return;
            case '$': open_dollar(true); return;
            case '`': open_backquote(); return;
            default: pos_ = run_end(Quoting::Double); return;
        }
    }

    void step_parameter(Frame& f) {
        const char c = s_[pos_];
        switch (c) {
            case '}':
                if (f.depth == 0) {
                    close_frame(pos_ + 1, pos_);
                    return;
                }
                --f.depth;
                ++pos_;
                return;
            case '{': ++f.depth; ++pos_; return;
            case '\\': backslash(); return;
            case '\'':
                // Inside double quotes a single quote is ordinary.
                if (f.in_dquote) {
                    ++pos_;
                } else {
                    quote();
                }
                return;
            case '"': push(Kind::DoubleQuote, pos_, pos_ + 1); return;
            case '$':
                if (at(pos_ + 1) == '\'') reread_ansi_c(f);
                if (at(pos_ + 1) == '\'' && !f.in_dquote) {
                    quote();
                } else {
                    open_dollar(f.in_dquote);
                }
                return;
            case '`': open_backquote(); return;
            default: ++pos_; return;
        }
    }

    // Arithmetic: $(( )), (( )) and $[ ], closed when the brackets balance.
    void step_counted(Frame& f, char open, char close) {
        const char c = s_[pos_];
        if (c == open) {
            ++f.depth;
            ++pos_;
        } else if (c == close) {
            if (--f.depth == 0) {
                close_frame(pos_ + 1, pos_);
                return;
            }
            ++pos_;
        } else if (c == '\\') {
            backslash();
        } else if (c == '"') {
            push(Kind::DoubleQuote, pos_, pos_ + 1);
        } else if (c == '$') {
            if (at(pos_ + 1) == '\'') reread_ansi_c(f);
            open_dollar(true);
        } else if (c == '`') {
            open_backquote();
        } else {
            ++pos_;
        }
    }

    // The parentheses of an extended pattern, closed when they balance:
    // quotes, escapes and expansions as in a word.
    void step_pattern(Frame& f) {
        switch (s_[pos_]) {
            case '(': ++f.depth; ++pos_; return;
            case ')':
                if (--f.depth == 0) {
                    close_frame(pos_ + 1, pos_);
                    return;
                }
                ++pos_;
                return;
            case '\\': backslash(); return;
            case '\'': quote(); return;
            case '"': push(Kind::DoubleQuote, pos_, pos_ + 1); return;
            case '$':
                if (at(pos_ + 1) == '\'') {
                    reread_ansi_c(f);
                    quote();
                } else {
                    open_dollar(false);
                }
                return;
            case '`': open_backquote(); return;
            default: ++pos_; return;
        }
    }

    // Inside a body only a backslash, "$" and the backquote mean anything.
    void step_body() {
        const char c = s_[pos_];
        if (c == '\\') {
            backslash();
            return;
        }
        if (c == '`') {
            open_backquote();
            return;
        }
        if (c == '$') {
            const char n = at(pos_ + 1);
            if (n == '(' || n == '{' || n == '[') {
                open_dollar(true);
                return;
            }
        }
        // Runs end where they would inside double quotes.
        pos_ = run_end(Quoting::Double);
    }

    std::string_view s_;
    ShellRecord& out_;
    bool full_;
    bool comments_;
    bool in_body_ = false;
    bool body_strips_tabs_ = false;  // the body being scanned is a "<<-" one
    // bash reads extended patterns: a statement turned extglob on, and a
    // line has ended since (bash reads a whole line before it runs it).
    bool extglob_ = false;
    bool extglob_pending_ = false;
    std::size_t pos_ = 0;
    // The bytes the look-ahead of "((" may still read: a few times the
    // text, so that the reading stays linear; spent, "((" opens arithmetic.
    mutable std::size_t arithmetic_budget_ = 4 * s_.size() + 4096;
    std::size_t stop_at_ = 0;  // the scan ends when the stack holds this many frames
    // The look-aheads of "((" that read a $( ) whole, one inside another.
    static constexpr unsigned kLookaheadDepth = 16;
    unsigned lookahead_depth_ = 0;
    // (A deque: a frame stays where it is while frames are pushed after it.)
    std::deque<Frame> stack_;
    // The rare fields of the frames that use them, in the order of the
    // frames on the stack.
    std::vector<Rare> rare_;
    // The frames of the open substitutions (their places on the stack), and
    // the expansions the frames that read one read, innermost last.
    std::vector<std::uint32_t> substitutions_;
    std::vector<std::uint32_t> open_expansions_;
    // The subshell or group the statement being read holds, for the frames
    // whose statement holds one, in stack order (`take_opened`).
    struct Opened {
        std::uint32_t frame = 0;
        std::uint32_t scope = 0;
    };
    std::vector<Opened> opened_;
    // Where the top frame ends at the latest, and the limits under those of
    // the frames that set their own (`Frame::own_limit`).
    Pos limit_ = 0;
    std::vector<Pos> limits_;
    // The frame of the substitution past `kRecordedSubstitutions` from
    // which nothing is recorded (its own expansion is its level's), or kNone.
    std::size_t quiet_from_ = kNone;
    bool records_;  // `full_`, and no frame from `quiet_from_` on
    std::vector<std::size_t> next_;  // the operator after each in its list
    std::vector<std::vector<std::size_t>> scope_ops_;  // operators waiting for their statement, per scope
    std::vector<std::uint32_t> pending_words_;  // words waiting for their statement, innermost last
    std::vector<Deferred> deferred_;
    std::vector<std::size_t> body_operator_;  // the operator of each body
    std::size_t word_first_part_ = 0;  // the first part of the word being read into pieces
    std::size_t base_end_ = static_cast<std::size_t>(-1);  // where the unescaped texts begin
    // The frames with heredoc operators waiting for a body, in stack order,
    // and their operators.
    struct Waiting {
        std::uint32_t frame = 0;
        Pending pending;
    };
    std::vector<Waiting> waiting_;
    std::vector<std::pair<Pos, Pos>> dquotes_;  // every double quote read: its opener and the end of its closer
    std::vector<TextSpan>* spans_ = nullptr;
    ShellCursor cursor_{{}, kScanRules};
    ShellCursor backquote_{{}, kWholeBackquote};
};

// --- PowerShell and Cmd ------------------------------------------------

// How PowerShell and Cmd text is read: its quotes and escape character,
// comments except in Cmd. A run holds nothing that separates or groups.
constexpr LexRules flat_rules(ShellDialect dialect) {
    LexPolicy policy;
    policy.escape = policy.dquote_escape = escape_char(dialect);
    policy.ansi_c = AnsiCQuotes::None;
    policy.comments = dialect_comments(dialect);
    policy.comment_ends_at_cr = true;
    policy.runs = true;
    policy.run_stops = "\n\r;&|()<>";
    return LexRules{policy};
}
constexpr DialectRules kFlatRules{flat_rules};

// How the cd policy reads PowerShell and Cmd text: quotes (a backquote
// quotes too; the dialect's escape character works inside them), an escape
// character outside them in Cmd, comments except in Cmd; whole characters.
constexpr LexRules cd_rules(ShellDialect dialect) {
    LexPolicy policy;
    policy.dquote_escape = escape_char(dialect);
    policy.escape = dialect == ShellDialect::PowerShell ? '\0' : policy.dquote_escape;
    policy.ansi_c = AnsiCQuotes::None;
    policy.comments = dialect_comments(dialect);
    policy.comment_ends_at_cr = true;
    policy.code_points = true;
    policy.backquote_quotes = true;
    return LexRules{policy};
}
constexpr DialectRules kCdRules{cd_rules};

bool is_unicode_blank_at(std::string_view s, std::size_t pos, std::size_t& length) {
    const Utf8Step step = utf8_step(s, pos);
    length = step.length;
    return step.valid && is_unicode_whitespace(step.value);
}

// Reads PowerShell and Cmd text into statements and pipelines: line ends,
// ";", "&&", "||", "|" and (Cmd) a single "&" not part of a redirection end
// statements; a parenthesised `for (...)` head stays whole.
class FlatReader {
   public:
    FlatReader(std::string_view text, ShellDialect dialect, bool cd, ShellRecord& out)
        : s_(text), dialect_(dialect), cd_(cd), out_(out) {}

    void run() {
        room_for(out_.scopes);
        out_.scopes.push_back(Scope{.parent = kNoIndex, .end = static_cast<std::uint32_t>(s_.size())});
        ShellCursor cursor(s_, cd_ ? kCdRules[dialect_] : kFlatRules[dialect_]);
        LexUnit u;
        while (cursor.next(u)) {
            const std::size_t i = u.begin;
            const char c = u.c;
            if (cd_ && cd_group(u)) continue;
            if (u.kind == UnitKind::Comment) {
                if (depth_ > 0) {
                    // Inside a `for (` head a "#" is an ordinary character.
                    cursor.resume_at(i + 1);
                    content(i, i + 1);
                    continue;
                }
                if (comment_at_ == kNone) comment_at_ = i;
                continue;
            }
            if (u.kind == UnitKind::QuoteOpen) quote_at_ = i;
            if (u.kind != UnitKind::Plain || u.end - i > 1) {
                content(i, u.end);
                continue;
            }
            const bool has_next = i + 1 < s_.size();
            const char next = has_next ? s_[i + 1] : '\0';
            if (depth_ > 0) {
                if (c == '(') ++depth_;
                if (c == ')') --depth_;
                content(i, i + 1);
                continue;
            }
            if (c == '\n' || c == '\r' || c == ';') {
                separate(c == ';' ? Op::Semicolon : Op::LineEnd, i, i + 1);
                continue;
            }
            if (c == '&') {
                if (has_next && next == '&') {
                    separate(Op::And, i, i + 2);
                    cursor.resume_at(i + 2);
                } else if (cd_ || (ampersand_role(dialect_) != AmpersandRole::Call && next != '>' && !redirection_)) {
                    separate(Op::Background, i, i + 1);
                } else {
                    content(i, i + 1);
                }
                continue;
            }
            if (c == '|') {
                if (has_next && next == '|') {
                    separate(Op::Or, i, i + 2);
                    cursor.resume_at(i + 2);
                } else {
                    separate(Op::Pipe, i, i + 1);
                }
                continue;
            }
            if (c == '(' && !cd_ && current_is_for()) {
                depth_ = 1;
                content(i, i + 1);
                continue;
            }
            content(i, i + 1);
            redirection_ = c == '<' || c == '>';
        }
        end_statement(s_.size(), Connector::Start);
        if (cursor.quoting() == Quoting::Double) {
            out_.fault = ReadFault{"unterminated double quote", quote_at_};
        } else if (cursor.quoting() == Quoting::Single) {
            out_.fault = ReadFault{"unterminated single quote", quote_at_};
        }
    }

   private:
    // The cd policy's reading of parentheses: a "(" ends the statement, and
    // what stands inside the parentheses is left out. True when the unit
    // was taken.
    bool cd_group(const LexUnit& u) {
        const bool plain = u.kind == UnitKind::Plain;
        if (plain && u.c == '(') {
            if (group_depth_++ == 0) end_statement(u.begin, Connector::Sequence);
            return true;
        }
        if (plain && u.c == ')') {
            if (group_depth_ > 0) --group_depth_;
            return true;
        }
        return group_depth_ > 0;
    }

    // Bytes [b, e) belong to the statement being read.
    void content(std::size_t b, std::size_t e) {
        if (first_ == kNone) first_ = b;
        last_ = e;
        redirection_ = false;
    }

    bool current_is_for() const {
        if (first_ == kNone) return false;
        std::string_view text = s_.substr(first_, last_ - first_);
        text = trim_ws(text);
        return ascii_iequals(text, "for");
    }

    void separate(Op op, std::size_t begin, std::size_t end) {
        room_for(out_.tokens);
        out_.tokens.push_back(Token{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), 0, op});
        Connector after = Connector::Sequence;
        if (op == Op::And) after = Connector::And;
        if (op == Op::Or) after = Connector::Or;
        if (op == Op::Pipe) after = Connector::Pipe;
        if (op == Op::Background) after = ampersand_role(dialect_) == AmpersandRole::Background
                                               ? Connector::Background
                                               : Connector::Sequence;
        end_statement(begin, after);
    }

    void end_statement(std::size_t end, Connector after) {
        std::size_t b = first_ == kNone ? end : first_;
        std::size_t e = first_ == kNone ? end : std::min(last_, comment_at_);
        first_ = kNone;
        comment_at_ = kNone;
        redirection_ = false;
        // Trimmed of Unicode white space.
        std::size_t length = 0;
        while (b < e && is_unicode_blank_at(s_, b, length)) b += length;
        while (e > b) {
            std::size_t start = e - 1;
            while (start > b && (static_cast<unsigned char>(s_[start]) & 0xC0) == 0x80) --start;
            if (!is_unicode_blank_at(s_, start, length) || start + length != e) break;
            e = start;
        }
        if (b >= e) {
            if (!(continues_ && after == Connector::Sequence)) {
                connector_ = after == Connector::Start ? connector_ : after;
                continues_ = after == Connector::And || after == Connector::Or || after == Connector::Pipe;
            }
            return;
        }
        ShellStatement st;
        if (pipeline_ == kNoIndex) {
            pipeline_ = out_.pipeline_count++;
        } else {
            st.piped = true;
        }
        st.begin = b;
        st.end = e;
        st.connector = connector_;
        st.followed_by = after;
        room_for(out_.statements);
        out_.statements.push_back(st);
        connector_ = after;
        continues_ = after == Connector::And || after == Connector::Or || after == Connector::Pipe;
        if (after != Connector::Pipe) pipeline_ = kNoIndex;
    }

    std::string_view s_;
    ShellDialect dialect_;
    bool cd_;
    ShellRecord& out_;
    int group_depth_ = 0;
    std::size_t first_ = kNone;
    std::size_t last_ = 0;
    std::size_t comment_at_ = kNone;
    std::size_t quote_at_ = 0;
    int depth_ = 0;
    bool redirection_ = false;
    bool continues_ = false;
    Connector connector_ = Connector::Start;
    std::uint32_t pipeline_ = kNoIndex;
};

// Sorts the indexes [0, count) by `key` (stably, counting): `grouped`
// holds them, `runs[k]` where key k's run starts.
template <typename Key, typename Grouped>
void group_by(std::size_t count, std::size_t keys, Key key, Grouped& grouped, GrowList<std::uint32_t>& runs) {
    runs.assign(keys + 1, 0);
    for (std::size_t i = 0; i < count; ++i) ++runs[key(i) + 1];
    for (std::size_t k = 0; k < keys; ++k) runs[k + 1] += runs[k];
    grouped.resize(count);
    std::vector<std::uint32_t> next(runs.begin(), runs.end() - 1);
    for (std::size_t i = 0; i < count; ++i) grouped[next[key(i)]++] = static_cast<std::uint32_t>(i);
}

// Each heredoc operator's pipeline (its number in the order pipelines start)
// and its stage there, read from where its statement stands: the operators
// taken in that order, each walk back to its pipeline's first stage stops
// where the walk of the one before began.
void place_operators(ShellRecord& r) {
    if (r.operators.empty() || r.statements.empty()) return;
    std::vector<std::pair<std::size_t, std::uint32_t>> at;  // (grouped position, operator)
    at.reserve(r.operators.size());
    for (std::uint32_t k = 0; k < r.operators.size(); ++k)
        if (r.operators[k].statement < r.statements.size())
            at.emplace_back(r.grouped_at(r.operators[k].statement), k);
    std::sort(at.begin(), at.end());
    const auto piped = [&](std::size_t g) { return r.statements[r.grouped_statements[g]].piped; };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> firsts;  // (first stage, operator)
    firsts.reserve(at.size());
    std::size_t before = kNone, before_first = 0;
    for (const auto& [g, k] : at) {
        std::size_t first = g;
        for (;;) {
            if (first == before) {
                first = before_first;
                break;
            }
            if (!piped(first)) break;
            --first;
        }
        before = g;
        before_first = first;
        r.operators[k].stage = static_cast<std::uint32_t>(g - first);
        firsts.emplace_back(r.grouped_statements[first], k);
    }
    // A pipeline's number: the statements before its first stage that start one.
    std::sort(firsts.begin(), firsts.end());
    std::uint32_t started = 0;
    std::uint32_t statement = 0;
    for (const auto& [first, k] : firsts) {
        for (; statement < first; ++statement)
            if (!r.statements[statement].piped) ++started;
        r.operators[k].pipeline = started;
    }
}

void group(ShellRecord& r) {
    // The lists grew as the text was read: the room they did not fill goes
    // back before the checks read them (a long text's record is most of
    // what the hook holds). Each is copied to a block of its length, the
    // largest last: its copy then stands beside the others' entries alone,
    // not beside their room too.
    if (r.text.size() > 4096) {
        struct Shrink {
            std::size_t bytes;
            void (*shrink)(ShellRecord&);
        };
        const auto room = [](const auto& list) { return list.capacity() * sizeof(list[0]); };
        std::array<Shrink, 8> lists{{
            {room(r.tokens), [](ShellRecord& x) { x.tokens.shrink_to_fit(); }},
            {room(r.statements), [](ShellRecord& x) { x.statements.shrink_to_fit(); }},
            {room(r.words), [](ShellRecord& x) { x.words.shrink_to_fit(); }},
            {room(r.parts), [](ShellRecord& x) { x.parts.shrink_to_fit(); }},
            {room(r.statement_words), [](ShellRecord& x) { x.statement_words.shrink_to_fit(); }},
            {room(r.scopes), [](ShellRecord& x) { x.scopes.shrink_to_fit(); }},
            {room(r.literals), [](ShellRecord& x) { x.literals.shrink_to_fit(); }},
            {room(r.expansions), [](ShellRecord& x) { x.expansions.shrink_to_fit(); }},
        }};
        std::sort(lists.begin(), lists.end(), [](const Shrink& a, const Shrink& b) { return a.bytes < b.bytes; });
        for (const Shrink& list : lists) list.shrink(r);
    }
    const std::size_t scopes = r.scopes.size();
    group_by(r.statements.size(), scopes, [&](std::size_t i) { return r.statements[i].scope; }, r.grouped_statements,
             r.statement_runs);
    place_operators(r);
    // The literals in place, ordered by scope (stably: text order within each).
    if (!r.literals.empty()) {
        std::vector<std::uint32_t> order;
        group_by(r.literals.size(), scopes, [&](std::size_t i) { return r.literals[i].scope; }, order, r.literal_runs);
        GrowList<Literal> sorted;
        sorted.reserve(order.size());
        for (const std::uint32_t i : order) sorted.push_back(r.literals[i]);
        r.literals = std::move(sorted);
    }
    // The text itself has no parent: it is listed under no scope.
    group_by(scopes, scopes + 1,
             [&](std::size_t i) { return r.scopes[i].parent == kNoIndex ? scopes : r.scopes[i].parent; },
             r.grouped_scopes, r.scope_runs);
}

// The text less the continuations found in it; `origin` maps back.
void join_continuations(std::string_view written, ShellRecord& record) {
    const auto& found = record.continuations;
    record.text.clear();
    record.text.reserve(written.size());
    record.origin.clear();
    record.origin.reserve(written.size() + 1);
    std::size_t next = 0;
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (next < found.size() && found[next] == i) {
            ++next;
            ++i;  // the line feed goes too
            continue;
        }
        record.text.push_back(written[i]);
        record.origin.push_back(i);
    }
    record.origin.push_back(written.size());
}

}  // namespace

bool runs_command(std::string_view span) {
    return span.find("$(") != std::string_view::npos || span.find('`') != std::string_view::npos;
}

namespace {

// Appends what a part stands for once bash has removed its quotes
// (expansions as written), and notes where that starts.
void decode_part(std::string_view text, const WordPart& p, std::string& out) {
    const std::string_view t = text.substr(p.begin, p.end - p.begin);
    switch (p.kind) {
        case PartKind::Escaped:
            // A line continuation: bash removes it. A backslash with
            // nothing after it stays.
            if (t.size() == 2 && t[1] == '\n') return;
            if (t.size() < 2) {
                out.append(t);
            } else if (p.quoted) {
                // Inside double quotes a backslash goes only before $ `
                // " and itself.
                const char e = t[1];
                if (e != '$' && e != '`' && e != '"' && e != '\\') out.push_back('\\');
                out.append(t.substr(1));
            } else {
                out.append(t.substr(1));
            }
            return;
        case PartKind::Single: {
            std::string_view inner = t.substr(1);
            if (inner.ends_with('\'')) inner.remove_suffix(1);
            out.append(inner);
            return;
        }
        case PartKind::AnsiC: {
            for (std::size_t q = p.begin + 2; q < p.end && text[q] != '\'';) {
                if (text[q] == '\\' && q + 1 < p.end) {
                    q = std::min<std::size_t>(p.end, decode_ansi_c_escape(text.substr(0, p.end), q, out));
                } else {
                    out.push_back(text[q++]);
                }
            }
            return;
        }
        case PartKind::Double: return;  // its parts follow it
        default: out.append(t); return;
    }
}

}  // namespace

std::string_view ShellRecord::value_of(const ShellWord& w) const {
    if (w.as_written) return text_of(w);
    const auto index = static_cast<std::uint32_t>(&w - words.data());
    auto [at, made] = decoded.try_emplace(index);
    if (made) {
        // Each part's decoding is placed from the word's start.
        const std::size_t begin = values.size();
        at->second.parts = static_cast<std::uint32_t>(part_offsets.size());
        for (const WordPart& p : parts_of(w)) {
            part_offsets.push_back(static_cast<std::uint32_t>(values.size() - begin));
            decode_part(text, p, values);
        }
        at->second.begin = static_cast<std::uint32_t>(begin);
        at->second.end = static_cast<std::uint32_t>(values.size());
    }
    return std::string_view(values).substr(at->second.begin, at->second.end - at->second.begin);
}

namespace {

// Whether a word's program key is the word itself: a plain name that keeps
// its case, with no extension to leave out (`normalize_program_name`).
bool key_is_itself(std::string_view word) {
    if (word.empty() || word == "." || word == "..") return false;
    for (const char c : word) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '/' || c == '\\' || c == ':' || c == '"' || c == '\'' || c == '.' ||
            (c >= 'A' && c <= 'Z'))
            return false;
    }
    return true;
}

}  // namespace

std::string_view ShellRecord::key_of(const ShellWord& w) const {
    const std::string_view value = value_of(w);
    if (!w.key_known) {
        w.key_known = true;
        w.key_is_value = key_is_itself(value);
        if (!w.key_is_value) {
            const std::string key = normalize_program_name(value);
            const auto begin = static_cast<std::uint32_t>(keys.size());
            keys += key;
            keyed[static_cast<std::uint32_t>(&w - words.data())] =
                TextSpan32{begin, static_cast<std::uint32_t>(keys.size())};
        }
    }
    if (w.key_is_value) return value;
    const TextSpan32 span = keyed.at(static_cast<std::uint32_t>(&w - words.data()));
    return std::string_view(keys).substr(span.begin, span.end - span.begin);
}

void ShellRecord::append_value(const ShellWord& w, std::string& out) const {
    if (w.as_written) {
        out.append(text_of(w));
    } else if (decoded.contains(static_cast<std::uint32_t>(&w - words.data()))) {
        out.append(value_of(w));
    } else {
        for (const WordPart& p : parts_of(w)) decode_part(text, p, out);
    }
}

std::size_t ShellRecord::offset_in_value(const ShellWord& w, const WordPart& p) const {
    if (w.as_written) return p.begin - w.begin;
    value_of(w);
    const auto own = parts_of(w);
    return part_offsets[decoded.at(static_cast<std::uint32_t>(&w - words.data())).parts +
                        static_cast<std::size_t>(&p - own.data())];
}

std::string_view ShellRecord::value_of(const ShellWord& w, const WordPart& p) const {
    if (w.as_written) return text_of(p);
    const std::string_view value = value_of(w);
    const auto own = parts_of(w);
    const std::size_t index = static_cast<std::size_t>(&p - own.data());
    const std::uint32_t* offsets = &part_offsets[decoded.at(static_cast<std::uint32_t>(&w - words.data())).parts];
    const std::size_t end = index + 1 < own.size() ? offsets[index + 1] : value.size();
    return value.substr(offsets[index], end - offsets[index]);
}

std::optional<AssignmentParts> assignment_form(std::string_view w) {
    if (w.empty() || !is_name_start_char(w[0])) return std::nullopt;
    AssignmentParts out;
    std::size_t k = 1;
    while (k < w.size() && is_name_char(w[k])) ++k;
    out.name = w.substr(0, k);
    if (k < w.size() && w[k] == '[') {
        const std::size_t open = k;
        int depth = 0;
        for (; k < w.size(); ++k) {
            const char c = w[k];
            if (c == '\\') {
                ++k;
            } else if (c == '\'') {
                k = w.find('\'', k + 1);
                if (k == std::string_view::npos) return std::nullopt;
            } else if (c == '"') {
                for (++k; k < w.size() && w[k] != '"'; ++k)
                    if (w[k] == '\\') ++k;
            } else if (c == '[') {
                ++depth;
            } else if (c == ']' && --depth == 0) {
                break;
            }
        }
        if (k >= w.size()) return std::nullopt;
        out.index = w.substr(open + 1, k - open - 1);
        ++k;
    }
    if (k < w.size() && w[k] == '+') {
        out.append = true;
        ++k;
    }
    if (k >= w.size() || w[k] != '=') return std::nullopt;
    out.value = TextSpan{k + 1, w.size()};
    return out;
}

std::optional<AssignmentParts> ShellRecord::assignment_of(const ShellWord& w) const {
    if (w.value_offset == 0) return std::nullopt;
    auto out = assignment_form(text_of(w));
    if (out) out->value = TextSpan{value_at(w), w.end};
    return out;
}

std::uint32_t ShellRecord::far_value_at(const ShellWord& w) const {
    const auto parts = assignment_form(text_of(w));
    return parts ? static_cast<std::uint32_t>(w.begin + parts->value.begin) : 0;
}

std::size_t ShellRecord::origin_of(std::size_t pos) const {
    // A position of an unescaped text stands for where its backquote's text
    // begins (in the text itself, or in another unescaped text).
    while (!unescaped.empty() && pos >= unescaped.front().begin) {
        const auto it = std::upper_bound(unescaped.begin(), unescaped.end(), pos,
                                         [](std::size_t p, const Unescaped& u) { return p < u.begin; });
        pos = std::prev(it)->source;
    }
    return origin.empty() ? pos : origin[pos];
}

std::string ReadFault::describe() const { return std::string(reason) + " at " + std::to_string(position); }

std::span<const std::uint32_t> ShellRecord::statements_in(std::uint32_t scope) const {
    if (scope + 1 >= statement_runs.size()) return {};
    return std::span(grouped_statements).subspan(statement_runs[scope], statement_runs[scope + 1] - statement_runs[scope]);
}

std::int32_t ShellRecord::fd_of(const Token& t) const {
    if (t.fd != Token::kFarDescriptor) return t.fd;
    // Digits only, nine at most: written at the token's start, or, before a
    // heredoc operator, right before it.
    std::size_t begin = t.begin, end = t.begin;
    if (t.redirect == Redirect::Heredoc) {
        while (begin > 0 && text[begin - 1] >= '0' && text[begin - 1] <= '9') --begin;
    } else {
        while (end < t.end && text[end] >= '0' && text[end] <= '9') ++end;
    }
    return std::stoi(std::string(view(begin, end)));
}

std::uint32_t ShellRecord::far_command(const ShellStatement& s) const {
    const auto own = words_of(s);
    for (std::size_t k = ShellStatement::kFarCommand; k < own.size(); ++k)
        if (words[own[k]].role == WordRole::Command) return own[k];
    return kNoIndex;
}

std::size_t ShellRecord::grouped_at(std::uint32_t statement) const {
    // The statements of a run stand in text order, none empty: their
    // beginnings rise.
    const ShellStatement& st = statements[statement];
    const auto run = statements_in(st.scope);
    const auto it = std::partition_point(run.begin(), run.end(),
                                         [&](std::uint32_t k) { return statements[k].begin < st.begin; });
    return statement_runs[st.scope] + static_cast<std::size_t>(it - run.begin());
}

ShellRecord::PipelinePlace ShellRecord::pipeline_of(std::uint32_t statement) const {
    // Each pipeline's stages stand side by side among its scope's statements.
    const std::size_t at = grouped_at(statement);
    std::size_t first = at;
    while (statements[grouped_statements[first]].piped) --first;
    std::size_t end = at + 1;
    const std::size_t run_end = statement_runs[statements[statement].scope + 1];
    while (end < run_end && statements[grouped_statements[end]].piped) ++end;
    return {std::span(grouped_statements).subspan(first, end - first), static_cast<std::uint32_t>(at - first)};
}

PipelineStages ShellRecord::PipelineList::iterator::operator*() const {
    const ShellRecord& r = *record_;
    const std::size_t first = r.grouped_at(statement_);
    std::size_t end = first + 1;
    const std::size_t run_end = r.statement_runs[r.statements[statement_].scope + 1];
    while (end < run_end && r.statements[r.grouped_statements[end]].piped) ++end;
    return {index_, std::span(r.grouped_statements).subspan(first, end - first)};
}

ShellRecord::PipelineList::iterator& ShellRecord::PipelineList::iterator::operator++() {
    const auto& statements = record_->statements;
    ++index_;
    do ++statement_;
    while (statement_ < statements.size() && statements[statement_].piped);
    return *this;
}

ShellRecord::PipelineList::iterator ShellRecord::PipelineList::begin() const {
    // (The first statement starts a pipeline.)
    return iterator(record_, 0);
}

ShellRecord::PipelineList::iterator ShellRecord::PipelineList::end() const {
    return iterator(record_, static_cast<std::uint32_t>(record_->statements.size()));
}

std::vector<StatementItem> ShellRecord::items_of(const ShellStatement& st) const {
    std::vector<StatementItem> out;
    const auto own = words_of(st);
    out.reserve(own.size() + 4);
    std::size_t next_word = 0;
    const auto after = [&](auto from, std::size_t at) {
        return std::lower_bound(from, tokens.end(), at, [](const Token& t, std::size_t p) { return t.begin < p; });
    };
    auto token = after(tokens.begin(), st.begin);
    for (;;) {
        // Tokens of deeper levels are passed over, a scope at a time.
        while (token != tokens.end() && token->begin < st.end && token->scope != st.scope)
            token = after(token + 1, std::max<std::size_t>(scopes[token->scope].end, token->begin + 1));
        const bool token_left = token != tokens.end() && token->begin < st.end;
        if (next_word < own.size() && (!token_left || words[own[next_word]].begin < token->begin)) {
            // A case item's patterns are matched, not run, and (( )) is
            // evaluated: no items of the command.
            const ShellWord& w = words[own[next_word]];
            if (w.role != WordRole::CasePattern && w.role != WordRole::Arithmetic)
                out.push_back(StatementItem{true, own[next_word], w.begin, w.end});
            ++next_word;
            continue;
        }
        if (!token_left) break;
        const Token& t = *token++;
        if (t.case_pattern) continue;
        if (t.op == Op::Open || t.op == Op::Close || t.op == Op::Redirection)
            out.push_back(StatementItem{false, static_cast<std::uint32_t>(&t - tokens.data()), t.begin, t.end});
    }
    return out;
}

std::span<const Literal> ShellRecord::literals_in(std::uint32_t scope) const {
    if (scope + 1 >= literal_runs.size()) return {};
    return std::span(literals).subspan(literal_runs[scope], literal_runs[scope + 1] - literal_runs[scope]);
}

std::span<const std::uint32_t> ShellRecord::scopes_in(std::uint32_t scope) const {
    if (scope + 1 >= scope_runs.size()) return {};
    return std::span(grouped_scopes).subspan(scope_runs[scope], scope_runs[scope + 1] - scope_runs[scope]);
}

std::vector<std::uint32_t> ShellRecord::level_statements(std::uint32_t scope, bool this_shell) const {
    // Each subshell, group or function body is replaced by its statements, in
    // place. Nesting of any depth costs no recursion and no stack: where the
    // run of a scope's statements ends, the walk goes on in its parent's run
    // after the statement that opens it, found again by its position (the
    // statements of a run stand in text order, and none but the opener
    // begins at or before the scope it opens and after the one before it).
    std::vector<std::uint32_t> out;
    if (scope + 1 >= statement_runs.size()) return out;
    std::uint32_t in = scope;
    std::size_t next = statement_runs[in];
    for (;;) {
        if (next == statement_runs[in + 1]) {
            if (in == scope) break;
            const std::uint32_t parent = scopes[in].parent;
            const auto run = statements_in(parent);
            auto opener = std::upper_bound(run.begin(), run.end(), scopes[in].begin,
                                           [&](std::uint32_t at, std::uint32_t k) { return at < statements[k].begin; });
            if (opener == run.begin() || statements[*std::prev(opener)].opens != in) {
                // (Not met: a scope's opener stands in its parent.)
                opener = std::find_if(run.begin(), run.end(), [&](std::uint32_t k) { return statements[k].opens == in; });
                if (opener == run.end()) break;
                ++opener;
            }
            next = statement_runs[parent] + static_cast<std::size_t>(opener - run.begin());
            in = parent;
            continue;
        }
        const std::uint32_t index = grouped_statements[next++];
        const std::uint32_t opens = statements[index].opens;
        if (opens == kNoIndex) {
            out.push_back(index);
        } else if (!this_shell || scopes[opens].kind == ScopeKind::Group) {
            in = opens;
            next = statement_runs[in];
        }
    }
    return out;
}

std::vector<std::uint32_t> ShellRecord::level_scopes(std::uint32_t scope) const {
    std::vector<std::uint32_t> out{scope};
    for (std::size_t k = 0; k < out.size(); ++k)
        for (const std::uint32_t child : scopes_in(out[k]))
            if (scopes[child].is_command_level()) out.push_back(child);
    return out;
}

std::string ShellRecord::masked_text(bool (*keep)(std::string_view expansion)) const {
    std::string out(text);
    for (const auto& body : bodies) {
        std::size_t from = body.begin;
        const auto blank_to = [&](std::size_t to) {
            for (; from < to; ++from)
                if (out[from] != '\n' && out[from] != '\r') out[from] = ' ';
        };
        for (const auto& span : body.expansions) {
            if (!keep || !keep(view(span.begin, span.end))) continue;
            blank_to(span.begin);
            from = span.end;
        }
        blank_to(body.end);
    }
    return out;
}

ShellRecord read_shell_record(std::string_view text, ShellDialect dialect, ReadOptions options) {
    ShellRecord record;
    record.dialect = dialect;
    if (dialect != ShellDialect::Posix) {
        record.text = std::string(text);
        FlatReader(record.text, dialect, options.cd_policy, record).run();
        group(record);
        return record;
    }
    if (!options.keep_continuations && text.find("\\\n") != std::string_view::npos) {
        // bash removes the continuations before it reads the commands: found
        // first, then the text without them is read.
        ShellRecord found;
        Scanner(text, found, false, true, options.extglob).run();
        if (!found.continuations.empty()) {
            record.continuations = std::move(found.continuations);
            join_continuations(text, record);
            std::vector<std::size_t> continuations = std::move(record.continuations);
            std::vector<std::size_t> origin = std::move(record.origin);
            std::string joined = std::move(record.text);
            record = ShellRecord{};
            record.dialect = dialect;
            record.text = std::move(joined);
            Scanner(record.text, record, true, options.comments, options.extglob).run();
            group(record);
            record.continuations = std::move(continuations);
            record.origin = std::move(origin);
            if (record.fault) record.fault->position = record.origin_of(record.fault->position);
            return record;
        }
    }
    record.text = std::string(text);
    Scanner(record.text, record, true, options.comments, options.extglob).run();
    group(record);
    if (record.fault) record.fault->position = record.origin_of(record.fault->position);
    return record;
}

void let_go_of_lists(ShellRecord& record) {
    // (Moving the text keeps its characters where they are, and a short
    // text stands in the record's own member, which stays too.)
    std::string text = std::move(record.text);
    const ShellDialect dialect = record.dialect;
    record = ShellRecord{};
    record.dialect = dialect;
    record.text = std::move(text);
}

void read_lists_again(ShellRecord& record) {
    ShellRecord again = read_shell_record(record.text, record.dialect);
    std::string text = std::move(record.text);
    record = std::move(again);
    record.text = std::move(text);
}

}  // namespace quor::shell
