// The truncating-write scan over one command: redirection, dd and truncate
// targets, the proof of the top scope's variable targets, and the checks of the
// scripts a command feeds to interpreters and of shell bodies.

#include <algorithm>
#include <vector>

#include "fuzz_input.hpp"
#include "guards/removal_prover.hpp"
#include "guards/rm_guard.hpp"
#include "guards/removal_commands.hpp"
#include "shell/record_cache.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quor::guards;
    const std::string_view text = quor::fuzz::as_text(data, size);
    const GuardText read(text);
    std::vector<WriteTarget> candidates;
    for (auto& target : truncating_write_targets(read))
        if (write_start(target.word) == WriteStart::Variable &&
            (target.statement == quor::shell::kNoIndex || read.record.statements[target.statement].scope == 0))
            candidates.push_back(std::move(target));
    std::vector<std::uint32_t> statements;
    for (const auto& target : candidates)
        if (target.statement != quor::shell::kNoIndex) statements.push_back(target.statement);
    std::sort(statements.begin(), statements.end());
    statements.erase(std::unique(statements.begin(), statements.end()), statements.end());
    StatementReading reading(read);
    (void)prove_writes(reading, statements, [&](std::uint32_t statement, const auto& take) {
        for (const auto& target : candidates) {
            if (target.statement != statement) continue;
            WriteTarget copy = target;
            if (!take(std::move(copy))) return false;
        }
        return true;
    });
    quor::shell::RecordCache records;
    (void)prove_shell_body(text, {}, records);
    return 0;
}
