#include "shell/text.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "shell/cursor.hpp"

namespace quor::shell {

namespace {

// How a word split reads what `split_words` leaves in words.
struct WordSplitting {
    bool separators = false;  // unquoted ; & | ( ) end a word and are dropped
    bool escapes = false;     // a backslash keeps the next character in the word
};

// A run holds no white space and no separator.
constexpr LexRules word_split_rules(bool escapes) {
    LexPolicy policy;
    policy.escape = escapes ? '\\' : '\0';
    policy.dquote_escape = '\0';
    policy.comments = CommentStart::Never;
    policy.code_points = true;
    policy.runs = true;
    policy.run_stops = " \t\n\v\f\r;&|()";
    return LexRules{policy};
}
constexpr LexRules kWordSplitRules[] = {word_split_rules(false), word_split_rules(true)};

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
    ShellCursor cursor(text, kWordSplitRules[how.escapes ? 1 : 0]);
    std::string buffer;
    LexUnit u;
    while (cursor.next(u)) {
        const std::string_view raw = text.substr(u.begin, u.end - u.begin);
        switch (u.kind) {
            case UnitKind::QuoteOpen:
                // The "$" of a dollar-quote stands outside the quote.
                if (u.quote == Quoting::AnsiC) outside = true;
                continue;
            case UnitKind::Quoted:
                if (u.quote != Quoting::Single) outside = true;
                buffer.append(raw);
                continue;
            case UnitKind::Escape:
                // In a dollar-quote the backslash and the character it
                // escapes stay as written; outside quotes the backslash goes,
                // and a backslash-newline goes altogether.
                if (u.quote == Quoting::AnsiC) {
                    buffer.append(raw);
                } else if (text[u.begin + 1] != '\n') {
                    buffer.append(raw.substr(1));
                }
                outside = true;
                continue;
            case UnitKind::Plain:
                if (is_unicode_whitespace(u.value) ||
                    (how.separators && (u.c == ';' || u.c == '&' || u.c == '|' || u.c == '(' || u.c == ')'))) {
                    if (!buffer.empty()) push_word(buffer);
                    buffer.clear();
                    outside = false;
                } else {
                    buffer.append(raw);
                    outside = true;
                }
                continue;
            default: continue;
        }
    }
    if (!buffer.empty()) push_word(buffer);
    return words;
}

}  // namespace

Words split_words(std::string_view text) { return split_words_impl(text, nullptr); }

Words split_command_words(std::string_view text, ShellDialect dialect) {
    return split_words_impl(text, nullptr, WordSplitting{true, dialect == ShellDialect::Posix});
}



bool is_shell_name(std::string_view text) {
    if (text.empty() || !is_name_start_char(text[0])) return false;
    for (const char c : text)
        if (!is_name_char(c)) return false;
    return true;
}

bool is_env_assignment(std::string_view word) {
    const auto eq = word.find('=');
    return eq != std::string_view::npos && is_shell_name(word.substr(0, eq));
}

Words dialect_command_words(std::string_view statement) {
    statement = trim_ws_start(statement);
    if (statement.starts_with('(')) statement = trim_ws_start(statement.substr(1));
    Words words = split_words(statement);
    std::size_t start = 0;
    while (start < words.size() && (words[start] == "call" || words[start] == "&")) ++start;
    while (start < words.size() && is_env_assignment(words[start])) ++start;
    words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(start));
    return words;
}

std::optional<std::string> command_stem(std::string_view word) {
    std::size_t end = word.size();
    while (end > 0 && is_path_separator(word[end - 1])) --end;
    if (end == 0) return std::nullopt;
    std::size_t start = end;
    while (start > 0 && !is_path_separator(word[start - 1])) --start;
    std::string_view name = word.substr(start, end - start);
    // A piece that opens the word may begin with a drive, which is not part
    // of the file name ("D:" alone has none).
    if (start == 0 && name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') name.remove_prefix(2);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return decode_utf8_lossy(name);
}

namespace {

// A character that keeps a word from being a plain ASCII name: white space,
// a quote, a separator or a drive's colon.
constexpr bool breaks_plain_name(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u >= 0x7F || c == '/' || c == '\\' || c == ':' || c == '"' || c == '\'';
}

}  // namespace

bool is_own_program_key(std::string_view word) {
    if (word.empty()) return false;
    for (const char c : word)
        if (breaks_plain_name(c) || c == '.' || (c >= 'A' && c <= 'Z')) return false;
    return true;
}

std::optional<std::string_view> program_key_in(std::string_view word) {
    if (is_own_program_key(word)) return word;
    // A "/" is the one character that keeps it from being its own key: the
    // key is the stem of the last piece, which must be a name of its own.
    std::size_t end = word.size();
    while (end > 0 && word[end - 1] == '/') --end;
    const std::size_t slash = word.rfind('/', end == 0 ? 0 : end - 1);
    if (end == 0 || slash == std::string_view::npos) return std::nullopt;
    for (const char c : word)
        if (c != '/' && breaks_plain_name(c)) return std::nullopt;
    std::string_view name = word.substr(slash + 1, end - slash - 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    if (!is_own_program_key(name)) return std::nullopt;
    return name;
}

std::string_view program_key(std::string_view word, std::string& made) {
    if (const auto in_word = program_key_in(word)) return *in_word;
    made = normalize_program_name(word);
    return made;
}

std::string normalize_program_name(std::string_view word) {
    // Most words are plain ASCII names: no white space, quotes, separators
    // or drive; their key is the name less its last extension, lower-cased.
    bool plain = !word.empty();
    for (const char c : word) {
        if (breaks_plain_name(c)) {
            plain = false;
            break;
        }
    }
    if (plain) {
        if (word == "." || word == "..") return std::string();
        const std::size_t dot = word.rfind('.');
        if (dot != std::string_view::npos && dot > 0) word = word.substr(0, dot);
        return ascii_lowercase(word);
    }
    std::string_view w = trim_ws(word);
    while (!w.empty() && (w.front() == '"' || w.front() == '\'')) w.remove_prefix(1);
    while (!w.empty() && (w.back() == '"' || w.back() == '\'')) w.remove_suffix(1);
    const auto stem = command_stem(w);
    return stem ? ascii_lowercase(*stem) : std::string();
}


std::string to_forward_slashes(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '\\') c = '/';
    return out;
}

std::string take_chars(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t taken = 0; taken < count && pos < text.size(); ++taken) pos += utf8_step(text, pos).length;
    return std::string(text.substr(0, pos));
}

}  // namespace quor::shell

