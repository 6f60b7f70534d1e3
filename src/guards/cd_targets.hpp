#pragma once
// Where the `cd` commands of a command text go, and the git root of a
// directory.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/dialect.hpp"
#include "shell/record.hpp"

namespace quor::guards {

// Where one `cd` goes.
struct CdDestination {
    enum class Kind {
        Path,          // a resolved, lexically normalised path
        Unresolvable,  // only running the shell could tell
        NoMove,        // the working directory does not change
    };
    Kind kind = Kind::NoMove;
    std::filesystem::path path;  // Path only

    static CdDestination to(std::filesystem::path path) { return {Kind::Path, std::move(path)}; }
    static CdDestination unresolvable() { return {Kind::Unresolvable, {}}; }
    static CdDestination no_move() { return {Kind::NoMove, {}}; }

    bool operator==(const CdDestination&) const = default;
};

// One top-level `cd` of a command.
struct CdTarget {
    // The target word as split into words (quotes removed); none for a bare
    // `cd` or one whose words are all options.
    std::optional<std::string> target_text;
    CdDestination destination;

    bool operator==(const CdTarget&) const = default;
};

// The record of a command of the dialect as the cd policy reads it: Posix
// text as bash reads it (the one record of the command); PowerShell and Cmd
// text with a backquote quoting, a single "&" ending a statement, and what
// stands inside parentheses left out.
shell::ShellRecord read_for_cd_policy(std::string_view command, shell::ShellDialect dialect);

// Every top-level segment of the command (its record, `read_for_cd_policy`)
// whose program is a `cd` word of the dialect ("cd"; PowerShell also
// "chdir", "sl", "set-location"; Cmd also "chdir"), in order. Segments
// inside parentheses (subshells, command substitutions) and heredoc bodies
// do not count. Home forms ("~", "$HOME", "%USERPROFILE%", ...) are expanded
// when a home is known; relative targets are resolved against `cwd`; "-"
// and targets holding "$", "%" or a backquote are unresolvable. Never
// touches the disk.
std::vector<CdTarget> extract_cd_targets(const shell::ShellRecord& command, const std::filesystem::path& cwd,
                                         const std::optional<std::filesystem::path>& home);

// The text between one pair of surrounding double quotes or single quotes
// (at least two characters); otherwise the word unchanged.
std::string_view strip_matching_quotes(std::string_view word);

// The first directory, from the lexically normalised path up through its
// parents, that holds an entry named ".git" of any kind.
std::optional<std::filesystem::path> find_git_root(const std::filesystem::path& path);

}  // namespace quor::guards
