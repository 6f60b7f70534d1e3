// The truncating-write scan over one command: redirection, dd and truncate
// targets, the one-pass proof of their values, and the checks of the
// scripts a command feeds to interpreters and of shell bodies.

#include <vector>

#include "fuzz_input.hpp"
#include "guards/removal_prover.hpp"
#include "guards/rm_guard.hpp"
#include "rules/shell_lexer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quor::guards;
    const std::string_view text = quor::fuzz::as_text(data, size);
    const quor::rules::PreparedText prepared = quor::rules::prepare_shell_text(text);
    std::vector<TruncationTarget> targets = redirection_targets(prepared.text);
    for (auto& target : dd_and_truncate_targets(prepared.text)) targets.push_back(std::move(target));
    std::vector<WriteTarget> candidates;
    for (const auto& target : targets) {
        if (!is_truncation_candidate(target.text)) continue;
        candidates.push_back({target.text, target.position});
        (void)target_proven_before(prepared.text, target.position, target.text);
    }
    (void)writes_proven(prepared, candidates);
    (void)check_heredoc_interpreter_bodies(text);
    (void)prove_shell_body(text, false);
    (void)prove_shell_body(text, true);
    return 0;
}
