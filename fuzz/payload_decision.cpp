// The whole decision on one payload, as the hook's tool-call road makes it:
// intake, extraction, settings, evaluation, the guards and the verdict, with
// the command gate off and on. The home is a scratch folder whose user
// settings hold a few rules; project hooks are not dispatched and no `git`
// is started (the repository root is the payload's working folder).

#include <cstdlib>

#include "fuzz_input.hpp"
#include "hook/dispatcher.hpp"
#include "hook/intake.hpp"

namespace {

constexpr std::string_view kUserSettings = R"({"bad_commands":[
  {"id":"no-telnet","match":"telnet","replacement":"ssh"},
  {"id":"no-force","match":"git","replacement":"git push --force-with-lease",
   "arguments":{"prefix":["push"],"any":["--force","-f"]}},
  {"id":"no-curl","match":"cu?rl|wget","match_mode":"regex","replacement":"download first"}],
 "bad_pipelines":[
  {"id":"cat-grep","stages":[{"match":"cat"},{"match":"grep"}],"replacement":"rg PATTERN FILE"}],
 "bash":{"block_cd":"strict"}})";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto& home = quor::fuzz::scratch_home();
    quor::fuzz::write_file(home / ".quor" / "settings.json", kUserSettings);
    ::setenv("QUOR_HOOK_DISPATCH", "0", 1);
    for (const char* name : {"QUOR_CMD_GATE", "QUOR_CMD_GATE_PREFIX", "CLAUDE_PROJECT_DIR", "QUOR_HOOK_ROOTS",
                             "QUOR_UV_RUST_ALLOW_ALL", "QUOR_BLOCK_RECURSIVE_AGENTS"})
        ::unsetenv(name);
    quor::fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    quor::hook::StdinPayload payload;
    payload.text = quor::hook::decode_payload_bytes(quor::fuzz::as_text(data, size));
    quor::hook::ToolCallRoadServices services;
    services.repository_root = [](const std::filesystem::path& cwd) -> std::optional<std::filesystem::path> {
        return cwd;
    };
    for (const bool gate_on : {false, true}) quor::hook::run_tool_call("PreToolUse", false, gate_on, payload, services);
    return 0;
}
