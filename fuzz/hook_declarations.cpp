// The readers of project hook declarations: `.quor/hooks.json`, the hook
// sections of the front-ends' files, and the hook roots named in the
// environment; each declared entry is matched against a tool name.

#include "base/json.hpp"
#include "fuzz_input.hpp"
#include "settings/hook_files.hpp"
#include "settings/hook_roots.hpp"

namespace {

void match_entries(const quor::settings::HookEventMap& map) {
    for (const auto& [event, entries] : map)
        for (const auto& entry : entries) {
            (void)entry.matches(std::string("Bash"));
            (void)entry.matches(std::nullopt);
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quor::settings;
    const std::string_view text = quor::fuzz::as_text(data, size);
    const quor::LineSink ignore = [](std::string_view) {};
    if (auto map = parse_quor_hooks_json(text, ignore)) match_entries(*map);
    for (const bool codex : {false, true})
        if (auto map = parse_frontend_hook_text(text, codex, ignore)) match_entries(*map);
    if (auto value = quor::parse_json(text); value && value->is_array())
        for (const auto& element : *value) (void)parse_hook_root_entry(element);
    return 0;
}
