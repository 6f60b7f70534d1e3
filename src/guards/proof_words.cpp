#include "guards/proof_words.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>

#include "base/text.hpp"
#include "rules/shell_text.hpp"

namespace quor::guards {

namespace {

// The blanks that split words for bash: a carriage return or form feed is an
// ordinary character of the word.
bool is_blank_byte(char c) { return c == '\t' || c == '\n' || c == ' '; }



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
                token_start = true;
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

std::optional<std::vector<ProofWord>> tokenize_shell_words(std::string_view statement, std::size_t offset) {
    return Tokenizer(statement, offset).run();
}

bool is_assignment_word(const ProofWord& word) {
    const std::size_t eq = word.text.find('=');
    return eq != std::string::npos && rules::is_shell_name(std::string_view(word.text).substr(0, eq));
}

}  // namespace quor::guards
