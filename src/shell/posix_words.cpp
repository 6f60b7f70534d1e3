#include "shell/posix_words.hpp"

#include <algorithm>
#include <type_traits>
#include <unordered_map>

#include "base/text.hpp"
#include "shell/brace_groups.hpp"
#include "shell/cursor.hpp"
#include "shell/lexer.hpp"
#include "shell/record.hpp"

namespace quor::shell {

namespace {

// A word's decoding as the record holds it, with how the word was quoted.
void decode(const ShellRecord& r, const ShellWord& word, PosixWord& out) {
    // (A copy of its own: the record need not keep the decoding of every
    // word of a long statement.)
    out.text.clear();
    r.append_value(word, out.text);
    bool outside = false;  // some character stood outside plain single quotes
    bool bracket = false;  // an unquoted "[" stood earlier in the word
    for (const WordPart& part : r.parts_of(word)) {
        switch (part.kind) {
            case PartKind::Literal:
                outside = true;
                if (part.quoted) break;
                for (const char c : r.text_of(part)) {
                    if (c == '*' || c == '?' || (c == ']' && bracket)) out.glob = true;
                    if (c == '[') bracket = true;
                }
                break;
            case PartKind::Escaped: {
                const std::string_view t = r.text_of(part);
                // A line continuation: bash removes it.
                if (t.size() == 2 && t[1] == '\n') break;
                outside = true;
                if (t.size() < 2 || !part.quoted) out.quoted = true;
                break;
            }
            case PartKind::Single: out.quoted = true; break;
            case PartKind::AnsiC:
            case PartKind::Double:
                out.quoted = true;
                outside = true;
                break;
            default: {
                outside = true;
                // An unquoted expansion that reads IFS may split the word
                // (a process substitution gives one path).
                const std::string_view t = r.text_of(part);
                const std::size_t at = r.offset_in_value(word, part);
                if (!part.quoted && part.kind != PartKind::Process && t.find("IFS") != std::string_view::npos)
                    out.ifs_expansions.push_back({at, at + t.size()});
                break;
            }
        }
    }
    out.single_quoted = !outside;
}

// A word of an array's values, or of a [[ ]] conditional with its brackets.
bool is_data(const ShellRecord& r, const ShellWord& w) {
    switch (w.role) {
        case WordRole::ArrayValue:
        case WordRole::TestOperand:
        case WordRole::TestOperator: return true;
        case WordRole::Reserved: {
            const std::string_view t = r.text_of(w);
            return t == "[[" || t == "]]";
        }
        default: return false;
    }
}

// Reads the word of a statement's items (`ShellRecord::items_of`) that
// starts at item `k` or after, into `word`, positions given from `base`, and
// moves `k` past it; false when none is left. The words are the statement's
// words, its parentheses, and each redirection operator with the target that
// stands right after it (one word, as in "2>&1" or ">out"; one after a blank
// is a word of its own).
bool next_word(const ShellRecord& r, const std::vector<StatementItem>& items, std::size_t& k, std::size_t base,
               PosixWord& word) {
    for (; k < items.size(); ++k) {
        const StatementItem& item = items[k];
        // The values of an array are data of its assignment, and the words
        // of a [[ ... ]] conditional are compared: never a command.
        if (item.word ? is_data(r, r.words[item.index]) : r.tokens[item.index].array_value) continue;
        word = PosixWord{};
        word.begin = static_cast<std::uint32_t>(item.begin - base);
        word.end = static_cast<std::uint32_t>(item.end - base);
        ++k;
        if (item.word) {
            word.role = r.words[item.index].role;
            decode(r, r.words[item.index], word);
            return true;
        }
        const Token& t = r.tokens[item.index];
        word.kind = t.op == Op::Open    ? PosixWord::Kind::Open
                    : t.op == Op::Close ? PosixWord::Kind::Close
                                        : PosixWord::Kind::Word;
        if (t.op == Op::Redirection) word.role = WordRole::Target;
        word.text = std::string(r.view(t.begin, t.end));
        // The target right after its operator is one word with it.
        if (t.op == Op::Redirection && k < items.size() && items[k].word && items[k].begin == t.end &&
            r.words[items[k].index].redirection == item.index) {
            PosixWord target;
            decode(r, r.words[items[k].index], target);
            word.text += target.text;
            word.quoted = target.quoted;
            word.glob = target.glob;
            word.single_quoted = target.single_quoted;
            for (const TextSpan& e : target.ifs_expansions)
                word.ifs_expansions.push_back({e.begin + t.end - t.begin, e.end + t.end - t.begin});
            word.end = static_cast<std::uint32_t>(items[k].end - base);
            ++k;
        }
        return true;
    }
    return false;
}

// Appends the words of a statement at its own level to `out` (`next_word`).
void append_words(const ShellRecord& r, const ShellStatement& st, std::size_t base, std::vector<PosixWord>& out) {
    const std::vector<StatementItem> items = r.items_of(st);
    if (out.empty()) out.reserve(items.size());
    PosixWord word;
    for (std::size_t k = 0; next_word(r, items, k, base, word);) out.push_back(std::move(word));
}

// How one unquoted IFS expansion is read (`posix_argv_readings`).
enum class IfsChoice : std::uint8_t {
    Value,  // bash's value with the default IFS, split at its blanks
    Split,  // a split
    Empty,  // empty: the word goes on
};

// At most this many readings of a statement are matched one by one; past
// it, each reading reads every expansion alike.
constexpr std::size_t kMaxIfsReadings = 81;

constexpr std::string_view kDefaultIfs = " \t\n";

bool is_default_ifs_char(char c) { return kDefaultIfs.find(c) != std::string_view::npos; }

// A word of characters that stand for themselves wherever they stand (no
// quote, escape, expansion, glob or blank); none otherwise.
std::optional<std::string> plain_word(std::string_view word) {
    for (const char c : word)
        if (!is_name_char(c) && std::string_view("./:,=@%+-").find(c) == std::string_view::npos) return std::nullopt;
    return std::string(word);
}

// A number as bash reads an offset written as digits, perhaps signed and
// between blanks; none for any other arithmetic.
std::optional<long> plain_number(std::string_view text) {
    text = trim_ws(text);
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty() || text.size() > 6) return std::nullopt;
    long n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
    }
    return negative ? -n : n;
}

// ${NAME:OFFSET} and ${NAME:OFFSET:LENGTH} of `value`; none where bash fails
// (a length that ends before the offset) or the numbers are no plain digits.
std::optional<std::string> substring(const std::string& value, std::string_view spec) {
    const std::size_t colon = spec.find(':');
    const auto offset = plain_number(spec.substr(0, colon));
    if (!offset) return std::nullopt;
    const long size = static_cast<long>(value.size());
    const long begin = *offset < 0 ? size + *offset : *offset;
    if (begin < 0 || begin > size) return std::string();
    long end = size;
    if (colon != std::string_view::npos) {
        const auto length = plain_number(spec.substr(colon + 1));
        if (!length) return std::nullopt;
        end = *length < 0 ? size + *length : std::min(size, begin + *length);
        if (end < begin) return std::nullopt;
    }
    return value.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

// Whether a pattern of literal characters, `?` and `*` matches the whole text.
bool glob_matches(std::string_view pattern, std::string_view text) {
    if (pattern.empty()) return text.empty();
    if (pattern.front() == '*') {
        for (std::size_t k = 0; k <= text.size(); ++k)
            if (glob_matches(pattern.substr(1), text.substr(k))) return true;
        return false;
    }
    if (text.empty() || (pattern.front() != '?' && pattern.front() != text.front())) return false;
    return glob_matches(pattern.substr(1), text.substr(1));
}

// ${NAME#P}, ${NAME##P}, ${NAME%P} and ${NAME%%P} of `value` (`op` from the
// first "#" or "%"); none for a pattern with more than literal characters,
// `?` and `*`.
std::optional<std::string> without_pattern(const std::string& value, std::string_view op) {
    const bool prefix = op.front() == '#';
    const bool longest = op.size() > 1 && op[1] == op[0];
    const std::string_view pattern = op.substr(longest ? 2 : 1);
    if (pattern.find_first_of("[]\\'\"$`(){}!@+ \t\n") != std::string_view::npos) return std::nullopt;
    const std::size_t n = value.size();
    const std::string_view v(value);
    for (std::size_t step = 0; step <= n; ++step) {
        // The length of the part removed, shortest or longest first.
        const std::size_t cut = longest ? n - step : step;
        if (prefix ? glob_matches(pattern, v.substr(0, cut)) : glob_matches(pattern, v.substr(n - cut)))
            return prefix ? value.substr(cut) : value.substr(0, n - cut);
    }
    return value;
}

// Appends the fields of a word with unquoted IFS expansions, each read as
// the next of `choices` says; bash drops the fields left empty.
void append_fields(const PosixWord& w, const IfsChoice*& choices, Words& argv) {
    std::string field;
    const auto split = [&] {
        if (!field.empty()) argv.push_back(std::move(field));
        field.clear();
    };
    std::size_t pos = 0;
    for (const TextSpan& e : w.ifs_expansions) {
        field.append(w.text, pos, e.begin - pos);
        pos = e.end;
        const IfsChoice choice = *choices++;
        if (choice == IfsChoice::Empty) continue;
        const auto value = choice == IfsChoice::Value
                               ? default_ifs_value(std::string_view(w.text).substr(e.begin, e.end - e.begin))
                               : std::nullopt;
        if (!value) {
            split();
            continue;
        }
        for (const char c : *value) {
            if (is_default_ifs_char(c)) split();
            else field.push_back(c);
        }
    }
    field.append(w.text, pos);
    split();
}

// The words bash's brace expansion makes of a word as written (`raw`), each
// with its quotes removed (its expansions as written); bash drops an empty
// one. Each span of a word is decoded as its pieces are in the word: the
// word is read once. None when the word does not read as one word.
std::optional<Words> read_brace_words(std::string_view raw, const BraceExpansion& expansion) {
    // (After a ":", the word reads as a word wherever it stood; an extended
    // pattern in it is read as one, as where bash ran it.)
    std::string text(1, ':');
    text.append(raw);
    const ShellRecord r = read_shell_record(text, ShellDialect::Posix, {.keep_continuations = true, .extglob = true});
    const auto top = r.statements_in(0);
    if (r.fault || top.size() != 1) return std::nullopt;
    const auto own = r.words_of(r.statements[top[0]]);
    if (own.size() != 1 || r.words[own[0]].begin != 0 || r.words[own[0]].end != text.size()) return std::nullopt;
    const ShellWord& w = r.words[own[0]];
    const WordParts parts = r.parts_of(w);
    // Appends the decoding of the span [begin, end) of the text: the pieces
    // in it, and the part of an unquoted literal run it cuts (a span cuts
    // no other piece: bash splits a word only between them).
    const auto decode = [&](std::size_t begin, std::size_t end, std::string& out) {
        const WordPart* p = std::lower_bound(parts.begin(), parts.end(), begin,
                                             [](const WordPart& q, std::size_t at) { return q.begin < at; });
        if (p != parts.begin() && (p - 1)->end > begin) --p;
        for (; p != parts.end() && p->begin < end; ++p) {
            if (p->begin >= begin && p->end <= end) {
                out.append(r.value_of(w, *p));
            } else if (p->kind == PartKind::Literal && !p->quoted) {
                const std::size_t from = std::max<std::size_t>(p->begin, begin);
                out.append(text, from, std::min<std::size_t>(p->end, end) - from);
            } else {
                return false;
            }
        }
        return true;
    };
    std::unordered_map<std::uint64_t, std::string> decoded;
    Words out;
    out.reserve(expansion.words.size());
    for (const BraceWord& word : expansion.words) {
        std::string value;
        bool written = false;  // the word is not empty as written
        for (const BraceSegment& g : word) {
            if (g.term >= 0) {
                // A term bash removes quotes from: a backslash alone.
                const std::string& term = expansion.terms[static_cast<std::size_t>(g.term)];
                if (term != "\\") value += term;
                written = true;
                continue;
            }
            written = written || g.end > g.begin;
            // (The words share their spans: each is decoded once.)
            const std::uint64_t key = (std::uint64_t{g.begin} << 32) | g.end;
            auto [at, made] = decoded.try_emplace(key);
            if (made && !decode(g.begin + 1, g.end + 1, at->second)) return std::nullopt;
            value += at->second;
        }
        if (written) out.push_back(std::move(value));
    }
    return out;
}

// The index of the statement's first word `posix_command_words` gives.
std::size_t first_command_word(std::string_view, const std::vector<PosixWord>& words) {
    return program_word_index(words);
}

// The words a reading may make of one statement (by brace expansion, or in
// its readings at IFS together): a few thousand, and more for a longer
// statement, so that what it takes stays in proportion to the text.
std::size_t word_budget(std::string_view statement) { return 16384 + statement.size() / 4; }

// Appends what one word from a statement's program word on gives to its
// command words (`posix_command_words`): its fields where its IFS expansions
// are read as `choices` says (none: it stays as written), or the words its
// brace groups make within `budget` (less those they gave), or itself. `cut`
// is set where a brace expansion gave fewer words than bash makes (past the
// budget, or nested too deep).
// (A word no one reads after has its text moved, not copied.)
template <typename Word>
void append_command_word(std::string_view statement, Word& w, const std::vector<IfsChoice>& choices,
                         const IfsChoice*& next_choice, std::size_t& budget, bool* cut, Words& argv) {
    if (w.kind != PosixWord::Kind::Word) return;
    if (!choices.empty() && !w.ifs_expansions.empty()) {
        append_fields(w, next_choice, argv);
        return;
    }
    // A brace group bash expands gives several words ({git,push} is "git
    // push"), each read as a word (its quotes removed). (Where the word does
    // not read as one, an unquoted word's decoding is expanded.)
    if (w.role != WordRole::Target) {
        const std::string_view raw = statement.substr(w.begin, w.end - w.begin);
        // (Most words hold no "{": passed over where they stand. Past the
        // budget, a word stays as written: the reading is cut if it holds a
        // group.)
        const bool brace = std::find(raw.begin(), raw.end(), '{') != raw.end();
        if (brace && budget == 0 && cut && !*cut && expands_brace_group(raw)) *cut = true;
        const auto expanded = !brace || budget == 0 ? std::nullopt : expand_brace_word(raw, budget);
        if (expanded && expanded->cut && cut) *cut = true;
        if (expanded && !expanded->words.empty()) {
            auto words = read_brace_words(raw, *expanded);
            if (!words && !w.quoted) {
                // (This reading stops past 256 words.)
                words = expand_braces(w.text, 0);
                if (words && words->size() > 256 && cut) *cut = true;
            }
            if (words) {
                budget -= std::min(budget, words->size());
                for (auto& e : *words) argv.push_back(std::move(e));
                return;
            }
        }
    }
    if constexpr (std::is_const_v<Word>)
        argv.push_back(w.text);
    else
        argv.push_back(std::move(w.text));
}

// The words of a statement from its program word on (`posix_command_words`),
// each as `append_command_word` reads it. Brace groups give at most
// `budget` words (none given: the statement's budget).
template <typename PosixWords>
Words command_words(std::string_view statement, PosixWords& words, const std::vector<IfsChoice>& choices = {},
                    bool* cut = nullptr, std::size_t* budget_left = nullptr) {
    std::size_t own_budget = word_budget(statement);
    std::size_t& budget = budget_left ? *budget_left : own_budget;
    std::size_t i = first_command_word(statement, words);
    const IfsChoice* next_choice = choices.data();
    Words argv;
    argv.reserve(words.size() - std::min(i, words.size()));
    for (; i < words.size(); ++i) append_command_word(statement, words[i], choices, next_choice, budget, cut, argv);
    return argv;
}

}  // namespace

std::vector<PosixWord> posix_words(const ShellRecord& record, const ShellStatement& statement) {
    std::vector<PosixWord> out;
    append_words(record, statement, statement.begin, out);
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
    std::size_t redirection = words.size();
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].kind != PosixWord::Kind::Word) continue;
        if (words[i].role == WordRole::Command) return i;
        if (redirection == words.size() && words[i].role == WordRole::Target) redirection = i;
    }
    return redirection;
}

Words posix_command_words(std::string_view statement, const std::vector<PosixWord>& words, bool* braces_cut) {
    return command_words(statement, words, {}, braces_cut);
}

Words posix_command_words(std::string_view statement, std::vector<PosixWord>&& words, bool* braces_cut) {
    return command_words(statement, words, {}, braces_cut);
}

Words posix_statement_command_words(std::string_view statement, const ShellRecord& record, const ShellStatement& st,
                                    bool* braces_cut, bool* ifs_words) {
    const std::vector<StatementItem> items = record.items_of(st);
    std::size_t budget = word_budget(statement);
    const std::vector<IfsChoice> no_choices;
    const IfsChoice* next_choice = nullptr;
    Words argv;
    // The words before the program word, kept until it comes: with none,
    // the command starts at the first redirection among them
    // (`program_word_index`).
    std::vector<PosixWord> before;
    bool program = false;
    const auto append = [&](PosixWord& w) {
        if (w.kind != PosixWord::Kind::Word) return;
        if (ifs_words && !w.ifs_expansions.empty()) *ifs_words = true;
        append_command_word(statement, w, no_choices, next_choice, budget, braces_cut, argv);
    };
    PosixWord word;
    for (std::size_t k = 0; next_word(record, items, k, st.begin, word);) {
        if (!program && word.kind == PosixWord::Kind::Word && word.role == WordRole::Command) {
            program = true;
            before.clear();
            argv.reserve(items.size() - k + 1);
        }
        if (program)
            append(word);
        else
            before.push_back(std::move(word));
    }
    if (!program)
        for (std::size_t i = program_word_index(before); i < before.size(); ++i) append(before[i]);
    return argv;
}

std::vector<Words> posix_command_word_readings(std::string_view statement, const std::vector<PosixWord>& words,
                                              bool* braces_cut, bool* readings_cut) {
    if (std::all_of(words.begin(), words.end(), [](const PosixWord& w) { return w.ifs_expansions.empty(); }))
        return {};
    // The ways each expansion of the program's words may be read.
    std::vector<std::vector<IfsChoice>> options;
    std::size_t combinations = 1;
    for (std::size_t i = first_command_word(statement, words); i < words.size(); ++i) {
        if (words[i].kind != PosixWord::Kind::Word) continue;
        for (const TextSpan& e : words[i].ifs_expansions) {
            auto& ways = options.emplace_back();
            if (default_ifs_value(std::string_view(words[i].text).substr(e.begin, e.end - e.begin)))
                ways.push_back(IfsChoice::Value);
            ways.push_back(IfsChoice::Split);
            ways.push_back(IfsChoice::Empty);
            combinations = std::min(combinations * ways.size(), kMaxIfsReadings + 1);
        }
    }
    if (options.empty()) return {};
    // The readings together hold no more words than a statement's reading
    // may make (each reading holds about the statement's words): past that
    // none is made, and the statement is not read.
    const std::size_t first = first_command_word(statement, words);
    const std::size_t per_reading = words.size() - std::min(first, words.size());
    const std::size_t readings = combinations > kMaxIfsReadings ? 3 : combinations;
    if (readings * per_reading > word_budget(statement)) {
        if (readings_cut) *readings_cut = true;
        return {};
    }

    std::vector<Words> out;
    // (The readings share one budget of brace words.)
    std::size_t budget = word_budget(statement);
    const auto add = [&](const std::vector<IfsChoice>& choices) {
        out.push_back(command_words(statement, words, choices, braces_cut, &budget));
    };
    std::vector<IfsChoice> choices(options.size());
    if (combinations > kMaxIfsReadings) {
        // Too many to match each: every expansion read alike.
        for (const IfsChoice alike : {IfsChoice::Value, IfsChoice::Split, IfsChoice::Empty}) {
            for (std::size_t k = 0; k < options.size(); ++k) choices[k] = alike;
            add(choices);
        }
        return out;
    }
    // Every combination, bash's own (each expansion's value) first.
    std::vector<std::size_t> at(options.size(), 0);
    for (;;) {
        for (std::size_t k = 0; k < options.size(); ++k) choices[k] = options[k][at[k]];
        add(choices);
        std::size_t k = options.size();
        while (k > 0 && ++at[k - 1] == options[k - 1].size()) at[--k] = 0;
        if (k == 0) break;
    }
    return out;
}

std::optional<std::string> default_ifs_value(std::string_view expansion) {
    const std::string value(kDefaultIfs);
    if (expansion == "$IFS") return value;
    if (!expansion.starts_with("${") || !expansion.ends_with('}')) return std::nullopt;
    const std::string_view inner = expansion.substr(2, expansion.size() - 3);
    if (inner == "#IFS") return std::to_string(kDefaultIfs.size());
    if (!inner.starts_with("IFS")) return std::nullopt;
    const std::string_view op = inner.substr(3);
    if (op.empty()) return value;
    switch (op[0]) {
        case ':':
            // IFS is set and not empty: its value, or the alternative word.
            if (op.size() > 1 && (op[1] == '-' || op[1] == '=' || op[1] == '?')) return value;
            if (op.size() > 1 && op[1] == '+') return plain_word(op.substr(2));
            return substring(value, op.substr(1));
        case '-':
        case '=':
        case '?':
            return value;
        case '+':
            return plain_word(op.substr(1));
        case '#':
        case '%':
            return without_pattern(value, op);
        case '^':
        case ',':
            // Case changes leave blanks as they are.
            if (op == "^" || op == "^^" || op == "," || op == ",,") return value;
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace quor::shell
