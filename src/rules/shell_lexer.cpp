#include "rules/shell_lexer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/text.hpp"
#include "rules/shell_cursor.hpp"
#include "rules/shell_text.hpp"

namespace quor::rules {

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// How a heredoc delimiter word is read: bash's quotes, escapes and line
// continuations, a $'...' string after any "$", no comments.
constexpr LexRules kDelimiterRules{bash_word_policy(CommentStart::Never)};

// The characters that end an unquoted word.
bool is_metachar(char c) { return c == ' ' || c == '\t' || c == '\n' || std::strchr(";&|()<>", c) != nullptr; }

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

enum class Kind : unsigned char { Command, DoubleQuote, Parameter, Arithmetic, Bracket, Body };

// One level of nesting of the scan.
struct Frame {
    Kind kind = Kind::Command;
    bool comsub = false;     // a command level opened by $( <( >(, closed by its ")"
    bool backquote = false;  // a command level between backquotes, ending at `limit`
    bool in_dquote = false;  // a parameter expansion inside double quotes
    bool cmd_pos = true;     // the next word stands where a command name may
    bool after_for = false;  // the last word was `for`
    bool redirect = false;   // the last character was an unquoted "<" or ">"
    std::int32_t depth = 0;       // open parentheses, braces or brackets
    std::int32_t case_depth = 0;  // open `case` commands
    std::size_t limit = 0;        // the frame ends here at the latest
    std::size_t span_start = 0;   // the "$", "<", ">" or backquote that opened it
    std::size_t word_begin = kNone;
    std::size_t seg_begin = 0;
    std::uint32_t sub_depth = 0;  // the substitutions that hold the frame
    std::int32_t pending = -1;    // index of the frame's waiting heredocs
    std::uint32_t pipeline = 0;
    std::uint32_t stage = 0;

    // Where a substitution's text starts: after "$(", "<(", ">(" or "`".
    std::size_t inner_begin() const { return span_start + (backquote ? 1 : 2); }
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

class Scanner {
   public:
    Scanner(std::string_view text, ShellScan& out, bool heredocs, bool segments)
        : s_(text), out_(out), heredocs_(heredocs), segments_(segments) {}

    // Scans [begin, limit) as commands.
    void run_commands(std::size_t begin, std::size_t limit) {
        pos_ = begin;
        Frame f;
        f.kind = Kind::Command;
        f.limit = limit;
        f.seg_begin = begin;
        f.pipeline = new_pipeline(0);
        stack_.push_back(f);
        loop();
    }

    // Scans [begin, limit) as the body of a heredoc whose delimiter is not
    // quoted, appending the outermost expansions to `spans`.
    void run_body(std::size_t begin, std::size_t limit, std::vector<TextSpan>& spans) {
        pos_ = begin;
        spans_ = &spans;
        Frame f;
        f.kind = Kind::Body;
        f.limit = limit;
        stack_.push_back(f);
        loop();
        spans_ = nullptr;
    }

   private:
    char at(std::size_t p) const { return p < stack_.back().limit ? s_[p] : '\0'; }

    std::uint32_t new_pipeline(unsigned depth) {
        if (!segments_) return 0;
        out_.pipelines.emplace_back();
        out_.pipeline_depths.push_back(depth);
        return static_cast<std::uint32_t>(out_.pipelines.size() - 1);
    }

    void loop() {
        while (!stack_.empty()) {
            Frame& f = stack_.back();
            if (pos_ >= f.limit) {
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
            }
        }
    }

    // --- frames ---------------------------------------------------------

    void push(Kind kind, std::size_t start, std::size_t advance_to) {
        Frame child;
        child.kind = kind;
        child.limit = stack_.back().limit;
        child.span_start = start;
        child.sub_depth = stack_.back().sub_depth;
        if (kind == Kind::Command) {
            // Every command level below the top is a substitution.
            ++child.sub_depth;
            child.seg_begin = advance_to;
            child.pipeline = new_pipeline(child.sub_depth);
        }
        stack_.push_back(child);
        pos_ = advance_to;
    }

    void push_comsub(std::size_t start, std::size_t advance_to) {
        push(Kind::Command, start, advance_to);
        stack_.back().comsub = true;
    }

    // Opens the backquote at the position: the command level runs to the
    // next backquote that no backslash escapes.
    void open_backquote() {
        const std::size_t limit = stack_.back().limit;
        const BackquoteEnd end = backquote_end(backquote_, s_.substr(0, limit), pos_);
        const std::size_t close = end.closed ? end.end - 1 : limit;
        push(Kind::Command, pos_, pos_ + 1);
        stack_.back().backquote = true;
        stack_.back().limit = close;
    }

    // The top frame's closer was found: the scan goes on at `next`.
    void close_frame(std::size_t next, std::size_t closer) {
        Frame f = stack_.back();
        if (f.kind == Kind::Command) finish_command(f, closer);
        stack_.pop_back();
        pos_ = next;
        after_pop(f);
    }

    // The top frame reached its limit without its closer.
    void finish_at_limit() {
        Frame f = stack_.back();
        if (f.kind == Kind::Command) finish_command(f, f.limit);
        stack_.pop_back();
        if (stack_.empty()) return;
        if (f.backquote && f.limit < stack_.back().limit && s_[f.limit] == '`') pos_ = f.limit + 1;
        after_pop(f);
    }

    void after_pop(const Frame& f) {
        if (stack_.empty()) return;
        Frame& parent = stack_.back();
        if (parent.kind == Kind::Body && spans_) spans_->push_back({f.span_start, pos_});
        if (f.kind == Kind::Command && parent.kind == Kind::Command) {
            parent.redirect = false;
        }
    }

    // Ends a command level: its last word and segment, and its waiting
    // heredocs (a substitution's go to the level around it, to be read
    // first at its next line end; a backquote's get no body).
    void finish_command(Frame& f, std::size_t end) {
        end_word(f);
        push_segment(f, end);
        if (f.comsub || f.backquote)
            out_.substitutions.push_back({f.inner_begin(), std::max(f.inner_begin(), end), f.sub_depth});
        if (f.pending < 0 || f.backquote) return;
        const Pending mine = pending_[static_cast<std::size_t>(f.pending)];
        if (mine.leaked.empty() && mine.own.empty()) return;
        for (std::size_t k = stack_.size() - 1; k-- > 0;) {
            Frame& outer = stack_[k];
            if (outer.kind != Kind::Command) continue;
            if (outer.backquote) break;
            Pending& theirs = pending_for(outer);
            append(theirs.leaked, mine.leaked);
            append(theirs.leaked, mine.own);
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

    Pending& pending_for(Frame& f) {
        if (f.pending < 0) {
            f.pending = static_cast<int>(pending_.size());
            pending_.emplace_back();
        }
        return pending_[static_cast<std::size_t>(f.pending)];
    }

    // --- segments and words -------------------------------------------

    void push_segment(Frame& f, std::size_t end) {
        if (!segments_) return;
        out_.segments.push_back({f.seg_begin, std::max(f.seg_begin, end)});
        out_.pipelines[f.pipeline].push_back(out_.segments.size() - 1);
        ++f.stage;
    }

    // A separator from `pos_` to `next`; `pipe` keeps the pipeline going.
    void separate(Frame& f, std::size_t next, bool pipe) {
        end_word(f);
        push_segment(f, pos_);
        if (!pipe) {
            f.pipeline = new_pipeline(f.sub_depth);
            f.stage = 0;
        }
        f.seg_begin = next;
        f.cmd_pos = true;
        f.after_for = false;
        f.redirect = false;
        pos_ = next;
    }

    void begin_word(Frame& f) {
        if (f.word_begin == kNone) f.word_begin = pos_;
        f.redirect = false;
    }

    // Ends the word being read; tracks the reserved words that decide what a
    // ")" or "((" means.
    void end_word(Frame& f) {
        if (f.word_begin == kNone) return;
        const std::string_view w = s_.substr(f.word_begin, pos_ - f.word_begin);
        f.word_begin = kNone;
        const bool was_cmd = f.cmd_pos;
        f.after_for = false;
        f.cmd_pos = false;
        if (was_cmd) {
            if (w == "case") {
                ++f.case_depth;
            } else if (w == "esac") {
                if (f.case_depth > 0) --f.case_depth;
            } else if (w == "for") {
                f.after_for = true;
            } else if (w == "if" || w == "then" || w == "else" || w == "elif" || w == "do" || w == "while" ||
                       w == "until" || w == "!" || w == "{" || w == "time") {
                f.cmd_pos = true;
            }
        } else if (f.case_depth > 0 && w == "in") {
            f.cmd_pos = true;
        }
    }

    // --- units ----------------------------------------------------------

    // The unit the cursor reads at the position in `quoting`, up to the top
    // frame's limit: an escape, a line continuation, a whole single quote or
    // $'...' string, or a comment.
    LexUnit unit(Quoting quoting = Quoting::None) { return unit_at(pos_, stack_.back().limit, quoting); }

    LexUnit unit_at(std::size_t at, std::size_t limit, Quoting quoting = Quoting::None) {
        cursor_.restart(s_.substr(0, limit), at, quoting);
        LexUnit u;
        cursor_.next(u);
        return u;
    }

    // Steps over the backslash at the position: an escape, a line
    // continuation (which bash removes before it reads the text), or a
    // backslash that ends the text.
    void backslash(Quoting quoting = Quoting::None) {
        const LexUnit u = unit(quoting);
        if (u.kind == UnitKind::Continuation) continuation(u.begin);
        pos_ = u.end;
    }

    // The end of the run of bytes from the position that mean nothing to
    // the scan at command level or inside double quotes.
    std::size_t run_end(Quoting quoting) const {
        return kScanRules.stops.find(s_.data(), pos_ + 1, stack_.back().limit, StopTable::run_mask(quoting));
    }

    // A "$" at the position (the cursor has read a $'...' string already).
    void open_dollar(bool in_dquote) {
        const char n = at(pos_ + 1);
        if (n == '"' && !in_dquote) {
            push(Kind::DoubleQuote, pos_, pos_ + 2);
        } else if (n == '(') {
            if (at(pos_ + 2) == '(') {
                push(Kind::Arithmetic, pos_, pos_ + 3);
                stack_.back().depth = 2;
            } else {
                push_comsub(pos_, pos_ + 2);
            }
        } else if (n == '{') {
            push(Kind::Parameter, pos_, pos_ + 2);
            stack_.back().in_dquote = in_dquote;
        } else if (n == '[') {
            push(Kind::Bracket, pos_, pos_ + 2);
            stack_.back().depth = 1;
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
                        cursor.resume_at(decode_ansi_c_escape(text, q, kBashAnsiC, out));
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

    // A "<<" at the position (not part of "<<<").
    void heredoc_operator(Frame& f) {
        const std::size_t op = pos_;
        std::size_t p = pos_ + 2;
        const bool strip = p < f.limit && s_[p] == '-';
        if (strip) ++p;
        if (!heredocs_) {
            pos_ = p;
            return;
        }
        DelimiterWord word = read_delimiter(p, f.limit);
        if (word.text.empty() && !word.quoted) {
            // No word: bash reports a syntax error; nothing is opened.
            pos_ = p;
            return;
        }
        HeredocOperator record;
        record.position = op;
        record.delimiter = std::move(word.text);
        record.quoted = word.quoted;
        record.strip_tabs = strip;
        record.pipeline = f.pipeline;
        record.stage = f.stage;
        out_.operators.push_back(std::move(record));
        append_one(pending_for(f).own, out_.operators.size() - 1);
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

    // Reads the body of the operator from `pos_`; `pos_` ends after it.
    void read_body(std::size_t op_index, std::size_t limit) {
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
            if (op.strip_tabs)
                while (line.starts_with('\t')) line.remove_prefix(1);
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
    }

    // A line end at command level: the waiting bodies follow it.
    void read_bodies(Frame& f) {
        if (f.pending < 0) return;
        const Pending waiting = pending_[static_cast<std::size_t>(f.pending)];
        pending_[static_cast<std::size_t>(f.pending)] = Pending{};
        for (const OperatorList& list : {waiting.leaked, waiting.own}) {
            for (std::size_t k = list.head; k != kNone; k = k == list.tail ? kNone : next_[k])
                read_body(k, f.limit);
        }
    }

    // --- steps ----------------------------------------------------------

    // A backslash-newline that bash removes before it reads the text.
    void continuation(std::size_t at_backslash) { out_.continuations.push_back(at_backslash); }

    [[gnu::always_inline]] void step_command(Frame& f) {
        const char c = s_[pos_];
        const char n = at(pos_ + 1);
        switch (c) {
            case ' ':
            case '\t':
                end_word(f);
                f.redirect = false;
                ++pos_;
                return;
            case '\n': {
                separate(f, pos_ + 1, false);
                Frame& g = stack_.back();
                read_bodies(g);
                g.seg_begin = pos_;
                return;
            }
            case ';': {
                std::size_t w = 1;
                if (n == ';') {
                    w = at(pos_ + 2) == '&' ? 3 : 2;
                } else if (n == '&') {
                    w = 2;
                }
                separate(f, pos_ + w, false);
                return;
            }
            case '&':
                if (f.redirect || n == '>') {
                    // Part of a redirection: >&, <&, &>.
                    begin_word(f);
                    f.redirect = true;
                    ++pos_;
                    return;
                }
                separate(f, pos_ + (n == '&' ? 2 : 1), false);
                return;
            case '|':
                if (f.redirect) {
                    ++pos_;  // ">|"
                    f.redirect = false;
                    return;
                }
                if (n == '|') {
                    separate(f, pos_ + 2, false);
                } else {
                    separate(f, pos_ + (n == '&' ? 2 : 1), true);
                }
                return;
            case '(':
                end_word(f);
                if (n == '(' && (f.cmd_pos || f.after_for)) {
                    push(Kind::Arithmetic, pos_, pos_ + 2);
                    stack_.back().depth = 2;
                    return;
                }
                if (f.comsub) ++f.depth;
                f.cmd_pos = true;
                f.redirect = false;
                ++pos_;
                return;
            case ')':
                end_word(f);
                if (f.comsub) {
                    if (f.depth > 0) {
                        --f.depth;
                    } else if (f.case_depth == 0) {
                        close_frame(pos_ + 1, pos_);
                        return;
                    }
                }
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
                pos_ = unit().end;
                return;
            case '"':
                begin_word(f);
                push(Kind::DoubleQuote, pos_, pos_ + 1);
                return;
            case '#':
                // A comment only at the start of a word.
                pos_ = f.word_begin == kNone ? unit().end : pos_ + 1;
                return;
            case '`':
                begin_word(f);
                open_backquote();
                return;
            case '$':
                begin_word(f);
                if (n == '\'') {
                    pos_ = unit().end;
                } else {
                    open_dollar(false);
                }
                return;
            case '<':
            case '>':
                end_word(f);
                if (n == '(') {
                    push_comsub(pos_, pos_ + 2);
                    return;
                }
                if (c == '<' && n == '<') {
                    if (at(pos_ + 2) == '<') {
                        pos_ += 3;  // a here-string
                        f.redirect = false;
                        return;
                    }
                    heredoc_operator(f);
                    return;
                }
                f.redirect = true;
                ++pos_;
                return;
            default:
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
                pos_ = f.in_dquote ? pos_ + 1 : unit().end;
                return;
            case '"': push(Kind::DoubleQuote, pos_, pos_ + 1); return;
            case '$':
                if (at(pos_ + 1) == '\'' && !f.in_dquote) {
                    pos_ = unit().end;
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
            open_dollar(true);
        } else if (c == '`') {
            open_backquote();
        } else {
            ++pos_;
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
    ShellScan& out_;
    bool heredocs_;
    bool segments_;
    std::size_t pos_ = 0;
    std::vector<Frame> stack_;
    std::vector<Pending> pending_;
    std::vector<std::size_t> next_;  // the operator after each in its list
    std::vector<TextSpan>* spans_ = nullptr;
    ShellCursor cursor_{{}, kScanRules};
    ShellCursor backquote_{{}, kWholeBackquote};
};

ShellScan scan(std::string_view text, bool segments) {
    ShellScan out;
    Scanner(text, out, true, segments).run_commands(0, text.size());
    bool body_continuations = false;
    for (auto& body : out.bodies) {
        if (body.quoted_delimiter) continue;
        const std::string_view content = text.substr(body.begin, body.content_end - body.begin);
        if (content.find_first_of("$`") == std::string_view::npos) continue;
        ShellScan inner;
        Scanner(text, inner, false, false).run_body(body.begin, body.content_end, body.expansions);
        if (!inner.continuations.empty()) {
            out.continuations.insert(out.continuations.end(), inner.continuations.begin(), inner.continuations.end());
            body_continuations = true;
        }
        out.substitutions.insert(out.substitutions.end(), inner.substitutions.begin(), inner.substitutions.end());
    }
    if (body_continuations) std::sort(out.continuations.begin(), out.continuations.end());
    return out;
}

bool runs_command(std::string_view span) {
    return span.find("$(") != std::string_view::npos || span.find('`') != std::string_view::npos;
}

bool holds_substitution(std::string_view span) {
    for (std::size_t i = 0; i < span.size(); ++i)
        if ((span[i] == '$' || span[i] == '`') && gate_construct_at(span, i)) return true;
    return false;
}

}  // namespace

std::size_t decode_dollar_quote_escape(std::string_view s, std::size_t pos, std::string& out) {
    return decode_ansi_c_escape(s, pos, kBashAnsiC, out);
}

ShellScan scan_shell_text(std::string_view text) { return scan(text, true); }

std::optional<std::string_view> gate_construct_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return std::nullopt;
    if (text[pos] == '`') return "backtick command substitution";
    if (text[pos] != '$' || pos + 1 >= text.size()) return std::nullopt;
    const char n = text[pos + 1];
    if (n == '(') {
        if (pos + 2 < text.size() && text[pos + 2] == '(') return "arithmetic evaluation";
        return "command substitution";
    }
    if (n == '[') return "arithmetic evaluation";
    if (n != '{') return std::nullopt;
    // ${...}: what follows the name decides.
    std::size_t i = pos + 2;
    if (i < text.size() && text[i] == '!' && i + 1 < text.size() && text[i + 1] != '}')
        return "an array subscript, offset or indirect expansion";
    if (i < text.size() && text[i] == '#' && i + 1 < text.size() && text[i + 1] != '}') ++i;  // a length
    const std::size_t name = i;
    while (i < text.size() && (is_name_char(text[i]))) ++i;
    if (i == name && i < text.size() && std::strchr("@*#?$!-0", text[i]) != nullptr) ++i;  // a special parameter
    if (i >= text.size()) return std::nullopt;
    const char after = text[i];
    if (after == '[') return "an array subscript, offset or indirect expansion";
    if (after == ':' && (i + 1 >= text.size() || std::strchr("-=+?", text[i + 1]) == nullptr))
        return "an array subscript, offset or indirect expansion";
    if (after == '@' && i + 1 < text.size() &&
        ((text[i + 1] >= 'a' && text[i + 1] <= 'z') || (text[i + 1] >= 'A' && text[i + 1] <= 'Z')))
        return "prompt expansion";
    return std::nullopt;
}

std::vector<HeredocBody> find_heredoc_bodies(std::string_view text) {
    if (text.find("<<") == std::string_view::npos) return {};
    return scan(text, false).bodies;
}

namespace {

void mask_bodies(std::string& out, std::string_view text, const std::vector<HeredocBody>& bodies,
                 KeptExpansions kept) {
    for (const auto& body : bodies) {
        std::size_t from = body.begin;
        const auto blank_to = [&](std::size_t to) {
            for (; from < to; ++from)
                if (out[from] != '\n' && out[from] != '\r') out[from] = ' ';
        };
        for (const auto& span : body.expansions) {
            const std::string_view expansion = text.substr(span.begin, span.end - span.begin);
            if (kept == KeptExpansions::Substitutions && !holds_substitution(expansion)) continue;
            if (kept == KeptExpansions::Commands && !runs_command(expansion)) continue;
            blank_to(span.begin);
            from = span.end;
        }
        blank_to(body.end);
    }
}

}  // namespace

std::string mask_heredoc_bodies_keeping(std::string_view text, KeptExpansions kept) {
    std::string out(text);
    if (text.find("<<") != std::string_view::npos) mask_bodies(out, text, find_heredoc_bodies(text), kept);
    return out;
}

std::string join_line_continuations(std::string_view text) {
    if (text.find("\\\n") == std::string_view::npos) return std::string(text);
    const ShellScan found = scan(text, false);
    std::string out;
    out.reserve(text.size());
    std::size_t kept = 0;
    for (const std::size_t pos : found.continuations) {
        out.append(text.substr(kept, pos - kept));
        kept = pos + 2;
    }
    out.append(text.substr(kept));
    return out;
}

PreparedText prepare_shell_text(std::string_view text) {
    PreparedText prepared;
    const bool heredocs = text.find("<<") != std::string_view::npos;
    const bool continued = text.find("\\\n") != std::string_view::npos;
    if (!heredocs && !continued && text.find_first_of("(`") == std::string_view::npos) {
        prepared.text = std::string(text);
        return prepared;
    }
    const ShellScan found = scan(text, false);
    std::string masked(text);
    mask_bodies(masked, text, found.bodies, KeptExpansions::Commands);
    // A position of the text less the continuations before it.
    const auto joined_position = [&](std::size_t pos) {
        const auto before = std::lower_bound(found.continuations.begin(), found.continuations.end(), pos);
        return pos - 2 * static_cast<std::size_t>(before - found.continuations.begin());
    };
    for (const auto& sub : found.substitutions)
        prepared.substitutions.push_back({joined_position(sub.begin), joined_position(sub.end), sub.depth});
    if (found.continuations.empty()) {
        prepared.text = std::move(masked);
        return prepared;
    }
    prepared.text.reserve(masked.size());
    prepared.origin.reserve(masked.size() + 1);
    std::size_t next = 0;  // the next continuation to drop
    for (std::size_t i = 0; i < masked.size(); ++i) {
        if (next < found.continuations.size() && found.continuations[next] == i) {
            ++next;
            ++i;  // the line feed goes too
            continue;
        }
        prepared.text.push_back(masked[i]);
        prepared.origin.push_back(i);
    }
    prepared.origin.push_back(masked.size());
    return prepared;
}

}  // namespace quor::rules
