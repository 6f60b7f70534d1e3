/*
 * Works out where the cd statements of a shell record go without touching the disk, and finds a
 * git root by checking the disk. extract_cd_targets reads each top-level statement and keeps those
 * whose key is a cd word of the record's dialect. target_word then picks the target, skipping
 * options in the way of each dialect. destination_of expands a home form, marks text still holding
 * an expansion sign as unresolvable, and resolves the rest against cwd. read_for_cd_policy
 * produces the record with the reader's cd_policy option set.
 */
#include "guards/cd_targets.hpp"

#include <array>
#include <system_error>

#include "base/path_text.hpp"
#include "base/text.hpp"
#include "rules/path_keys.hpp"
#include "shell/posix_words.hpp"
#include "shell/record.hpp"
#include "rules/shell_nested.hpp"
#include "shell/text.hpp"

namespace quor::guards {

namespace {

namespace fs = std::filesystem;
using shell::ShellDialect;

// Matched as case-insensitive prefixes, and the first matching form wins. "~" and "$HOME/x" match;
// "~user" and "$HOMEDIR" do not, because the character after the form must be a separator.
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
std::optional<std::string> target_word(const shell::Words& argv, ShellDialect dialect) {
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& word = argv[i];
        // A lone "-" is returned at once in every dialect. destination_of then marks it
        // unresolvable, since it names the previous directory.
        if (word == "-") return word;
        // In PowerShell, -Path and -LiteralPath take the next word as the target. If nothing
        // follows, the flag is skipped and the scan goes on.
        if (dialect == ShellDialect::PowerShell &&
            (ascii_iequals(word, "-path") || ascii_iequals(word, "-literalpath"))) {
            if (i + 1 < argv.size()) return argv[i + 1];
            continue;
        }
        if (dialect == ShellDialect::Cmd) {
            // Cmd skips words that start with '/' or '-'; the other dialects skip only those that
            // start with '-'.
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
    // An empty target such as cd "" leaves the directory unchanged.
    if (t.empty()) return CdDestination::no_move();
    if (t == "-") return CdDestination::unresolvable();
    if (home) {
        const std::string home_text = path_bytes(*home);
        for (const auto form : kHomeForms) {
            if (t.size() < form.size() || !ascii_iequals(t.substr(0, form.size()), form)) continue;
            // The bare form stands for the home itself, resolved against cwd like any other
            // target.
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
    // A '$', '%' or backquote left here would be expanded by the shell, so the destination is
    // unknown. This also covers forms like $HOME when no home is known.
    if (t.find_first_of("$%`") != std::string_view::npos) return CdDestination::unresolvable();
    return CdDestination::to(rules::resolve_path(cwd, path_from_bytes(t)));
}

}  // namespace

std::string_view strip_matching_quotes(std::string_view word) {
    if (word.size() >= 2 && ((word.front() == '"' && word.back() == '"') || (word.front() == '\'' && word.back() == '\'')))
        return word.substr(1, word.size() - 2);
    return word;
}

shell::ShellRecord read_for_cd_policy(std::string_view command, ShellDialect dialect) {
    return shell::read_shell_record(command, dialect, {.cd_policy = true});
}

std::vector<CdTarget> extract_cd_targets(const shell::ShellRecord& record, const fs::path& cwd,
                                         const std::optional<fs::path>& home) {
    const ShellDialect dialect = record.dialect;
    std::vector<CdTarget> targets;
    // The statements the shell itself runs: a cd in a subshell, a
    // substitution or a function's body moves no directory of the agent's.
    for (const std::uint32_t index : record.level_statements(0, true)) {
        const rules::Statement statement = rules::read_statement(record, index);
        const shell::Words& argv = statement.argv;
        if (argv.empty() || !is_cd_word(statement.key, dialect)) continue;
        CdTarget target;
        target.target_text = target_word(argv, dialect);
        if (!target.target_text) {
            // A bare cd goes home only in Posix, normalised lexically rather than resolved against
            // cwd, and it is unresolvable when no home is known. In PowerShell and Cmd a bare cd
            // counts as no move.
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
        // symlink_status does not follow links, so a ".git" that is a file, a directory or any
        // link counts. An error from the lookup is treated as absent, and the climb goes on.
        const auto status = fs::symlink_status(dir / ".git", ec);
        if (!ec && status.type() != fs::file_type::not_found && status.type() != fs::file_type::none) return dir;
        fs::path parent = dir.parent_path();
        // parent_path of a root equals the root, which ends the loop. A relative path climbs only
        // through its own parts and stops when the parent becomes empty.
        if (parent == dir) break;
        dir = std::move(parent);
    }
    return std::nullopt;
}

}  // namespace quor::guards
