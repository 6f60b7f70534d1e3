// Time of the guard around the evaluator on large commands. Every scan must
// grow linearly with the length of the command: the "per_MiB" counter
// (seconds per MiB of input) should stay flat from 64 KiB to 1 MiB.

#include <benchmark/benchmark.h>

#include <string>

#include "guards/removal_prover.hpp"
#include "guards/rm_guard.hpp"

namespace {

std::string repeat_to(std::string_view unit, std::size_t size) {
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() < size) out.append(unit);
    out.resize(size);
    return out;
}

// Openings that never close: "${", "$(", quotes and backquotes, mixed with
// removals and writes through variables.
std::string unbalanced(std::size_t size) {
    return repeat_to("rm -rf $X/a ${ b $( c ` d \" e ' f > $D/g ", size);
}

// A script of many proven removals: one assignment, then removals that are
// all rewritten.
std::string proven_script(std::size_t size) {
    std::string out = "OUT=/srv/app/build\n";
    out += repeat_to("rm -rf $OUT/cache/a \"${OUT}\"/b\n", size);
    out.resize(out.rfind('\n') + 1);
    return out;
}

// Removals of brace words: "{" that never find their "}", groups whose
// first "}" does not close them, and sequences that are no sequences.
std::string brace_words(std::size_t size) {
    return repeat_to("rm -rf {{{x{},a..{1..a}{/,$( {a,b} ${ ", size);
}

void finish(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["per_MiB"] = benchmark::Counter(static_cast<double>(bytes) / (1 << 20),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// The removal proof of a command: its record, its statements, the proof.
quor::guards::RemovalProof prove(const std::string& command) {
    const quor::guards::GuardText text(command);
    quor::guards::StatementReading reading(text);
    return quor::guards::prove_removal_operands(reading, 0, quor::guards::ProofMode::Rewrite);
}

quor::rules::CommandVerdict run_guard(const std::string& command) {
    quor::guards::GuardInputs in;
    in.command = command;
    in.cwd = "/tmp";
    in.is_shell_tool = true;
    return quor::guards::evaluate_command_with_rm_guard(in);
}

// One proven assignment, then truncating writes through it: every target is
// proven, so the write check decides them all.
std::string many_writes(std::size_t size) {
    std::string out = "D=/tmp/w; ";
    out += repeat_to("echo > $D/x; ", size);
    return out;
}

void BM_GuardManyWrites(benchmark::State& state) {
    const std::string text = many_writes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(run_guard(text));
    finish(state, text.size());
}
BENCHMARK(BM_GuardManyWrites)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_GuardUnbalanced(benchmark::State& state) {
    const std::string text = unbalanced(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(run_guard(text));
    finish(state, text.size());
}
BENCHMARK(BM_GuardUnbalanced)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_GuardProvenScript(benchmark::State& state) {
    const std::string text = proven_script(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(run_guard(text));
    finish(state, text.size());
}
BENCHMARK(BM_GuardProvenScript)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_ProverUnbalanced(benchmark::State& state) {
    const std::string text = unbalanced(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(prove(text));
    finish(state, text.size());
}
BENCHMARK(BM_ProverUnbalanced)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

void BM_ProverBraceWords(benchmark::State& state) {
    const std::string text = brace_words(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(prove(text));
    finish(state, text.size());
}
BENCHMARK(BM_ProverBraceWords)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
