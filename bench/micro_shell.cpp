// Time of the shell-text scans on large commands. Every scan must grow
// linearly with the length of the command: the "per_MiB" counter (seconds
// per MiB of input) should stay flat from 64 KiB to 1 MiB.

#include <benchmark/benchmark.h>

#include <string>

#include "shell/dialect.hpp"
#include "rules/removal_only.hpp"
#include "shell/posix_words.hpp"
#include "shell/lexer.hpp"
#include "rules/shell_nested.hpp"
#include "shell/text.hpp"

namespace {

using quor::shell::ShellDialect;

// `size` bytes made of repeats of `unit`.
std::string repeat_to(std::string_view unit, std::size_t size) {
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() < size) out.append(unit);
    out.resize(size);
    return out;
}

// An ordinary command: statements, pipes, quotes, comments, redirections.
std::string typical(std::size_t size) {
    return repeat_to("git status && echo \"a; b\" | grep -v x; rm -rf $D/x & ls 'q r' 2>&1 # note\n", size);
}

// Openings that never close: "$(", "${", backquotes and quotes.
std::string unbalanced(std::size_t size) { return repeat_to("a $( b ${ c ` d \" e ' f <( (( $[ ", size); }

void finish(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["per_MiB"] = benchmark::Counter(static_cast<double>(bytes) / (1 << 20),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

template <std::string (*Make)(std::size_t)>
void BM_SplitWords(benchmark::State& state) {
    const std::string text = Make(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(quor::shell::split_words(text));
    finish(state, text.size());
}

// The nested-shell scan: the argv of a `bash -c` statement and its inner text.
template <std::string (*Make)(std::size_t)>
void BM_NestedShell(benchmark::State& state) {
    const std::string text = "bash -c " + Make(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto argv = quor::rules::normalized_argv(text, quor::shell::ShellDialect::Cmd);
        const auto statement = quor::rules::statement_of(std::move(argv), {}, ShellDialect::Posix);
        benchmark::DoNotOptimize(quor::rules::nested_shell_command(statement));
    }
    finish(state, text.size());
}

template <std::string (*Make)(std::size_t)>
void BM_Substitutions(benchmark::State& state) {
    const std::string text = Make(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(quor::rules::extract_command_substitutions(text));
    finish(state, text.size());
}

// Heredoc words and quotes that never close, and openers whose terminator
// never comes.
std::string heredoc_unbalanced(std::size_t size) {
    return repeat_to("cat <<EOF$((x\" '\necho \"\ncat <<'A\nx <<B\"\ncat <<E\n", size);
}

// Heredocs inside substitutions nested ever deeper, all waiting for one
// line end.
std::string nested_heredocs(std::size_t size) {
    std::string text = repeat_to("$(cat <<A ", size);
    return text + "\nbody\nA\n";
}

// Bodies under unquoted delimiters full of expansions.
std::string expanding_bodies(std::size_t size) {
    return repeat_to("cat <<E\na $(b) `c` ${d} $((1+2)) \\$(e) $(f\nE\n", size);
}

template <std::string (*Make)(std::size_t)>
void BM_ShellScan(benchmark::State& state) {
    const std::string text = Make(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(quor::shell::read_shell_record(text));
    finish(state, text.size());
}

template <std::string (*Make)(std::size_t)>
void BM_PosixArgv(benchmark::State& state) {
    const std::string text = Make(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(quor::rules::posix_argv(text));
    finish(state, text.size());
}

void BM_RemovalOnly(benchmark::State& state) {
    const std::string text = typical(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(quor::rules::is_removal_only(quor::shell::read_shell_record(text)));
    finish(state, text.size());
}

constexpr int64_t kKiB = 1024;

#define SIZES ->Arg(64 * kKiB)->Arg(256 * kKiB)->Arg(1024 * kKiB)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_SplitWords<typical>) SIZES;
BENCHMARK(BM_SplitWords<unbalanced>) SIZES;
BENCHMARK(BM_NestedShell<typical>) SIZES;
BENCHMARK(BM_NestedShell<unbalanced>) SIZES;
BENCHMARK(BM_Substitutions<typical>) SIZES;
BENCHMARK(BM_Substitutions<unbalanced>) SIZES;
BENCHMARK(BM_RemovalOnly) SIZES;
BENCHMARK(BM_ShellScan<typical>) SIZES;
BENCHMARK(BM_ShellScan<unbalanced>) SIZES;
BENCHMARK(BM_ShellScan<heredoc_unbalanced>) SIZES;
BENCHMARK(BM_ShellScan<nested_heredocs>) SIZES;
BENCHMARK(BM_ShellScan<expanding_bodies>) SIZES;
BENCHMARK(BM_PosixArgv<typical>) SIZES;
BENCHMARK(BM_PosixArgv<unbalanced>) SIZES;

}  // namespace
