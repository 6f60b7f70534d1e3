// The readers of TOML settings: the older user settings document
// (`settings.toml`) and the trusted projects of the Codex configuration.

#include "fuzz_input.hpp"
#include "settings/hook_trust.hpp"
#include "settings/user_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = quor::fuzz::as_text(data, size);
    if (auto document = quor::settings::settings_json_from_toml(text, "settings.toml"))
        (void)quor::dump_compact(*document);
    (void)quor::settings::codex_config_trusts(text, "/work/proj");
    return 0;
}
