#include "rules/posix_words.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "rules/brace_groups.hpp"
#include "rules/shell_cursor.hpp"
#include "rules/shell_lexer.hpp"
#include "rules/shell_record.hpp"

namespace quor::rules {

namespace {

// Appends what the $'...' string [begin, end) of `text` stands for.
void decode_ansi_c(std::string_view text, std::size_t begin, std::size_t end, std::string& out) {
    std::size_t p = begin + 2;
    while (p < end) {
        if (text[p] == '\'') return;
        if (text[p] == '\\' && p + 1 < end) {
            p = std::min(end, decode_dollar_quote_escape(text.substr(0, end), p, out));
            continue;
        }
        out.push_back(text[p++]);
    }
}

// What a word's pieces stand for once bash has removed its quotes, and how
// the word was quoted; expansions stay as written.
void decode(const ShellRecord& r, const ShellWord& word, PosixWord& out) {
    bool outside = false;  // some character stood outside plain single quotes
    bool bracket = false;  // an unquoted "[" stood earlier in the word
    for (const WordPart& part : r.parts_of(word)) {
        const std::string_view t = r.text_of(part);
        switch (part.kind) {
            case PartKind::Literal:
                outside = true;
                out.text.append(t);
                if (part.quoted) break;
                for (const char c : t) {
                    if (c == '*' || c == '?' || (c == ']' && bracket)) out.glob = true;
                    if (c == '[') bracket = true;
                }
                break;
            case PartKind::Escaped:
                // A line continuation: bash removes it.
                if (t.size() == 2 && t[1] == '\n') break;
                outside = true;
                if (t.size() < 2) {
                    // A backslash with nothing after it.
                    out.quoted = true;
                    out.text.append(t);
                } else if (part.quoted) {
                    // Inside double quotes a backslash goes only before $ ` "
                    // and itself.
                    const char e = t[1];
                    if (e != '$' && e != '`' && e != '"' && e != '\\') out.text.push_back('\\');
                    out.text.append(t.substr(1));
                } else {
                    out.quoted = true;
                    out.text.append(t.substr(1));
                }
                break;
            case PartKind::Single: {
                out.quoted = true;
                std::string_view inner = t.substr(1);
                if (inner.ends_with('\'')) inner.remove_suffix(1);
                out.text.append(inner);
                break;
            }
            case PartKind::AnsiC:
                out.quoted = true;
                outside = true;
                decode_ansi_c(r.text, part.begin, part.end, out.text);
                break;
            case PartKind::Double:
                // Its pieces follow it.
                out.quoted = true;
                outside = true;
                break;
            default:
                outside = true;
                out.text.append(t);
                break;
        }
    }
    out.single_quoted = !outside;
}

// Appends the words of a statement at its own level to `out`, positions
// given from `base`: its words, its parentheses, and each redirection
// operator with the target that stands right after it (one word, as in
// "2>&1" or ">out"; one after a blank is a word of its own).
void append_words(const ShellRecord& r, const ShellStatement& st, std::size_t base, std::vector<PosixWord>& out) {
    const std::vector<StatementItem> items = r.items_of(st);
    for (std::size_t k = 0; k < items.size(); ++k) {
        const StatementItem& item = items[k];
        PosixWord word;
        word.begin = item.begin - base;
        word.end = item.end - base;
        if (item.word) {
            decode(r, r.words[item.index], word);
            out.push_back(std::move(word));
            continue;
        }
        const Token& t = r.tokens[item.index];
        word.kind = t.op == Op::Open    ? PosixWord::Kind::Open
                    : t.op == Op::Close ? PosixWord::Kind::Close
                                        : PosixWord::Kind::Word;
        word.text = std::string(r.view(t.begin, t.end));
        // The target right after its operator is one word with it.
        if (t.op == Op::Redirection && k + 1 < items.size() && items[k + 1].word && items[k + 1].begin == t.end &&
            r.words[items[k + 1].index].redirection == item.index) {
            decode(r, r.words[items[++k].index], word);
            word.end = items[k].end - base;
        }
        out.push_back(std::move(word));
    }
}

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

std::vector<PosixWord> posix_words(const ShellRecord& record, const ShellStatement& statement) {
    std::vector<PosixWord> out;
    append_words(record, statement, statement.begin, out);
    return out;
}

PosixWord posix_word(const ShellRecord& record, const ShellWord& word) {
    PosixWord out;
    out.begin = word.begin;
    out.end = word.end;
    decode(record, word, out);
    return out;
}

std::vector<PosixWord> read_posix_words(std::string_view statement) {
    // Every statement of the text's own level, subshells and groups
    // included, in text order.
    const ShellRecord record = read_shell_record(statement, ShellDialect::Posix, {.keep_continuations = true});
    std::vector<PosixWord> out;
    for (const std::uint32_t scope : record.level_scopes(0))
        for (const std::uint32_t index : record.statements_in(scope)) append_words(record, record.statements[index], 0, out);
    std::stable_sort(out.begin(), out.end(), [](const PosixWord& a, const PosixWord& b) { return a.begin < b.begin; });
    return out;
}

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
    return word_is_single_quoted(read_posix_words(statement), text);
}

bool word_is_single_quoted(const std::vector<PosixWord>& words, std::string_view text) {
    bool found = false;
    for (const auto& w : words) {
        if (w.kind != PosixWord::Kind::Word || w.text != text) continue;
        if (!w.single_quoted) return false;
        found = true;
    }
    return found;
}

}  // namespace quor::rules
