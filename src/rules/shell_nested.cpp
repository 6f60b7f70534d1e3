#include "rules/shell_nested.hpp"
#include "programs/started_commands.hpp"
#include "programs/table.hpp"

#include <algorithm>

#include "base/text.hpp"
#include "shell/cursor.hpp"

namespace quor::rules {

using namespace programs;

using shell::LexPolicy;
using shell::LexRules;
using shell::LexUnit;
using shell::Quoting;
using shell::ShellCursor;
using shell::ShellDialect;
using shell::UnitKind;
using shell::Words;
using shell::kWholeBackquote;

namespace {

std::string join_words(const Words& words, std::size_t from) {
    std::size_t size = 0;
    for (std::size_t i = from; i < words.size(); ++i) size += words[i].size() + 1;
    std::string out;
    out.reserve(size);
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

// The nested command of `argv`, whose program key is `key`.
std::optional<NestedCommand> nested_command_of(const Words& argv, const std::string& key, ShellDialect dialect) {
    if (argv.empty()) return std::nullopt;
    const Program* row = program_named(key);
    if (!row) return std::nullopt;
    if (row->nested == Nested::Eval) {
        if (argv.size() < 2) return std::nullopt;
        return NestedCommand{join_words(argv, 1), dialect};
    }
    ShellDialect inner;
    switch (row->nested) {
        case Nested::Shell: inner = ShellDialect::Posix; break;
        case Nested::Cmd: inner = ShellDialect::Cmd; break;
        case Nested::PowerShell: inner = ShellDialect::PowerShell; break;
        default: return std::nullopt;
    }
    // A POSIX shell takes its command after any option that holds "c";
    // cmd and PowerShell after one of the row's words.
    const auto introduces = [&](const std::string& w) {
        if (inner == ShellDialect::Posix) return strip_leading_hyphens(w).find('c') != std::string::npos;
        return lists(row->nested_words, w);
    };
    for (std::size_t i = 1; i < argv.size(); ++i) {
        if (!introduces(ascii_lowercase(argv[i]))) continue;
        std::size_t body = i + 1;
        // A shell takes its command from the first word that is no option
        // (bash -c -x -- 'cmd' runs cmd).
        if (inner == ShellDialect::Posix) body = shell_operand(argv, body);
        if (body >= argv.size()) return std::nullopt;
        return NestedCommand{join_words(argv, body), inner};
    }
    return std::nullopt;
}

}  // namespace

std::optional<NestedCommand> nested_shell_command(const Statement& statement) {
    return nested_command_of(statement.argv, statement.key, statement.dialect);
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
    std::size_t next_opening = 0;
    const auto closing_of = [&](std::size_t pos) {
        while (next_opening < openings.size() && openings[next_opening] < pos) ++next_opening;
        return next_opening < openings.size() && openings[next_opening] == pos ? closings[next_opening] : kNone;
    };

    // Substitutions are found without regard to quotes: only a backslash
    // inside backquotes counts.
    static constexpr LexRules kSubstitutionRules{[] {
        LexPolicy policy = kWholeBackquote.policy;
        policy.runs = true;
        policy.run_stops = "$<>";
        return policy;
    }()};
    ShellCursor cursor(text, kSubstitutionRules);
    for (LexUnit u; cursor.next(u);) {
        if (u.kind == UnitKind::Quotation) {
            // A pair of backquotes; one that never closes holds nothing.
            if (cursor.quoting() == Quoting::None) found.emplace_back(text.substr(u.begin + 1, u.end - u.begin - 2));
            continue;
        }
        if (u.kind != UnitKind::Plain) continue;
        const std::size_t i = u.begin;
        const char c = u.c;
        if (i + 1 >= n || text[i + 1] != '(' || (c != '$' && c != '<' && c != '>')) continue;
        if (c == '$' && i + 2 < n && text[i + 2] == '(') {
            // Arithmetic: skip to the parenthesis that closes the second "(".
            const std::size_t close = closing_of(i + 2);
            if (close == kNone) break;
            cursor.resume_at(close + 1);
            continue;
        }
        const std::size_t close = closing_of(i + 1);
        if (close == kNone) {
            // The "(" holds nothing to look at.
            cursor.resume_at(i + 2);
            continue;
        }
        found.emplace_back(text.substr(i + 2, close - i - 2));
        cursor.resume_at(close + 1);
    }
    return found;
}

}  // namespace quor::rules
