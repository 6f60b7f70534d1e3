/*
 * Finds the program a rule is about: strips env, command and exec, then peels sudo layers while
 * the leading program is a listed wrapper.
 */
#include "programs/unwrap.hpp"
#include "programs/wrappers.hpp"

#include <algorithm>

namespace quor::programs {

using shell::Words;
using shell::normalize_program_name;

std::optional<Words> unwrap_through_wrappers(const Words& words, const std::vector<std::string>& wrappers) {
    // Without a list of its own, a rule sees through every wrapper program.
    if (wrappers.empty()) return strip_exec_wrappers(words);
    auto current = strip_basic_exec_wrappers(words);
    if (!current) return std::nullopt;
    // Bounds nested sudo layers; running out of passes gives none.
    for (int pass = 0; pass < 8; ++pass) {
        if (current->empty()) return std::nullopt;
        const std::string key = normalize_program_name(current->front());
        if (std::find(wrappers.begin(), wrappers.end(), key) == wrappers.end()) return current;
        // Only sudo can be looked through here, so any other listed wrapper leaves the program
        // unknown.
        if (key != "sudo") return std::nullopt;
        auto tail = skip_sudo_options(*current);
        if (!tail) return std::nullopt;
        current = strip_basic_exec_wrappers(*tail);
        if (!current) return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace quor::programs
