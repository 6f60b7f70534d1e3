#include "guards/proof_words.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>

#include "base/text.hpp"
#include "rules/shell_text.hpp"

namespace quor::guards {

namespace {

bool is_blank_byte(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }



// Characters after which (unquoted, unescaped) a "#" starts a comment, as the
// shell reads it: blanks, line feeds and the operator characters.
bool ends_token(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '(' || c == ')' || c == '|';
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads up to `max` hexadecimal digits at `pos`; returns the digit count.
std::size_t read_hex(std::string_view s, std::size_t pos, std::size_t max, std::uint32_t& value) {
    std::size_t count = 0;
    value = 0;
    while (count < max && pos + count < s.size()) {
        const int d = hex_digit(s[pos + count]);
        if (d < 0) break;
        value = value * 16 + static_cast<std::uint32_t>(d);
        ++count;
    }
    return count;
}

bool is_scalar_value(std::uint32_t code) { return code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF); }

struct DollarQuoted {
    std::string text;
    std::size_t end = 0;  // just after the closing quote
};

// Decodes a $'...' string whose contents start at `pos`; none when the
// statement ends before the closing quote.
std::optional<DollarQuoted> read_dollar_quoted(std::string_view s, std::size_t pos) {
    std::string out;
    while (pos < s.size()) {
        const char c = s[pos];
        if (c == '\'') return DollarQuoted{std::move(out), pos + 1};
        if (c != '\\') {
            copy_next_char(s, pos, out);
            continue;
        }
        if (pos + 1 >= s.size()) {
            out.push_back('\\');
            return std::nullopt;
        }
        const char e = s[pos + 1];
        pos += 2;
        switch (e) {
            case '"': out.push_back('"'); continue;
            case '\'': out.push_back('\''); continue;
            case '\\': out.push_back('\\'); continue;
            case 'a': out.push_back('\x07'); continue;
            case 'b': out.push_back('\x08'); continue;
            case 'e':
            case 'E': out.push_back('\x1B'); continue;
            case 'f': out.push_back('\f'); continue;
            case 'n': out.push_back('\n'); continue;
            case 'r': out.push_back('\r'); continue;
            case 't': out.push_back('\t'); continue;
            case 'v': out.push_back('\v'); continue;
            default: break;
        }
        if (e == 'x' || e == 'u' || e == 'U') {
            const std::size_t max = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            std::uint32_t code = 0;
            const std::size_t count = read_hex(s, pos, max, code);
            if (count == 0) {
                out.push_back('\\');
                out.push_back(e);
                continue;
            }
            pos += count;
            if (is_scalar_value(code)) append_utf8(out, code);
            continue;
        }
        if (e >= '0' && e <= '7') {
            std::uint32_t code = static_cast<std::uint32_t>(e - '0');
            std::size_t count = 1;
            while (count < 3 && pos < s.size() && s[pos] >= '0' && s[pos] <= '7') {
                code = code * 8 + static_cast<std::uint32_t>(s[pos] - '0');
                ++pos;
                ++count;
            }
            append_utf8(out, code);
            continue;
        }
        // Any other escape stays as written.
        out.push_back('\\');
        --pos;
        copy_next_char(s, pos, out);
    }
    return std::nullopt;
}

// ---- Brace groups as bash reads them --------------------------------------
//
// bash expands braces on the word as written, before any other expansion.
// It looks for the first "{" (not of a ${...}, not quoted) that has a
// closing "}", and the "}" that closes it is the first one at the group's
// own level after an unquoted "," or ".." at that level; a "}" met before
// that stays an ordinary character. A "{" right at the start of the text
// (or after an escaped blank) followed by "}" is never a group. When the
// text between the braces holds a "," (bash's check here only skips
// backslash-escaped ones) or is a valid sequence, the group is expanded;
// otherwise the braces stay, bash goes on after the "}", and the text after
// it counts as a start of its own.

constexpr std::size_t kNoPos = std::string_view::npos;

bool is_brace_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::size_t skip_substitution(std::string_view s, std::size_t i);

// The position after a $'...' string whose contents start at `i`.
std::size_t skip_ansi_quoted(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        if (s[i] == '\\') {
            i += 2;
            continue;
        }
        if (s[i] == '\'') return i + 1;
        ++i;
    }
    return s.size();
}

// The position after a "..." string whose contents start at `i`.
std::size_t skip_double_quoted(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\') {
            i += 2;
        } else if (c == '"') {
            return i + 1;
        } else if (c == '$' && i + 1 < s.size() && s[i + 1] == '(') {
            i = skip_substitution(s, i + 2);
        } else {
            ++i;
        }
    }
    return s.size();
}

// The position after a `...` string whose contents start at `i`.
std::size_t skip_backquoted(std::string_view s, std::size_t i) {
    while (i < s.size()) {
        if (s[i] == '\\') {
            i += 2;
            continue;
        }
        if (s[i] == '`') return i + 1;
        ++i;
    }
    return s.size();
}

// The position after the ")" closing a $( ), <( ) or >( ) whose text starts
// at `i`; parentheses are counted outside quotes. A "$(" inside double
// quotes is skipped by a nested call, so the depth of the calls is the
// nesting of quotes and substitutions as written.
std::size_t skip_substitution(std::string_view s, std::size_t i) {
    std::size_t depth = 1;
    while (i < s.size()) {
        const char c = s[i];
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == '\'') {
            const std::size_t end = s.find('\'', i + 1);
            if (end == kNoPos) return s.size();
            i = end + 1;
            continue;
        }
        if (c == '"') {
            i = skip_double_quoted(s, i + 1);
            continue;
        }
        if (c == '`') {
            i = skip_backquoted(s, i + 1);
            continue;
        }
        if (c == '$' && i + 1 < s.size() && s[i + 1] == '\'') {
            i = skip_ansi_quoted(s, i + 2);
            continue;
        }
        if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return i + 1;
        }
        ++i;
    }
    return s.size();
}

// One pass over a word that finds, for every "{" that may open a group, the
// "}" that closes it. Every candidate's search for its "}" runs at once: the
// searches are kept on a stack grouped by the brace height at which they
// stand at their own level; a group's searches either still wait for their
// first separator or are ready to be closed by the next "}" at that height.
// Positions are 32-bit: callers pass shorter words.
class GroupCloserScan {
   public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    explicit GroupCloserScan(std::string_view s) { read(s); }

    std::vector<std::uint32_t> candidates;  // unquoted "{" outside every ${...}
    std::vector<std::uint32_t> closers;     // per candidate, its "}" or kNone
    std::vector<std::uint32_t> operators;   // unquoted ; & | ( ) < > outside substitutions

   private:
    struct List {
        std::uint32_t head = kNone;
        std::uint32_t tail = kNone;
        bool empty() const { return head == kNone; }
    };
    struct Level {
        std::int64_t height;
        List waiting;  // no "," or ".." at their level yet
        List ready;    // closed by the next "}" at their level
    };

    void append(List& to, const List& from) {
        if (from.empty()) return;
        if (to.empty()) {
            to = from;
        } else {
            next_[to.tail] = from.head;
            to.tail = from.tail;
        }
    }

    void open(std::size_t pos, bool candidate) {
        ++height_;
        if (!candidate) return;
        const auto id = static_cast<std::uint32_t>(candidates.size());
        candidates.push_back(static_cast<std::uint32_t>(pos));
        closers.push_back(kNone);
        next_.push_back(kNone);
        stack_.push_back(Level{height_, List{id, id}, List{}});
    }

    void separator() {
        if (stack_.empty() || stack_.back().height != height_) return;
        append(stack_.back().ready, stack_.back().waiting);
        stack_.back().waiting = List{};
    }

    void close(std::size_t pos) {
        if (!stack_.empty() && stack_.back().height == height_) {
            Level& top = stack_.back();
            for (std::uint32_t id = top.ready.head; id != kNone; id = id == top.ready.tail ? kNone : next_[id])
                closers[id] = static_cast<std::uint32_t>(pos);
            // The searches still waiting pass this "}" and stand one lower.
            if (top.waiting.empty()) {
                stack_.pop_back();
            } else if (stack_.size() >= 2 && stack_[stack_.size() - 2].height == height_ - 1) {
                const List waiting = top.waiting;
                stack_.pop_back();
                append(stack_.back().waiting, waiting);
            } else {
                top.height = height_ - 1;
                top.ready = List{};
            }
        }
        --height_;
    }

    void read(std::string_view s) {
        std::size_t param_depth = 0;  // inside ${...}, where plain braces nest
        std::size_t i = 0;
        while (i < s.size()) {
            const char c = s[i];
            const char next = i + 1 < s.size() ? s[i + 1] : '\0';
            switch (c) {
                case '\\': i += 2; continue;
                case '\'': {
                    const std::size_t end = s.find('\'', i + 1);
                    i = end == kNoPos ? s.size() : end + 1;
                    continue;
                }
                case '"': i = skip_double_quoted(s, i + 1); continue;
                case '`': i = skip_backquoted(s, i + 1); continue;
                case '$':
                    if (next == '\'') {
                        i = skip_ansi_quoted(s, i + 2);
                        continue;
                    }
                    if (next == '(') {
                        i = skip_substitution(s, i + 2);
                        continue;
                    }
                    if (next == '{') {
                        open(i + 1, false);
                        ++param_depth;
                        i += 2;
                        continue;
                    }
                    break;
                case '<':
                case '>':
                    if (next == '(') {
                        i = skip_substitution(s, i + 2);
                        continue;
                    }
                    operators.push_back(static_cast<std::uint32_t>(i));
                    break;
                case ';':
                case '&':
                case '|':
                case '(':
                case ')': operators.push_back(static_cast<std::uint32_t>(i)); break;
                case '{':
                    open(i, param_depth == 0);
                    if (param_depth > 0) ++param_depth;
                    break;
                case '}':
                    close(i);
                    if (param_depth > 0) --param_depth;
                    break;
                case ',': separator(); break;
                case '.':
                    if (next == '.' && (i + 2 >= s.size() || s[i + 2] != '}')) separator();
                    break;
                default: break;
            }
            ++i;
        }
    }

    std::int64_t height_ = 0;
    std::vector<Level> stack_;
    std::vector<std::uint32_t> next_;  // links of the lists
};

// Reads an integer as strtoimax does after its blanks: an optional sign and
// decimal digits. False when there is no digit or the value overflows.
bool read_integer(std::string_view s, std::size_t& pos, std::int64_t& value) {
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
    if (pos >= s.size() || !is_digit(s[pos])) return false;
    value = 0;
    bool overflow = false;
    for (; pos < s.size() && is_digit(s[pos]); ++pos) {
        const int digit = s[pos] - '0';
        if (overflow || __builtin_mul_overflow(value, 10, &value) ||
            (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value)))
            overflow = true;
    }
    return !overflow;
}

// bash's sequence expression between the braces: x..y or x..y..n, with x
// and y both integers or both single letters and n an integer. bash also
// leaves a sequence whose numbers overflow, or that would have more than
// INT_MAX - 2 elements, as it is.
bool is_sequence_expression(std::string_view a) {
    std::size_t pos = 0;
    std::int64_t first = 0;
    bool letters = false;
    if (!a.empty() && is_letter(a[0])) {
        letters = true;
        pos = 1;
    } else if (!read_integer(a, pos, first)) {
        return false;
    }
    if (a.substr(pos, 2) != "..") return false;
    pos += 2;
    std::int64_t last = 0;
    if (pos < a.size() && is_letter(a[pos]) && (pos + 1 == a.size() || a[pos + 1] == '.')) {
        if (!letters) return false;
        ++pos;
    } else {
        if (letters) return false;
        if (pos >= a.size()) return false;
        const bool numeric =
            is_digit(a[pos]) || ((a[pos] == '+' || a[pos] == '-') && pos + 1 < a.size() && is_digit(a[pos + 1]));
        if (!numeric || !read_integer(a, pos, last)) return false;
    }
    std::int64_t step = 1;
    if (pos < a.size()) {
        if (a.substr(pos, 2) != ".." || pos + 2 >= a.size()) return false;
        pos += 2;
        if (!read_integer(a, pos, step) || pos != a.size()) return false;
    }
    if (step == std::numeric_limits<std::int64_t>::min()) return false;
    if (letters) return true;
    std::int64_t span = 0;
    if (__builtin_sub_overflow(last, first, &span) || span < std::numeric_limits<std::int64_t>::min() + 3 ||
        span > std::numeric_limits<std::int64_t>::max() - 2)
        return false;
    const std::int64_t magnitude = span < 0 ? -span : span;
    const std::int64_t stride = step == 0 ? 1 : step < 0 ? -step : step;
    return magnitude / stride <= INT_MAX - 3;
}

bool any_between(const std::vector<std::uint32_t>& sorted, std::size_t low, std::size_t high) {
    const auto it = std::upper_bound(sorted.begin(), sorted.end(), low);
    return it != sorted.end() && *it < high;
}

enum class Quote { None, Double, Single };

class Tokenizer {
   public:
    Tokenizer(std::string_view s, std::size_t offset) : s_(s), offset_(offset) {}

    std::optional<std::vector<ProofWord>> run() {
        bool token_start = true;  // a "#" here would start a comment
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            if (quote_ == Quote::None && is_blank_byte(c)) {
                emit();
                ++pos_;
                token_start = c != '\r' && c != '\f';
                continue;
            }
            if (quote_ == Quote::None && c == '#' && token_start) {
                // A comment runs to the end of the line; the line feed ends it.
                emit();
                while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
                continue;
            }
            // A backslash-newline outside single quotes is a line
            // continuation: the shell removes both, so it starts no word.
            if (c == '\\' && quote_ != Quote::Single && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') {
                pos_ += 2;
                token_start = false;
                continue;
            }
            if (!word_) begin_word();
            token_start = false;
            const std::size_t before = pos_;
            if (!step(c, token_start)) return std::nullopt;
            raw_.append(s_.substr(before, pos_ - before));
        }
        if (quote_ != Quote::None) return std::nullopt;
        emit();
        return std::move(words_);
    }

   private:
    // Handles the byte at the position; false when the statement cannot be read.
    bool step(char c, bool& token_start) {
        ProofWord& w = *word_;
        if (quote_ == Quote::Single) {
            if (c == '\'') {
                quote_ = Quote::None;
                ++pos_;
            } else {
                note_quoted(c);
                copy_next_char(s_, pos_, w.text);
            }
            return true;
        }
        track_nesting(c);
        if (c == '"') {
            quote_ = quote_ == Quote::Double ? Quote::None : Quote::Double;
            ++pos_;
            return true;
        }
        if (c == '\'') {
            if (quote_ == Quote::Double) {
                w.text.push_back('\'');
            } else {
                quote_ = Quote::Single;
            }
            ++pos_;
            return true;
        }
        if ((c == '<' || c == '>') && pos_ + 1 < s_.size() && s_[pos_ + 1] == '(') {
            pending_paren_ = true;
            w.dynamic = true;
            w.text.push_back(c);
            ++pos_;
            return true;
        }
        if (c == '\\') {
            if (pos_ + 1 >= s_.size()) return false;
            const char next = s_[pos_ + 1];
            if (quote_ == Quote::Double && next != '"' && next != '$' && next != '\\' && next != '`' && next != '\n')
                w.text.push_back('\\');
            note_quoted(next);
            pos_ += 1;
            copy_next_char(s_, pos_, w.text);
            return true;
        }
        if (c == '`') {
            w.dynamic = true;
            w.text.push_back('`');
            ++pos_;
            return true;
        }
        if (c == '~' && quote_ == Quote::None) {
            if (w.text.empty()) {
                w.leading_tilde = true;
            } else if (w.text.back() == '=') {
                w.dynamic = true;
            }
            w.text.push_back('~');
            ++pos_;
            return true;
        }
        if (c == '$') {
            dollar(w);
            return true;
        }
        if (quote_ == Quote::None && (c == '{' || c == '}')) {
            any_brace_ = true;
            if (c == '{' && (w.text.empty() || w.text.back() != '$')) open_brace_ = true;
            w.text.push_back(c);
            ++pos_;
            return true;
        }
        if (quote_ == Quote::None && ends_token(c)) token_start = true;
        if (quote_ == Quote::None) {
            if (c == '*' || c == '?' || (c == ']' && open_bracket_)) w.glob = true;
            if (c == '[') open_bracket_ = true;
        }
        if (quote_ == Quote::Double) note_quoted(c);
        copy_next_char(s_, pos_, w.text);
        return true;
    }

    void begin_word() {
        word_.emplace();
        raw_.clear();
        any_brace_ = false;
        open_brace_ = false;
        open_bracket_ = false;
        began_nested_ = !nesting_.empty();
    }

    void note_quoted(char c) {
        if (c == '{' || c == '}' || c == ',') word_->quoted_brace_chars = true;
    }

    // Follows the $( ), <( ), >( ), ${ } and backquote constructs across
    // words. The shell keeps blanks inside them in one word while this
    // reader splits there, so the brace test of such a piece cannot see the
    // whole word. A construct is closed only in the quoting it was opened in
    // (quotes inside a substitution come in pairs), and a "${" ends at its
    // first "}".
    void track_nesting(char c) {
        if (pending_paren_) {
            pending_paren_ = false;
            nesting_.push_back(Nesting{'(', quote_});
            return;
        }
        const bool same_quote = !nesting_.empty() && nesting_.back().quote == quote_;
        const char top = nesting_.empty() ? '\0' : nesting_.back().kind;
        if (c == '(' && same_quote && top == '(') {
            nesting_.push_back(Nesting{'(', quote_});
        } else if ((c == ')' && same_quote && top == '(') || (c == '}' && same_quote && top == '{')) {
            nesting_.pop_back();
        } else if (c == '`') {
            if (same_quote && top == '`')
                nesting_.pop_back();
            else
                nesting_.push_back(Nesting{'`', quote_});
        }
    }

    void dollar(ProofWord& w) {
        const char next = pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0';
        // $'...' is a quote only outside double quotes; inside them the
        // shell keeps "$'" as two ordinary characters.
        if (next == '\'' && quote_ == Quote::None) {
            if (auto decoded = read_dollar_quoted(s_, pos_ + 2)) {
                for (const char d : decoded->text) note_quoted(d);
                w.text += decoded->text;
                w.ansi_c_quoted = true;
                pos_ = decoded->end;
                return;
            }
        }
        if (next == '(' && pos_ + 1 < s_.size()) {
            pending_paren_ = true;
            w.dynamic = true;
            w.text.push_back('$');
            ++pos_;
            return;
        }
        if (auto ref = parse_variable_reference(s_, pos_)) {
            WordExpansion e;
            e.name = ref->first;
            e.command_start = offset_ + pos_;
            e.command_end = offset_ + ref->second;
            e.word_start = w.text.size();
            w.text += "${";
            w.text += ref->first;
            w.text += "}";
            e.word_end = w.text.size();
            e.in_double_quotes = quote_ == Quote::Double;
            w.expansions.push_back(std::move(e));
            pos_ = ref->second;
            return;
        }
        w.dynamic = true;
        if (next == '{' && pos_ + 1 < s_.size()) {
            w.unmodeled_parameter = true;
            nesting_.push_back(Nesting{'{', quote_});
        }
        w.text.push_back('$');
        ++pos_;
    }

    void emit() {
        if (!word_) return;
        ProofWord& w = *word_;
        if (expands_brace_group(raw_)) {
            w.dynamic = true;
            w.brace_expansion = true;
        }
        if (began_nested_ || !nesting_.empty()) {
            // A piece of a longer shell word: every brace counts.
            if (any_brace_) w.dynamic = true;
            if (open_brace_) w.brace_expansion = true;
        }
        words_.push_back(std::move(w));
        word_.reset();
    }

    struct Nesting {
        char kind;    // '(' for $( ) <( ) >( ) and the parentheses inside, '{' for ${ }, '`'
        Quote quote;  // the quoting it was opened in
    };

    std::string_view s_;
    std::size_t offset_;
    std::size_t pos_ = 0;
    Quote quote_ = Quote::None;
    std::optional<ProofWord> word_;
    std::vector<ProofWord> words_;
    std::string raw_;          // the current word as written, without line continuations
    bool any_brace_ = false;   // the current word holds an unquoted "{" or "}"
    bool open_brace_ = false;  // ... an unquoted "{" not right after "$"
    bool open_bracket_ = false;  // an unquoted "[" stood earlier in the word
    bool began_nested_ = false;   // the current word began inside a construct of nesting_
    bool pending_paren_ = false;  // the next character is the "(" of $( <( >(
    std::vector<Nesting> nesting_;  // the constructs open at the position, innermost last
};

}  // namespace

bool copy_next_char(std::string_view source, std::size_t& pos, std::string& word) {
    if (pos >= source.size()) return false;
    const std::size_t len = utf8_step(source, pos).length;
    word.append(source.substr(pos, len));
    pos += len;
    return true;
}

std::optional<std::pair<std::string, std::size_t>> parse_variable_reference(std::string_view text, std::size_t pos) {
    if (pos + 1 >= text.size()) return std::nullopt;
    const char next = text[pos + 1];
    if (next == '{') {
        std::size_t end = pos + 2;
        while (end < text.size() && rules::is_name_char(text[end])) ++end;
        if (end == pos + 2 || end >= text.size() || text[end] != '}') return std::nullopt;
        return std::pair{std::string(text.substr(pos + 2, end - pos - 2)), end + 1};
    }
    if (rules::is_name_start_char(next)) {
        std::size_t end = pos + 2;
        while (end < text.size() && rules::is_name_char(text[end])) ++end;
        return std::pair{std::string(text.substr(pos + 1, end - pos - 1)), end};
    }
    return std::nullopt;
}

std::optional<std::vector<std::string>> expand_braces(std::string_view text, unsigned depth) {
    if (depth > 8) return std::nullopt;
    const std::size_t open = text.find('{');
    if (open == std::string_view::npos) return std::nullopt;

    std::vector<std::string_view> alternatives;
    std::size_t level = 1;
    std::size_t piece_start = open + 1;
    std::size_t close = std::string_view::npos;
    bool has_comma = false;
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{') {
            ++level;
        } else if (c == '}') {
            if (--level == 0) {
                close = i;
                break;
            }
        } else if (c == ',' && level == 1) {
            has_comma = true;
            alternatives.push_back(text.substr(piece_start, i - piece_start));
            piece_start = i + 1;
        }
    }
    if (close == std::string_view::npos || !has_comma) return std::nullopt;
    alternatives.push_back(text.substr(piece_start, close - piece_start));

    const std::string_view prefix = text.substr(0, open);
    const std::string_view suffix = text.substr(close + 1);
    std::vector<std::string> result;
    for (const auto alternative : alternatives) {
        std::string combined;
        combined.reserve(prefix.size() + alternative.size() + suffix.size());
        combined.append(prefix).append(alternative).append(suffix);
        if (combined.find('{') == std::string::npos) {
            result.push_back(std::move(combined));
        } else if (auto inner = expand_braces(combined, depth + 1)) {
            for (auto& s : *inner) result.push_back(std::move(s));
        } else {
            result.push_back(std::move(combined));
        }
        if (result.size() > 256) break;
    }
    return result;
}

bool expands_brace_group(std::string_view raw) {
    // A group needs a "{", a "}" and a "," or ".." between them.
    const std::size_t first_open = raw.find('{');
    if (first_open == std::string_view::npos) return false;
    const std::size_t last_close = raw.rfind('}');
    if (last_close == std::string_view::npos || last_close < first_open) return false;
    const std::string_view inside = raw.substr(first_open, last_close - first_open);
    if (inside.find(',') == std::string_view::npos && inside.find("..") == std::string_view::npos) return false;
    if (raw.size() >= GroupCloserScan::kNone) return true;  // beyond the scan's positions: count it as a group

    const GroupCloserScan scan(raw);
    // The commas bash's separator check sees: all but backslash-escaped ones.
    std::vector<std::uint32_t> commas;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\')
            ++i;
        else if (raw[i] == ',')
            commas.push_back(static_cast<std::uint32_t>(i));
    }
    std::size_t start = 0;  // where the text bash is looking at begins
    for (std::size_t id = 0; id < scan.candidates.size(); ++id) {
        const std::size_t open = scan.candidates[id];
        if (open < start) continue;
        const bool blank_before = open == start || is_brace_blank(raw[open - 1]);
        const bool empty_after = open + 1 == raw.size() || raw[open + 1] == '}' || is_brace_blank(raw[open + 1]);
        if (blank_before && empty_after) continue;
        if (scan.closers[id] == GroupCloserScan::kNone) continue;
        const std::size_t close = scan.closers[id];
        if (any_between(commas, open, close)) return true;
        if (is_sequence_expression(raw.substr(open + 1, close - open - 1))) return true;
        // The braces stay. Where shell operators lie between them, this word
        // may join words bash reads apart: look inside the braces as well.
        if (any_between(scan.operators, open, close)) continue;
        start = close + 1;
    }
    return false;
}

std::optional<std::vector<ProofWord>> tokenize_shell_words(std::string_view statement, std::size_t offset) {
    return Tokenizer(statement, offset).run();
}

bool is_assignment_word(const ProofWord& word) {
    const std::size_t eq = word.text.find('=');
    return eq != std::string::npos && rules::is_shell_name(std::string_view(word.text).substr(0, eq));
}

}  // namespace quor::guards
