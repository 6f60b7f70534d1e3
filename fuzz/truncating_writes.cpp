// The truncating-write scan over one command: redirection, dd and truncate
// targets, the one-pass proof of their values, and the checks of the
// scripts a command feeds to interpreters and of shell bodies.

#include <vector>

#include "fuzz_input.hpp"
#include "guards/removal_prover.hpp"
#include "guards/rm_guard.hpp"
#include "guards/removal_commands.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quor::guards;
    const std::string_view text = quor::fuzz::as_text(data, size);
    const GuardText read(text);
    std::vector<TruncationTarget> targets = redirection_targets(read);
    for (auto& target : dd_and_truncate_targets(read)) targets.push_back(std::move(target));
    std::vector<WriteTarget> candidates;
    for (const auto& target : targets) {
        if (!is_truncation_candidate(target.text)) continue;
        candidates.push_back({target.text, target.position});
        (void)target_proven_before(read.masked, target.position, target.text);
    }
    StatementReading reading(read);
    (void)writes_proven(reading, candidates);
    (void)check_heredoc_interpreter_bodies(text);
    (void)prove_shell_body(text, false);
    (void)prove_shell_body(text, true);
    return 0;
}
