#include "rules/shell_nested.hpp"

#include <cstring>

#include "base/text.hpp"

namespace quor::rules {

namespace {

std::string join_words(const Words& words, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < words.size(); ++i) {
        if (i > from) out.push_back(' ');
        out.append(words[i]);
    }
    return out;
}

std::string strip_leading_hyphens(std::string_view word) {
    while (word.starts_with('-')) word.remove_prefix(1);
    return std::string(word);
}

enum class Quote { None, Double, Single, Dollar };

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
unsigned hex_value(char c) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    return static_cast<unsigned>(c - 'A' + 10);
}

// Decodes the escape at `pos` (a backslash with a character after it) inside
// a dollar-quote, as the shell does, appending the result. Returns the
// position after the escape.
std::size_t decode_dollar_escape(std::string_view s, std::size_t pos, std::string& out) {
    const char e = s[pos + 1];
    std::size_t p = pos + 2;
    switch (e) {
        case 'a': out.push_back('\a'); return p;
        case 'b': out.push_back('\b'); return p;
        case 'e': case 'E': out.push_back('\x1b'); return p;
        case 'f': out.push_back('\f'); return p;
        case 'n': out.push_back('\n'); return p;
        case 'r': out.push_back('\r'); return p;
        case 't': out.push_back('\t'); return p;
        case 'v': out.push_back('\v'); return p;
        case '\\': case '\'': case '"': case '?': out.push_back(e); return p;
        case 'c':
            if (p < s.size()) {
                const char x = s[p];
                out.push_back(x == '?' ? '\x7f' : static_cast<char>((x >= 'a' && x <= 'z' ? x - 32 : x) & 0x1f));
                return p + 1;
            }
            break;
        case 'x': case 'u': case 'U': {
            const std::size_t max_digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            unsigned long value = 0;
            std::size_t digits = 0;
            while (digits < max_digits && p < s.size() && is_hex(s[p])) {
                value = value * 16 + hex_value(s[p]);
                ++p, ++digits;
            }
            if (digits == 0) break;
            if (e == 'x') {
                out.push_back(static_cast<char>(value));
            } else {
                append_utf8(out, static_cast<char32_t>(value));
            }
            return p;
        }
        default:
            if (e >= '0' && e <= '7') {
                unsigned value = 0;
                std::size_t q = pos + 1;
                for (std::size_t digits = 0; digits < 3 && q < s.size() && s[q] >= '0' && s[q] <= '7'; ++digits, ++q)
                    value = value * 8 + static_cast<unsigned>(s[q] - '0');
                out.push_back(static_cast<char>(value & 0xFF));
                return q;
            }
            break;
    }
    // Not an escape the shell knows: both characters stay.
    out.push_back('\\');
    out.push_back(e);
    return pos + 2;
}

struct DelimiterWord {
    std::string text;
    std::size_t end = 0;      // position after the word
    bool unfinished = false;  // a quote or substitution runs past the line
    bool quoted = false;      // a quote or backslash in the word: the body is not expanded
    Quote open = Quote::None;
};

bool ends_delimiter(char c) { return c == ' ' || c == '\t' || c == '\n' || std::strchr(";&|<>()", c) != nullptr; }

// Reads the heredoc word that follows "<<" at `pos`.
DelimiterWord read_delimiter(std::string_view line, std::size_t pos) {
    const std::size_t n = line.size();
    if (pos < n && line[pos] == '-') ++pos;
    while (pos < n && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    DelimiterWord word;
    std::string& out = word.text;
    Quote quote = Quote::None;
    int nest = 0;
    bool backquote = false;
    bool dollar = false;
    while (pos < n) {
        const char c = line[pos];
        if (quote == Quote::Single) {
            if (c == '\'') {
                quote = Quote::None;
            } else {
                out.push_back(c);
            }
            ++pos;
            continue;
        }
        if (quote == Quote::Dollar) {
            if (c == '\'') {
                quote = Quote::None;
                ++pos;
            } else if (c == '\\' && pos + 1 < n) {
                pos = decode_dollar_escape(line, pos, out);
            } else {
                out.push_back(c);
                ++pos;
            }
            continue;
        }
        if (quote == Quote::Double) {
            if (c == '"') {
                quote = Quote::None;
                ++pos;
            } else if (c == '\\' && pos + 1 < n && std::strchr("$`\"\\", line[pos + 1]) != nullptr) {
                out.push_back(line[pos + 1]);
                pos += 2;
            } else {
                out.push_back(c);
                ++pos;
            }
            continue;
        }
        if (nest > 0) {
            out.push_back(c);
            if (c == '(') ++nest;
            if (c == ')') --nest;
            ++pos;
            continue;
        }
        if (backquote) {
            out.push_back(c);
            if (c == '`') backquote = false;
            ++pos;
            continue;
        }
        if (ends_delimiter(c)) break;
        if (c == '\\') {
            word.quoted = true;
            if (pos + 1 < n) out.push_back(line[pos + 1]);
            pos += 2;
            dollar = false;
            continue;
        }
        if (c == '\'' || c == '"') {
            word.quoted = true;
            // "$'...'" and "$\"...\"" drop their "$".
            if (dollar) out.pop_back();
            quote = c == '"' ? Quote::Double : dollar ? Quote::Dollar : Quote::Single;
            dollar = false;
            ++pos;
            continue;
        }
        if (c == '$' && pos + 1 < n && line[pos + 1] == '(') {
            out.append("$(");
            nest = 1;
            pos += 2;
            dollar = false;
            continue;
        }
        out.push_back(c);
        if (c == '`') backquote = true;
        dollar = c == '$' ? !dollar : false;
        ++pos;
    }
    word.end = std::min(pos, n);
    word.open = quote;
    word.unfinished = quote != Quote::None || nest > 0 || backquote;
    while (!out.empty() && out.back() == '\r') out.pop_back();
    return word;
}

struct LineScan {
    std::optional<std::string> delimiter;
    bool quoted = false;  // the delimiter word was quoted
    Quote open = Quote::None;  // quote still open at the end of the line
    bool unfinished = false;   // the heredoc word runs past the line
};

bool is_comment_lead(char c) { return c == ' ' || c == '\t' || std::strchr(";&()|", c) != nullptr; }

// Scans one line for the first heredoc it opens, starting inside the quote
// left open by the lines before it.
LineScan scan_heredoc_line(std::string_view line, Quote quote) {
    const std::size_t n = line.size();
    LineScan result;
    int depth = 0;    // arithmetic (( ))
    int bracket = 0;  // arithmetic $[ ]
    bool dollar = false;
    std::size_t i = 0;
    while (i < n) {
        const char c = line[i];
        const char next = i + 1 < n ? line[i + 1] : '\0';
        if (quote != Quote::None) {
            if (c == '\\' && quote != Quote::Single) {
                i += 2;
                continue;
            }
            if ((quote == Quote::Double && c == '"') || (quote != Quote::Double && c == '\'')) quote = Quote::None;
            ++i;
            continue;
        }
        if (c == '\\') {
            i += 2;
            dollar = false;
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c == '"' ? Quote::Double : dollar ? Quote::Dollar : Quote::Single;
            dollar = false;
            ++i;
            continue;
        }
        if (c == '#' && depth == 0 && bracket == 0 && (i == 0 || is_comment_lead(line[i - 1]))) break;
        if (c == '(' && next == '(') {
            ++depth;
            i += 2;
            dollar = false;
            continue;
        }
        if (c == '$' && next == '[') {
            ++bracket;
            i += 2;
            dollar = false;
            continue;
        }
        if (depth > 0 || bracket > 0) {
            if (depth > 0 && c == ')' && next == ')') {
                --depth;
                i += 2;
            } else {
                if (bracket > 0 && c == '[') ++bracket;
                if (bracket > 0 && c == ']') --bracket;
                ++i;
            }
            dollar = false;
            continue;
        }
        if (c == '<' && next == '<' && !result.delimiter) {
            std::size_t run = 0;
            while (i + run < n && line[i + run] == '<') ++run;
            if (run > 2) {
                i += run;  // a here-string
                dollar = false;
                continue;
            }
            DelimiterWord word = read_delimiter(line, i + 2);
            if (!word.text.empty()) {
                result.delimiter = std::move(word.text);
                result.quoted = word.quoted;
                if (word.unfinished) {
                    result.unfinished = true;
                    result.open = word.open;
                    return result;
                }
                i = word.end;
                dollar = false;
                continue;
            }
            ++i;  // go on at the second "<"
            dollar = false;
            continue;
        }
        dollar = c == '$' ? !dollar : false;
        ++i;
    }
    result.open = quote;
    return result;
}

bool is_terminator(std::string_view line, std::string_view delimiter) {
    while (line.starts_with('\t')) line.remove_prefix(1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    return line == delimiter;
}

}  // namespace

std::optional<NestedCommand> nested_shell_command(const Words& argv, ShellDialect dialect) {
    if (argv.empty()) return std::nullopt;
    const std::string key = normalize_program_name(argv.front());
    if (key == "eval") {
        if (argv.size() < 2) return std::nullopt;
        return NestedCommand{join_words(argv, 1), dialect};
    }
    ShellDialect inner;
    bool (*introduces)(const std::string&);
    if (key == "sh" || key == "bash" || key == "zsh") {
        inner = ShellDialect::Posix;
        introduces = [](const std::string& w) { return strip_leading_hyphens(w).find('c') != std::string::npos; };
    } else if (key == "cmd") {
        inner = ShellDialect::Cmd;
        introduces = [](const std::string& w) { return w == "/c" || w == "/k" || w == "/r"; };
    } else if (key == "pwsh" || key == "powershell") {
        inner = ShellDialect::PowerShell;
        introduces = [](const std::string& w) { return w == "-c" || w == "/c" || w == "-command"; };
    } else {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (!introduces(ascii_lowercase(argv[i]))) continue;
        if (i + 1 >= argv.size()) return std::nullopt;
        return NestedCommand{join_words(argv, i + 1), inner};
    }
    return std::nullopt;
}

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

std::optional<std::string> find_heredoc_delimiter(std::string_view line) {
    return scan_heredoc_line(line, Quote::None).delimiter;
}

std::vector<HeredocBody> find_heredoc_bodies(std::string_view text) {
    std::vector<HeredocBody> bodies;
    if (text.find("<<") == std::string_view::npos) return bodies;

    struct Line {
        std::size_t begin, end;
    };
    std::vector<Line> lines;
    for (std::size_t start = 0;;) {
        const std::size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos) {
            lines.push_back({start, text.size()});
            break;
        }
        lines.push_back({start, lf});
        start = lf + 1;
    }
    const auto line_text = [&](std::size_t k) { return text.substr(lines[k].begin, lines[k].end - lines[k].begin); };

    Quote quote = Quote::None;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const LineScan scan = scan_heredoc_line(line_text(i), quote);
        quote = scan.open;
        // A heredoc whose line ends inside a quote starts its body only
        // where the quote ends; such a line is not taken as an opener.
        if (!scan.delimiter || scan.unfinished || scan.open != Quote::None) continue;
        std::size_t j = i + 1;
        while (j < lines.size() && !is_terminator(line_text(j), *scan.delimiter)) ++j;
        if (j >= lines.size()) break;
        bodies.push_back({lines[i + 1].begin, lines[j].end, scan.quoted});
        i = j;
    }
    return bodies;
}

std::string strip_heredoc_bodies(std::string_view text) {
    const auto bodies = find_heredoc_bodies(text);
    if (bodies.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t kept = 0;
    for (const auto& body : bodies) {
        // Drop the line feed before the body together with the body, so the
        // lines around it stay joined by one line feed.
        out.append(text.substr(kept, body.begin - 1 - kept));
        kept = body.end;
    }
    out.append(text.substr(kept));
    return out;
}

}  // namespace quor::rules
