// The command evaluator wrapped by the path guards, in each dialect, with a
// few configured rules: what a tool call's command is judged by.

#include <cstdlib>
#include <vector>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "fuzz_input.hpp"
#include "guards/rm_guard.hpp"
#include "rules/rule_parse.hpp"

namespace {

// Holds the parsed rules. The guard inputs below keep only pointers to these vectors, so the rules
// live in a function-local static for the whole run.
struct Rules {
    std::vector<quor::rules::BadCommandRule> commands;
    std::vector<quor::rules::BadPipelineRule> pipelines;
};

// Parses the rules once, on the first call, from two JSON arrays. It aborts if either array fails
// to read, or if the counts are not four command rules and one pipeline rule. A rule the reader
// drops therefore stops the run instead of quietly leaving the target with fewer rules.
const Rules& configured_rules() {
    static const Rules rules = [] {
        const std::string_view commands = R"([
          {"id":"no-telnet","match":"telnet","replacement":"ssh"},
          {"id":"no-force","match":"git","replacement":"git push --force-with-lease",
           "arguments":{"prefix":["push"],"any":["--force","-f"]}},
          {"id":"rm-star","match":"r[m]","replacement":"trash","arguments":{"all":[{"match":"*","match_mode":"glob"}]}},
          {"id":"curl","match":"cu?rl|wget","match_mode":"regex","replacement":"download first",
           "through_wrappers":["sudo"]}])";
        const std::string_view pipelines = R"([
          {"id":"cat-grep","stages":[{"match":"cat"},{"match":"grep"}],"replacement":"rg PATTERN FILE"}])";
        // The readers' log messages are discarded.
        const quor::LineSink ignore = [](std::string_view) {};
        auto read_commands = quor::read_json_text(commands, quor::rules::bad_commands_reader(ignore));
        auto read_pipelines = quor::read_json_text(pipelines, quor::rules::bad_pipelines_reader(ignore));
        if (!read_commands || !read_pipelines) std::abort();
        Rules out;
        out.commands = std::move(*read_commands);
        out.pipelines = std::move(*read_pipelines);
        if (out.commands.size() != 4 || out.pipelines.size() != 1) std::abort();
        return out;
    }();
    return rules;
}

}  // namespace

// Clears two environment variables read elsewhere, so that a run does not depend on the shell that
// started it. The rules are built here, before the first input, so a parse failure aborts at
// start-up.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    for (const char* name : {"QUOR_CMD_GATE_PREFIX", "QUOR_UV_RUST_ALLOW_ALL"}) ::unsetenv(name);
    (void)configured_rules();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using quor::shell::ShellDialect;
    const Rules& rules = configured_rules();
    quor::guards::GuardInputs inputs;
    // A view into the fuzzer's bytes, valid only for this call.
    inputs.command = quor::fuzz::as_text(data, size);
    inputs.cwd = "/work/proj";
    inputs.repo_root = std::filesystem::path("/work/proj");
    inputs.bad_commands = &rules.commands;
    inputs.bad_pipelines = &rules.pipelines;
    inputs.is_shell_tool = true;
    inputs.hook_log = [](std::string_view) {};
    // The same inputs are judged three times. Only the dialect changes between passes.
    for (const auto dialect : {ShellDialect::Posix, ShellDialect::PowerShell, ShellDialect::Cmd}) {
        inputs.dialect = dialect;
        (void)quor::guards::evaluate_command_with_rm_guard(inputs);
    }
    return 0;
}
