#pragma once
// The hook under test, as the agent front-end starts it: one run per
// command, the tool call as JSON on standard input, a verdict back.

#include <filesystem>
#include <optional>
#include <string>

#include "bashdiff/process.hpp"
#include "helpers/fixtures.hpp"

namespace quor::bashdiff {

// The binary judged: $QUOR_DIFF_HOOK, else the quor-hook of this build.
std::filesystem::path hook_binary();

// The `bad_commands` rules every judging home configures: `git push` with
// `--force` or `-f`, and `telnet`.
extern const char* const kRulesSettings;

struct Verdict {
    int status = -1;       // the hook's exit status
    std::string decision;  // permissionDecision: "deny", "allow", "ask" or "" (none)
    std::optional<std::string> updated;  // updatedInput.command
    std::string reason;                  // permissionDecisionReason
    std::string out, err;

    // Refused: exit status 2 or a "deny" decision. Anything else lets the
    // command run (a hook error is not a refusal to the front-end).
    bool refused() const { return status == 2 || decision == "deny"; }
    // The command the front-end runs when not refused.
    std::string to_run(const std::string& command) const { return updated.value_or(command); }
    // One line for reports.
    std::string summary() const;
};

// The verdict of one hook run from its exit status and standard output.
Verdict read_verdict(int status, std::string out, std::string err = "");

// A temporary home with the rules configured, judging commands.
class HookJudge {
   public:
    explicit HookJudge(std::filesystem::path binary = hook_binary());
    Verdict judge(const std::string& command, bool gate) const;
    const std::filesystem::path& home() const { return home_.path(); }
    const std::filesystem::path& binary() const { return binary_; }

   private:
    std::filesystem::path binary_;
    quor::testing::TempDir home_;
};

}  // namespace quor::bashdiff
