#include "programs/file_operands.hpp"
#include "programs/table.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"

namespace quor::programs {

using shell::Words;
using shell::normalize_program_name;

namespace {

// One option read: a letter, or a long option's full name from the grammar
// (both empty for an option the grammar does not know), and its value.
struct Option {
    char letter = 0;
    std::string_view name;
    std::optional<NamedFile> value;

};

struct Reading {
    std::vector<Option> options;
    std::vector<std::uint32_t> operands;  // (32 bits, as the words' positions)
    // Every word was read for certain.
    bool to_the_end = true;

    std::vector<NamedFile> operand_files() const {
        std::vector<NamedFile> out;
        out.reserve(operands.size());
        for (const std::uint32_t i : operands) out.push_back({i, 0});
        return out;
    }
    // What a reading that is not to the end may write: every operand and
    // every option's value.
    std::vector<NamedFile> everything() const {
        std::vector<NamedFile> out = operand_files();
        for (const Option& o : options)
            if (o.value) out.push_back(*o.value);
        return out;
    }
};

bool holds(std::string_view letters, char c) { return letters.find(c) != std::string_view::npos; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value in the word after the option at `i`, taking that word.
std::optional<NamedFile> next_value(std::span<const ProgramWord> w, std::size_t& i, Reading& r) {
    // A missing value: the program refuses to run.
    while (i + 1 < w.size() && w[i + 1].redirection) ++i;
    if (i + 1 >= w.size()) return std::nullopt;
    ++i;
    // A value that may be no word lets the option take the word after it.
    if (w[i].unread) r.to_the_end = false;
    return NamedFile{i, 0};
}

void read_long(std::span<const ProgramWord> w, std::size_t& i, const Grammar& g, Reading& r) {
    const std::string_view t = w[i].text;
    const std::size_t eq = t.find('=');
    const std::string_view name = t.substr(0, eq);
    std::optional<LongOption> found;
    if (name.size() <= w[i].literal) found = g.find_long(name);
    // What the word holds after "=" (an empty name names no file).
    std::optional<NamedFile> attached;
    if (eq != std::string_view::npos && eq + 1 < t.size()) attached = NamedFile{i, eq + 1};
    if (!found || (eq != std::string_view::npos && (!g.long_equals || found->takes == Takes::Nothing))) {
        // An option the program may read otherwise: what it holds after
        // "=" may be a file of its own.
        r.to_the_end = false;
        if (attached) r.options.push_back({0, {}, attached});
        return;
    }
    Option o{0, found->name, std::nullopt};
    if (eq != std::string_view::npos) {
        o.value = attached;
    } else if (found->takes == Takes::Value) {
        o.value = next_value(w, i, r);
    }
    r.options.push_back(o);
}

void read_short(std::span<const ProgramWord> w, std::size_t& i, const Grammar& g, Reading& r) {
    const std::string_view t = w[i].text;
    const std::size_t literal = w[i].literal;
    for (std::size_t k = 1; k < t.size(); ++k) {
        // A letter an expansion or a glob writes may be any option.
        if (k >= literal) {
            r.to_the_end = false;
            return;
        }
        const char c = t[k];
        Option o{c, {}, std::nullopt};
        if (holds(g.value_letters, c)) {
            o.value = k + 1 < t.size() ? std::optional<NamedFile>(NamedFile{i, k + 1}) : next_value(w, i, r);
            r.options.push_back(o);
            return;
        }
        if (holds(g.optional_letters, c)) {
            if (k + 1 < t.size()) o.value = NamedFile{i, k + 1};
            r.options.push_back(o);
            return;
        }
        if (holds(g.number_letters, c) || (g.digits && is_digit(c))) {
            r.options.push_back(o);
            while (k + 1 < t.size() && is_digit(t[k + 1])) ++k;
            continue;
        }
        if (holds(g.flag_letters, c)) {
            r.options.push_back(o);
            continue;
        }
        // A letter the grammar does not know may take a value.
        r.to_the_end = false;
        return;
    }
}

// The words after words[0] as the program reads them.
Reading read_program(std::span<const ProgramWord> w, const Grammar& g) {
    Reading r;
    bool options = true;
    for (std::size_t i = 1; i < w.size(); ++i) {
        const ProgramWord& word = w[i];
        const std::string_view t = word.text;
        if (word.redirection) continue;
        if (word.unread) r.to_the_end = false;
        if (!options || word.unread || t.size() < 2 || t[0] != '-') {
            r.operands.push_back(static_cast<std::uint32_t>(i));
            if (!g.permute) options = false;
            continue;
        }
        if (t == "--") {
            options = false;
        } else if (t[1] == '-') {
            read_long(w, i, g, r);
        } else {
            read_short(w, i, g, r);
        }
    }
    return r;
}

std::vector<NamedFile> every_word_after(std::span<const ProgramWord> w) {
    std::vector<NamedFile> out;
    for (std::size_t i = 1; i < w.size(); ++i) out.push_back({i, 0});
    return out;
}

// ---------------------------------------------------------------------------
// How each program's words name the files it removes or replaces.

using Files = std::optional<std::vector<NamedFile>>;
using Span = std::span<const ProgramWord>;

// True when the option read is one of the list's ("-x" or "--name").
bool names(NameList list, const Option& o) {
    if (o.letter != 0) {
        const char letter[] = {'-', o.letter};
        return lists(list, std::string_view(letter, 2));
    }
    return !o.name.empty() && lists(list, o.name);
}

// Whether the setting holds as the options read say.
bool holds(const Reading& r, const Setting& s) {
    SettingReader reader(s);
    for (const Option& o : r.options) {
        if (o.letter != 0) {
            const char letter[] = {'-', o.letter};
            reader.option(std::string_view(letter, 2));
        } else if (!o.name.empty()) {
            reader.option(o.name);
        }
    }
    return reader.holds();
}

bool any_option_of(const Reading& r, NameList list) {
    return std::any_of(r.options.begin(), r.options.end(), [&](const Option& o) { return names(list, o); });
}

// The values of the options the list names, in the order they stand.
std::vector<NamedFile> values_in(const Reading& r, NameList list) {
    std::vector<NamedFile> out;
    for (const Option& o : r.options)
        if (o.value && names(list, o)) out.push_back(*o.value);
    return out;
}

// The destination of cp, mv, install and ln, and the sources they read (or
// move away): the folder a target option names (every operand a source
// then), or the last of two or more operands. One operand names no
// destination (ln links it into the working folder; the others refuse).
struct Destination {
    std::vector<NamedFile> destinations;
    std::vector<NamedFile> sources;
};

Destination destination_of(const Reading& r, const Program& row) {
    Destination d;
    d.destinations = values_in(r, row.target_options);
    if (!d.destinations.empty() || r.operands.size() < 2) {
        d.sources = r.operand_files();
        return d;
    }
    d.destinations.push_back({r.operands.back(), 0});
    d.sources = r.operand_files();
    d.sources.pop_back();
    return d;
}

// shred removes every file it names with -u (its row's `removes_named`).
Files shred_removes(Span w, const Program& row) {
    const Reading r = read_program(w, row.grammar);
    if (r.to_the_end && !holds(r, row.removes_named)) return std::nullopt;
    return every_word_after(w);
}

// What mv moves away is gone from where it was.
Files mv_removes(Span w, const Program& row) {
    const Reading r = read_program(w, row.grammar);
    if (!r.to_the_end) return r.operand_files();
    return destination_of(r, row).sources;
}

Files dd_writes(Span w) {
    std::vector<NamedFile> out;
    for (std::size_t i = 1; i < w.size(); ++i) {
        if (w[i].redirection) continue;
        const std::string_view t = w[i].text;
        const std::size_t eq = t.find('=');
        if (eq == std::string_view::npos || eq + 1 == t.size()) continue;
        // "of=FILE"; a key an expansion spells may be "of" too.
        if (eq > w[i].literal || t.starts_with("of=")) out.push_back({i, eq + 1});
    }
    return out;
}

// Every operand (truncate, tee, sponge, shred), unless the row's options
// append to them (tee -a) or leave them to the removal (shred -u).
Files operand_writes(Span w, const Program& row, const Grammar& g) {
    const Reading r = read_program(w, g);
    if (!r.to_the_end) return r.everything();
    if (holds(r, row.appends)) return std::nullopt;
    return r.operand_files();
}

// The destination of cp, mv, install and ln, unless the row's options leave
// an existing one as it is (cp -n, mv -n as the last of -n, -f and -i, ln
// without -f or a backup) or make it write none (install -d).
Files destination_writes(Span w, const Program& row) {
    const Reading r = read_program(w, row.grammar);
    if (!r.to_the_end) return r.everything();
    if (holds(r, row.keeps_targets) || any_option_of(r, row.writes_elsewhere)) return std::nullopt;
    return destination_of(r, row).destinations;
}

// The files its row's output options name (sort -o, curl -o).
Files output_writes(Span w, const Program& row) {
    const Reading r = read_program(w, row.grammar);
    if (!r.to_the_end) return r.everything();
    auto out = values_in(r, row.output_options);
    if (out.empty()) return std::nullopt;
    return out;
}

// sed -i and perl -i rewrite the files they read: every operand, but for
// the script that sed takes from its first operand unless an option gives
// it (-e, -f). perl's script operand is counted among them.
Files in_place_writes(Span w, const Program& row) {
    const Reading r = read_program(w, row.grammar);
    if (!r.to_the_end) return r.everything();
    if (!holds(r, row.in_place)) return std::nullopt;
    auto out = r.operand_files();
    if (!row.script_options.empty() && !out.empty() && !any_option_of(r, row.script_options))
        out.erase(out.begin());
    return out;
}

// The file a wgetrc command given with -e (--execute) writes, as the
// option of the same name does: "NAME = VALUE", blanks around either, the
// name in any letter case with "-" and "_" anywhere in it ignored
// ("output_document", "OutputDocument", "output-document"). A name an
// expansion may spell may be any of them; a text an expansion may make
// whole may be "output_document=FILE" itself.
std::optional<NamedFile> wgetrc_write(const ProgramWord& word, NamedFile command) {
    constexpr NameList kWriting = "outputdocument logfile savecookies rejectedlog warcfile hstsfile";
    const std::string_view t = word.text;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t begin = command.offset;
    while (begin < t.size() && blank(t[begin])) ++begin;
    const std::size_t eq = t.find('=', begin);
    if (eq == std::string_view::npos) {
        // wget refuses a command without "=".
        if (word.literal >= t.size()) return std::nullopt;
        return NamedFile{command.word, begin};
    }
    std::size_t value = eq + 1;
    while (value < t.size() && blank(t[value])) ++value;
    if (value >= t.size()) return std::nullopt;
    if (eq > word.literal) return NamedFile{command.word, value};
    std::string name;
    for (std::size_t i = begin; i < eq; ++i) {
        const char c = t[i];
        if (c == '-' || c == '_' || blank(c)) continue;
        name.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    if (name.empty() || !lists(kWriting, name)) return std::nullopt;
    return NamedFile{command.word, value};
}

// -o names the log, which wget truncates as well; so do the commands -e
// runs that name the same files.
Files wget_writes(Span w, const Program& row) {
    const Reading r = read_program(w, row.grammar);
    auto out = r.to_the_end ? values_in(r, row.output_options) : r.everything();
    for (const NamedFile& command : values_in(r, row.command_options))
        if (const auto file = wgetrc_write(w[command.word], command);
            file && std::find(out.begin(), out.end(), *file) == out.end())
            out.push_back(*file);
    if (out.empty()) return std::nullopt;
    return out;
}

// A compressor makes FILE.gz of each FILE it names (or FILE of FILE.gz),
// next to it, then removes FILE unless its row's options keep it; the file
// made replaces one that stands already only as they say (-f). The named
// file stands for both. With one of its `writes_elsewhere` it writes
// nothing there. It also writes where its row's output options say (zstd -o).
Files compressor_writes(Span w, const Program& row) {
    const Reading r = read_program(w, row.grammar);
    if (!r.to_the_end) return r.everything();
    auto out = values_in(r, row.output_options);
    if (!any_option_of(r, row.writes_elsewhere) &&
        (!holds(r, row.keeps_input) || holds(r, row.replaces_output))) {
        const auto operands = r.operand_files();
        out.insert(out.begin(), operands.begin(), operands.end());
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// The files the program of the row removes, read from its words.
Files removed_by(const Program& row, Span w) {
    switch (row.removes) {
        case FileReading::EveryWord: return every_word_after(w);
        case FileReading::Shred: return shred_removes(w, row);
        case FileReading::Mv: return mv_removes(w, row);
        default: return std::nullopt;
    }
}

// The grammar as it reads where options end at the first operand.
constexpr Grammar stopping_at_operands(Grammar g) {
    g.permute = false;
    return g;
}

// The files the program of the row replaces or truncates; the options of a
// row whose order its environment decides (tee) read in `order`.
Files replaced_by(const Program& row, Span w, OptionOrder order) {
    switch (row.replaces) {
        case FileReading::Shred: {
            // With -u, a removal of every file it names.
            const Reading r = read_program(w, row.grammar);
            if (!r.to_the_end || holds(r, row.removes_named)) return std::nullopt;
            return r.operand_files();
        }
        case FileReading::Destination: return destination_writes(w, row);
        case FileReading::Dd: return dd_writes(w);
        case FileReading::Operands:
            return operand_writes(w, row,
                                  row.order_from_environment && order == OptionOrder::StopAtOperand
                                      ? stopping_at_operands(row.grammar)
                                      : row.grammar);
        case FileReading::Outputs: return output_writes(w, row);
        case FileReading::InPlace: return in_place_writes(w, row);
        case FileReading::Wget: return wget_writes(w, row);
        case FileReading::Compressor: return compressor_writes(w, row);
        default: return std::nullopt;
    }
}

const Program* row_of(Span words, std::optional<std::string_view> key) {
    if (words.empty()) return nullptr;
    if (key) return program_named(*key);
    return program_named(normalize_program_name(words.front().text));
}

}  // namespace

std::optional<std::vector<NamedFile>> removed_files(std::span<const ProgramWord> words,
                                                    std::optional<std::string_view> key) {
    const Program* row = row_of(words, key);
    return row ? removed_by(*row, words) : std::nullopt;
}

std::optional<std::vector<NamedFile>> replaced_files(std::span<const ProgramWord> words, OptionOrder order,
                                                     std::optional<std::string_view> key) {
    const Program* row = row_of(words, key);
    return row ? replaced_by(*row, words, order) : std::nullopt;
}

bool is_file_row(const Program* row) {
    return row && (row->removes != FileReading::None || row->replaces != FileReading::None);
}

bool is_removal_row(const Program* row) { return row && row->removes != FileReading::None; }

bool is_file_program(std::string_view key) { return is_file_row(program_named(key)); }

namespace {

// The names of the file programs by their first letter, and the pairs of
// letters they begin with, so that a text is searched for all of them in
// one pass that passes over most places at a look.
struct NamesByFirst {
    // What a byte is: a quote or backslash, the first letter of a name (in
    // either case), or neither.
    enum Kind : std::uint8_t { kNeither, kMark, kFirst };
    std::array<Kind, 256> kind{};
    std::array<std::vector<std::string_view>, 256> names;
    // The first two letters of the names of two letters or more, lower-cased.
    std::array<std::uint64_t, 256 * 256 / 64> pairs{};
    std::array<bool, 256> single{};

    NamesByFirst() {
        for (const Program& row : known_programs()) {
            if (!is_file_row(&row)) continue;
            any_program_name(row, [&](std::string_view name) {
                if (name.empty()) return false;
                const auto first = static_cast<unsigned char>(name[0]);
                names[first].push_back(name);
                kind[first] = kFirst;
                kind[static_cast<unsigned char>(first >= 'a' && first <= 'z' ? first - 'a' + 'A' : first)] = kFirst;
                if (name.size() == 1) {
                    single[first] = true;
                } else {
                    const std::size_t pair = first * 256 + static_cast<unsigned char>(name[1]);
                    pairs[pair / 64] |= std::uint64_t{1} << (pair % 64);
                }
                return false;
            });
        }
        for (const char c : {'\'', '"', '\\'}) kind[static_cast<unsigned char>(c)] = kMark;
    }
};

// A short text is searched for each name in turn: the table of one pass
// is made only for a text that needs it.
constexpr std::size_t kSearchedByName = 4096;

std::vector<std::size_t> marks_by_name(std::string_view text) {
    std::vector<std::size_t> out;
    for (std::size_t at = text.find_first_of("'\"\\"); at != std::string_view::npos;
         at = text.find_first_of("'\"\\", at + 1))
        out.push_back(at);
    const std::string lower = ascii_lowercase(text);
    for (const Program& row : known_programs()) {
        if (!is_file_row(&row)) continue;
        any_program_name(row, [&](std::string_view name) {
            for (std::size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1))
                out.push_back(at);
            return false;
        });
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace

std::vector<std::size_t> file_program_marks(std::string_view text) {
    if (text.size() < kSearchedByName) return marks_by_name(text);
    // (Made on the heap the first time: the table is large, and a place in
    // the program's zeroed data would move what the short road reads there.)
    static const NamesByFirst& by_first = *new NamesByFirst();
    std::vector<std::size_t> out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto kind = by_first.kind[static_cast<unsigned char>(text[at])];
        if (kind == NamesByFirst::kNeither) continue;
        if (kind == NamesByFirst::kMark) {
            out.push_back(at);
            continue;
        }
        const auto first = static_cast<unsigned char>(ascii_lower(text[at]));
        if (!by_first.single[first]) {
            if (at + 1 == text.size()) continue;
            const std::size_t pair = first * 256 + static_cast<unsigned char>(ascii_lower(text[at + 1]));
            if (!(by_first.pairs[pair / 64] >> (pair % 64) & 1)) continue;
        }
        for (const std::string_view name : by_first.names[first]) {
            if (name.size() > text.size() - at) continue;
            std::size_t k = 1;
            while (k < name.size() && ascii_lower(text[at + k]) == name[k]) ++k;
            if (k == name.size()) {
                out.push_back(at);
                break;
            }
        }
    }
    return out;
}

bool is_removal_program(std::string_view key) { return is_removal_row(program_named(key)); }

std::vector<ProgramWord> plain_program_words(const Words& texts) {
    std::vector<ProgramWord> out;
    out.reserve(texts.size());
    for (const std::string& t : texts) {
        const auto literal = static_cast<std::uint32_t>(std::min(t.find_first_of("$`*?["), t.size()));
        out.push_back({t, literal, literal == 0 && !t.empty()});
    }
    return out;
}

}  // namespace quor::programs
