#include "guards/cd_targets.hpp"

#include <array>
#include <system_error>

#include "base/path_text.hpp"
#include "base/text.hpp"
#include "rules/path_keys.hpp"
#include "rules/shell_cursor.hpp"
#include "rules/shell_nested.hpp"
#include "rules/shell_text.hpp"

namespace quor::guards {

namespace {

namespace fs = std::filesystem;
using rules::ShellDialect;

constexpr std::array<std::string_view, 7> kHomeForms{
    "~", "$HOME", "${HOME}", "$env:USERPROFILE", "$env:HOME", "%USERPROFILE%", "%HOME%",
};

bool is_cd_word(std::string_view key, ShellDialect dialect) {
    switch (dialect) {
        case ShellDialect::Posix: return key == "cd";
        case ShellDialect::PowerShell: return key == "cd" || key == "chdir" || key == "sl" || key == "set-location";
        case ShellDialect::Cmd: return key == "cd" || key == "chdir";
    }
    return false;
}

// The target word of a `cd` (argv[0] is the cd word itself).
std::optional<std::string> target_word(const rules::Words& argv, ShellDialect dialect) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& word = argv[i];
        if (word == "-") return word;
        if (dialect == ShellDialect::PowerShell &&
            (ascii_iequals(word, "-path") || ascii_iequals(word, "-literalpath"))) {
            if (i + 1 < argv.size()) return argv[i + 1];
            continue;
        }
        if (dialect == ShellDialect::Cmd) {
            if (word.starts_with('/') || word.starts_with('-')) continue;
            return word;
        }
        if (word.starts_with('-')) continue;
        return word;
    }
    return std::nullopt;
}

CdDestination destination_of(std::string_view word, const fs::path& cwd, const std::optional<fs::path>& home) {
    const std::string_view t = strip_matching_quotes(trim_ws(word));
    if (t.empty()) return CdDestination::no_move();
    if (t == "-") return CdDestination::unresolvable();
    if (home) {
        const std::string home_text = path_bytes(*home);
        for (const auto form : kHomeForms) {
            if (t.size() < form.size() || !ascii_iequals(t.substr(0, form.size()), form)) continue;
            if (t.size() == form.size()) return CdDestination::to(rules::resolve_path(cwd, path_from_bytes(home_text)));
            const char after = t[form.size()];
            if (after != '/' && after != '\\') continue;
            // The platform's own separator, so that a ".." in the rest climbs
            // out of the home as it would on the disk.
            std::string joined = home_text;
            joined.push_back(static_cast<char>(fs::path::preferred_separator));
            joined.append(t.substr(form.size() + 1));
            return CdDestination::to(rules::resolve_path(cwd, path_from_bytes(joined)));
        }
    }
    if (t.find_first_of("$%`") != std::string_view::npos) return CdDestination::unresolvable();
    return CdDestination::to(rules::resolve_path(cwd, path_from_bytes(t)));
}

// Quotes (a backquote quotes too; the dialect's escape character works
// inside them), an escape character outside them in Posix and Cmd, and
// comments except in Cmd; whole characters.
constexpr rules::LexRules segment_rules(ShellDialect dialect) {
    rules::LexPolicy policy;
    policy.dquote_escape = rules::escape_char(dialect);
    policy.escape = dialect == ShellDialect::PowerShell ? '\0' : policy.dquote_escape;
    policy.ansi_c = rules::AnsiCQuotes::None;
    policy.comments = rules::dialect_comments(dialect);
    policy.comment_ends_at_cr = true;
    policy.code_points = true;
    policy.backquote_quotes = true;
    return rules::LexRules{policy};
}
constexpr rules::DialectRules kSegmentRules{segment_rules};

}  // namespace

std::vector<std::string> top_level_segments(std::string_view text, ShellDialect dialect) {
    rules::ShellCursor cursor(text, kSegmentRules[dialect]);

    std::vector<std::string> segments;
    std::string current;
    std::size_t depth = 0;
    auto end_segment = [&] {
        const auto trimmed = trim_ws(current);
        if (!trimmed.empty()) segments.emplace_back(trimmed);
        current.clear();
    };
    for (rules::LexUnit u; cursor.next(u);) {
        if (u.kind == rules::UnitKind::Comment) continue;
        if (u.kind == rules::UnitKind::Plain) {
            const char c = u.c;
            if (depth == 0 && (c == '\n' || c == '\r' || c == ';' || c == '&' || c == '|')) {
                end_segment();
                continue;
            }
            if (c == '(') {
                if (depth == 0) end_segment();
                ++depth;
                continue;
            }
            if (c == ')') {
                if (depth > 0) --depth;
                continue;
            }
        }
        if (depth == 0) current.append(text.substr(u.begin, u.end - u.begin));
    }
    end_segment();
    return segments;
}

std::string_view strip_matching_quotes(std::string_view word) {
    if (word.size() >= 2 && ((word.front() == '"' && word.back() == '"') || (word.front() == '\'' && word.back() == '\'')))
        return word.substr(1, word.size() - 2);
    return word;
}

std::vector<CdTarget> extract_cd_targets(std::string_view command, ShellDialect dialect, const fs::path& cwd,
                                         const std::optional<fs::path>& home) {
    std::vector<CdTarget> targets;
    const std::string text = rules::strip_heredoc_bodies(command);
    for (const auto& segment : top_level_segments(text, dialect)) {
        const rules::Words argv = rules::normalized_argv(segment);
        if (argv.empty() || !is_cd_word(ascii_lowercase(rules::normalize_program_name(argv.front())), dialect))
            continue;
        CdTarget target;
        target.target_text = target_word(argv, dialect);
        if (!target.target_text) {
            if (dialect == ShellDialect::Posix) {
                target.destination = home ? CdDestination::to(rules::normalize_path_lexically(*home))
                                          : CdDestination::unresolvable();
            } else {
                target.destination = CdDestination::no_move();
            }
        } else {
            target.destination = destination_of(*target.target_text, cwd, home);
        }
        targets.push_back(std::move(target));
    }
    return targets;
}

std::optional<fs::path> find_git_root(const fs::path& path) {
    fs::path dir = rules::normalize_path_lexically(path);
    while (!dir.empty()) {
        std::error_code ec;
        const auto status = fs::symlink_status(dir / ".git", ec);
        if (!ec && status.type() != fs::file_type::not_found && status.type() != fs::file_type::none) return dir;
        fs::path parent = dir.parent_path();
        if (parent == dir) break;
        dir = std::move(parent);
    }
    return std::nullopt;
}

}  // namespace quor::guards
