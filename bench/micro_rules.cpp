// Time of the command evaluator and the configured-rule matchers on large
// commands. The "per_MiB" counter (seconds per MiB of input) should stay
// flat as the command grows: every level of the evaluation is linear in its
// text.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "rules/evaluator.hpp"
#include "rules/rule_match.hpp"
#include "rules/rule_parse.hpp"
#include "rule_sets.hpp"

namespace {

using quor::rules::BadCommandRule;
using quor::rules::BadPipelineRule;
using quor::bench::ten_thousand_pattern_rules;
using quor::bench::ten_thousand_rules;

std::string repeat_to(std::string_view unit, std::size_t size) {
    std::string out;
    out.reserve(size + unit.size());
    while (out.size() < size) out.append(unit);
    out.resize(out.rfind('\n') == std::string::npos ? size : out.rfind('\n') + 1);
    return out;
}

void finish(benchmark::State& state, std::size_t bytes) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
    state.counters["per_MiB"] = benchmark::Counter(static_cast<double>(bytes) / (1 << 20),
                                                   benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}

// 200 rules of every shape a settings file may hold: globs and regular
// expressions, argument predicates, passthrough prefixes and wrappers. None
// of them matches the benchmark commands, so every rule is tried on every
// statement.
std::vector<BadCommandRule> two_hundred_rules() {
    std::vector<BadCommandRule> rules;
    for (int i = 0; i < 200; ++i) {
        const std::string n = std::to_string(i);
        std::string json;
        switch (i % 5) {
            case 0: json = R"({"match":"tool)" + n + R"(*","replacement":"x"})"; break;
            case 1:
                json = R"({"match":"^(git|tool)" + n + R"()$","match_mode":"regex","replacement":"x","id":"r)" + n +
                       R"(","allow_override":true,"arguments":{"prefix":["push"],"any":["--force*"]}})";
                break;
            case 2:
                json = R"({"match":"*","replacement":"x","passthrough_prefixes":["ls","echo","cd","git","make)" + n +
                       R"("],"arguments":{"short_flags_all":["r","f"],"none":["--dry-run"]}})";
                break;
            case 3:
                json = R"({"match":"rm)" + n + R"(","replacement":"x","through_wrappers":["sudo","env"]})";
                break;
            default:
                json = R"({"match":"git","replacement":"x","arguments":{"any_of":[{"contiguous":["reset","--hard)" +
                       n + R"("]},{"ordered":["clean","-fdx)" + n + R"("]}]}})";
                break;
        }
        auto rule = quor::rules::parse_bad_command_entry(quor::Json::parse(json), static_cast<std::size_t>(i));
        if (rule) rules.push_back(std::move(*rule));
    }
    return rules;
}

std::vector<BadPipelineRule> pipeline_rules() {
    std::vector<BadPipelineRule> rules;
    for (int i = 0; i < 20; ++i) {
        const std::string json = R"({"stages":[{"match":"curl)" + std::to_string(i) +
                                 R"("},{"match":"sh"}],"replacement":"x"})";
        auto rule = quor::rules::parse_bad_pipeline_entry(quor::Json::parse(json));
        if (rule) rules.push_back(std::move(*rule));
    }
    return rules;
}

void evaluate(const std::string& text, const std::vector<BadCommandRule>* commands,
              const std::vector<BadPipelineRule>* pipelines) {
    std::optional<quor::rules::IndexedBadCommands> indexed;
    if (commands) indexed.emplace(*commands);
    quor::rules::RuleContext context;
    context.cwd = "/tmp";
    context.bad_commands = indexed ? &*indexed : nullptr;
    context.bad_pipelines = pipelines;
    quor::rules::CommandVerdict verdict;
    const quor::shell::ShellRecord record = quor::shell::read_shell_record(text);
    quor::rules::evaluate_command(text, record, nullptr, context, verdict);
    benchmark::DoNotOptimize(verdict);
}

const char* const kStatements =
    "git push origin main --force-with-lease\nls -la src | grep x && echo done\nsudo rm -rf ./build\n"
    "make -j8 test; cd ..\n";

void BM_Match200RulesIn64KiB(benchmark::State& state) {
    const auto rules = two_hundred_rules();
    const auto pipelines = pipeline_rules();
    const std::string text = repeat_to(kStatements, 64 << 10);
    for (auto _ : state) evaluate(text, &rules, &pipelines);
    finish(state, text.size());
}
BENCHMARK(BM_Match200RulesIn64KiB)->Unit(benchmark::kMillisecond);

const char* const kToolStatements =
    "git status --short\nls -la src | grep x && echo done\ntool42 build --release\n"
    "sudo tool977 install -y\nmake -j8 test; cd ..\nnpm run build && tool4001 push origin\n";

void BM_Match10000Rules(benchmark::State& state) {
    const auto rules = ten_thousand_rules();
    const std::string text = repeat_to(kToolStatements, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) evaluate(text, &rules, nullptr);
    finish(state, text.size());
}
BENCHMARK(BM_Match10000Rules)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// 10,000 rules whose program patterns are all globs or regular expressions
// (`ten_thousand_pattern_rules`), against 64 KiB of statements that none of
// them matches, and against 256 KiB and 1 MiB: the patterns are matched
// together, so the time is the one of a few rules (the goal: at most 1 s at
// 64 KiB) and grows with the statements alone.
void BM_Match10000PatternRules(benchmark::State& state) {
    const auto rules = ten_thousand_pattern_rules();
    const std::string text = repeat_to(kToolStatements, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) evaluate(text, &rules, nullptr);
    finish(state, text.size());
}
BENCHMARK(BM_Match10000PatternRules)->Arg(64 << 10)->Arg(256 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// The same rules against one short command, as most tool calls are: the
// whole cost of a run's rules, the index included.
void BM_Match10000RulesOneCommand(benchmark::State& state) {
    const auto rules = ten_thousand_rules();
    const std::string text = "tool42 build --release";
    for (auto _ : state) evaluate(text, &rules, nullptr);
}
BENCHMARK(BM_Match10000RulesOneCommand)->Unit(benchmark::kMicrosecond);

void BM_MatchBadCommandsOneStatement(benchmark::State& state) {
    const auto rules = two_hundred_rules();
    const quor::shell::ShellRecord record = quor::shell::read_shell_record("git push origin main --force-with-lease");
    const auto statement = quor::rules::read_statement(record, 0);
    for (auto _ : state) {
        quor::rules::CommandVerdict verdict;
        benchmark::DoNotOptimize(quor::rules::match_bad_commands(statement, rules, verdict, nullptr));
    }
}
BENCHMARK(BM_MatchBadCommandsOneStatement)->Unit(benchmark::kMicrosecond);

void BM_EvaluateManyStatements(benchmark::State& state) {
    const std::string text = repeat_to(kStatements, static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) evaluate(text, nullptr, nullptr);
    finish(state, text.size());
}
BENCHMARK(BM_EvaluateManyStatements)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Command substitutions nested past the depth cap, each level carrying a
// share of the text, so every level of the recursion has work to do.
void BM_EvaluateNestedToTheCap(benchmark::State& state) {
    const std::size_t size = static_cast<std::size_t>(state.range(0));
    const std::string filler = repeat_to("echo a b c; ls -la | wc -l\n", size / 10);
    std::string text = filler + "find . -name x";
    for (int i = 0; i < 10; ++i) text = filler + "echo \"$(" + text + ")\"";
    for (auto _ : state) evaluate(text, nullptr, nullptr);
    finish(state, text.size());
}
BENCHMARK(BM_EvaluateNestedToTheCap)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// A polling loop whose gh words each start a long option run.
void BM_PollingLoopManyGhWords(benchmark::State& state) {
    std::string text = "while true; do ";
    text += repeat_to("gh -R gh ", static_cast<std::size_t>(state.range(0)));
    text += "; done";
    for (auto _ : state) evaluate(text, nullptr, nullptr);
    finish(state, text.size());
}
BENCHMARK(BM_PollingLoopManyGhWords)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
