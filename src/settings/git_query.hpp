#pragma once
// Asking `git` for the root of the repository a directory belongs to.
// (`repo_root_from_git_common_dir` itself is declared in services.hpp.)

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "procsup/native_process.hpp"

namespace quor::settings {

// How long one `git` run may take, from its start to its exit status.
inline constexpr std::chrono::milliseconds kGitQueryBound{30'000};

// Runs `git` with `args` in `dir`; its combined output on exit status 0,
// else an error text.
std::expected<std::string, std::string> run_git(const std::filesystem::path& dir, const std::vector<std::string>& args);

// `run_git` with another bound for the whole run.
std::expected<std::string, std::string> run_git_within(const std::filesystem::path& dir,
                                                       const std::vector<std::string>& args,
                                                       std::chrono::milliseconds bound);

// The repository root from the output of `git rev-parse --git-common-dir`:
// the parent of a directory named ".git", else the directory itself.
std::expected<std::filesystem::path, std::string> repo_root_from_common_dir_output(std::string_view output);

// The command that starts `argv` (program first): the argument form, or for
// a batch script the command-interpreter form of `build_chcp_command_line`.
procsup::ProcessCommand wrap_batch_command(const std::vector<std::string>& argv);

// True when the program's extension, lower-cased, is "cmd" or "bat".
bool is_batch_script(const std::filesystem::path& program);

// "chcp 65001 > nul & " followed by every argument, quoted for cmd and joined
// with single spaces.
std::string build_chcp_command_line(const std::vector<std::string>& argv);

// The argument in double quotes, inner double quotes and "%" doubled.
std::string quote_for_cmd(std::string_view arg);

}  // namespace quor::settings
