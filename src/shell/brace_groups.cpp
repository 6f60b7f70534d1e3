#include "shell/brace_groups.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>

#include "base/text.hpp"
#include "shell/cursor.hpp"
#include "shell/record.hpp"

namespace quor::shell {

namespace {

// ---- Brace groups as bash reads them --------------------------------------
//
// bash expands braces on the word as written, before any other expansion.
// It looks for the first "{" (not of a ${...}, not quoted) that has a
// closing "}", and the "}" that closes it is the first one at the group's
// own level after an unquoted "," or ".." at that level; a "}" met before
// that stays an ordinary character. A "{" right at the start of the text
// (or after an escaped blank) followed by "}" is never a group. When the
// text between the braces holds a "," (bash's check here only skips
// backslash-escaped ones) or is a valid sequence, the group is expanded;
// otherwise the braces stay, bash goes on after the "}", and the text after
// it counts as a start of its own.

bool is_brace_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// How bash's brace scan reads a word: quotes, backslash escapes, $'...'
// after any "$", backquotes, and "$(" inside double quotes, whose text runs
// to its balancing ")" (a backquote there is an ordinary character); no
// comments. The characters the scan looks at come as units of their own.
constexpr LexPolicy kBracePolicy{.ansi_c = AnsiCQuotes::AfterAnyDollar,
                                 .comments = CommentStart::Never,
                                 .backquote_quotes = true,
                                 .dquote_substitutions = true,
                                 .dquote_backquotes = false,
                                 .runs = true,
                                 .run_stops = "$<>;&|(){},."};
constexpr LexRules kBraceRules{kBracePolicy};

// Counts the substitutions a cursor under `kBracePolicy` stands in: the
// units inside them are no part of the word's own level.
class SubstitutionDepth {
   public:
    // True when the unit stands at the word's own level, outside quotes.
    bool at_level(const LexUnit& u) {
        if (u.kind == UnitKind::SubstitutionOpen) ++depth_;
        if (u.kind == UnitKind::SubstitutionClose) --depth_;
        return depth_ == 0 && u.kind == UnitKind::Plain;
    }
    bool outside() const { return depth_ == 0; }

   private:
    std::size_t depth_ = 0;
};

// The position after the ")" closing a $( ), <( ) or >( ) whose text starts
// at `i`, its parentheses counted outside quotes: for a word whose record
// holds no end of it.
std::size_t counted_substitution_end(std::string_view s, std::size_t i) {
    std::size_t depth = 1;
    ShellCursor cursor(s, kBraceRules, i);
    SubstitutionDepth level;
    for (LexUnit u; cursor.next(u);) {
        if (!level.at_level(u)) continue;
        if (u.c == '(') {
            ++depth;
        } else if (u.c == ')' && --depth == 0) {
            return u.end;
        }
    }
    return s.size();
}

// Where the $( ), <( ) and >( ) of a word end, as bash reads each with a
// parse of its own: a ")" closing a case pattern or standing in a comment
// or a quote inside one closes none of them. Read once from the word's
// record, for a word that holds one.
class WordSubstitutions {
   public:
    explicit WordSubstitutions(std::string_view word) {
        if (word.find("$(") == std::string_view::npos && word.find("<(") == std::string_view::npos &&
            word.find(">(") == std::string_view::npos)
            return;
        // (After a ":", the word reads as a word wherever it stood; an
        // extended pattern in it is read as one, as where bash ran it.)
        std::string text(1, ':');
        text.append(word);
        const ShellRecord r =
            read_shell_record(text, ShellDialect::Posix, {.keep_continuations = true, .extglob = true});
        for (const Expansion& e : r.expansions) {
            if (e.begin == 0 || e.end > text.size() || e.begin + 1 >= text.size() || text[e.begin + 1] != '(') continue;
            const char c = text[e.begin];
            if (c == '$' || c == '<' || c == '>') ends_.push_back({e.begin - 1, e.end - 1});
        }
    }

    // The end (after its ")") of the substitution whose "$", "<" or ">"
    // stands at `open`, if the record holds it.
    std::optional<std::size_t> end_of(std::size_t open) const {
        const auto it = std::lower_bound(ends_.begin(), ends_.end(), open,
                                         [](const TextSpan& e, std::size_t p) { return e.begin < p; });
        if (it != ends_.end() && it->begin == open) return it->end;
        return std::nullopt;
    }

   private:
    std::vector<TextSpan> ends_;  // in the order they open
};

// The substitutions of a piece of a word that starts at `base` of it:
// positions are the piece's.
class SubstitutionEnds {
   public:
    SubstitutionEnds(const WordSubstitutions& word, std::size_t base) : word_(&word), base_(base) {}

    // The position after the ")" closing the substitution whose "$", "<"
    // or ">" stands at `open` of the piece `s` (its parentheses counted
    // where the record holds none).
    std::size_t end_of(std::string_view s, std::size_t open) const {
        if (const auto end = word_->end_of(base_ + open)) return std::min(*end - base_, s.size());
        return counted_substitution_end(s, open + 2);
    }
    // Whether the record holds the substitution that opens at `open`.
    bool holds(std::size_t open) const { return word_->end_of(base_ + open).has_value(); }

   private:
    const WordSubstitutions* word_;
    std::size_t base_;
};

// A "$(" inside the word's double quotes, at its own level, whose end the
// record holds: the cursor goes on after it, inside the double quotes (it
// would count the parentheses).
bool skips_quoted_substitution(std::string_view s, const SubstitutionEnds& ends, const SubstitutionDepth& level,
                               const LexUnit& u, ShellCursor& cursor) {
    if (u.kind != UnitKind::SubstitutionOpen || u.c != '$' || !level.outside() || !ends.holds(u.begin)) return false;
    cursor.restart(s, ends.end_of(s, u.begin), Quoting::Double);
    return true;
}

// Calls `visit(c, i, next, cursor)` for each character of `s` from `from`
// that stands at the word's own level and outside its quotes (`next` is the
// character after it, or NUL): the pass both brace readings share. A visit
// may move the cursor on (past a substitution, or the "{" of "${").
template <typename Visit>
void scan_own_level(std::string_view s, const SubstitutionEnds& ends, std::size_t from, Visit&& visit) {
    ShellCursor cursor(s, kBraceRules, from);
    SubstitutionDepth level;
    for (LexUnit u; cursor.next(u);) {
        if (skips_quoted_substitution(s, ends, level, u, cursor)) continue;
        if (!level.at_level(u)) continue;
        const std::size_t i = u.begin;
        visit(u.c, i, i + 1 < s.size() ? s[i + 1] : '\0', cursor);
    }
}

// One pass over a word that finds, for every "{" that may open a group, the
// "}" that closes it. Every candidate's search for its "}" runs at once: the
// searches are kept on a stack grouped by the brace height at which they
// stand at their own level; a group's searches either still wait for their
// first separator or are ready to be closed by the next "}" at that height.
// Positions are 32-bit: callers pass shorter words.
class GroupCloserScan {
   public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    GroupCloserScan(std::string_view s, const SubstitutionEnds& ends) { read(s, ends); }

    std::vector<std::uint32_t> candidates;  // unquoted "{" outside every ${...}
    std::vector<std::uint32_t> closers;     // per candidate, its "}" or kNone
    std::vector<std::uint32_t> operators;   // unquoted ; & | ( ) < > outside substitutions

   private:
    struct List {
        std::uint32_t head = kNone;
        std::uint32_t tail = kNone;
        bool empty() const { return head == kNone; }
    };
    struct Level {
        std::int64_t height;
        List waiting;  // no "," or ".." at their level yet
        List ready;    // closed by the next "}" at their level
    };

    void append(List& to, const List& from) {
        if (from.empty()) return;
        if (to.empty()) {
            to = from;
        } else {
            next_[to.tail] = from.head;
            to.tail = from.tail;
        }
    }

    void open(std::size_t pos, bool candidate) {
        ++height_;
        if (!candidate) return;
        const auto id = static_cast<std::uint32_t>(candidates.size());
        candidates.push_back(static_cast<std::uint32_t>(pos));
        closers.push_back(kNone);
        next_.push_back(kNone);
        stack_.push_back(Level{height_, List{id, id}, List{}});
    }

    void separator() {
        if (stack_.empty() || stack_.back().height != height_) return;
        append(stack_.back().ready, stack_.back().waiting);
        stack_.back().waiting = List{};
    }

    void close(std::size_t pos) {
        if (!stack_.empty() && stack_.back().height == height_) {
            Level& top = stack_.back();
            for (std::uint32_t id = top.ready.head; id != kNone; id = id == top.ready.tail ? kNone : next_[id])
                closers[id] = static_cast<std::uint32_t>(pos);
            // The searches still waiting pass this "}" and stand one lower.
            if (top.waiting.empty()) {
                stack_.pop_back();
            } else if (stack_.size() >= 2 && stack_[stack_.size() - 2].height == height_ - 1) {
                const List waiting = top.waiting;
                stack_.pop_back();
                append(stack_.back().waiting, waiting);
            } else {
                top.height = height_ - 1;
                top.ready = List{};
            }
        }
        --height_;
    }

    void read(std::string_view s, const SubstitutionEnds& ends) {
        std::size_t param_depth = 0;  // inside ${...}, where plain braces nest
        scan_own_level(s, ends, 0, [&](char c, std::size_t i, char next, ShellCursor& cursor) {
            switch (c) {
                case '$':
                    if (next == '(') {
                        cursor.resume_at(ends.end_of(s, i));
                    } else if (next == '{') {
                        open(i + 1, false);
                        ++param_depth;
                        cursor.resume_at(i + 2);
                    }
                    break;
                case '<':
                case '>':
                    if (next == '(') {
                        cursor.resume_at(ends.end_of(s, i));
                    } else {
                        operators.push_back(static_cast<std::uint32_t>(i));
                    }
                    break;
                case ';':
                case '&':
                case '|':
                case '(':
                case ')': operators.push_back(static_cast<std::uint32_t>(i)); break;
                case '{':
                    open(i, param_depth == 0);
                    if (param_depth > 0) ++param_depth;
                    break;
                case '}':
                    close(i);
                    if (param_depth > 0) --param_depth;
                    break;
                case ',': separator(); break;
                case '.':
                    if (next == '.' && (i + 2 >= s.size() || s[i + 2] != '}')) separator();
                    break;
                default: break;
            }
        });
    }

    std::int64_t height_ = 0;
    std::vector<Level> stack_;
    std::vector<std::uint32_t> next_;  // links of the lists
};

// Reads an integer as strtoimax does after its blanks: an optional sign and
// decimal digits. False when there is no digit or the value overflows.
bool read_integer(std::string_view s, std::size_t& pos, std::int64_t& value) {
    bool negative = false;
    if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) negative = s[pos++] == '-';
    if (pos >= s.size() || !is_digit(s[pos])) return false;
    value = 0;
    bool overflow = false;
    for (; pos < s.size() && is_digit(s[pos]); ++pos) {
        const int digit = s[pos] - '0';
        if (overflow || __builtin_mul_overflow(value, 10, &value) ||
            (negative ? __builtin_sub_overflow(value, digit, &value) : __builtin_add_overflow(value, digit, &value)))
            overflow = true;
    }
    return !overflow;
}

// bash's sequence expression between the braces: x..y or x..y..n, with x
// and y both integers or both single letters and n an integer. bash also
// leaves a sequence whose numbers overflow, or that would have more than
// INT_MAX - 2 elements, as it is.
bool is_sequence_expression(std::string_view a) {
    std::size_t pos = 0;
    std::int64_t first = 0;
    bool letters = false;
    if (!a.empty() && is_ascii_letter(a[0])) {
        letters = true;
        pos = 1;
    } else if (!read_integer(a, pos, first)) {
        return false;
    }
    if (a.substr(pos, 2) != "..") return false;
    pos += 2;
    std::int64_t last = 0;
    if (pos < a.size() && is_ascii_letter(a[pos]) && (pos + 1 == a.size() || a[pos + 1] == '.')) {
        if (!letters) return false;
        ++pos;
    } else {
        if (letters) return false;
        if (pos >= a.size()) return false;
        const bool numeric =
            is_digit(a[pos]) || ((a[pos] == '+' || a[pos] == '-') && pos + 1 < a.size() && is_digit(a[pos + 1]));
        if (!numeric || !read_integer(a, pos, last)) return false;
    }
    std::int64_t step = 1;
    if (pos < a.size()) {
        if (a.substr(pos, 2) != ".." || pos + 2 >= a.size()) return false;
        pos += 2;
        if (!read_integer(a, pos, step) || pos != a.size()) return false;
    }
    if (step == std::numeric_limits<std::int64_t>::min()) return false;
    if (letters) return true;
    std::int64_t span = 0;
    if (__builtin_sub_overflow(last, first, &span) || span < std::numeric_limits<std::int64_t>::min() + 3 ||
        span > std::numeric_limits<std::int64_t>::max() - 2)
        return false;
    const std::int64_t magnitude = span < 0 ? -span : span;
    const std::int64_t stride = step == 0 ? 1 : step < 0 ? -step : step;
    return magnitude / stride <= INT_MAX - 3;
}

bool any_between(const std::vector<std::uint32_t>& sorted, std::size_t low, std::size_t high) {
    const auto it = std::upper_bound(sorted.begin(), sorted.end(), low);
    return it != sorted.end() && *it < high;
}

}  // namespace

std::optional<std::vector<std::string>> expand_braces(std::string_view text, unsigned depth) {
    if (depth > 8) return std::nullopt;
    const std::size_t open = text.find('{');
    if (open == std::string_view::npos) return std::nullopt;

    std::vector<std::string_view> alternatives;
    std::size_t level = 1;
    std::size_t piece_start = open + 1;
    std::size_t close = std::string_view::npos;
    bool has_comma = false;
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '{') {
            ++level;
        } else if (c == '}') {
            if (--level == 0) {
                close = i;
                break;
            }
        } else if (c == ',' && level == 1) {
            has_comma = true;
            alternatives.push_back(text.substr(piece_start, i - piece_start));
            piece_start = i + 1;
        }
    }
    if (close == std::string_view::npos || !has_comma) return std::nullopt;
    alternatives.push_back(text.substr(piece_start, close - piece_start));

    const std::string_view prefix = text.substr(0, open);
    const std::string_view suffix = text.substr(close + 1);
    std::vector<std::string> result;
    for (const auto alternative : alternatives) {
        std::string combined;
        combined.reserve(prefix.size() + alternative.size() + suffix.size());
        combined.append(prefix).append(alternative).append(suffix);
        if (combined.find('{') == std::string::npos) {
            result.push_back(std::move(combined));
        } else if (auto inner = expand_braces(combined, depth + 1)) {
            for (auto& s : *inner) result.push_back(std::move(s));
        } else {
            result.push_back(std::move(combined));
        }
        if (result.size() > 256) break;
    }
    return result;
}

namespace {

// The group bash expands first in a word: its braces, and whether it holds
// a "," (else it is a sequence).
struct ExpandedGroup {
    std::size_t open = 0;
    std::size_t close = 0;
    bool commas = false;
};

// Whether the word may hold a group at all: a "{", a "}" after it and a ","
// or ".." between them.
bool may_hold_group(std::string_view raw) {
    const std::size_t first_open = raw.find('{');
    if (first_open == std::string_view::npos) return false;
    const std::size_t last_close = raw.rfind('}');
    if (last_close == std::string_view::npos || last_close < first_open) return false;
    const std::string_view inside = raw.substr(first_open, last_close - first_open);
    return inside.find(',') != std::string_view::npos || inside.find("..") != std::string_view::npos;
}

std::optional<ExpandedGroup> first_expanded_group(std::string_view raw, const GroupCloserScan& scan) {
    // The commas bash's separator check sees: all but backslash-escaped ones.
    std::vector<std::uint32_t> commas;
    static constexpr LexRules kEscapesOnly{LexPolicy{.quotes = false,
                                                     .ansi_c = AnsiCQuotes::None,
                                                     .comments = CommentStart::Never,
                                                     .runs = true,
                                                     .run_stops = ","}};
    ShellCursor cursor(raw, kEscapesOnly);
    for (LexUnit u; cursor.next(u);)
        if (u.kind == UnitKind::Plain && u.c == ',') commas.push_back(static_cast<std::uint32_t>(u.begin));
    std::size_t start = 0;  // where the text bash is looking at begins
    for (std::size_t id = 0; id < scan.candidates.size(); ++id) {
        const std::size_t open = scan.candidates[id];
        if (open < start) continue;
        const bool blank_before = open == start || is_brace_blank(raw[open - 1]);
        const bool empty_after = open + 1 == raw.size() || raw[open + 1] == '}' || is_brace_blank(raw[open + 1]);
        if (blank_before && empty_after) continue;
        if (scan.closers[id] == GroupCloserScan::kNone) continue;
        const std::size_t close = scan.closers[id];
        if (any_between(commas, open, close)) return ExpandedGroup{open, close, true};
        if (is_sequence_expression(raw.substr(open + 1, close - open - 1))) return ExpandedGroup{open, close, false};
        // The braces stay. Where shell operators lie between them, this word
        // may join words bash reads apart: look inside the braces as well.
        if (any_between(scan.operators, open, close)) continue;
        start = close + 1;
    }
    return std::nullopt;
}

// The pieces of a group's text between the commas at its own level
// (outside quotes, substitutions, ${...} and the groups it holds), as bash
// splits them; `open` and `close` are the group's braces.
std::vector<TextSpan> group_pieces(std::string_view raw, std::size_t open, std::size_t close,
                                   const SubstitutionEnds& ends) {
    std::vector<TextSpan> pieces;
    std::size_t piece = open + 1;
    std::size_t height = 0;  // braces and ${ opened inside the group
    const std::string_view text = raw.substr(0, close);
    scan_own_level(text, ends, open + 1, [&](char c, std::size_t i, char next, ShellCursor& cursor) {
        if ((c == '$' || c == '<' || c == '>') && next == '(') {
            cursor.resume_at(std::min(ends.end_of(raw, i), text.size()));
        } else if (c == '$' && next == '{') {
            ++height;
            cursor.resume_at(i + 2);
        } else if (c == '{') {
            ++height;
        } else if (c == '}') {
            if (height > 0) --height;
        } else if (c == ',' && height == 0) {
            pieces.push_back({piece, i});
            piece = i + 1;
        }
    });
    pieces.push_back({piece, close});
    return pieces;
}

// The terms of a sequence expression bash expands (`is_sequence_expression`
// holds), at most `most` of them: letters or integers, from the first to
// the last by the step's size, integers padded with zeros to the width of
// the wider end where either end is written with a leading zero.
std::vector<std::string> sequence_terms(std::string_view a, std::size_t most) {
    std::vector<std::string> terms;
    const std::size_t dots = a.find("..");
    const std::string_view first = a.substr(0, dots);
    const std::string_view rest = a.substr(dots + 2);
    const std::size_t more = rest.find("..");
    const std::string_view last = rest.substr(0, more);
    std::int64_t step = 1;
    if (more != std::string_view::npos) {
        std::size_t pos = 0;
        const std::string_view written = rest.substr(more + 2);
        read_integer(written, pos, step);
    }
    if (step < 0) step = -step;
    if (step == 0) step = 1;
    if (is_ascii_letter(first[0]) && first.size() == 1) {
        const int from = static_cast<unsigned char>(first[0]);
        const int to = static_cast<unsigned char>(last[0]);
        for (std::int64_t c = from; terms.size() < most && (from <= to ? c <= to : c >= to); c += from <= to ? step : -step)
            terms.emplace_back(1, static_cast<char>(c));
        return terms;
    }
    std::int64_t from = 0;
    std::int64_t to = 0;
    std::size_t pos = 0;
    read_integer(first, pos, from);
    pos = 0;
    read_integer(last, pos, to);
    const auto padded = [](std::string_view end) {
        return (end.size() > 1 && end[0] == '0') || (end.size() > 2 && end[0] == '-' && end[1] == '0');
    };
    const std::size_t width = padded(first) || padded(last) ? std::max(first.size(), last.size()) : 0;
    for (std::int64_t n = from; terms.size() < most;) {
        std::string digits = std::to_string(n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n));
        const std::size_t sign = n < 0 ? 1 : 0;
        if (digits.size() + sign < width) digits.insert(0, width - digits.size() - sign, '0');
        terms.push_back((n < 0 ? "-" : "") + digits);
        // (The step is read as at most the distance left: no overflow.)
        if (from <= to ? to - n < step : n - to < step) break;
        n += from <= to ? step : -step;
    }
    return terms;
}

// Appends bash's brace expansion of the piece [begin, end) of a word (`raw`)
// to `out`, as segments (past `out.most` words, or groups nested past eight
// levels, it stops and marks the expansion `cut`); false, and
// nothing appended, when the piece holds no group bash expands or the
// groups nest past `depth` 8.
bool expand_word(std::string_view raw, const WordSubstitutions& substitutions, std::size_t begin, std::size_t end,
                 unsigned depth, BraceExpansion& out, std::vector<BraceWord>& words) {
    const std::string_view piece = raw.substr(begin, end - begin);
    if (!may_hold_group(piece)) return false;
    if (depth > 8 || raw.size() >= GroupCloserScan::kNone) {
        out.cut = true;
        return false;
    }
    const SubstitutionEnds ends(substitutions, begin);
    const GroupCloserScan scan(piece, ends);
    const std::optional<ExpandedGroup> group = first_expanded_group(piece, scan);
    if (!group) return false;
    const auto span = [&](std::size_t from, std::size_t to) {
        return BraceSegment{static_cast<std::uint32_t>(begin + from), static_cast<std::uint32_t>(begin + to)};
    };
    // Each word of the group (each piece expanded in turn), followed by
    // each word of the text after the group (expanded in turn).
    std::vector<BraceWord> middles;
    if (group->commas) {
        for (const TextSpan& p : group_pieces(piece, group->open, group->close, ends))
            if (!expand_word(raw, substitutions, begin + p.begin, begin + p.end, depth + 1, out, middles))
                middles.push_back({span(p.begin, p.end)});
    } else {
        for (std::string& term :
             sequence_terms(piece.substr(group->open + 1, group->close - group->open - 1), out.most + 1)) {
            middles.push_back({BraceSegment{0, 0, static_cast<std::int32_t>(out.terms.size())}});
            out.terms.push_back(std::move(term));
        }
    }
    std::vector<BraceWord> tails;
    if (!expand_word(raw, substitutions, begin + group->close + 1, end, depth + 1, out, tails))
        tails.push_back({span(group->close + 1, piece.size())});
    for (const BraceWord& middle : middles) {
        for (const BraceWord& tail : tails) {
            if (words.size() >= out.most) {
                out.cut = true;
                return true;
            }
            BraceWord& word = words.emplace_back();
            word.reserve(1 + middle.size() + tail.size());
            word.push_back(span(0, group->open));
            word.insert(word.end(), middle.begin(), middle.end());
            word.insert(word.end(), tail.begin(), tail.end());
            std::erase_if(word, [](const BraceSegment& g) { return g.term < 0 && g.begin == g.end; });
        }
    }
    return true;
}

}  // namespace

bool expands_brace_group(std::string_view raw) {
    if (!may_hold_group(raw)) return false;
    if (raw.size() >= GroupCloserScan::kNone) return true;  // beyond the scan's positions: count it as a group
    const WordSubstitutions substitutions(raw);
    const GroupCloserScan scan(raw, SubstitutionEnds(substitutions, 0));
    return first_expanded_group(raw, scan).has_value();
}

std::optional<BraceExpansion> expand_brace_word(std::string_view raw, std::size_t most) {
    if (!may_hold_group(raw)) return std::nullopt;
    const WordSubstitutions substitutions(raw);
    BraceExpansion out;
    out.most = most;
    if (!expand_word(raw, substitutions, 0, raw.size(), 0, out, out.words) && !out.cut) return std::nullopt;
    return out;
}

std::string BraceExpansion::spelled(std::string_view raw, const BraceWord& word) const {
    std::string out;
    for (const BraceSegment& g : word)
        out += g.term >= 0 ? std::string_view(terms[static_cast<std::size_t>(g.term)]) : raw.substr(g.begin, g.end - g.begin);
    return out;
}

}  // namespace quor::shell
