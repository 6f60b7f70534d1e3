// Temporary: the word reader and the scanner as they stood before they moved
// onto the shared cursor, held against the new ones over the corpus and
// seeded random texts.

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "base/text.hpp"
#include "readers/corpus.hpp"
#include "rules/posix_words.hpp"
#include "rules/shell_lexer.hpp"

namespace quor::readers {
namespace {

using rules::PosixWord;
using rules::decode_dollar_quote_escape;

// A newline ends a word just as a space or tab does; this reader makes no separate token for it.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The bytes that mean something to the word reader; runs of others are
// copied at once.
struct Specials {
    // Indexed by the byte as unsigned char, so bytes above 127 land in 128..255; every entry
    // starts false.
    bool byte[256] = {};
    constexpr Specials() {
        // Only the listed characters are marked, so ';', '&', '|', '{' and '}' stay inside a plain
        // run: "a;b" reads as the one word "a;b".
        for (const char c : std::string_view(" \t\n()\\'\"`$<>*?[]")) byte[static_cast<unsigned char>(c)] = true;
    }
};
constexpr Specials kSpecials;

// The position after the single quote that closes the one at `i`, or the end.
std::size_t skip_single(std::string_view s, std::size_t i) {
    // Nothing escapes inside single quotes, so the next quote closes it. For "'ab'c" at 0 the
    // close is at 3 and 4 is returned.
    const std::size_t close = s.find('\'', i + 1);
    return close == std::string_view::npos ? s.size() : close + 1;
}

// The position after the double quote that closes the one at `i`, or the end.
std::size_t skip_double(std::string_view s, std::size_t i) {
    // A backslash skips the next byte, so \" does not close. A trailing backslash moves j past the
    // end, and the end is returned.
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
    // Same walk as skip_double: an escaped backquote does not close.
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
    // Depth starts at 0 and the bracket at `i` raises it to 1, so `i` must point at `open`. For
    // "${a}b}" with i=1 the first '}' brings depth to 0 and 4 is returned. Brackets inside quotes
    // are never counted.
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
    // Empty text is no descriptor number.
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Splits a text into PosixWords in one left-to-right pass. step() reads one piece at i_ and opens
// a word through start() when needed. finish() closes it at a blank, a paren, a redirection
// boundary or the end. Quotes are removed from the text, while $(...), ${...} and backquotes are
// copied raw.
class OldWordReader {
   public:
    explicit OldWordReader(std::string_view s) : s_(s) {}

    std::vector<PosixWord> run() {
        // The vector is moved out at the end, so run() is called once per reader.
        out_.reserve(8);
        while (i_ < s_.size()) step();
        // Closes a word the text ends inside.
        finish(s_.size());
        return std::move(out_);
    }

   private:
    void start() {
        // Does nothing while a word is open, so adjacent pieces such as 'a'"b"c join into one
        // word; the flags reset only for a new word.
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
        // True only if every piece stood in plain single quotes: 'a''b' gives true, 'a'b gives
        // false.
        word_.single_quoted = !outside_;
        out_.push_back(std::move(word_));
    }

    void paren(PosixWord::Kind kind) {
        // Closes any open word first, so "a(b" gives "a", "(" and "b".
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
        // Any raw text means the word is not purely single-quoted.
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
            // Expansions are copied raw with their inner quotes, so a '"' inside $(...) or
            // backquotes does not end the string.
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
        // Steps over the closing quote only when one was found.
        if (i_ < s_.size()) ++i_;
    }

    void step() {
        const char c = s_[i_];
        // '\0' past the end makes every check on the next byte fail there.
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
                // Backslash-newline disappears without ending the word.
                if (n == '\n') {
                    i_ += 2;  // a line continuation
                    return;
                }
                start();
                word_.quoted = true;
                outside_ = true;
                if (i_ + 1 < s_.size()) {
                    ++i_;
                    // Takes the escaped character as a whole UTF-8 sequence so a multibyte
                    // character is not split.
                    const std::size_t len = utf8_step(s_, i_).length;
                    word_.text.append(s_.substr(i_, len));
                    i_ += len;
                } else {
                    // A lone trailing backslash is kept literally.
                    word_.text.push_back('\\');
                    ++i_;
                }
                return;
            case '\'': {
                start();
                word_.quoted = true;
                const std::size_t end = skip_single(s_, i_);
                // Drops the closing quote only if found. "'ab'" gives "ab", unclosed "'ab" also
                // gives "ab", and "''" gives empty text.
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
                            // The decoder appends the decoded bytes and returns the position after
                            // the escape.
                            i_ = decode_dollar_quote_escape(s_, i_, word_.text);
                        } else {
                            word_.text.push_back(s_[i_++]);
                        }
                    }
                    if (i_ < s_.size()) ++i_;
                } else if (n == '"') {
                    // Moves i_ onto the quote, so double_quoted() sees the opening quote and the
                    // '$' is dropped.
                    ++i_;
                    double_quoted();
                } else if (n == '(') {
                    raw_to(skip_group(s_, i_ + 1, '(', ')'));
                } else if (n == '{') {
                    raw_to(skip_group(s_, i_ + 1, '{', '}'));
                } else if (n == '$') {
                    // "$$" is taken whole so the second '$' does not start an expansion.
                    raw_to(i_ + 2);
                } else {
                    raw_to(i_ + 1);
                }
                return;
            case '<':
            case '>':
                // Process substitution stays inside the current word, raw.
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
                // Marks the word so a later ']' makes it a glob; a ']' alone, as in "a]", does
                // not.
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
                // Copies the whole run up to the next special byte at once.
                std::size_t end = i_ + 1;
                while (end < s_.size() && !kSpecials.byte[static_cast<unsigned char>(s_[end])]) ++end;
                raw_to(end);
                return;
            }
        }
    }

    // A view, so the text must outlive the reader.
    std::string_view s_;
    std::size_t i_ = 0;
    std::vector<PosixWord> out_;
    PosixWord word_;
    bool open_ = false;
    // Only the default-constructed flags are reset by start().
    bool outside_ = false;  // some character of the word stood outside plain single quotes
    bool bracket_ = false;  // an unquoted "[" stood earlier in the word
};


// A fresh reader per call, since run() moves its output out.
std::vector<PosixWord> old_read_posix_words(std::string_view s) { return OldWordReader(s).run(); }

// Random texts over the bytes the readers treat specially.
std::vector<std::string> lexdiff_random_texts(std::uint32_t seed, int count, int max_length) {
    // Multi-byte entries such as "$(" and "<<-" make those sequences as likely as any single byte.
    static const std::vector<std::string> alphabet = {
        "'", "\"", "\\", "$", "`", "(", ")", "{", "}", "[", "]", "<", ">", ";", "&", "|", "#", " ", "\t",
        "\n", "<<", "-", "a", "b", "E", "x", "0", "1", "9", "\xC3\xA9", "$'", "$(", "${", "\\\n", "<<-",
    };
    // A fixed seed gives the same texts on every run.
    std::mt19937 rng(seed);
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    // Counts entries, not bytes, so a text can be longer than max_length bytes.
    std::uniform_int_distribution<int> length(0, max_length);
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(count));
    for (int n = 0; n < count; ++n) {
        std::string text;
        for (int k = length(rng); k > 0; --k) text += alphabet[pick(rng)];
        texts.push_back(std::move(text));
    }
    return texts;
}

const std::vector<std::string>& all_texts() {
    // Built once: the corpus plus 220000 random texts.
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> t = corpus();
        for (auto& r : lexdiff_random_texts(4242, 200000, 48)) t.push_back(std::move(r));
        for (auto& r : lexdiff_random_texts(99, 20000, 300)) t.push_back(std::move(r));
        return t;
    }();
    return texts;
}

bool same_words(const std::vector<PosixWord>& a, const std::vector<PosixWord>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Every field compared here must match; PosixWord fields not listed are not checked.
        if (a[i].kind != b[i].kind || a[i].text != b[i].text || a[i].begin != b[i].begin || a[i].end != b[i].end ||
            a[i].quoted != b[i].quoted || a[i].single_quoted != b[i].single_quoted || a[i].glob != b[i].glob)
            return false;
    }
    return true;
}

TEST(LexDiff, PosixWords) {
    std::size_t checked = 0;
    int failures = 0;
    for (const auto& text : all_texts()) {
        ++checked;
        if (same_words(old_read_posix_words(text), rules::read_posix_words(text))) continue;
        ADD_FAILURE() << "words differ on " << quoted_form(text);
        // Stops after ten mismatches to bound the output, so the printed count is then less than
        // the total.
        if (++failures == 10) break;
    }
    std::printf("lexdiff words: %zu texts\n", checked);
}

}  // namespace
}  // namespace quor::readers
