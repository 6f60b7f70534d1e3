// The scanners of shell text as they were before they moved onto the shared
// cursor, kept word for word as the oracle of the differential test.

#include "lexdiff/old_scanners.hpp"

#include <cstdint>

#include "base/text.hpp"
#include "guards/removal_prover.hpp"
#include "guards/rm_guard.hpp"
#include "rules/shell_cursor.hpp"
#include "rules/shell_lexer.hpp"

namespace quor::lexdiff::old {

using rules::ShellDialect;
using rules::Words;
using rules::Pipeline;
using guards::parse_variable_reference;

// Characters after which (unquoted, unescaped) a "#" starts a comment.
bool ends_token(char c) {
    // Blanks, line feeds and operator characters. A carriage return is not among them, so a "#"
    // after one does not start a comment.
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '(' || c == ')' || c == '|';
}

// --- shell_text

namespace {

// PowerShell escapes with a backquote and Cmd with a caret, while Posix, and any value outside the
// enum, escapes with a backslash.
char old_escape_char(ShellDialect dialect) {
    switch (dialect) {
        case ShellDialect::PowerShell: return '`';
        case ShellDialect::Cmd: return '^';
        case ShellDialect::Posix: break;
    }
    return '\\';
}

// The character that ends just before `pos`, when it is valid UTF-8.
std::optional<char32_t> char_before(std::string_view text, std::size_t pos) {
    // Steps back over at most three continuation bytes to find where the character starts, then
    // decodes it. If the bytes are invalid, or the character does not end exactly at `pos`, there
    // is no result. For a two-byte character ending at `pos`, `start` moves back one byte from the
    // continuation byte to the lead byte.
    if (pos == 0) return std::nullopt;
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto step = utf8_step(text, start);
    if (!step.valid || start + step.length != pos) return std::nullopt;
    return step.value;
}

// Dollar is a Posix $'...' quote, in which a backslash escapes the next character.
enum class Quote { None, Double, Single, Dollar };

// Tracks where the leading white space of a growing buffer ends, looking at
// every byte at most once until the buffer is cleared.
class LeadingSpace {
public:
    // Resumes from the bytes already scanned, so the buffer must only grow between resets. Once a
    // byte that is not white space is seen, the count stays fixed. Invalid UTF-8 counts as not
    // white space.
    std::size_t end(std::string_view buffer) {
        while (!found_ && scanned_ < buffer.size()) {
            const auto step = utf8_step(buffer, scanned_);
            if (!step.valid || !is_unicode_whitespace(step.value)) {
                found_ = true;
                break;
            }
            scanned_ += step.length;
        }
        return scanned_;
    }
    void reset() {
        scanned_ = 0;
        found_ = false;
    }

private:
    // Number of leading bytes known to be white space.
    std::size_t scanned_ = 0;
    bool found_ = false;
};

// The statement scanner shared by `split_statements` and `split_pipelines`.
class StatementScanner {
public:
    // With `statements` set, every "|" ends a statement. Otherwise "|" ends a segment, and a
    // statement's segments become one pipeline.
    StatementScanner(ShellDialect dialect, bool statements) : dialect_(dialect), statements_(statements) {}

    // The numbered cases are tried in order for each character. Quotes and escapes come before
    // every separator, so a ";" or "|" inside them never splits.
    void run(std::string_view text) {
        const char esc = old_escape_char(dialect_);
        const std::size_t n = text.size();
        std::size_t i = 0;
        while (i < n) {
            const char c = text[i];
            const bool has_next = i + 1 < n;
            const char next = has_next ? text[i + 1] : '\0';

            // 1. Inside a quote.
            if (quote_ != Quote::None) {
                // Inside a quote every byte goes to the buffer, and only the closing quote or an
                // escape changes anything.
                buffer_.push_back(c);
                // In double quotes the dialect's escape character escapes; in a dollar-quote a
                // backslash does. Nothing escapes inside single quotes.
                const bool escapes = (quote_ == Quote::Double && c == esc) || (quote_ == Quote::Dollar && c == '\\');
                if (escapes && has_next) {
                    buffer_.push_back(next);
                    i += 2;
                } else {
                    // Double quotes close only on a double quote; single quotes and dollar-quotes
                    // close on a single quote.
                    if ((quote_ == Quote::Double && c == '"') || (quote_ != Quote::Double && c == '\'')) {
                        quote_ = Quote::None;
                    }
                    ++i;
                }
                after_other();
                continue;
            }
            // 2. An escape character with a character after it.
            if (c == esc && has_next) {
                // An escape outside quotes keeps itself and the next byte. An escape as the last
                // byte falls through to the later cases.
                buffer_.push_back(c);
                buffer_.push_back(next);
                i += 2;
                after_other();
                continue;
            }
            // 3. A quote opens; in Posix a single quote right after an unquoted
            // "$" opens a dollar-quote, in which a backslash escapes.
            if (c == '"' || c == '\'') {
                buffer_.push_back(c);
                if (c == '"') {
                    quote_ = Quote::Double;
                } else {
                    // For example "$'a'" opens a dollar-quote in Posix, while "$$'a'" opens a
                    // plain single quote, because the run of "$" is even.
                    quote_ = (dialect_ == ShellDialect::Posix && dollar_) ? Quote::Dollar : Quote::Single;
                }
                ++i;
                after_other();
                continue;
            }
            // 4. Inside a `for (` group only quotes and escapes count.
            if (depth_ > 0) {
                // For "for ((i=0; i<3; i++))" the depth goes to 2 and back to 0, so the ";" inside
                // the head is kept in the statement.
                if (c == '(') ++depth_;
                if (c == ')') --depth_;
                append_plain(c);
                ++i;
                continue;
            }
            // 5. Line ends and ";".
            if (c == '\n' || c == '\r' || c == ';') {
                // "\r" counts as a line end too, so "a\r\nb" gives the statements "a" and "b" with
                // nothing empty between them.
                end_statement();
                ++i;
                continue;
            }
            // 6. "&&" always separates; a single "&" separates in Posix and
            // Cmd unless it belongs to a redirection (&>, >&, <&).
            if (c == '&') {
                // Both checks are needed, since `next` is '\0' at the end of the text.
                if (next == '&' && has_next) {
                    end_statement();
                    i += 2;
                    continue;
                }
                // In PowerShell a single "&" is always kept. Elsewhere it is kept before ">" (as
                // in "&>") or right after an unquoted "<" or ">" (as in ">&" or "<&").
                if (dialect_ != ShellDialect::PowerShell && next != '>' && !redirection_) {
                    end_statement();
                    ++i;
                    continue;
                }
                append_plain(c);
                ++i;
                continue;
            }
            // 7. "||" ends the statement; a single "|" (or Posix "|&") ends a
            // pipeline segment.
            if (c == '|') {
                if (next == '|' && has_next) {
                    end_statement();
                    i += 2;
                    continue;
                }
                // Posix "|&" is consumed as one two-byte separator, so its "&" never reaches case
                // 6.
                const std::size_t width = (dialect_ == ShellDialect::Posix && next == '&' && has_next) ? 2 : 1;
                if (statements_) {
                    end_statement();
                } else {
                    end_segment();
                }
                i += width;
                continue;
            }
            // 8. Comments.
            if (c == '#' && dialect_ != ShellDialect::Cmd && starts_comment(text, i)) {
                while (i < n && text[i] != '\n' && text[i] != '\r') ++i;
                // The line end that stops the comment is left in place, so case 5 still ends the
                // statement on the next pass.
                after_other();
                continue;
            }
            // 9. The parenthesised head of a `for` loop.
            if (statements_ && c == '(' && buffer_is_for()) {
                // The "(" goes to the buffer and opens the head, so later parentheses only move
                // the depth.
                buffer_.push_back(c);
                depth_ = 1;
                ++i;
                after_other();
                continue;
            }
            // 10. Anything else.
            append_plain(c);
            ++i;
        }
        // Flushes the text after the last separator; empty text adds nothing.
        end_statement();
    }

    std::vector<std::string> statements;
    std::vector<Pipeline> pipelines;

private:
    // A "#" starts a comment at the start of the text, after ; & ( ) |, or after any Unicode white
    // space character. So "a#b" keeps its "#".
    static bool starts_comment(std::string_view text, std::size_t i) {
        if (i == 0) return true;
        const char prev = text[i - 1];
        if (prev == ';' || prev == '&' || prev == '(' || prev == ')' || prev == '|') return true;
        const auto before = char_before(text, i);
        return before && is_unicode_whitespace(*before);
    }

    // The buffer, trimmed at both ends, must be "for" in any letter case. It is cleared at every
    // statement end, so "x; for (" still counts.
    bool buffer_is_for() {
        const std::string_view trimmed_end = trim_ws_end(buffer_);
        const std::size_t start = leading_.end(buffer_);
        if (start >= trimmed_end.size()) return false;
        return ascii_iequals(trimmed_end.substr(start), "for");
    }

    // Appends an unquoted, unescaped character and remembers what the
    // dollar-quote and redirection rules need to know about it.
    void append_plain(char c) {
        buffer_.push_back(c);
        // "$$" is a parameter of its own, so only an odd run of "$" can
        // introduce a dollar-quote.
        dollar_ = c == '$' ? !dollar_ : false;
        // Only the last unquoted byte counts, so "> &" with a space between them makes the "&" a
        // separator.
        redirection_ = c == '<' || c == '>';
    }

    void after_other() {
        dollar_ = false;
        redirection_ = false;
    }

    void end_segment() {
        // Pieces that are empty after trimming are dropped, so ";;" or "a | | b" produce no empty
        // entries.
        const std::string_view piece = trim_ws(buffer_);
        if (!piece.empty()) {
            if (statements_) {
                statements.emplace_back(piece);
            } else {
                segments_.emplace_back(piece);
            }
        }
        buffer_.clear();
        leading_.reset();
        after_other();
    }

    void end_statement() {
        end_segment();
        // A statement that left no segments adds no pipeline.
        if (!statements_ && !segments_.empty()) {
            pipelines.push_back(std::move(segments_));
            // A moved-from vector is valid but its contents are unspecified, so clearing it makes
            // the next pipeline start empty.
            segments_.clear();
        }
    }

    ShellDialect dialect_;
    bool statements_;
    std::string buffer_;
    LeadingSpace leading_;
    std::vector<std::string> segments_;
    // The open quote; cases 1 and 3 are the only ones that change it.
    Quote quote_ = Quote::None;
    // Open parentheses of a `for` head; above 0 only quotes and escapes act.
    int depth_ = 0;
    bool dollar_ = false;
    bool redirection_ = false;
};

// How a word split reads what `split_words` leaves in words.
struct WordSplitting {
    bool separators = false;  // unquoted ; & | ( ) end a word and are dropped
    bool escapes = false;     // a backslash keeps the next character in the word
};

// `split_words`, also telling for each word whether every character of it
// came from inside plain single quotes (when `single_quoted` is given).
Words split_words_impl(std::string_view text, std::vector<bool>* single_quoted, WordSplitting how = {}) {
    // Reads one UTF-8 character at a time. Invalid bytes are kept as written but compared as the
    // replacement character, so they never act as quotes or blanks. Quotes are removed from words.
    // A quoted empty string adds no word, because a word is pushed only when its buffer is
    // non-empty.
    Words words;
    bool outside = false;  // some character of the current word lies outside '...'
    // Records whether the word had no character outside plain single quotes, then starts the next
    // word's flag.
    const auto push_word = [&](std::string& buffer) {
        words.push_back(std::move(buffer));
        if (single_quoted) single_quoted->push_back(!outside);
        outside = false;
    };
    std::string buffer;
    Quote quote = Quote::None;
    bool dollar = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto step = utf8_step(text, pos);
        const std::string_view raw = text.substr(pos, step.length);
        const char32_t c = step.valid ? step.value : kReplacementChar;
        pos += step.length;
        switch (quote) {
            // Characters inside plain single quotes leave `outside` unset, so "'a b'" is reported
            // as fully single-quoted.
            case Quote::Single:
                if (c == '\'') {
                    quote = Quote::None;
                } else {
                    buffer.append(raw);
                }
                continue;
            case Quote::Double:
                if (c == '"') {
                    quote = Quote::None;
                } else {
                    buffer.append(raw);
                    outside = true;
                }
                continue;
            // The opening "$'" and the closing quote do not set `outside`; every other character
            // does.
            case Quote::Dollar:
                if (c != '\'') outside = true;
                if (c == '\\' && pos < text.size()) {
                    // The backslash and the character it escapes stay as
                    // written; the escaped character never closes the quote.
                    buffer.append(raw);
                    const auto escaped = utf8_step(text, pos);
                    buffer.append(text.substr(pos, escaped.length));
                    pos += escaped.length;
                } else if (c == '\'') {
                    quote = Quote::None;
                } else {
                    buffer.append(raw);
                }
                continue;
            case Quote::None:
                break;
        }
        if (c == '"') {
            quote = Quote::Double;
            dollar = false;
        } else if (c == '\'') {
            if (dollar) {
                // `dollar` is set only right after an unquoted "$" was appended, so the last byte
                // of the buffer is that "$".
                buffer.pop_back();  // the "$" belongs to the quote
                quote = Quote::Dollar;
            } else {
                quote = Quote::Single;
            }
            dollar = false;
        } else if (is_unicode_whitespace(c) ||
                   (how.separators && (c == ';' || c == '&' || c == '|' || c == '(' || c == ')'))) {
            if (!buffer.empty()) push_word(buffer);
            buffer.clear();
            outside = false;
            dollar = false;
        } else if (how.escapes && c == '\\' && pos < text.size()) {
            // The backslash goes; a backslash-newline goes altogether.
            const auto escaped = utf8_step(text, pos);
            if (text[pos] != '\n') buffer.append(text.substr(pos, escaped.length));
            pos += escaped.length;
            outside = true;
            dollar = false;
        } else {
            buffer.append(raw);
            outside = true;
            // The same parity rule as the statement scanner: only an odd run of "$" lets a
            // following quote become a dollar-quote.
            dollar = c == '$' ? !dollar : false;
        }
    }
    if (!buffer.empty()) push_word(buffer);
    return words;
}

}  // namespace

std::vector<std::string> split_statements(std::string_view text, ShellDialect dialect) {
    StatementScanner scanner(dialect, true);
    scanner.run(text);
    return std::move(scanner.statements);
}

std::vector<Pipeline> split_pipelines(std::string_view text, ShellDialect dialect) {
    StatementScanner scanner(dialect, false);
    scanner.run(text);
    return std::move(scanner.pipelines);
}

// Neither separators nor escapes apply, so ";" and "\" stay inside words.
Words split_words(std::string_view text) { return split_words_impl(text, nullptr); }

// Escapes apply only in Posix; PowerShell and Cmd words keep their backslashes.
Words split_command_words(std::string_view text, ShellDialect dialect) {
    return split_words_impl(text, nullptr, WordSplitting{true, dialect == ShellDialect::Posix});
}

// --- shell_nested

std::vector<std::string> extract_command_substitutions(std::string_view text) {
    // Marks a "(" that has no closer.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::size_t n = text.size();
    std::vector<std::string> found;
    // Without any "(" or backquote there can be no substitution, so the scan is skipped.
    if (text.find_first_of("(`") == std::string_view::npos) return found;

    // The closing parenthesis of every "(", found in one pass, so that no
    // unbalanced opening makes the scan go over the rest of the text again.
    // The scan asks about openings in increasing position, so a cursor over
    // the openings answers each question.
    std::vector<std::size_t> openings;
    std::vector<std::size_t> closings;
    std::vector<std::size_t> unclosed;  // indexes into `openings`
    // Parentheses are matched by raw counting, whatever the quoting. A ")" with no open "(" is
    // ignored, and a "(" never closed keeps kNone.
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] == '(') {
            unclosed.push_back(openings.size());
            openings.push_back(i);
            closings.push_back(kNone);
        } else if (text[i] == ')' && !unclosed.empty()) {
            closings[unclosed.back()] = i;
            unclosed.pop_back();
        }
    }
    std::size_t cursor = 0;
    // The cursor only moves forward, so queries must come at increasing positions, and the scan
    // below asks them in that order.
    const auto closing_of = [&](std::size_t pos) {
        while (cursor < openings.size() && openings[cursor] < pos) ++cursor;
        return cursor < openings.size() && openings[cursor] == pos ? closings[cursor] : kNone;
    };

    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        const bool paren_next = i + 1 < n && text[i + 1] == '(';
        // Arithmetic "$((" adds nothing. If its second "(" has no closer, the scan stops.
        if (c == '$' && paren_next && i + 2 < n && text[i + 2] == '(') {
            // Arithmetic: skip to the parenthesis that closes the second "(".
            const std::size_t close = closing_of(i + 2);
            if (close == kNone) break;
            i = close + 1;
            continue;
        }
        // "$(", "<(" and ">(" give the text between the "(" and its closer, so "echo $(date)"
        // yields "date". When there is no closer, the scan moves on by one byte.
        if ((c == '$' || c == '<' || c == '>') && paren_next) {
            const std::size_t close = closing_of(i + 1);
            if (close == kNone) {
                ++i;
                continue;
            }
            found.emplace_back(text.substr(i + 2, close - i - 2));
            i = close + 1;
            continue;
        }
        // A backslash skips the next byte, so "`b\`c`" yields "b\`c". A backquote left open stops
        // the scan.
        if (c == '`') {
            std::size_t j = i + 1;
            while (j < n && text[j] != '`') j += text[j] == '\\' ? 2 : 1;
            if (j >= n) break;
            found.emplace_back(text.substr(i + 1, j - i - 1));
            i = j + 1;
            continue;
        }
        ++i;
    }
    return found;
}

// --- proof_words

namespace proof {

using guards::copy_next_char;
using guards::parse_variable_reference;
using guards::expands_brace_group;

namespace {

// The blanks that split words for bash: a carriage return or form feed is an
// ordinary character of the word.
bool is_blank_byte(char c) { return c == '\t' || c == '\n' || c == ' '; }



// Characters after which (unquoted, unescaped) a "#" starts a comment, as the
// shell reads it: blanks, line feeds and the operator characters.
bool ends_token(char c) {
    // The same set as the top-level ends_token, kept separately for the proof tokenizer.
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
    // `value` is built digit by digit: for "41" it is 4 * 16 + 1 = 65, and the count returned is
    // 2.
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

// Accepts code points up to 0x10FFFF that are not surrogates.
bool is_scalar_value(std::uint32_t code) { return code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF); }

struct DollarQuoted {
    std::string text;
    std::size_t end = 0;  // just after the closing quote
};

// Decodes a $'...' string whose contents start at `pos`; none when the
// statement ends before the closing quote.
std::optional<DollarQuoted> read_dollar_quoted(std::string_view s, std::size_t pos) {
    // Decodes bash ANSI-C escapes. The result ends just after the closing quote. A backslash at
    // the end, or text with no closing quote, gives no result.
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
        // Up to three octal digits, counting the first, are read, and the code is appended as
        // UTF-8.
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
        // Steps back to the escaped character so copy_next_char copies it after the kept
        // backslash.
        --pos;
        copy_next_char(s, pos, out);
    }
    return std::nullopt;
}

enum class Quote { None, Double, Single };

// Splits one statement into proof words. `offset` is where the statement starts in the whole
// command, and it is added to every command position of an expansion.
class Tokenizer {
   public:
    Tokenizer(std::string_view s, std::size_t offset) : s_(s), offset_(offset) {}

    std::optional<std::vector<guards::ProofWord>> run() {
        // Starts true, so a "#" at the very start of the statement opens a comment.
        bool token_start = true;  // a "#" here would start a comment
        while (pos_ < s_.size()) {
            const char c = s_[pos_];
            // Only space, tab and line feed split words outside quotes.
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
            // A word begins at its first character that is not a blank, so a comment or blanks
            // alone produce no word.
            if (!word_) begin_word();
            token_start = false;
            const std::size_t before = pos_;
            // A false return makes the whole statement unreadable, not just this word.
            if (!step(c, token_start)) return std::nullopt;
            raw_.append(s_.substr(before, pos_ - before));
        }
        // A quote still open at the end makes the statement unreadable.
        if (quote_ != Quote::None) return std::nullopt;
        emit();
        return std::move(words_);
    }

   private:
    // Handles the byte at the position; false when the statement cannot be read.
    bool step(char c, bool& token_start) {
        guards::ProofWord& w = *word_;
        // Inside single quotes only the closing quote acts; every other character is copied and
        // checked for brace characters.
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
        // Runs for every character outside single quotes, before the character is handled.
        track_nesting(c);
        if (c == '"') {
            quote_ = quote_ == Quote::Double ? Quote::None : Quote::Double;
            ++pos_;
            return true;
        }
        if (c == '\'') {
            // A single quote inside double quotes is an ordinary character of the word.
            if (quote_ == Quote::Double) {
                w.text.push_back('\'');
            } else {
                quote_ = Quote::Single;
            }
            ++pos_;
            return true;
        }
        // The "(" is left for the next step, where pending_paren_ makes track_nesting open a
        // construct.
        if ((c == '<' || c == '>') && pos_ + 1 < s_.size() && s_[pos_ + 1] == '(') {
            pending_paren_ = true;
            w.dynamic = true;
            w.text.push_back(c);
            ++pos_;
            return true;
        }
        // Inside double quotes the backslash is kept unless it escapes ", $, \, ` or a line feed,
        // so "\a" stays as "\a". A backslash at the end of the statement fails.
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
        // A tilde is marked as leading when it is the first character of the word. It makes the
        // word dynamic right after "=", as in "X=~".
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
        // Unquoted braces are noted for the brace checks in emit. A "{" right after "$" is not
        // counted as opening a brace.
        if (quote_ == Quote::None && (c == '{' || c == '}')) {
            any_brace_ = true;
            if (c == '{' && (w.text.empty() || w.text.back() != '$')) open_brace_ = true;
            w.text.push_back(c);
            ++pos_;
            return true;
        }
        if (quote_ == Quote::None && ends_token(c)) token_start = true;
        if (quote_ == Quote::None) {
            // "*" and "?" mark a glob, and so does "]" once an unquoted "[" came earlier in the
            // word.
            if (c == '*' || c == '?' || (c == ']' && open_bracket_)) w.glob = true;
            if (c == '[') open_bracket_ = true;
        }
        if (quote_ == Quote::Double) note_quoted(c);
        copy_next_char(s_, pos_, w.text);
        return true;
    }

    // A word that starts while a construct is open is a piece of a longer shell word.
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
        // The character after "$", "<" or ">" is always the "(", so it opens a construct in the
        // current quoting and is not matched again.
        if (pending_paren_) {
            pending_paren_ = false;
            nesting_.push_back(Nesting{'(', quote_});
            return;
        }
        // A construct closes only in the quoting it was opened in, so a ")" in double quotes
        // cannot close a "$(" opened outside them.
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

    void dollar(guards::ProofWord& w) {
        const char next = pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0';
        // $'...' is a quote only outside double quotes; inside them the
        // shell keeps "$'" as two ordinary characters.
        if (next == '\'' && quote_ == Quote::None) {
            // The decoded text replaces the $'...' in the word. When there is no closing quote,
            // the "$" falls through to the cases below.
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
        // The reference is rewritten as "${name}". Its command span is shifted by `offset`, and
        // its word span covers the rewritten text. If the word text is "a", "$X" gives a word span
        // of 1 to 5.
        if (auto ref = parse_variable_reference(s_, pos_)) {
            guards::WordExpansion e;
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
        // Any other "$" makes the word dynamic. A "${" that is not a plain reference is also
        // marked as unmodeled and opens a "{" construct.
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
        guards::ProofWord& w = *word_;
        // The brace test reads the word as written (`raw_`), quotes included, not its decoded
        // text.
        if (expands_brace_group(raw_)) {
            w.dynamic = true;
            w.brace_expansion = true;
        }
        // In a piece of a longer word, any unquoted brace counts, since the rest of the word
        // cannot be seen.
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
    // Added to the command positions of every expansion.
    std::size_t offset_;
    // Read position within the statement.
    std::size_t pos_ = 0;
    Quote quote_ = Quote::None;
    std::optional<guards::ProofWord> word_;
    std::vector<guards::ProofWord> words_;
    std::string raw_;          // the current word as written, without line continuations
    bool any_brace_ = false;   // the current word holds an unquoted "{" or "}"
    bool open_brace_ = false;  // ... an unquoted "{" not right after "$"
    bool open_bracket_ = false;  // an unquoted "[" stood earlier in the word
    bool began_nested_ = false;   // the current word began inside a construct of nesting_
    bool pending_paren_ = false;  // the next character is the "(" of $( <( >(
    std::vector<Nesting> nesting_;  // the constructs open at the position, innermost last
};

}  // namespace

}  // namespace proof

std::optional<std::vector<guards::ProofWord>> tokenize_shell_words(std::string_view statement, std::size_t offset) {
    return proof::Tokenizer(statement, offset).run();
}

// --- removal_prover

std::optional<std::vector<guards::ProofStatement>> split_proof_statements(std::string_view m) {
    // Ansi is a $'...' quote, in which a backslash escapes.
    enum class Quote { None, Single, Double, Ansi };
    std::vector<guards::ProofStatement> out;
    bool escape = false;
    Quote quote = Quote::None;
    std::size_t depth = 0;
    std::size_t start = 0;
    guards::StatementConnector connector = guards::StatementConnector::Start;
    bool token_start = true;

    // Ends the current statement before `end`. If push_statement adds it, it records the connector
    // that follows it. The next statement starts at `next_start` with that connector.
    const auto end_statement = [&](std::size_t end, std::size_t next_start, guards::StatementConnector next) {
        if (guards::push_statement(m, start, end, connector, out)) out.back().followed_by = next;
        start = next_start;
        connector = next;
    };

    for (std::size_t i = 0; i < m.size(); ++i) {
        const char c = m[i];
        // The escaped character is skipped whatever it is, including a quote or a separator.
        if (escape) {
            escape = false;
            token_start = false;
            continue;
        }
        if (quote == Quote::Single) {
            if (c == '\'') quote = Quote::None;
            continue;
        }
        if (quote == Quote::Ansi) {
            if (c == '\\')
                escape = true;
            else if (c == '\'')
                quote = Quote::None;
            continue;
        }
        // "$(" inside double quotes raises the depth so that separators in the substitution do not
        // split, and ")" lowers it, but never below 0.
        if (quote == Quote::Double) {
            if (c == '"') {
                quote = Quote::None;
            } else if (c == '$' && i + 1 < m.size() && m[i + 1] == '(') {
                ++depth;
                ++i;
            } else if (c == ')') {
                if (depth > 0) --depth;
            } else if (c == '\\') {
                escape = true;
            }
            continue;
        }
        if (c == '#' && token_start) {
            // A comment runs to the line feed. At the top level the statement
            // ends before it (the line feed then adds nothing); inside
            // parentheses it stays in the statement for the word reader.
            std::size_t lf = i;
            while (lf < m.size() && m[lf] != '\n') ++lf;
            if (depth == 0) {
                if (guards::push_statement(m, start, i, connector, out))
                    out.back().followed_by = lf < m.size() ? guards::StatementConnector::Sequence : guards::StatementConnector::Start;
                start = lf;
            }
            // The loop's increment lands on the line feed, which then ends an empty statement at
            // the top level.
            i = lf - 1;
            continue;
        }
        // Updated only by characters that reach this point, so quotes, escapes and comment text do
        // not set it.
        token_start = ends_token(c);
        if (c == '"') {
            quote = Quote::Double;
            continue;
        }
        if (c == '\'') {
            quote = Quote::Single;
            continue;
        }
        // The "$" and its quote are consumed together, so backslashes inside escape until the
        // closing quote.
        if (c == '$' && i + 1 < m.size() && m[i + 1] == '\'') {
            quote = Quote::Ansi;
            ++i;
            continue;
        }
        if (c == '(') {
            ++depth;
            continue;
        }
        if (c == ')') {
            if (depth > 0) --depth;
            continue;
        }
        if (c == '\\') {
            escape = true;
            continue;
        }
        // Inside parentheses no separator splits; the text stays in the statement.
        if (depth > 0) continue;
        // A carriage return is an ordinary character to the shell, so it
        // does not end a statement here either.
        if (c == ';' || c == '\n') {
            end_statement(i, i + 1, guards::StatementConnector::Sequence);
        } else if (c == '&') {
            if (i + 1 < m.size() && m[i + 1] == '&') {
                end_statement(i, i + 2, guards::StatementConnector::And);
                ++i;
            } else if ((i + 1 < m.size() && m[i + 1] == '>') || (i > 0 && m[i - 1] == '>')) {
                // &> and >& are redirections.
            } else {
                end_statement(i, i + 1, guards::StatementConnector::Background);
            }
        } else if (c == '|') {
            if (i + 1 < m.size() && m[i + 1] == '|') {
                end_statement(i, i + 2, guards::StatementConnector::Or);
                ++i;
            } else {
                end_statement(i, i + 1, guards::StatementConnector::Pipe);
            }
        }
    }
    // An open quote, a trailing backslash or unclosed parentheses make the whole text unreadable.
    if (quote != Quote::None || escape || depth != 0) return std::nullopt;
    // The last statement keeps the connector that led into it.
    guards::push_statement(m, start, m.size(), connector, out);
    return out;
}

// Returns the text between the leading "(" and the ")" that balances it, so "(cd a; ls) > f" gives
// "cd a; ls". "((" is excluded, as arithmetic. An unclosed single quote or a missing closer gives
// no result.
std::optional<std::string_view> subshell_text(std::string_view statement) {
    if (!statement.starts_with('(') || statement.starts_with("((")) return std::nullopt;
    int depth = 0;
    for (std::size_t i = 0; i < statement.size(); ++i) {
        const char c = statement[i];
        if (c == '\\') {
            ++i;
        } else if (c == '\'') {
            const std::size_t close = statement.find('\'', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            i = close;
        } else if (c == '"') {
            for (++i; i < statement.size() && statement[i] != '"'; ++i)
                if (statement[i] == '\\') ++i;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return statement.substr(1, i - 1);
        }
    }
    return std::nullopt;
}

// --- rm_guard

namespace redirects {

// A word that names a descriptor after ">&": digits or "-", quotes removed.
bool is_descriptor_word(std::string_view word) {
    // Quotes and backslashes are removed before the test, so "\"2\"" and "-" name descriptors,
    // while an empty word or "2x" does not.
    std::string bare;
    for (const char c : word)
        if (c != '"' && c != '\'' && c != '\\') bare.push_back(c);
    if (bare == "-") return true;
    if (bare.empty()) return false;
    for (const char c : bare)
        if (c < '0' || c > '9') return false;
    return true;
}

bool ends_redirect_word(char c) {
    return c == '&' || c == '(' || c == ')' || c == ';' || c == '<' || c == '>' || c == '|';
}


// Reads the target word of a redirection starting at `pos`; `pos` ends at
// the character that ended the word.
std::string read_redirect_word(std::string_view s, std::size_t& pos) {
    // Quotes and backslashes stay in the word as written. The word ends at unquoted white space or
    // at one of & ( ) ; < > |, and `pos` is left on that character.
    enum class Quote { None, Single, Double };
    Quote quote = Quote::None;
    std::string word;
    while (pos < s.size()) {
        const char c = s[pos];
        if (quote == Quote::None) {
            const auto step = utf8_step(s, pos);
            if (is_unicode_whitespace(step.value) || ends_redirect_word(c)) break;
            if (c == '\'' || c == '"') {
                quote = c == '\'' ? Quote::Single : Quote::Double;
                word.push_back(c);
                ++pos;
                continue;
            }
            if (c == '\\') {
                word.push_back(c);
                ++pos;
                if (pos < s.size()) {
                    const std::size_t len = utf8_step(s, pos).length;
                    word.append(s.substr(pos, len));
                    pos += len;
                }
                continue;
            }
            word.append(s.substr(pos, step.length));
            pos += step.length;
            continue;
        }
        if (quote == Quote::Double && c == '\\' && pos + 1 < s.size()) {
            word.append(s.substr(pos, 2));
            pos += 2;
            continue;
        }
        if ((quote == Quote::Single && c == '\'') || (quote == Quote::Double && c == '"')) quote = Quote::None;
        word.push_back(c);
        ++pos;
    }
    return word;
}

}  // namespace redirects

// Collects every file that a ">" or ">|" redirection would truncate, with the position of its ">".
// ">>" appends and so is skipped.
std::vector<guards::TruncationTarget> redirection_targets(std::string_view s) {
    enum class Quote { None, Single, Double, Ansi };
    std::vector<guards::TruncationTarget> out;
    Quote quote = Quote::None;
    // Substitutions opened inside double quotes are command text of their
    // own: the open parentheses of each (0 for a backquote), innermost last.
    std::vector<int> nested;
    bool token_start = true;
    std::size_t i = 0;
    while (i < s.size()) {
        const char c = s[i];
        if (quote == Quote::Single) {
            if (c == '\'') quote = Quote::None;
            ++i;
            continue;
        }
        // A substitution opened inside double quotes is read as unquoted text. Its entry is 0 for
        // a backquote and 1 for "$(", the "(" already consumed.
        if (quote == Quote::Double && (c == '`' || (c == '$' && i + 1 < s.size() && s[i + 1] == '('))) {
            nested.push_back(c == '`' ? 0 : 1);
            quote = Quote::None;
            token_start = true;
            i += c == '`' ? 1 : 2;
            continue;
        }
        // In double or ANSI-C quotes a backslash skips itself and the next byte.
        if (quote == Quote::Ansi || quote == Quote::Double) {
            if (c == '\\') {
                i += 2;
                continue;
            }
            if ((quote == Quote::Ansi && c == '\'') || (quote == Quote::Double && c == '"')) quote = Quote::None;
            ++i;
            continue;
        }
        if (!nested.empty()) {
            // The end of a substitution opened inside double quotes.
            int& open = nested.back();
            // The closing check runs before a "(" is counted. For "\"$(a (b) c)\"" the count goes
            // 1, 2, 1, 0, and the last ")" returns to double quotes.
            const bool closes = open == 0 ? c == '`' : (c == ')' && --open == 0);
            if (c == '(' && open > 0) ++open;
            if (closes) {
                nested.pop_back();
                quote = Quote::Double;
                ++i;
                continue;
            }
        }
        // The comment runs to the line feed, which is then read normally.
        if (c == '#' && token_start) {
            while (i < s.size() && s[i] != '\n') ++i;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c == '\'' ? Quote::Single : Quote::Double;
            token_start = false;
            ++i;
            continue;
        }
        if (c == '$' && i + 1 < s.size() && s[i + 1] == '\'') {
            quote = Quote::Ansi;
            token_start = false;
            i += 2;
            continue;
        }
        // An unquoted backslash skips the next byte, so "\>" is never a redirection.
        if (c == '\\') {
            token_start = false;
            i += 2;
            continue;
        }
        // Every byte except ">" only updates `token_start`.
        if (c != '>') {
            token_start = ends_token(c);
            ++i;
            continue;
        }
        token_start = false;
        const std::size_t position = i;
        if (i + 1 < s.size() && s[i + 1] == '>') {
            i += 2;  // an append truncates nothing
            continue;
        }
        std::size_t j = i + 1;
        // ">|" writes past noclobber and truncates like ">".
        if (j < s.size() && s[j] == '|') ++j;
        // ">&WORD" duplicates a descriptor only when WORD is digits or "-";
        // any other word is a file that bash truncates.
        const bool ampersand = j < s.size() && s[j] == '&';
        if (ampersand) ++j;
        while (j < s.size() && (s[j] == ' ' || s[j] == '\t')) ++j;
        // A ">" with nothing after it ends the scan.
        if (j >= s.size()) break;
        std::string word = redirects::read_redirect_word(s, j);
        // "2>&1" and ">&-" add nothing, while ">&out" and "> f" add "out" and "f". An empty word,
        // as in ">;", adds nothing.
        if (!word.empty() && !(ampersand && redirects::is_descriptor_word(word)))
            out.push_back(guards::TruncationTarget{std::move(word), position});
        // The scan resumes at the character that ended the word.
        i = j;
    }
    return out;
}

// --- mentions

namespace mentions {

// Matching closers of "{" / "(" by raw counting, computed once per text so
// that every balance search is a lookup and the whole scan stays linear.
class RawMatches {
   public:
    // The closer table is built on the first call to closer_of, so a text that never asks for one
    // is not scanned for it.
    RawMatches(std::string_view text, char open, char close) : text_(text), open_(open), close_(close) {}

    // The position of the closer that balances the opener at `pos`, or npos.
    std::size_t closer_of(std::size_t pos) {
        if (!built_) build();
        // Positions are held in 32 bits, and the all-ones value marks an opener that has no
        // closer.
        return match_[pos] == kNone ? std::string_view::npos : match_[pos];
    }

   private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    // Matches by raw counting, with quotes ignored; an unmatched closer is skipped.
    void build() {
        built_ = true;
        match_.assign(text_.size(), kNone);
        std::vector<std::uint32_t> stack;
        for (std::size_t i = 0; i < text_.size(); ++i) {
            if (text_[i] == open_) {
                stack.push_back(static_cast<std::uint32_t>(i));
            } else if (text_[i] == close_ && !stack.empty()) {
                match_[stack.back()] = static_cast<std::uint32_t>(i);
                stack.pop_back();
            }
        }
    }

    std::string_view text_;
    char open_;
    char close_;
    bool built_ = false;
    std::vector<std::uint32_t> match_;
};

// Digits and ! # $ * - ? @ _ follow "$" as special parameters, each one character long.
bool is_special_parameter(char c) {
    return (c >= '0' && c <= '9') || c == '!' || c == '#' || c == '$' || c == '*' || c == '-' || c == '?' ||
           c == '@' || c == '_';
}

}  // namespace mentions

// True when an expansion is followed, after only quotes and backslashes, by "/". So `$X"/"y` and
// "${A}/b" are true, while "$X y" and '$X/' inside single quotes are false.
bool has_variable_expansion(std::string_view t) {
    enum class Quote { None, Single, Double, Ansi };
    mentions::RawMatches braces(t, '{', '}');
    mentions::RawMatches parens(t, '(', ')');
    Quote quote = Quote::None;
    bool token_start = true;
    std::size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (quote == Quote::Single) {
            if (c == '\'') quote = Quote::None;
            ++i;
            continue;
        }
        if (quote == Quote::Ansi) {
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '\'') quote = Quote::None;
            ++i;
            continue;
        }
        // A backslash skips itself and the next byte outside single quotes, inside double quotes
        // as well.
        if (c == '\\') {
            i += 2;
            token_start = false;
            continue;
        }
        if (quote == Quote::None && c == '#' && token_start) {
            while (i < t.size() && t[i] != '\n') ++i;
            continue;
        }
        if (quote == Quote::None && c == '\'') {
            quote = Quote::Single;
            ++i;
            token_start = false;
            continue;
        }
        // A double quote opens or closes; a single quote inside double quotes is an ordinary
        // character.
        if (c == '"') {
            quote = quote == Quote::Double ? Quote::None : Quote::Double;
            ++i;
            token_start = false;
            continue;
        }
        if (c == '$' && i + 1 < t.size()) {
            const char next = t[i + 1];
            if (next == '\'' && quote == Quote::None) {
                quote = Quote::Ansi;
                i += 2;
                token_start = false;
                continue;
            }
            std::size_t end = std::string_view::npos;
            // "${" and "$(" end after their raw-balanced closer. Without a closer they end
            // nowhere, and the "$" is read as an ordinary character.
            if (next == '{') {
                const std::size_t close = braces.closer_of(i + 1);
                if (close != std::string_view::npos) end = close + 1;
            } else if (next == '(') {
                const std::size_t close = parens.closer_of(i + 1);
                if (close != std::string_view::npos) end = close + 1;
            } else if (mentions::is_special_parameter(next)) {
                end = i + 2;
            } else if (auto ref = parse_variable_reference(t, i)) {
                end = ref->second;
            }
            if (end != std::string_view::npos) {
                // Quotes and backslashes between the expansion and the "/"
                // are removed by the shell ($X"/", $X\/).
                std::size_t j = end;
                while (j < t.size() && (t[j] == '"' || t[j] == '\'' || t[j] == '\\')) ++j;
                if (j < t.size() && t[j] == '/') return true;
                i = end;
                token_start = false;
                continue;
            }
        }
        // Inside double quotes no character sets `token_start`, so "#" after a quoted blank is not
        // a comment.
        token_start = quote == Quote::None && ends_token(c);
        ++i;
    }
    return false;
}

// --- cd_targets

namespace cd {

// The escape used inside double and back quotes: backslash in Posix, backquote in PowerShell and
// caret in Cmd.
char cd_escape_char(ShellDialect dialect) {
    switch (dialect) {
        case ShellDialect::Posix: return '\\';
        case ShellDialect::PowerShell: return '`';
        case ShellDialect::Cmd: return '^';
    }
    return '\\';
}

// True when the character that ends right before `pos` lets a '#' open a
// comment: white space or one of & ( ) ; |.
bool opens_comment_after(std::string_view text, std::size_t pos) {
    // Steps back over at most three continuation bytes to the start of the previous character. The
    // decoded length must end exactly at `pos`, and no validity check is made.
    if (pos == 0) return true;
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto step = utf8_step(text, start);
    if (start + step.length != pos) return false;
    const char32_t c = step.value;
    return is_unicode_whitespace(c) || c == '&' || c == '(' || c == ')' || c == ';' || c == '|';
}

// The top-level segments of a command text: cut at line ends, ";", "&" and
// "|" outside quotes, with parenthesised text (and the parentheses) left
// out and comments skipped.
std::vector<std::string> top_level_segments(std::string_view text, ShellDialect dialect) {
    // Back is a backquoted span, which is read like a quote.
    enum class Quote { None, Single, Double, Back };
    const char escape = cd_escape_char(dialect);
    std::vector<std::string> segments;
    std::string current;
    std::size_t depth = 0;
    Quote quote = Quote::None;

    auto end_segment = [&] {
        const auto trimmed = trim_ws(current);
        if (!trimmed.empty()) segments.emplace_back(trimmed);
        current.clear();
    };
    // Only text at depth 0 is kept, so "a (cd x) b" gives "a" and "b".
    auto keep = [&](std::string_view piece) {
        if (depth == 0) current.append(piece);
    };
    auto closing = [](Quote q) { return q == Quote::Single ? '\'' : q == Quote::Double ? '"' : '`'; };

    std::size_t i = 0;
    while (i < text.size()) {
        // A character of more than one byte reads as '\0', so it never matches a quote, separator
        // or escape.
        const std::size_t len = utf8_step(text, i).length;
        const std::string_view ch = text.substr(i, len);
        const char c = len == 1 ? ch[0] : '\0';

        // In double and back quotes the dialect's escape keeps the next character with it; single
        // quotes have no escapes.
        if (quote != Quote::None) {
            keep(ch);
            if (quote != Quote::Single && c == escape && i + len < text.size()) {
                const std::size_t next = utf8_step(text, i + len).length;
                keep(text.substr(i + len, next));
                i += len + next;
                continue;
            }
            if (c == closing(quote)) quote = Quote::None;
            i += len;
            continue;
        }

        if (c == '\'' || c == '"' || c == '`') {
            quote = c == '\'' ? Quote::Single : c == '"' ? Quote::Double : Quote::Back;
            keep(ch);
            ++i;
            continue;
        }
        // The backquote case above comes first, so in PowerShell a backquote outside quotes opens
        // a Back span rather than escaping.
        if ((dialect == ShellDialect::Posix && c == '\\') || (dialect == ShellDialect::Cmd && c == '^')) {
            if (i + 1 < text.size()) {
                const std::size_t next = utf8_step(text, i + 1).length;
                keep(text.substr(i, 1 + next));
                i += 1 + next;
                continue;
            }
        }
        // Cmd has no "#" comments. The comment runs to a line feed or carriage return, and that
        // character then ends the segment.
        if (dialect != ShellDialect::Cmd && c == '#' && opens_comment_after(text, i)) {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r') ++i;
            continue;
        }
        // At depth above 0 these characters fall through to `keep`, which drops them.
        if (depth == 0 && (c == '\n' || c == '\r' || c == ';' || c == '&' || c == '|')) {
            end_segment();
            ++i;
            continue;
        }
        // A top-level "(" ends the current segment first, so the text before it stands alone.
        if (c == '(') {
            if (depth == 0) end_segment();
            ++depth;
            ++i;
            continue;
        }
        if (c == ')') {
            if (depth > 0) --depth;
            ++i;
            continue;
        }
        keep(ch);
        i += len;
    }
    end_segment();
    return segments;
}

}  // namespace cd

std::vector<std::string> top_level_segments(std::string_view text, ShellDialect dialect) {
    return cd::top_level_segments(text, dialect);
}

// --- gate

namespace gate {

// Trims the buffer, keeps it only when it is not empty, and always clears it.
void flush_gate_statement(std::string& buffer, std::vector<std::string>& statements) {
    const auto trimmed = trim_ws(buffer);
    if (!trimmed.empty()) statements.emplace_back(trimmed);
    buffer.clear();
}

struct Lexed {
    std::vector<std::string> statements;
    std::optional<std::string_view> construct;  // the refused construct, if any
};

// Splits at line ends, ";", "|", "||", "&" and "&&". At the first refused construct it returns at
// once, with the statements completed before it and the construct's name.
Lexed lex_statements(std::string_view text) {
    Lexed result;
    std::string buffer;
    const std::size_t n = text.size();
    std::size_t dollar_run = 0;  // unquoted "$" characters just appended
    // Returns the statements read so far; the text still in the buffer is not flushed.
    auto refuse = [&](std::string_view construct) {
        result.construct = construct;
        return result;
    };

    for (std::size_t i = 0; i < n;) {
        const char c = text[i];
        const char next = i + 1 < n ? text[i + 1] : '\0';
        const bool has_next = i + 1 < n;
        // Every character clears the run except "$", which extends it by one.
        const std::size_t run = dollar_run;
        dollar_run = 0;
        switch (c) {
            case '\n': case '\r': case ';':
                flush_gate_statement(buffer, result.statements);
                ++i;
                break;
            case '|':
                flush_gate_statement(buffer, result.statements);
                i += next == '|' ? 2 : 1;
                break;
            // A "&" right after "<" or ">" (ignoring blanks) or just before ">" is kept in the
            // statement as part of a redirection.
            case '&': {
                const auto trimmed = trim_ws_end(buffer);
                const char last = trimmed.empty() ? '\0' : trimmed.back();
                if (last == '<' || last == '>' || next == '>') {
                    buffer.push_back('&');
                    ++i;
                } else {
                    flush_gate_statement(buffer, result.statements);
                    i += next == '&' ? 2 : 1;
                }
                break;
            }
            case '\'': {
                // After an odd run of "$" this is an ANSI-C quote, in which a
                // backslash escapes the next character.
                const bool ansi = run % 2 == 1;
                buffer.push_back('\'');
                ++i;
                for (;;) {
                    if (i >= n) return refuse("an unterminated single quote");
                    if (ansi && text[i] == '\\' && i + 1 < n) {
                        buffer.append(text.substr(i, 2));
                        i += 2;
                        continue;
                    }
                    buffer.push_back(text[i]);
                    if (text[i++] == '\'') break;
                }
                break;
            }
            case '"':
                buffer.push_back('"');
                ++i;
                for (;;) {
                    if (i >= n) return refuse("an unterminated double quote");
                    const char d = text[i];
                    // Inside double quotes gate_construct_at is asked at every character, and
                    // whatever construct it names refuses the text.
                    if (auto construct = rules::gate_construct_at(text, i)) return refuse(*construct);
                    if (d == '\\' && i + 1 < n) {
                        buffer.append(text.substr(i, 2));
                        i += 2;
                        continue;
                    }
                    buffer.push_back(d);
                    ++i;
                    if (d == '"') break;
                }
                break;
            // A backslash keeps the next byte with it; at the end of the text it is kept alone.
            case '\\':
                buffer.append(text.substr(i, has_next ? 2 : 1));
                i += has_next ? 2 : 1;
                break;
            case '$':
                if (auto construct = rules::gate_construct_at(text, i)) return refuse(*construct);
                buffer.push_back('$');
                dollar_run = run + 1;
                ++i;
                break;
            case '<': case '>':
                // "<(" and ">(" are refused; any other "<" or ">" stays in the statement.
                if (next == '(') return refuse("process substitution");
                buffer.push_back(c);
                ++i;
                break;
            case '`':
                return refuse("backtick command substitution");
            case '(':
                // "((" is refused as arithmetic and a single "(" as a subshell, wherever they
                // appear outside quotes.
                return refuse(next == '(' ? "arithmetic evaluation" : "a subshell");
            case '{':
                // A "{" is refused as a brace group only when it begins the statement and is
                // followed by white space, so "{ ls; }" is refused while "echo {a,b}" is kept.
                if (is_blank(buffer) && has_next) {
                    const auto step = utf8_step(text, i + 1);
                    if (step.valid && is_unicode_whitespace(step.value)) return refuse("a brace group");
                }
                buffer.push_back('{');
                ++i;
                break;
            default:
                buffer.push_back(c);
                ++i;
                break;
        }
    }
    flush_gate_statement(buffer, result.statements);
    return result;
}

}  // namespace gate

// Converts the result to the shared GateLexed form that the test compares.
GateLexed lex_gate_statements(std::string_view text) {
    gate::Lexed lexed = gate::lex_statements(text);
    return GateLexed{std::move(lexed.statements), lexed.construct};
}

}  // namespace quor::lexdiff::old
