#include "guards/mentions.hpp"

#include <cstdint>
#include <string>

#include "base/text.hpp"
#include "guards/proof_words.hpp"
#include "shell/cursor.hpp"
#include "shell/lexer.hpp"
#include "shell/text.hpp"

namespace quor::guards {

namespace {

// These characters stay inside one piece in form_names_removal, so "/usr/bin/rm.exe" is read
// whole.
bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '/' || c == '_';
}

// Reads four characters as an unsigned hexadecimal number (a leading "+"
// accepted); -1 when they are not one.
long parse_hex4(std::string_view s) {
    std::size_t i = 0;
    // The caller always passes four characters, so s[0] exists; after a "+" only three hex digits
    // remain, as in "+07f" giving 0x7F.
    if (s[0] == '+') i = 1;
    if (i == s.size()) return -1;
    long value = 0;
    for (; i < s.size(); ++i) {
        const int d = shell::hex_digit(s[i]);
        if (d < 0) return -1;
        value = value * 16 + d;
    }
    return value;
}

// JSON \u escapes of ASCII characters decoded; everything else kept.
std::string decode_ascii_escapes(const std::string& lower) {
    if (lower.find("\\u") == std::string::npos) return lower;
    std::string out;
    out.reserve(lower.size());
    std::size_t pos = 0;
    while (pos < lower.size()) {
        const auto step = utf8_step(lower, pos);
        if (lower[pos] == '\\' && pos + 1 < lower.size() && lower[pos + 1] == 'u') {
            // At least four more characters after the "u".
            std::size_t end = pos + 2;
            std::size_t count = 0;
            // Counts characters rather than bytes, so a multi-byte character among the four is
            // taken whole and then rejected by hex_digit.
            while (count < 4 && end < lower.size()) {
                end += utf8_step(lower, end).length;
                ++count;
            }
            if (count == 4) {
                const long value = parse_hex4(std::string_view(lower).substr(pos + 2, end - pos - 2));
                if (value >= 0 && value <= 0x7F) {
                    out.push_back(static_cast<char>(value));
                    pos = end;
                    continue;
                }
            }
            // An escape that is not decoded keeps its backslash, and the "u" and what follows are
            // copied by the later iterations as plain text.
            out.push_back('\\');
            pos += 1;
            continue;
        }
        out.append(lower, pos, step.length);
        pos += step.length;
    }
    return out;
}

// Each backslash and the character after it become two blanks.
std::string blank_escapes(const std::string& d) {
    std::string out;
    out.reserve(d.size());
    for (std::size_t pos = 0; pos < d.size();) {
        if (d[pos] == '\\') {
            if (pos + 1 < d.size()) {
                out += "  ";
                // The escaped character is skipped as a whole UTF-8 sequence, so "r\m" becomes "r"
                // and two blanks.
                pos += 1 + utf8_step(d, pos + 1).length;
            } else {
                out += ' ';
                pos += 1;
            }
        } else {
            out.push_back(d[pos]);
            ++pos;
        }
    }
    return out;
}

// Unlike blank_escapes this keeps the escaped character: "\rm" becomes " rm".
std::string blank_backslashes(std::string d) {
    for (char& c : d)
        if (c == '\\') c = ' ';
    return d;
}

// Removes each non-overlapping occurrence from left to right; both calls pass a two-character
// pair, so `pos` always advances.
std::string remove_all(std::string text, std::string_view pair) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        const auto hit = text.find(pair, pos);
        out.append(text, pos, hit == std::string::npos ? std::string::npos : hit - pos);
        if (hit == std::string::npos) break;
        pos = hit + pair.size();
    }
    return out;
}

// Quotes and backslashes that glue word characters together are dropped.
std::string drop_gluing_quotes(const std::string& d) {
    // Empty quote pairs go first, so `r''m` becomes "rm" before the character pass.
    const std::string text = remove_all(remove_all(d, "''"), "\"\"");
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const char c = text[pos];
        if (c == '"' || c == '\'' || c == '\\') {
            // A quote or backslash touching a word character on either side is dropped, judged by
            // the next raw character and the last kept one: `"r"m` gives "rm".
            const bool next_is_word = pos + 1 < text.size() && is_word_char(text[pos + 1]);
            const bool last_is_word = !out.empty() && is_word_char(out.back());
            if (next_is_word || last_is_word) continue;
        }
        out.push_back(c);
    }
    return out;
}

// The characters that may stand right before a command word.
constexpr std::string_view kBeforeCommandWord = "\t\n\f\r \"&'();\\`{|}";

bool allowed_before_rm(char c) { return c != '\0' && kBeforeCommandWord.find(c) != std::string_view::npos; }

bool word_stands_at(std::string_view text, std::string_view word) {
    // Each occurrence is tried in turn; a match needs the text's start or an allowed character
    // before it and a word-end character after it, so a word at the very end of the text does not
    // count. Example: "x;rm -rf" matches, "form" and "rmx" do not.
    for (std::size_t pos = text.find(word); pos != std::string_view::npos; pos = text.find(word, pos + 1)) {
        const bool before_ok = pos == 0 || allowed_before_rm(text[pos - 1]);
        const std::size_t after = pos + word.size();
        if (before_ok && after < text.size() && is_word_end_char(text[after])) return true;
    }
    return false;
}

// Matching closers of "{" / "(" by raw counting, computed once per text so
// that every balance search is a lookup and the whole scan stays linear.
class RawMatches {
   public:
    RawMatches(std::string_view text, char open, char close) : text_(text), open_(open), close_(close) {}

    // The position of the closer that balances the opener at `pos`, or npos.
    std::size_t closer_of(std::size_t pos) {
        // The table is built on the first lookup only.
        if (!built_) build();
        return match_[pos] == kNone ? std::string_view::npos : match_[pos];
    }

   private:
    static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

    void build() {
        built_ = true;
        match_.assign(text_.size(), kNone);
        std::vector<std::uint32_t> stack;
        // Closers with no open opener are ignored, openers never closed keep kNone, and quotes are
        // not considered: in "{a{b}}" position 0 maps to 5 and position 2 to 4.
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

bool is_special_parameter(char c) {
    return (c >= '0' && c <= '9') || c == '!' || c == '#' || c == '$' || c == '*' || c == '-' || c == '?' ||
           c == '@' || c == '_';
}

bool piece_names_removal(std::string_view piece) {
    // ".exe" is dropped first, so "rm.exe" counts; the suffix forms need a "/" before the name, so
    // "farm" does not.
    if (piece.ends_with(".exe")) piece.remove_suffix(4);
    return piece == "rm" || piece == "rmdir" || piece.ends_with("/rm") || piece.ends_with("/rmdir");
}

bool form_names_removal(std::string_view form) {
    std::size_t start = 0;
    // `pos <= size` lets the last piece be tested: "x;/bin/rm -r" yields "x", "/bin/rm" and "-r",
    // and the second names removal.
    for (std::size_t pos = 0; pos <= form.size(); ++pos) {
        if (pos == form.size() || !is_word_char(form[pos])) {
            if (piece_names_removal(form.substr(start, pos - start))) return true;
            start = pos + 1;
        }
    }
    return false;
}

}  // namespace

bool is_word_end_char(char c) {
    // The characters that may end a command word.
    constexpr std::string_view kAfterCommandWord = "\t\n\f\r ;|&)}'\"`";
    return c != '\0' && kAfterCommandWord.find(c) != std::string_view::npos;
}

// Matches lower-case words only, so the callers here lowercase the text first.
bool mentions_rm_word(std::string_view text) { return word_stands_at(text, "rm") || word_stands_at(text, "rmdir"); }

bool has_variable_expansion(std::string_view t) {
    RawMatches braces(t, '{', '}');
    RawMatches parens(t, '(', ')');
    // bash's quotes and comments; a $'...' string after an odd run of "$"
    // (a "$$" before a quote is read as a parameter first, so the quote is
    // plain).
    // A run holds no "$".
    static constexpr shell::LexRules kExpansionRules{[] {
        shell::LexPolicy policy;
        policy.ansi_c = shell::AnsiCQuotes::AfterOddDollars;
        policy.runs = true;
        policy.run_stops = "$";
        return policy;
    }()};
    shell::ShellCursor cursor(t, kExpansionRules);
    for (shell::LexUnit u; cursor.next(u);) {
        // Only plain and double-quoted text can expand; a "$" in any other unit is passed over.
        const bool may_expand = u.kind == shell::UnitKind::Plain ||
                                (u.kind == shell::UnitKind::Quoted && u.quote == shell::Quoting::Double);
        const std::size_t i = u.begin;
        if (!may_expand || u.c != '$' || i + 1 >= t.size()) continue;
        const char next = t[i + 1];
        std::size_t end = std::string_view::npos;
        if (next == '{') {
            const std::size_t close = braces.closer_of(i + 1);
            if (close != std::string_view::npos) end = close + 1;
        } else if (next == '(') {
            const std::size_t close = parens.closer_of(i + 1);
            if (close != std::string_view::npos) end = close + 1;
        } else if (is_special_parameter(next)) {
            end = i + 2;
        } else if (auto ref = parse_variable_reference(t, i)) {
            end = ref->second;
        }
        if (end == std::string_view::npos) continue;
        // Quotes and backslashes between the expansion and the "/" are
        // removed by the shell ($X"/", $X\/).
        std::size_t j = end;
        while (j < t.size() && (t[j] == '"' || t[j] == '\'' || t[j] == '\\')) ++j;
        // Example: `$HOME/x` and `${D}"/"x` both return true; `$HOME x` does not.
        if (j < t.size() && t[j] == '/') return true;
        // The scan resumes after the expansion, so a "$" inside "${...}" or "$(...)" is not
        // examined on its own.
        cursor.resume_at(end);
    }
    return false;
}

bool mentions_removal_with_vars(std::string_view text) {
    const std::string lower = ascii_lowercase(text);
    if (!mentions_rm_word(lower)) return false;
    // The expansion scan runs on the original text, so variable names keep their case.
    if (has_variable_expansion(text)) return true;
    return lower.find("eval") != std::string::npos && text.find('$') != std::string_view::npos;
}

bool words_contain_removal_with_vars(const std::vector<std::string>& words) {
    std::string joined;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) joined.push_back(' ');
        joined += words[i];
    }
    // Without both a "$" and a "/" somewhere in the joined words the answer is false before any
    // word search.
    if (joined.find('$') == std::string::npos || joined.find('/') == std::string::npos) return false;
    // The word check needs a character after the word, so a final "rm" is found only by the token
    // pass below; a failed tokenization returns false.
    if (mentions_rm_word(ascii_lowercase(joined))) return true;
    const auto tokens = tokenize_shell_words(joined, 0);
    if (!tokens) return false;
    for (const auto& w : *tokens) {
        const std::string_view key = w.key();
        if (key == "rm" || key == "rmdir") return true;
    }
    return false;
}

bool payload_mentions_removal(std::string_view raw) {
    // Lowercasing comes before decoding, so "\U0072" is decoded as well.
    const std::string d = decode_ascii_escapes(ascii_lowercase(raw));
    // Each rendering exposes a different spelling: blank_escapes finds "echo\nrm",
    // blank_backslashes finds "\rm", and drop_gluing_quotes finds `r"m"`.
    return form_names_removal(blank_escapes(d)) || form_names_removal(blank_backslashes(d)) ||
           form_names_removal(drop_gluing_quotes(d));
}

}  // namespace quor::guards
