#include "rules/posix_words.hpp"

#include "base/text.hpp"
#include "rules/brace_groups.hpp"
#include "rules/shell_cursor.hpp"
#include "rules/shell_lexer.hpp"

namespace quor::rules {

namespace {

// How a statement is read into words: bash's quotes, escapes, line
// continuations and $'...' strings (after any "$"; the reader takes "$$"
// whole); no comments. Every byte that means something to the reader is a
// unit of its own; runs of others come at once.
constexpr LexRules kWordRules{[] {
    LexPolicy policy = bash_word_policy(CommentStart::Never);
    policy.runs = true;
    policy.run_stops = " \t\n()`$<>*?[]";
    policy.dquote_stops_apart = true;
    policy.dquote_run_stops = "$`";
    return policy;
}()};

// How the text of $( ), ${ }, <( ), >( ) and backquotes, kept as written,
// is skipped: quotes, backslash escapes and backquotes hide the brackets; a
// "$'" is a "$" and a single quote, and nothing is a comment.
constexpr LexPolicy group_policy(std::string_view brackets) {
    LexPolicy policy;
    policy.ansi_c = AnsiCQuotes::None;
    policy.comments = CommentStart::Never;
    policy.backquote_quotes = true;
    policy.runs = true;
    policy.run_stops = brackets;
    policy.whole_quotes = true;
    return policy;
}
constexpr LexRules kParenGroup{group_policy("()")};
constexpr LexRules kBraceGroup{group_policy("{}")};

// The position after the bracket that closes the one at `i`, or the end.
std::size_t group_end(std::string_view s, std::size_t i) {
    const bool paren = s[i] == '(';
    const char open = s[i];
    const char close = paren ? ')' : '}';
    int depth = 0;
    ShellCursor cursor(s, paren ? kParenGroup : kBraceGroup, i);
    for (LexUnit u; cursor.next(u);) {
        if (u.kind != UnitKind::Plain) continue;
        if (u.c == open) ++depth;
        if (u.c == close && --depth == 0) return u.end;
    }
    return s.size();
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

class WordReader {
   public:
    explicit WordReader(std::string_view s) : s_(s), cursor_(s, kWordRules) {}

    std::vector<PosixWord> run() {
        out_.reserve(8);
        for (LexUnit u; cursor_.next(u);) {
            if (u.kind == UnitKind::Plain) [[likely]] {
                plain(u);
            } else {
                step(u);
            }
        }
        finish(s_.size());
        return std::move(out_);
    }

   private:
    void start(std::size_t at) {
        if (open_) return;
        open_ = true;
        // `word_` was moved into the list or never used: its text is empty.
        word_.text.clear();
        word_.quoted = false;
        word_.glob = false;
        word_.begin = at;
        outside_ = false;
        bracket_ = false;
    }

    void finish(std::size_t end) {
        if (!open_) return;
        open_ = false;
        word_.end = end;
        word_.single_quoted = !outside_;
        out_.push_back(std::move(word_));
    }

    void paren(PosixWord::Kind kind, std::size_t at) {
        finish(at);
        PosixWord& p = out_.emplace_back();
        p.kind = kind;
        p.text.assign(1, s_[at]);
        p.begin = at;
        p.end = at + 1;
    }

    // Appends the text [from, end) as written.
    void raw(std::size_t from, std::size_t end) {
        word_.text.append(s_.data() + from, end - from);
        outside_ = true;
    }

    // Appends the text [from, end) as written and goes on after it.
    void raw_to(std::size_t from, std::size_t end) {
        raw(from, end);
        cursor_.resume_at(end);
    }

    char after(std::size_t i) const { return i + 1 < s_.size() ? s_[i + 1] : '\0'; }

    void step(const LexUnit& u) {
        switch (u.kind) {
            case UnitKind::Quoted:
                if (u.quote == Quoting::Double) {
                    // Substitutions inside double quotes stay as written.
                    const char n = after(u.begin);
                    if (u.c == '$' && (n == '(' || n == '{')) {
                        raw_to(u.begin, group_end(s_, u.begin + 1));
                        return;
                    }
                    if (u.c == '`') {
                        raw_to(u.begin, backquote_end(s_, u.begin).end);
                        return;
                    }
                }
                word_.text.append(s_.data() + u.begin, u.end - u.begin);
                return;
            case UnitKind::QuoteOpen:
                start(u.begin);
                word_.quoted = true;
                if (u.quote != Quoting::Single) outside_ = true;
                return;
            case UnitKind::Escape: escape(u); return;
            default: return;  // a closing quote or a line continuation
        }
    }

    void escape(const LexUnit& u) {
        const std::size_t i = u.begin;
        const char e = s_[i + 1];
        if (u.quote == Quoting::AnsiC) {
            cursor_.resume_at(decode_dollar_quote_escape(s_, i, word_.text));
        } else if (u.quote == Quoting::Double) {
            // Inside double quotes a backslash goes only before $ ` " and
            // itself.
            if (e != '$' && e != '`' && e != '"' && e != '\\') word_.text.push_back('\\');
            word_.text.push_back(e);
        } else {
            // The rest of a character of several bytes comes as the next run.
            start(i);
            word_.quoted = true;
            outside_ = true;
            word_.text.push_back(e);
        }
    }

    [[gnu::always_inline]] void plain(const LexUnit& u) {
        const std::size_t i = u.begin;
        const char c = u.c;
        switch (c) {
            case ' ':
            case '\t':
            case '\n': finish(i); return;
            case '(': paren(PosixWord::Kind::Open, i); return;
            case ')': paren(PosixWord::Kind::Close, i); return;
            case '\\':
                // A backslash with nothing after it.
                start(i);
                word_.quoted = true;
                outside_ = true;
                word_.text.push_back('\\');
                return;
            case '`':
                start(i);
                raw_to(i, backquote_end(s_, i).end);
                return;
            case '$': {
                // "$'" comes as a quote; "$\"" is the double quote after it.
                start(i);
                const char n = after(i);
                if (n == '"') return;
                if (n == '(' || n == '{') {
                    raw_to(i, group_end(s_, i + 1));
                } else if (n == '$') {
                    raw_to(i, i + 2);
                } else {
                    raw(i, i + 1);
                }
                return;
            }
            case '<':
            case '>':
                if (after(i) == '(') {
                    start(i);
                    raw_to(i, group_end(s_, i + 1));
                    return;
                }
                // A redirection starts a word of its own, unless only a
                // descriptor number (or "&" of "&>") stands before it.
                if (open_ && !word_.quoted && !all_digits(word_.text) && word_.text != "&" &&
                    !word_.text.ends_with('<') && !word_.text.ends_with('>')) {
                    finish(i);
                }
                start(i);
                raw(i, i + 1);
                return;
            case '*':
            case '?':
                start(i);
                word_.glob = true;
                raw(i, i + 1);
                return;
            case '[':
                start(i);
                bracket_ = true;
                raw(i, i + 1);
                return;
            case ']':
                start(i);
                if (bracket_) word_.glob = true;
                raw(i, i + 1);
                return;
            default: {
                start(i);
                raw(i, u.end);
                // Blanks after a run end the word; unquoted, they are read
                // here rather than as units of their own.
                std::size_t next = u.end;
                if (next >= s_.size() || !is_blank(s_[next])) return;
                finish(next);
                do ++next;
                while (next < s_.size() && is_blank(s_[next]));
                cursor_.resume_at(next);
                return;
            }
        }
    }

    std::string_view s_;
    ShellCursor cursor_;
    std::vector<PosixWord> out_;
    PosixWord word_;
    bool open_ = false;
    bool outside_ = false;  // some character of the word stood outside plain single quotes
    bool bracket_ = false;  // an unquoted "[" stood earlier in the word
};

// A redirection word: an operator, perhaps after a descriptor number.
bool is_redirection(const PosixWord& w) {
    std::size_t k = 0;
    while (k < w.text.size() && ((w.text[k] >= '0' && w.text[k] <= '9') || w.text[k] == '&')) ++k;
    return !w.quoted && k < w.text.size() && (w.text[k] == '<' || w.text[k] == '>');
}

bool is_group_word(const PosixWord& w) { return w.kind == PosixWord::Kind::Open || w.is("{"); }

// The reserved words after which the command of the statement follows.
bool leads_to_command(const PosixWord& w) {
    static const char* const kWords[] = {"if", "then", "elif", "else", "do", "while", "until", "!",
                                         "{",  "}",    "fi",   "done", "esac"};
    if (w.kind != PosixWord::Kind::Word || w.quoted) return false;
    for (const char* k : kWords)
        if (w.text == k) return true;
    return false;
}

// An assignment word as bash reads it: NAME=, NAME+= or NAME[...]= written
// without quotes before the "=".
bool is_assignment(std::string_view statement, const PosixWord& w) {
    if (w.kind != PosixWord::Kind::Word) return false;
    const std::string_view raw = statement.substr(w.begin, w.end - w.begin);
    std::size_t k = 0;
    while (k < raw.size() && is_name_char(raw[k])) ++k;
    if (k == 0 || !is_name_start_char(raw[0])) return false;
    if (k < raw.size() && raw[k] == '[') {
        const std::size_t close = raw.find(']', k);
        if (close == std::string_view::npos) return false;
        k = close + 1;
    }
    if (k < raw.size() && raw[k] == '+') ++k;
    return k < raw.size() && raw[k] == '=';
}

// True when the word may lead to the command (a reserved word, a function
// or coproc keyword, a case); false for most words, judged by their first
// character alone.
bool may_lead(const PosixWord& w) {
    if (w.kind != PosixWord::Kind::Word) return true;
    if (w.quoted || w.text.empty()) return false;
    switch (w.text[0]) {
        case 'i': case 't': case 'e': case 'd': case 'w': case 'u': case '!': case '{': case '}': case 'f': case 'c':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::vector<PosixWord> read_posix_words(std::string_view statement) { return WordReader(statement).run(); }

std::size_t program_word_index(const std::vector<PosixWord>& words) {
    const std::size_t n = words.size();
    std::size_t i = 0;
    while (i < n) {
        const PosixWord& w = words[i];
        // The common case: a plain command word followed by a plain word.
        if (!may_lead(w) && (i + 1 >= n || words[i + 1].kind == PosixWord::Kind::Word)) break;
        if (w.kind != PosixWord::Kind::Word || leads_to_command(w)) {
            ++i;
            continue;
        }
        if (w.is("time")) {
            ++i;
            while (i < n && (words[i].is("-p") || words[i].is("--"))) ++i;
            continue;
        }
        if (w.is("coproc")) {
            ++i;
            if (i + 1 < n && words[i].kind == PosixWord::Kind::Word && is_shell_name(words[i].text) &&
                is_group_word(words[i + 1]))
                ++i;
            continue;
        }
        if (w.is("function")) {
            i += 2;
            continue;
        }
        if (w.is("case")) {
            i += 2;
            if (i < n && words[i].is("in")) ++i;
            continue;
        }
        // NAME ( ) before a group: a function header.
        if (i + 2 < n && words[i + 1].kind == PosixWord::Kind::Open &&
            words[i + 2].kind == PosixWord::Kind::Close && (i + 3 == n || is_group_word(words[i + 3]))) {
            i += 3;
            continue;
        }
        // PATTERN ) before a command: a case pattern. Without a command
        // after it ("(telnet)", "(x) > out") the ")" closes a subshell.
        if (i + 2 < n && words[i + 1].kind == PosixWord::Kind::Close &&
            (words[i + 2].kind == PosixWord::Kind::Open ||
             (words[i + 2].kind == PosixWord::Kind::Word && !is_redirection(words[i + 2])))) {
            i += 2;
            continue;
        }
        break;
    }
    return std::min(i, n);
}

Words posix_argv(std::string_view statement) { return posix_argv(statement, read_posix_words(statement)); }

Words posix_argv(std::string_view statement, const std::vector<PosixWord>& words) {
    Words argv = posix_command_words(statement, words);
    if (!strip_exec_wrappers_in_place(argv)) return Words{};
    return argv;
}

Words posix_command_words(std::string_view statement) {
    return posix_command_words(statement, read_posix_words(statement));
}

Words posix_command_words(std::string_view statement, const std::vector<PosixWord>& words) {
    std::size_t i = program_word_index(words);
    const auto skip = [&](auto&& leading) {
        while (i < words.size() && (words[i].kind != PosixWord::Kind::Word || leading(words[i]))) ++i;
    };
    skip([](const PosixWord& w) { return w.text == "call" || w.text == "&"; });
    skip([&](const PosixWord& w) { return is_assignment(statement, w); });
    Words argv;
    argv.reserve(words.size() - std::min(i, words.size()));
    for (; i < words.size(); ++i) {
        const PosixWord& w = words[i];
        if (w.kind != PosixWord::Kind::Word) continue;
        // A brace group bash expands gives several words ({git,push} is
        // "git push"); words with quotes or expansions are left as they are.
        if (!w.quoted) {
            const std::string_view raw = statement.substr(w.begin, w.end - w.begin);
            if (raw.find_first_of("$`") == std::string_view::npos && expands_brace_group(raw)) {
                if (auto expanded = expand_braces(w.text, 0)) {
                    for (auto& e : *expanded) argv.push_back(std::move(e));
                    continue;
                }
            }
        }
        argv.push_back(w.text);
    }
    return argv;
}

Words normalized_argv(std::string_view statement, ShellDialect dialect) {
    return dialect == ShellDialect::Posix ? posix_argv(statement) : split_argv(statement);
}

bool word_is_single_quoted(std::string_view statement, std::string_view text) {
    bool found = false;
    for (const auto& w : read_posix_words(statement)) {
        if (w.kind != PosixWord::Kind::Word || w.text != text) continue;
        if (!w.single_quoted) return false;
        found = true;
    }
    return found;
}

}  // namespace quor::rules
