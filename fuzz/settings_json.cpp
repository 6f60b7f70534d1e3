// The readers of the JSON settings files: the shared settings format with
// its rules, layered and resolved; the user settings document; the trust
// entries of the local settings.

#include "fuzz_input.hpp"
#include "settings/hook_trust.hpp"
#include "settings/layers.hpp"
#include "settings/settings_file.hpp"
#include "settings/user_document.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace quor::settings;
    const std::string_view text = quor::fuzz::as_text(data, size);
    const quor::LineSink ignore = [](std::string_view) {};
    if (auto raw = parse_settings_text(text, ignore)) {
        (void)is_empty_raw(*raw);
        (void)resolve_rust_settings(*raw);
        const RawRepoQuorConfig merged = merge_settings_layers(*raw, *raw);
        (void)finalize_settings(merged);
    }
    (void)parse_settings_json("settings.json", text);
    (void)parse_hook_trust_entries(text, ignore);
    return 0;
}
