// Time of the shell-text scans on large commands. Every scan must grow
// linearly with the length of the command: the "per_MiB" counter (seconds
// per MiB of input) should stay flat from 64 KiB to 1 MiB.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <new>
#include <string>
#include <vector>

#include "guards/rm_guard.hpp"
#include "platform/memory.hpp"
#include "rules/rule_records.hpp"
#include "rule_sets.hpp"

#include "shell/dialect.hpp"
#include "rules/removal_only.hpp"
#include "shell/posix_words.hpp"
#include "shell/lexer.hpp"
#include "rules/shell_nested.hpp"
#include "shell/text.hpp"

// The bytes the program holds on the heap, and the most it held since the
// last reset: the hostile shapes report their peak per byte of text, a
// figure the host's load does not move. A block asked of operator new counts
// the bytes asked; one asked of the C library (the lists that grow where
// they stand) counts the bytes the library gives.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
}

namespace {

void count_more(std::size_t size) {
    const std::size_t live = g_live.fetch_add(size) + size;
    std::size_t peak = g_peak.load();
    while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
    }
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
    void* block = __libc_malloc(size);
    if (block) count_more(malloc_usable_size(block));
    return block;
}
void* calloc(std::size_t count, std::size_t size) {
    void* block = __libc_calloc(count, size);
    if (block) count_more(malloc_usable_size(block));
    return block;
}
void* realloc(void* old, std::size_t size) {
    const std::size_t before = old ? malloc_usable_size(old) : 0;
    void* block = __libc_realloc(old, size);
    if (!block) {
        if (size == 0) g_live.fetch_sub(before);
        return nullptr;
    }
    const std::size_t after = malloc_usable_size(block);
    if (after >= before) {
        count_more(after - before);
    } else {
        g_live.fetch_sub(before - after);
    }
    return block;
}
void free(void* block) {
    if (!block) return;
    g_live.fetch_sub(malloc_usable_size(block));
    __libc_free(block);
}
}

void* counted_allocation(std::size_t size) {
    void* block = __libc_malloc(size + 16);
    if (!block) throw std::bad_alloc();
    *static_cast<std::size_t*>(block) = size;
    count_more(size);
    return static_cast<char*>(block) + 16;
}

void counted_release(void* p) noexcept {
    if (!p) return;
    void* block = static_cast<char*>(p) - 16;
    g_live.fetch_sub(*static_cast<std::size_t*>(block));
    __libc_free(block);
}

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void operator delete(void* p) noexcept { counted_release(p); }
void operator delete[](void* p) noexcept { counted_release(p); }
void operator delete(void* p, std::size_t) noexcept { counted_release(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_release(p); }

namespace {

using quor::shell::ShellDialect;

// The heap as the hook's process sets it for a long payload, so that the
// memory measured is what a run of the hook takes.
[[maybe_unused]] const bool kHookHeap = (quor::platform::return_large_blocks(), true);

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM").
std::size_t status_bytes(std::string_view field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return static_cast<std::size_t>(std::strtoull(line.c_str() + field.size() + 1, nullptr, 10)) * 1024;
    return 0;
}

// Measures the memory one run of `run` takes: the most heap it held (bytes
// asked of the allocator, reserved room included) and the most resident
// memory it added (pages touched: room reserved and never written costs
// none), both at their peak.
struct MemoryPeak {
    std::size_t heap = 0;
    std::size_t resident = 0;

    // Called inside the timed loop: the bookkeeping is left out of the time.
    template <typename Run>
    void measure(benchmark::State& state, Run&& run) {
        state.PauseTiming();
        malloc_trim(0);
        std::ofstream("/proc/self/clear_refs") << "5";  // the high-water mark starts again from here
        const std::size_t resident_before = status_bytes("VmRSS");
        const std::size_t live_before = g_live.load();
        g_peak.store(live_before);
        state.ResumeTiming();
        run();
        state.PauseTiming();
        heap = std::max(heap, g_peak.load() - live_before);
        const std::size_t high = status_bytes("VmHWM");
        resident = std::max(resident, high > resident_before ? high - resident_before : 0);
        state.ResumeTiming();
    }
    void report(benchmark::State& state, std::size_t bytes) const {
        state.counters["heap_per_byte"] = static_cast<double>(heap) / static_cast<double>(bytes);
        state.counters["rss_per_byte"] = static_cast<double>(resident) / static_cast<double>(bytes);
    }
};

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
    MemoryPeak peak;
    for (auto _ : state) peak.measure(state, [&] { benchmark::DoNotOptimize(quor::shell::read_shell_record(text)); });
    finish(state, text.size());
    peak.report(state, text.size());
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

// The hostile shapes, judged whole by the guard around the evaluator:
// texts whose words, targets or statements each hold the rest of the text.
std::string nested_targets(std::size_t size) { return repeat_to("echo >a$(", size); }
std::string nested_substitutions(std::size_t size) { return "echo " + repeat_to("$(", size); }
std::string nested_groups(std::size_t size) { return repeat_to("{ a; ", size); }
std::string nested_subshells(std::size_t size) { return repeat_to("( a; ", size); }
std::string nested_functions(std::size_t size) { return repeat_to("f() { a; ", size); }
std::string piped_groups(std::size_t size) { return repeat_to("{ a | ", size); }
std::string piped_subshells(std::size_t size) { return repeat_to("( a | ", size); }
std::string program_words(std::size_t size) { return "setarch x" + repeat_to(" mv cp tee sed -i", size); }
std::string program_operands(std::size_t size) { return "X=/srv/a; tee" + repeat_to(" $X/a", size); }
std::string program_nests(std::size_t size) { return repeat_to("cp a$(mv b$(", size); }
std::string runner_words(std::size_t size) { return "echo" + repeat_to(" xargs find -exec su -c ssh h", size); }
std::string truncating_writes(std::size_t size) { return "D=/srv/a; " + repeat_to("echo > $D/x; ", size); }

// One bad_pipelines rule: curl piped into sh.
const std::vector<quor::rules::BadPipelineRule>& one_pipeline_rule() {
    static const std::vector<quor::rules::BadPipelineRule> rules = [] {
        quor::rules::BadPipelineRule rule;
        rule.stages.push_back({.match = "curl"});
        rule.stages.push_back({.match = "sh"});
        rule.replacement = "download first";
        rule.id = "no-curl-sh";
        return std::vector<quor::rules::BadPipelineRule>{rule};
    }();
    return rules;
}

// The rules a hostile text is judged with: none, one pipeline rule, or a
// large team's 10,000 command rules.
enum class Rules { None, Pipeline, TenThousand };

// The guard's verdict on a hostile text under each set of rules, and the
// memory the judging took at its peak, per byte of text.
template <std::string (*Make)(std::size_t), Rules With>
void BM_HostileVerdict(benchmark::State& state) {
    const std::string text = Make(static_cast<std::size_t>(state.range(0)));
    static const std::vector<quor::rules::BadCommandRule> team_rules =
        With == Rules::TenThousand ? quor::bench::ten_thousand_rules() : std::vector<quor::rules::BadCommandRule>{};
    MemoryPeak peak;
    for (auto _ : state) {
        quor::guards::GuardInputs in;
        in.command = text;
        in.cwd = "/tmp";
        in.is_shell_tool = true;
        if (With == Rules::Pipeline) in.bad_pipelines = &one_pipeline_rule();
        if (With == Rules::TenThousand) in.bad_commands = &team_rules;
        peak.measure(state, [&] { benchmark::DoNotOptimize(quor::guards::evaluate_command_with_rm_guard(in)); });
    }
    finish(state, text.size());
    peak.report(state, text.size());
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

#define HOSTILE(shape)                                        \
    BENCHMARK(BM_ShellScan<shape>) SIZES;                     \
    BENCHMARK(BM_HostileVerdict<shape, Rules::None>) SIZES;     \
    BENCHMARK(BM_HostileVerdict<shape, Rules::Pipeline>) SIZES; \
    BENCHMARK(BM_HostileVerdict<shape, Rules::TenThousand>) SIZES;
HOSTILE(nested_targets)
HOSTILE(nested_substitutions)
HOSTILE(nested_groups)
HOSTILE(nested_subshells)
HOSTILE(nested_functions)
HOSTILE(piped_groups)
HOSTILE(piped_subshells)
HOSTILE(program_words)
HOSTILE(program_operands)
HOSTILE(program_nests)
HOSTILE(truncating_writes)
HOSTILE(runner_words)

}  // namespace
