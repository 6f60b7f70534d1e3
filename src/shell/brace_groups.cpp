#include "shell/brace_groups.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>

#include "base/text.hpp"
#include "shell/cursor.hpp"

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

   private:
    std::size_t depth_ = 0;
};

// The position after the ")" closing a $( ), <( ) or >( ) whose text starts
// at `i`; parentheses are counted outside quotes.
std::size_t substitution_end(std::string_view s, std::size_t i) {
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

// One pass over a word that finds, for every "{" that may open a group, the
// "}" that closes it. Every candidate's search for its "}" runs at once: the
// searches are kept on a stack grouped by the brace height at which they
// stand at their own level; a group's searches either still wait for their
// first separator or are ready to be closed by the next "}" at that height.
// Positions are 32-bit: callers pass shorter words.
class GroupCloserScan {
   public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    explicit GroupCloserScan(std::string_view s) { read(s); }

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

    void read(std::string_view s) {
        std::size_t param_depth = 0;  // inside ${...}, where plain braces nest
        ShellCursor cursor(s, kBraceRules);
        SubstitutionDepth level;
        for (LexUnit u; cursor.next(u);) {
            if (!level.at_level(u)) continue;
            const std::size_t i = u.begin;
            const char next = i + 1 < s.size() ? s[i + 1] : '\0';
            switch (u.c) {
                case '$':
                    if (next == '(') {
                        cursor.resume_at(substitution_end(s, i + 2));
                    } else if (next == '{') {
                        open(i + 1, false);
                        ++param_depth;
                        cursor.resume_at(i + 2);
                    }
                    break;
                case '<':
                case '>':
                    if (next == '(') {
                        cursor.resume_at(substitution_end(s, i + 2));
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
        }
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

bool expands_brace_group(std::string_view raw) {
    // A group needs a "{", a "}" and a "," or ".." between them.
    const std::size_t first_open = raw.find('{');
    if (first_open == std::string_view::npos) return false;
    const std::size_t last_close = raw.rfind('}');
    if (last_close == std::string_view::npos || last_close < first_open) return false;
    const std::string_view inside = raw.substr(first_open, last_close - first_open);
    if (inside.find(',') == std::string_view::npos && inside.find("..") == std::string_view::npos) return false;
    if (raw.size() >= GroupCloserScan::kNone) return true;  // beyond the scan's positions: count it as a group

    const GroupCloserScan scan(raw);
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
        if (any_between(commas, open, close)) return true;
        if (is_sequence_expression(raw.substr(open + 1, close - open - 1))) return true;
        // The braces stay. Where shell operators lie between them, this word
        // may join words bash reads apart: look inside the braces as well.
        if (any_between(scan.operators, open, close)) continue;
        start = close + 1;
    }
    return false;
}

}  // namespace quor::shell
