// The removal prover over one command: its statements and words, and the
// proof in each mode.

#include "fuzz_input.hpp"
#include "guards/mentions.hpp"
#include "guards/proof_words.hpp"
#include "guards/removal_commands.hpp"
#include "guards/removal_prover.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quor::guards;
    const std::string_view text = quor::fuzz::as_text(data, size);
    const GuardText read(text);
    (void)StatementReading(read).statements();
    (void)tokenize_shell_words(text, 0);
    for (const auto mode : {ProofMode::Rewrite, ProofMode::AsWritten}) {
        StatementReading reading(read);
        const RemovalProof proof = prove_removal_operands(reading, 0, mode);
        // A rewritten command is proven again as it will run.
        if (proof.kind == RemovalProof::Kind::Rewritten) {
            const GuardText rewritten(proof.text);
            StatementReading again(rewritten);
            (void)prove_removal_operands(again, 0, mode);
        }
    }
    return 0;
}
