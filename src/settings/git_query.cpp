/*
 * Runs `git` as a child process within a time bound and gives its output as text or an error; it
 * also derives a repository root from `rev-parse --git-common-dir`. `run_git_within` builds the
 * argument list, and `wrap_batch_command` sends a `.cmd` or `.bat` program through the command
 * interpreter. It reads combined stdout and stderr line by line in short steps until the output
 * ends or the deadline passes. It then waits for the exit status with whatever time is left, so
 * one deadline covers both reading and waiting.
 */
#include "settings/git_query.hpp"

#include <algorithm>

#include "base/path_text.hpp"
#include "base/text.hpp"
#include "platform/process_request.hpp"
#include "settings/services.hpp"

namespace quor::settings {

namespace {

using Clock = std::chrono::steady_clock;

// The longest single read wait, so the loop rechecks the deadline at least this often.
constexpr std::chrono::milliseconds kReadStep{100};

// Joins the parts from index `from` on with single spaces; used to show git's arguments without
// the program word.
std::string join(const std::vector<std::string>& parts, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < parts.size(); ++i) {
        if (i > from) out.push_back(' ');
        out += parts[i];
    }
    return out;
}

}  // namespace

std::string quote_for_cmd(std::string_view arg) {
    std::string out = "\"";
    for (const char c : arg) {
        // Doubles each double quote and percent sign: `a"b%` becomes `"a""b%%"`.
        if (c == '"' || c == '%') out.push_back(c);
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

std::string build_chcp_command_line(const std::vector<std::string>& argv) {
    std::string quoted;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) quoted.push_back(' ');
        quoted += quote_for_cmd(argv[i]);
    }
    return "chcp 65001 > nul & " + quoted;
}

bool is_batch_script(const std::filesystem::path& program) {
    const std::string ext = program.extension().string();
    // An extension of one character or less (only the dot, or none) gives false, as does one that
    // is not valid UTF-8, so only text is lowercased.
    if (ext.size() < 2 || !is_valid_utf8(ext)) return false;
    const std::string lower = ascii_lowercase(std::string_view(ext).substr(1));
    return lower == "cmd" || lower == "bat";
}

procsup::ProcessCommand wrap_batch_command(const std::vector<std::string>& argv) {
    // Only the first word decides; an empty argv takes the argument form.
    if (!argv.empty() && is_batch_script(path_from_bytes(argv.front())))
        return procsup::ProcessCommand::shell(build_chcp_command_line(argv));
    return procsup::ProcessCommand::argv(argv);
}

std::expected<std::string, std::string> run_git_within(const std::filesystem::path& dir,
                                                       const std::vector<std::string>& args,
                                                       std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    std::vector<std::string> argv{"git"};
    argv.insert(argv.end(), args.begin(), args.end());

    procsup::ProcessConfig config;
    // The first word is `git`, which has no extension, so this gives the argument form.
    config.command = wrap_batch_command(argv);
    config.cwd = dir;
    config.creation_flags = platform::kCreateNoWindow;
    config.capture = true;
    // Merging stderr into the output read below lets git's error text appear in the failure
    // message.
    config.separate_stderr = false;
    // A null stdin keeps git from waiting for input.
    config.stdin_mode = procsup::StdinMode::Null;
    procsup::NativeProcess process(config);
    if (auto started = process.start(); !started)
        return std::unexpected("failed to start git: " + procsup::fmt_process_error(started.error()));

    // Read to the end of the output (the supervisor ends it at the drain
    // deadline once git has exited), never past the bound of the whole run.
    std::string output;
    for (;;) {
        const auto left = deadline - Clock::now();
        // When the bound runs out mid-output, the text read so far is kept and the wait below gets
        // zero time.
        if (left <= Clock::duration::zero()) break;
        const auto step = std::min<Clock::duration>(left, kReadStep);
        auto outcome = process.read_combined(std::chrono::duration_cast<std::chrono::nanoseconds>(step));
        // Any other outcome, such as a step that timed out, loops to recheck the deadline.
        if (outcome.kind == procsup::ReadOutcome::Kind::Eof) break;
        if (outcome.kind == procsup::ReadOutcome::Kind::Line) {
            output += outcome.line;
            // Each line gets its newline back, so the output ends with one even when git's last
            // line did not.
            output.push_back('\n');
        }
    }

    // Clamped at zero so that a deadline already passed never becomes a negative wait.
    const auto left = std::max<Clock::duration>(deadline - Clock::now(), Clock::duration::zero());
    auto status = process.wait(std::chrono::duration_cast<std::chrono::nanoseconds>(left));
    if (!status) {
        // A git that does not finish in time is not left running.
        (void)process.kill();
        return std::unexpected("waiting for git: " + procsup::fmt_process_error(status.error()));
    }
    std::string text = decode_utf8_lossy(output);
    // Exit 0 returns the decoded text untrimmed; `repo_root_from_common_dir_output` trims it
    // itself.
    if (*status == 0) return text;
    // Exit 1 with output ` x ` gives `git status failed (exit 1): x`.
    return std::unexpected("git " + join(argv, 1) + " failed (exit " + std::to_string(*status) +
                           "): " + std::string(trim_ws(text)));
}

std::expected<std::string, std::string> run_git(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    return run_git_within(dir, args, kGitQueryBound);
}

std::expected<std::filesystem::path, std::string> repo_root_from_common_dir_output(std::string_view output) {
    const std::filesystem::path common(std::string(trim_ws(output)));
    // `/repo/.git` gives `/repo`; a common dir with another name, such as `/srv/repo.git`, is
    // returned as it is.
    if (common.filename() == ".git") {
        if (!common.has_parent_path()) return std::unexpected("could not derive repo root from " + path_display(common));
        return common.parent_path();
    }
    return common;
}

std::expected<std::filesystem::path, std::string> repo_root_from_git_common_dir(const std::filesystem::path& dir) {
    // `--path-format=absolute` makes git print an absolute path, so the root does not depend on
    // `dir`.
    auto output = run_git(dir, {"rev-parse", "--path-format=absolute", "--git-common-dir"});
    if (!output) return std::unexpected(output.error());
    return repo_root_from_common_dir_output(*output);
}

}  // namespace quor::settings
