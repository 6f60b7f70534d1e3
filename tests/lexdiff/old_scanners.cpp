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
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '(' || c == ')' || c == '|';
}

// --- shell_text

namespace {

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
    if (pos == 0) return std::nullopt;
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const auto step = utf8_step(text, start);
    if (!step.valid || start + step.length != pos) return std::nullopt;
    return step.value;
}

enum class Quote { None, Double, Single, Dollar };

// Tracks where the leading white space of a growing buffer ends, looking at
// every byte at most once until the buffer is cleared.
class LeadingSpace {
public:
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
    std::size_t scanned_ = 0;
    bool found_ = false;
};

// The statement scanner shared by `split_statements` and `split_pipelines`.
class StatementScanner {
public:
    StatementScanner(ShellDialect dialect, bool statements) : dialect_(dialect), statements_(statements) {}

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
                buffer_.push_back(c);
                const bool escapes = (quote_ == Quote::Double && c == esc) || (quote_ == Quote::Dollar && c == '\\');
                if (escapes && has_next) {
                    buffer_.push_back(next);
                    i += 2;
                } else {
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
                    quote_ = (dialect_ == ShellDialect::Posix && dollar_) ? Quote::Dollar : Quote::Single;
                }
                ++i;
                after_other();
                continue;
            }
            // 4. Inside a `for (` group only quotes and escapes count.
            if (depth_ > 0) {
                if (c == '(') ++depth_;
                if (c == ')') --depth_;
                append_plain(c);
                ++i;
                continue;
            }
            // 5. Line ends and ";".
            if (c == '\n' || c == '\r' || c == ';') {
                end_statement();
                ++i;
                continue;
            }
            // 6. "&&" always separates; a single "&" separates in Posix and
            // Cmd unless it belongs to a redirection (&>, >&, <&).
            if (c == '&') {
                if (next == '&' && has_next) {
                    end_statement();
                    i += 2;
                    continue;
                }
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
                after_other();
                continue;
            }
            // 9. The parenthesised head of a `for` loop.
            if (statements_ && c == '(' && buffer_is_for()) {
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
        end_statement();
    }

    std::vector<std::string> statements;
    std::vector<Pipeline> pipelines;

private:
    static bool starts_comment(std::string_view text, std::size_t i) {
        if (i == 0) return true;
        const char prev = text[i - 1];
        if (prev == ';' || prev == '&' || prev == '(' || prev == ')' || prev == '|') return true;
        const auto before = char_before(text, i);
        return before && is_unicode_whitespace(*before);
    }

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
        redirection_ = c == '<' || c == '>';
    }

    void after_other() {
        dollar_ = false;
        redirection_ = false;
    }

    void end_segment() {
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
        if (!statements_ && !segments_.empty()) {
            pipelines.push_back(std::move(segments_));
            segments_.clear();
        }
    }

    ShellDialect dialect_;
    bool statements_;
    std::string buffer_;
    LeadingSpace leading_;
    std::vector<std::string> segments_;
    Quote quote_ = Quote::None;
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
    Words words;
    bool outside = false;  // some character of the current word lies outside '...'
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

Words split_words(std::string_view text) { return split_words_impl(text, nullptr); }

Words split_command_words(std::string_view text, ShellDialect dialect) {
    return split_words_impl(text, nullptr, WordSplitting{true, dialect == ShellDialect::Posix});
}

// --- shell_nested

std::vector<std::string> extract_command_substitutions(std::string_view text) {
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    const std::size_t n = text.size();
    std::vector<std::string> found;
    if (text.find_first_of("(`") == std::string_view::npos) return found;

    // The closing parenthesis of every "(", found in one pass, so that no
    // unbalanced opening makes the scan go over the rest of the text again.
    // The scan asks about openings in increasing position, so a cursor over
    // the openings answers each question.
    std::vector<std::size_t> openings;
    std::vector<std::size_t> closings;
    std::vector<std::size_t> unclosed;  // indexes into `openings`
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
    const auto closing_of = [&](std::size_t pos) {
        while (cursor < openings.size() && openings[cursor] < pos) ++cursor;
        return cursor < openings.size() && openings[cursor] == pos ? closings[cursor] : kNone;
    };

    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        const bool paren_next = i + 1 < n && text[i + 1] == '(';
        if (c == '$' && paren_next && i + 2 < n && text[i + 2] == '(') {
            // Arithmetic: skip to the parenthesis that closes the second "(".
            const std::size_t close = closing_of(i + 2);
            if (close == kNone) break;
            i = close + 1;
            continue;
        }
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

}  // namespace quor::lexdiff::old
