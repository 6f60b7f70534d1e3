#include "rules/posix_words.hpp"

#include "base/text.hpp"
#include "rules/brace_groups.hpp"
#include "rules/shell_lexer.hpp"

namespace quor::rules {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The bytes that mean something to the word reader; runs of others are
// copied at once.
struct Specials {
    bool byte[256] = {};
    constexpr Specials() {
        for (const char c : std::string_view(" \t\n()\\'\"`$<>*?[]")) byte[static_cast<unsigned char>(c)] = true;
    }
};
constexpr Specials kSpecials;

// The position after the single quote that closes the one at `i`, or the end.
std::size_t skip_single(std::string_view s, std::size_t i) {
    const std::size_t close = s.find('\'', i + 1);
    return close == std::string_view::npos ? s.size() : close + 1;
}

// The position after the double quote that closes the one at `i`, or the end.
std::size_t skip_double(std::string_view s, std::size_t i) {
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] == '\\') {
            ++j;
        } else if (s[j] == '"') {
            return j + 1;
        }
    }
    return s.size();
}

// The position after the backquote that closes the one at `i`, or the end.
std::size_t skip_backquote(std::string_view s, std::size_t i) {
    for (std::size_t j = i + 1; j < s.size(); ++j) {
        if (s[j] == '\\') {
            ++j;
        } else if (s[j] == '`') {
            return j + 1;
        }
    }
    return s.size();
}

// The position after the bracket that closes the `open` at `i` (quotes and
// escapes inside skipped), or the end.
std::size_t skip_group(std::string_view s, std::size_t i, char open, char close) {
    int depth = 0;
    for (std::size_t j = i; j < s.size();) {
        const char c = s[j];
        if (c == '\\') {
            j += 2;
        } else if (c == '\'') {
            j = skip_single(s, j);
        } else if (c == '"') {
            j = skip_double(s, j);
        } else if (c == '`') {
            j = skip_backquote(s, j);
        } else {
            if (c == open) ++depth;
            if (c == close && --depth == 0) return j + 1;
            ++j;
        }
    }
    return s.size();
}

bool all_digits(std::string_view text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

class WordReader {
   public:
    explicit WordReader(std::string_view s) : s_(s) {}

    std::vector<PosixWord> run() {
        out_.reserve(8);
        while (i_ < s_.size()) step();
        finish(s_.size());
        return std::move(out_);
    }

   private:
    void start() {
        if (open_) return;
        open_ = true;
        word_ = PosixWord{};
        word_.begin = i_;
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

    void paren(PosixWord::Kind kind) {
        finish(i_);
        PosixWord p;
        p.kind = kind;
        p.text = std::string(1, s_[i_]);
        p.begin = i_;
        p.end = i_ + 1;
        out_.push_back(std::move(p));
        ++i_;
    }

    // Appends the raw text [i_, end) and moves past it.
    void raw_to(std::size_t end) {
        word_.text.append(s_.substr(i_, end - i_));
        outside_ = true;
        i_ = end;
    }

    void double_quoted() {
        word_.quoted = true;
        outside_ = true;
        ++i_;
        while (i_ < s_.size() && s_[i_] != '"') {
            const char c = s_[i_];
            if (c == '\\' && i_ + 1 < s_.size()) {
                const char e = s_[i_ + 1];
                if (e == '\n') {
                    i_ += 2;
                    continue;
                }
                if (e == '$' || e == '`' || e == '"' || e == '\\') {
                    word_.text.push_back(e);
                    i_ += 2;
                    continue;
                }
            }
            if (c == '$' && i_ + 1 < s_.size() && (s_[i_ + 1] == '(' || s_[i_ + 1] == '{')) {
                raw_to(s_[i_ + 1] == '(' ? skip_group(s_, i_ + 1, '(', ')') : skip_group(s_, i_ + 1, '{', '}'));
                continue;
            }
            if (c == '`') {
                raw_to(skip_backquote(s_, i_));
                continue;
            }
            word_.text.push_back(c);
            ++i_;
        }
        if (i_ < s_.size()) ++i_;
    }

    void step() {
        const char c = s_[i_];
        const char n = i_ + 1 < s_.size() ? s_[i_ + 1] : '\0';
        if (is_blank(c)) {
            finish(i_);
            ++i_;
            return;
        }
        switch (c) {
            case '(':
                paren(PosixWord::Kind::Open);
                return;
            case ')':
                paren(PosixWord::Kind::Close);
                return;
            case '\\':
                if (n == '\n') {
                    i_ += 2;  // a line continuation
                    return;
                }
                start();
                word_.quoted = true;
                outside_ = true;
                if (i_ + 1 < s_.size()) {
                    ++i_;
                    const std::size_t len = utf8_step(s_, i_).length;
                    word_.text.append(s_.substr(i_, len));
                    i_ += len;
                } else {
                    word_.text.push_back('\\');
                    ++i_;
                }
                return;
            case '\'': {
                start();
                word_.quoted = true;
                const std::size_t end = skip_single(s_, i_);
                const std::size_t content_end = end > i_ + 1 && end <= s_.size() && s_[end - 1] == '\'' ? end - 1 : end;
                word_.text.append(s_.substr(i_ + 1, content_end - (i_ + 1)));
                i_ = end;
                return;
            }
            case '"':
                start();
                double_quoted();
                return;
            case '`':
                start();
                raw_to(skip_backquote(s_, i_));
                return;
            case '$':
                start();
                if (n == '\'') {
                    word_.quoted = true;
                    outside_ = true;
                    i_ += 2;
                    while (i_ < s_.size() && s_[i_] != '\'') {
                        if (s_[i_] == '\\' && i_ + 1 < s_.size()) {
                            i_ = decode_dollar_quote_escape(s_, i_, word_.text);
                        } else {
                            word_.text.push_back(s_[i_++]);
                        }
                    }
                    if (i_ < s_.size()) ++i_;
                } else if (n == '"') {
                    ++i_;
                    double_quoted();
                } else if (n == '(') {
                    raw_to(skip_group(s_, i_ + 1, '(', ')'));
                } else if (n == '{') {
                    raw_to(skip_group(s_, i_ + 1, '{', '}'));
                } else if (n == '$') {
                    raw_to(i_ + 2);
                } else {
                    raw_to(i_ + 1);
                }
                return;
            case '<':
            case '>':
                if (n == '(') {
                    start();
                    raw_to(skip_group(s_, i_ + 1, '(', ')'));
                    return;
                }
                // A redirection starts a word of its own, unless only a
                // descriptor number (or "&" of "&>") stands before it.
                if (open_ && !word_.quoted && !all_digits(word_.text) && word_.text != "&" &&
                    !word_.text.ends_with('<') && !word_.text.ends_with('>')) {
                    finish(i_);
                }
                start();
                raw_to(i_ + 1);
                return;
            case '*':
            case '?':
                start();
                word_.glob = true;
                raw_to(i_ + 1);
                return;
            case '[':
                start();
                bracket_ = true;
                raw_to(i_ + 1);
                return;
            case ']':
                start();
                if (bracket_) word_.glob = true;
                raw_to(i_ + 1);
                return;
            default: {
                start();
                std::size_t end = i_ + 1;
                while (end < s_.size() && !kSpecials.byte[static_cast<unsigned char>(s_[end])]) ++end;
                raw_to(end);
                return;
            }
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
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

Words posix_argv(std::string_view statement) {
    const std::vector<PosixWord> words = read_posix_words(statement);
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
    if (!strip_exec_wrappers_in_place(argv)) return Words{};
    return argv;
}

Words normalized_argv(std::string_view statement, ShellDialect dialect) {
    return dialect == ShellDialect::Posix ? posix_argv(statement) : normalized_argv(statement);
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
