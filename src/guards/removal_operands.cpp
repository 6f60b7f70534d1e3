#include "guards/removal_operands.hpp"

#include <algorithm>
#include <filesystem>

#include "base/text.hpp"
#include "guards/removal_prover.hpp"

namespace quor::guards {

namespace {

constexpr char kMarker = '\x01';  // an expansion without a literal value

// Brace words longer than this are not expanded: each of the several hundred
// expanded strings is as long as the word, and no real path comes near it.
constexpr std::size_t kMaxBraceWordBytes = 4096;

// The expansion stops once it holds more results than this.
constexpr std::size_t kMaxBraceResults = 256;

// True when the text holds one of the characters (a plain loop: the
// library's find_first_of calls memchr once per character of the text).
bool contains_any(std::string_view text, std::string_view chars) {
    for (const char c : text)
        for (const char k : chars)
            if (c == k) return true;
    return false;
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

const ProvenValue* lookup(const ProvenValues& values, std::string_view name) {
    const auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
}

const std::string* literal_of(const ProvenValues& values, std::string_view name) {
    const ProvenValue* v = lookup(values, name);
    return v && v->kind == ProvenValue::Kind::Literal ? &v->literal : nullptr;
}

bool starts_with_dynamic_path(const ProofWord& word) {
    // A "/" after what the word begins with ("$(pwd)/x"); one inside it
    // ("$(rm -rf /tmp/x)") is part of the command it runs.
    return word.dynamic && !word.text().empty() && (word.text()[0] == '`' || word.text()[0] == '$') &&
           word.text().find('/', word.opening_expansion_end()) != std::string::npos;
}

std::string_view trim_trailing_slashes(std::string_view s) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return s;
}

std::string_view trim_slashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    return trim_trailing_slashes(s);
}

bool has_unicode_whitespace(std::string_view s) {
    for (std::size_t pos = 0; pos < s.size();) {
        const auto step = utf8_step(s, pos);
        if (is_unicode_whitespace(step.value)) return true;
        pos += step.length;
    }
    return false;
}

std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t pos = 0; pos < s.size(); ++n) pos += utf8_step(s, pos).length;
    return n;
}

const char* const kUnprovableHome = "a removal operand expands `~` against an unprovable HOME";

// Where the tilde prefix of a word ends: its first "/", or the end.
std::size_t tilde_prefix_end(std::string_view text) {
    const std::size_t slash = text.find('/');
    return slash == std::string_view::npos ? text.size() : slash;
}

// True when "~PREFIX" stands for a value the shell works out: HOME, PWD,
// OLDPWD or a user's home (not the directory stack's "~+N", nor a prefix
// with an expansion, which bash leaves as written).
bool prefix_names_value(std::string_view prefix) {
    if (prefix.empty() || prefix == "+" || prefix == "-") return true;
    if (prefix.find('$') != std::string_view::npos) return false;
    const std::size_t digits = prefix[0] == '+' || prefix[0] == '-' ? 1 : 0;
    return prefix.find_first_not_of("0123456789", digits) != std::string_view::npos;
}

// The value the shell gives the word's tilde prefix, when it is proven:
// "~" HOME, "~+" PWD, "~-" OLDPWD, "~NAME" that user's home folder.
std::optional<std::string> tilde_value(const ProofWord& word, const ProvenValues& values, const ProofPlaces& places) {
    const std::string_view prefix = word.text().substr(1, tilde_prefix_end(word.text()) - 1);
    const char* variable = prefix.empty() ? "HOME" : prefix == "+" ? "PWD" : prefix == "-" ? "OLDPWD" : nullptr;
    if (variable) {
        const std::string* v = literal_of(values, variable);
        return v ? std::optional<std::string>(*v) : std::nullopt;
    }
    if (!places.user_home || !prefix_names_value(prefix)) return std::nullopt;
    return places.user_home(prefix);
}

// True when the tilde prefix stands for a value that is not proven: "~+"
// and "~-" without a proven PWD or OLDPWD, the directory stack's "~+N" and
// "~-N", and "~NAME" of a user the user database does not know (when it is
// read).
bool tilde_unproven(const ProofWord& word, const ProvenValues& values, const ProofPlaces& places) {
    const std::string_view prefix = word.text().substr(1, tilde_prefix_end(word.text()) - 1);
    if (prefix.empty() || prefix.find('$') != std::string_view::npos) return false;
    const bool name = prefix != "+" && prefix != "-" && prefix_names_value(prefix);
    if (name && !places.user_home) return false;
    return !prefix_names_value(prefix) || !tilde_value(word, values, places);
}

std::optional<std::string> check_tilde(const ProofWord& word, const ProvenValues& values, const ProofPlaces& places) {
    const std::string_view r = word.text().substr(1);
    const std::size_t slash = r.find('/');
    std::string_view rest;
    if (r.empty() || slash == 0) {
        if (const ProvenValue* home = lookup(values, "HOME")) {
            if (home->kind == ProvenValue::Kind::DerivedPath) return kUnprovableHome;
            // A HOME the text assigned is judged by its value alone.
            if (home->kind == ProvenValue::Kind::Literal && !home->inherited) {
                std::string joined(trim_trailing_slashes(home->literal));
                joined += r;
                return validate_path_value(joined);
            }
        }
        rest = r;
    } else if (slash != std::string_view::npos) {
        rest = r.substr(slash);
    }
    const auto depth = literal_path_depth(trim_slashes(rest));
    if (!depth || *depth == 0) return "a removal operand targets a home-directory root";
    if (const auto value = tilde_value(word, values, places)) {
        std::string joined(trim_trailing_slashes(*value));
        joined += rest;
        return validate_path_value(joined);
    }
    if (slash != std::string_view::npos && tilde_unproven(word, values, places))
        return "a removal operand starts with an unprovable expansion followed by a slash";
    return std::nullopt;
}

// True when the text still holds a "{" with a "," and then a "}" after it:
// a comma group the expansion below left as it was.
bool has_comma_group_left(std::string_view text) {
    const std::size_t open = text.find('{');
    if (open == std::string_view::npos) return false;
    const std::size_t comma = text.find(',', open + 1);
    return comma != std::string_view::npos && text.find('}', comma + 1) != std::string_view::npos;
}

std::optional<std::string> check_braces(const ProofWord& word) {
    static const std::string reason = "a removal operand uses brace expansion that can produce a filesystem root";
    const std::string_view t = word.text();
    // The expansion works on the text with quotes removed, where a quoted
    // brace or comma would read as syntax.
    if (t.find('{') == std::string::npos || t.find('$') != std::string::npos || t.find('`') != std::string::npos ||
        t.size() > kMaxBraceWordBytes || word.quoted_brace_chars)
        return reason;
    const auto expanded = expand_braces(t, 0);
    // The expansion stops once it holds more than 256 results: past that it
    // may have left some out.
    if (!expanded || expanded->empty() || expanded->size() > kMaxBraceResults) return reason;
    for (const auto& s : *expanded)
        if (validate_path_value(s) || has_comma_group_left(s)) return reason;
    return std::nullopt;
}

// The word text cut into pieces at unquoted $IFS references, with every
// other reference replaced by its literal value or a marker.
std::vector<std::string> resolved_pieces(const ProofWord& word, const ProvenValues& values) {
    std::vector<const WordExpansion*> order;
    for (const auto& e : word.expansions()) order.push_back(&e);
    std::stable_sort(order.begin(), order.end(),
                     [](const WordExpansion* a, const WordExpansion* b) { return a->word_start < b->word_start; });
    std::vector<std::string> pieces(1);
    std::size_t pos = 0;
    for (const WordExpansion* e : order) {
        if (e->word_start < pos) continue;
        pieces.back().append(word.text(), pos, e->word_start - pos);
        if (word.name_of(*e) == "IFS" && !e->in_double_quotes) {
            pieces.emplace_back();
        } else if (const std::string* v = literal_of(values, word.name_of(*e))) {
            pieces.back() += *v;
        } else {
            pieces.back().push_back(kMarker);
        }
        pos = e->word_end();
    }
    pieces.back().append(word.text(), std::min(pos, word.text().size()));
    return pieces;
}

// A literal piece as Windows reads it where it names a drive or begins with
// a backslash: backslashes are separators there, and "C:" alone, "C:." or
// "C:\\" name the drive's root as "C:/" does. Empty when the piece is no
// such spelling (a drive-relative "C:name" is none either).
std::string windows_spelling(std::string_view piece) {
    const bool drive = piece.size() >= 2 && is_ascii_letter(piece[0]) && piece[1] == ':';
    if (!drive && !piece.starts_with('\\')) return {};
    std::string out(piece);
    std::replace(out.begin(), out.end(), '\\', '/');
    if (!drive) return out;
    const std::string_view rest = std::string_view(out).substr(2);
    if (rest.empty() || rest == "." || rest.starts_with('/')) return out.substr(0, 2) + "/" + std::string(rest);
    if (rest.starts_with("./")) return out.substr(0, 2) + std::string(rest.substr(1));
    return {};
}

std::optional<std::string> check_pieces(const ProofWord& word, const ProvenValues& values, FileUse use) {
    const bool strict = !word.expansions().empty() || word.ansi_c_quoted;
    for (const auto& piece : resolved_pieces(word, values)) {
        if (piece.empty()) continue;
        if (piece.find(kMarker) != std::string::npos) {
            std::size_t i = 0;
            while (i < piece.size() && piece[i] == kMarker) ++i;
            if (i > 0 && i < piece.size() && piece[i] == '/')
                return "a removal operand starts with an unprovable expansion followed by a slash";
            continue;
        }
        if (strict) {
            if (auto reason = validate_path_value(piece)) return reason;
            continue;
        }
        // Writing into a folder named literally replaces no file.
        if (use == FileUse::Write) continue;
        const bool absolute =
            piece[0] == '/' || (piece.size() > 2 && is_ascii_letter(piece[0]) && piece[1] == ':' && piece[2] == '/');
        if (absolute && validate_path_value(piece)) return "a removal operand is a literal filesystem or drive root";
        if (const std::string windows = windows_spelling(piece); !windows.empty() && validate_path_value(windows))
            return "a removal operand is a literal filesystem or drive root";
    }
    return std::nullopt;
}

// The folder a path names, lexically normalised, without a trailing slash:
// the part before its first component with a glob character.
std::string named_folder(std::string_view path) {
    std::size_t cut = path.size();
    if (const std::size_t glob = path.find_first_of("*?["); glob != std::string_view::npos) {
        const std::size_t slash = path.rfind('/', glob);
        cut = slash == std::string_view::npos ? 0 : slash;
    }
    std::string out = std::filesystem::path(std::string(path.substr(0, cut))).lexically_normal().generic_string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// True when `folder` is `place` or a folder above it.
bool holds_place(std::string_view folder, std::string_view place) {
    if (place.empty() || folder.empty()) return false;
    const std::string normal = named_folder(place);
    if (normal == folder) return true;
    return folder == "/" || (normal.starts_with(folder) && normal.size() > folder.size() && normal[folder.size()] == '/');
}

// True when `folder` holds the home folder, the working folder of the
// command or a folder the shell may be in: the reason if so.
std::optional<std::string> place_held(std::string_view folder, const ProofPlaces& places, std::string_view home_reason,
                                      std::string_view working_reason) {
    if (holds_place(folder, places.home) || (places.home_variable && holds_place(folder, *places.home_variable)))
        return std::string(home_reason);
    if (holds_place(folder, places.cwd)) return std::string(working_reason);
    for (const auto& f : places.folders)
        if (holds_place(folder, f)) return std::string(working_reason);
    return std::nullopt;
}

bool is_absolute_text(std::string_view w) {
    return (!w.empty() && w[0] == '/') || (w.size() > 1 && is_ascii_letter(w[0]) && w[1] == ':');
}

const char* const kWorstHome = "a removal operand read with its unproven expansions empty names the home folder";
const char* const kWorstWorking =
    "a removal operand read with its unproven expansions empty names the whole working folder";

// An absolute operand read with its unproven parts empty.
std::optional<std::string> check_absolute_worst_case(std::string_view w, const ProofPlaces& places) {
    if (validate_path_value(w))
        return "a removal operand read with its unproven expansions empty names a filesystem root, drive root or "
               "top-level folder";
    return place_held(named_folder(w), places, kWorstHome, kWorstWorking);
}

// The operand read with its unproven parts empty: it must not take a root,
// a top-level folder, the home folder or the working folder whole.
std::optional<std::string> check_worst_case(const ProofWord& word, const ProvenValues& values,
                                            const ProofPlaces& places) {
    auto worst = worst_case_text(word, values);
    if (!worst || worst->empty()) return std::nullopt;
    if (word.leading_tilde) {
        const std::size_t end = tilde_prefix_end(*worst);
        if (const auto value = tilde_value(word, values, places)) {
            // The prefix read as the value the shell gives it.
            std::string joined(trim_trailing_slashes(*value));
            joined.append(*worst, end);
            if (auto reason = check_absolute_worst_case(joined, places)) return reason;
        }
        if (literal_path_depth(trim_slashes(std::string_view(*worst).substr(end))).value_or(0) == 0)
            return std::string(kWorstHome);
        return std::nullopt;
    }
    const std::string_view w = *worst;
    if (is_absolute_text(w)) return check_absolute_worst_case(w, places);
    if (literal_path_depth(trim_trailing_slashes(w)).value_or(0) == 0) return std::string(kWorstWorking);
    return std::nullopt;
}

// An operand whose every expansion is proven: with the values, it must not
// name the home folder or a folder the shell works in.
std::optional<std::string> check_proven_places(const ProofWord& word, const ProvenValues& values,
                                               const ProofPlaces& places) {
    if (word.expansions().empty() || !word.unknown().empty()) return std::nullopt;
    const auto resolved = substitute_proven_values(word, values);
    if (!resolved || !is_absolute_text(*resolved)) return std::nullopt;
    return place_held(named_folder(*resolved), places, "a removal operand names the home folder",
                      "a removal operand names the whole working folder");
}

// The folder joined with a relative path.
std::string in_folder(std::string_view folder, std::string_view relative) {
    std::string out(folder);
    if (out.empty() || out.back() != '/') out.push_back('/');
    out.append(relative);
    return out;
}

// A relative operand judged in the folders the shell may be in: as the
// absolute path it names there, with its unproven parts empty. Where the
// folder is not known, a glob or an unproven part may name anything.
std::optional<std::string> check_in_folders(const ProofWord& word, const ProvenValues& values,
                                            const ProofPlaces& places, FileUse use) {
    if (!places.judge_folders || word.leading_tilde) return std::nullopt;
    const auto worst = worst_case_text(word, values);
    std::vector<std::string> texts;
    if (worst) {
        // What the operand is made of an expansion alone is no path of its own.
        if (worst->empty()) return std::nullopt;
        texts.push_back(*worst);
    } else if (word.brace_expansion) {
        if (word.text().find('$') != std::string::npos || word.text().size() > kMaxBraceWordBytes) return std::nullopt;
        if (auto expanded = expand_braces(word.text(), 0); expanded && expanded->size() <= kMaxBraceResults)
            texts = std::move(*expanded);
    } else if (auto resolved = substitute_proven_values(word, values)) {
        texts.push_back(std::move(*resolved));
    } else {
        texts.emplace_back(word.text());
    }
    const bool unproven = worst.has_value();
    for (const auto& text : texts) {
        // Options name no file (the removal table reads them apart).
        if (text.empty() || is_absolute_text(text) || text[0] == '~' || text[0] == '-') continue;
        if (places.folder_unknown && (unproven || word.glob))
            return "a relative removal operand holds a glob or an unproven expansion, and the folder the shell is in "
                   "is not known after a cd, pushd or popd whose target is not a literal absolute folder";
        for (const auto& folder : places.folders) {
            const std::string path = in_folder(folder, text);
            if (unproven) {
                if (auto reason = check_absolute_worst_case(path, places)) return reason;
            } else if (use == FileUse::Removal && validate_path_value(path)) {
                // (A literal write target is judged as any literal one is.)
                return "a relative removal operand, read in the folder the shell is in (" + folder +
                       "), names a filesystem root, drive root or top-level folder";
            }
        }
    }
    return std::nullopt;
}

std::string escape_for_double_quotes(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    for (const char c : v) {
        if (c == '"' || c == '$' || c == '\\' || c == '`') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string escape_for_double_quotes(std::string_view v);

// The reference written as its literal value, quoted for its place: escaped
// inside double quotes, single-quoted outside them (where a value with blanks
// or glob characters cannot stand quoted without changing what bash reads).
std::expected<PathRewrite, std::string> literal_rewrite(const WordExpansion& e, const std::string& value) {
    std::string replacement;
    if (e.in_double_quotes) {
        replacement = escape_for_double_quotes(value);
    } else {
        if (has_unicode_whitespace(value) || contains_any(value, "*?[]"))
            return std::unexpected("an unquoted expansion would change shell splitting or glob semantics");
        replacement.push_back('\'');
        replacement += escape_single_quotes(value);
        replacement.push_back('\'');
    }
    return PathRewrite{std::move(replacement), e.command_start, e.command_end()};
}

// True when a span of the word's unknown parts is a command's output: a
// command substitution (not arithmetic) or backquotes. A process
// substitution is none: bash puts the name of a pipe there (/dev/fd/63),
// whatever its command prints.
bool is_output_span(std::string_view text) {
    return (text.starts_with("$(") && !text.starts_with("$((")) || text.starts_with('`');
}

// True when the operand read as its worst case (unproven parts empty, proven
// ones with their values) is absolute, under a home folder or climbs out of
// the working folder.
bool names_outside(const ProofWord& word, const ProvenValues& values) {
    std::string shown;
    if (auto worst = worst_case_text(word, values))
        shown = std::move(*worst);
    else if (auto resolved = substitute_proven_values(word, values))
        shown = std::move(*resolved);
    else
        shown = word.text();
    if (shown.empty()) return false;
    if (shown[0] == '/' || shown[0] == '\\' || shown[0] == '~') return true;
    if (shown.size() > 1 && is_ascii_letter(shown[0]) && shown[1] == ':') return true;
    return !literal_path_depth(shown);
}

const char* const kRemovalOperandPrefix = "a removal operand ";

// True when an expansion whose value is not modelled ($1, ${X:-a}, $((1)),
// a substitution) stands before the first literal character and a literal
// character follows.
bool begins_unmodelled(const ProofWord& word) {
    const std::size_t lead = leading_expansions_end(word);
    if (lead == 0 || lead >= word.text().size()) return false;
    for (const auto& [begin, end] : word.unknown())
        if (begin < lead) return true;
    return false;
}

}  // namespace

bool begins_with_output(const ProofWord& word) {
    const std::size_t lead = leading_expansions_end(word);
    for (const auto& [begin, end] : word.unknown())
        if (begin < lead && is_output_span(word.text().substr(begin, end - begin))) return true;
    return false;
}

std::string removal_refusal_message(const OperandRefusal& refusal, std::string_view operand) {
    switch (refusal.kind) {
        case OperandRefusal::Kind::Output:
            return "Blocked unsafe removal: the operand " + quoted_form(operand) +
                   " is a command's output, which cannot be known before that command runs. Run the command first, "
                   "then retry with the literal paths it printed, or remove the files with `find ... -delete`.";
        case OperandRefusal::Kind::Variable:
            return format_variable_block_message(refusal.name, refusal.reason);
        case OperandRefusal::Kind::Generic:
            break;
    }
    return format_generic_block_message(refusal.reason);
}

std::string write_refusal_message(const OperandRefusal& refusal, std::string_view target) {
    std::string out = "Blocked unsafe truncating write: the target " + quoted_form(target);
    if (refusal.kind == OperandRefusal::Kind::Output)
        return out +
               " is a command's output, which cannot be known before that command runs. Run the command first, then "
               "retry with the literal path it printed.";
    out += " could not be proven to name one nonempty literal path because ";
    if (refusal.kind == OperandRefusal::Kind::Variable) {
        out += "of $" + refusal.name + ": ";
        out += refusal.reason;
    } else if (refusal.reason.starts_with(kRemovalOperandPrefix)) {
        out += "it ";
        out += std::string_view(refusal.reason).substr(std::string_view(kRemovalOperandPrefix).size());
    } else {
        out += refusal.reason;
    }
    if (refusal.outside) out += ", so this write could clobber a file outside the working folder";
    out += ". Retry using a validated literal path directly.";
    return out;
}

std::string format_generic_block_message(std::string_view reason) {
    std::string out =
        "Blocked unsafe removal: a path variable could not be proven to contain one nonempty literal path. ";
    out += reason;
    out += ". Retry using the validated literal path directly.";
    return out;
}

std::string format_variable_block_message(std::string_view name, std::string_view reason) {
    std::string out = "Blocked unsafe removal: $";
    out += name;
    out += " could not be proven to contain one nonempty literal path because ";
    out += reason;
    out += ". Retry using the validated literal path directly.";
    return out;
}

std::optional<std::size_t> literal_path_depth(std::string_view text) {
    std::size_t count = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view part = text.substr(start, end - start);
        if (part.empty() || part == ".") {
            // skipped
        } else if (part == "..") {
            if (count == 0) return std::nullopt;
            --count;
        } else if (!contains_any(part, "*?[")) {
            ++count;
        }
        start = end + 1;
    }
    return count;
}

std::optional<std::string> validate_path_value(std::string_view value) {
    if (value.empty()) return "its value is empty";
    if (contains_any(value, std::string_view("\0\n\r", 3)))
        return "its value contains control characters";
    if (value.find('\\') != std::string_view::npos) return "its POSIX value contains a literal backslash";
    const std::string_view t = trim_trailing_slashes(value);
    if (t.empty() || t == "." || t == ".." || t.starts_with("../"))
        return "its normalized value is a filesystem root or relative escape";

    if (char_count(value) == 1) {
        if (!literal_path_depth(t)) return "its normalized relative value escapes its working directory";
        return std::nullopt;
    }
    if (value.starts_with("//")) {
        const auto depth = literal_path_depth(t);
        if (!depth) return "its normalized value escapes its UNC root";
        if (*depth <= 2) return "its normalized value is a UNC root or share root";
        return std::nullopt;
    }
    if (value.size() > 2 && value[0] == '/' && is_ascii_letter(value[1]) && value[2] == '/') {
        const auto depth = literal_path_depth(value.substr(3));
        if (!depth) return "its normalized value escapes the MSYS drive root";
        if (*depth <= 1) return "its normalized value is an MSYS drive root or top-level directory";
        return std::nullopt;
    }
    if (value[0] == '/') {
        const auto depth = literal_path_depth(t);
        if (!depth) return "its normalized value escapes the filesystem root";
        if (*depth <= 1) return "its normalized value is a filesystem root or top-level directory";
        return std::nullopt;
    }
    const std::size_t first = utf8_step(value, 0).length;
    if (first < value.size() && value[first] == ':') {
        if (first + 1 == value.size() || !is_ascii_letter(value[0]) || value[first + 1] != '/')
            return "its Windows drive path is not absolute";
        const auto depth = literal_path_depth(value.substr(3));
        if (!depth) return "its normalized value escapes the drive root";
        if (*depth <= 1) return "its normalized value is a drive root or top-level directory";
        return std::nullopt;
    }
    if (!literal_path_depth(t)) return "its normalized relative value escapes its working directory";
    return std::nullopt;
}

std::optional<std::string> substitute_proven_values(const ProofWord& word, const ProvenValues& values) {
    if (word.dynamic) return std::nullopt;
    std::string text(word.text());
    for (auto it = word.expansions().rbegin(); it != word.expansions().rend(); ++it) {
        const std::string* v = literal_of(values, word.name_of(*it));
        if (!v) return std::nullopt;
        text.replace(it->word_start, it->word_end() - it->word_start, *v);
    }
    return text;
}

std::optional<std::string> worst_case_text(const ProofWord& word, const ProvenValues& values) {
    // The expansions of the word in text order: a reference (proven or not)
    // or an unmodelled expansion.
    struct Span {
        std::size_t begin;
        std::size_t end;
        const std::string* value;
    };
    std::vector<Span> spans;
    bool unproven = false;
    for (const auto& e : word.expansions()) {
        const std::string* v = literal_of(values, word.name_of(e));
        unproven = unproven || !v;
        spans.push_back({e.word_start, e.word_end(), v});
    }
    for (const auto& [begin, end] : word.unknown()) spans.push_back({begin, end, nullptr});
    if (!unproven && word.unknown().empty()) return std::nullopt;
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::string out;
    std::size_t pos = 0;
    for (const Span& span : spans) {
        if (span.begin < pos) continue;
        out.append(word.text(), pos, span.begin - pos);
        if (span.value) out += *span.value;
        pos = span.end;
    }
    out.append(word.text(), std::min(pos, word.text().size()));
    return out;
}

std::optional<std::string> check_removal_operand(const ProofWord& word, const ProvenValues& values,
                                                 const ProofPlaces& places, FileUse use) {
    if (word.leading_tilde) {
        // Writing into the home folder replaces no file; what a tilde with
        // unproven parts may name is read as the worst case below.
        auto reason = check_tilde(word, values, places);
        if (reason && (use == FileUse::Removal || *reason == kUnprovableHome)) return reason;
    }
    if (word.unmodeled_parameter && use == FileUse::Removal)
        return "a removal operand uses a parameter expansion this guard cannot model";
    if (starts_with_dynamic_path(word)) return "a removal operand uses an indirect or dynamic path expansion";
    for (const auto& e : word.expansions()) {
        const ProvenValue* v = lookup(values, word.name_of(e));
        if (v && v->kind == ProvenValue::Kind::DerivedPath)
            return "a removal operand uses a variable whose value is an unprovable deletion base";
    }
    if (word.brace_expansion) {
        if (auto reason = check_braces(word)) return reason;
    }
    if (auto reason = check_pieces(word, values, use)) return reason;
    if (auto reason = check_worst_case(word, values, places)) return reason;
    // A folder itself is no file a write replaces.
    if (use == FileUse::Removal)
        if (auto reason = check_proven_places(word, values, places)) return reason;
    return check_in_folders(word, values, places, use);
}

std::expected<std::vector<PathRewrite>, std::string> prove_removal_statement(const std::vector<ProofWord>& words,
                                                                             std::size_t removal_index,
                                                                             const ProvenValues& values,
                                                                             const ProofPlaces& places) {
    std::vector<std::size_t> operands;
    for (std::size_t i = removal_index + 1; i < words.size(); ++i) operands.push_back(i);
    return prove_removal_statement(words, operands, values, places);
}

std::expected<std::vector<PathRewrite>, std::string> prove_removal_statement(const std::vector<ProofWord>& words,
                                                                             const std::vector<std::size_t>& operands,
                                                                             const ProvenValues& values,
                                                                             const ProofPlaces& places) {
    std::vector<PathRewrite> rewrites;
    for (const std::size_t i : operands) {
        auto judged = judge_file_operand(words[i], values, places, FileUse::Removal);
        if (!judged) return std::unexpected(removal_refusal_message(judged.error(), words[i].text()));
        for (auto& r : *judged) rewrites.push_back(std::move(r));
    }
    return rewrites;
}

std::expected<std::vector<PathRewrite>, OperandRefusal> judge_file_operand(const ProofWord& word,
                                                                           const ProvenValues& values,
                                                                           const ProofPlaces& places, FileUse use,
                                                                           bool output_counts) {
    const auto refuse = [&](OperandRefusal::Kind kind, std::string reason, std::string_view name = {}) {
        return std::unexpected(
            OperandRefusal{kind, std::move(reason), std::string(name), names_outside(word, values)});
    };
    using Kind = OperandRefusal::Kind;
    // A redirection among a removal's words is no operand it removes (what
    // it writes is judged as a write).
    if (output_counts && begins_with_output(word) && !(use == FileUse::Removal && word.redirection))
        return std::unexpected(OperandRefusal{Kind::Output, {}, {}, true});  // it may name any file
    if (starts_with_dynamic_path(word))
        return refuse(Kind::Generic, "a removal operand uses an indirect or dynamic path expansion");
    // A write is not proven with the values of the references that follow
    // an unmodelled expansion at its start ("${X:0:0}${S}f" with S=/ writes
    // /f): such a target is refused whole.
    if (use == FileUse::Write && begins_unmodelled(word))
        return refuse(Kind::Generic, "it begins with an expansion whose value this guard cannot model");
    if (auto reason = check_removal_operand(word, values, places, use)) return refuse(Kind::Generic, *reason);
    std::vector<PathRewrite> rewrites;
    for (const auto& e : word.expansions()) {
        if (e.word_start != 0 || e.word_end() >= word.text().size() || word.text()[e.word_end()] != '/') {
            // Any other reference whose literal value the checks used is
            // rewritten too: the proof holds only for that value.
            const std::string* v = literal_of(values, word.name_of(e));
            if (!v) continue;
            auto rewrite = literal_rewrite(e, *v);
            if (!rewrite) return refuse(Kind::Variable, std::move(rewrite.error()), word.name_of(e));
            rewrites.push_back(std::move(*rewrite));
            continue;
        }
        const std::string* v = literal_of(values, word.name_of(e));
        if (!v) return refuse(Kind::Variable, "its value is unset, dynamic, or ambiguous", word.name_of(e));
        if (auto reason = validate_path_value(*v)) return refuse(Kind::Variable, *reason, word.name_of(e));
        const auto resolved = substitute_proven_values(word, values);
        if (!resolved) return refuse(Kind::Generic, "a removal operand contains a dynamic or ambiguous suffix");
        if (contains_any(*resolved, "<>"))
            return refuse(Kind::Generic, "a removal operand has an attached shell redirection");
        if (auto reason = validate_path_value(*resolved)) return refuse(Kind::Variable, *reason, word.name_of(e));
        auto rewrite = literal_rewrite(e, *v);
        if (!rewrite) return refuse(Kind::Variable, std::move(rewrite.error()), word.name_of(e));
        rewrites.push_back(std::move(*rewrite));
    }
    return rewrites;
}

std::string escape_single_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out.push_back(c);
    }
    return out;
}

bool replacements_overlap(const std::vector<PathRewrite>& sorted) {
    for (std::size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i].start < sorted[i - 1].end) return true;
    return false;
}

RemovalProof apply_path_rewrites(std::string_view command, std::vector<PathRewrite> rewrites) {
    if (rewrites.empty()) return RemovalProof::not_applicable();
    std::stable_sort(rewrites.begin(), rewrites.end(),
                     [](const PathRewrite& a, const PathRewrite& b) { return a.start < b.start; });
    if (replacements_overlap(rewrites))
        return RemovalProof::blocked(
            format_generic_block_message("overlapping variable expansions could not be rewritten safely"));
    // Built front to back; equivalent to replacing from the last span to the first.
    std::string out;
    out.reserve(command.size() + 64);
    std::size_t pos = 0;
    for (const auto& r : rewrites) {
        out.append(command.substr(pos, r.start - pos));
        out += r.replacement_text;
        pos = r.end;
    }
    out.append(command.substr(pos));
    return RemovalProof::rewritten(std::move(out));
}

}  // namespace quor::guards
