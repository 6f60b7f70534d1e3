/*
 * Finds the event name in either the --event=NAME or the --event NAME form; the first non-empty
 * name wins, and with none the event stays PreToolUse.
 */
#include "hook/args.hpp"

namespace quor::hook {

HookArgs parse_hook_args(const std::vector<std::string>& args) {
    static constexpr std::string_view kPrefix = "--event=";
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.starts_with(kPrefix) && arg.size() > kPrefix.size()) {
            return HookArgs{arg.substr(kPrefix.size()), true};
        }
        if (arg == "--event") {
            // A trailing --event ends the scan.
            if (i + 1 >= args.size()) break;
            ++i;
            if (!args[i].empty()) return HookArgs{args[i], true};
        }
    }
    return HookArgs{};
}

}  // namespace quor::hook
