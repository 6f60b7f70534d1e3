/*
 * Checks environment pairs and turns them into "name=value" texts. A repeated name keeps the
 * position of its first appearance and takes the value of its last. The first bad name or value
 * ends the call, and its name is reported.
 */
#include "platform/env_block_posix.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

namespace quor::platform {

namespace {

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

std::expected<std::vector<std::string>, EnvBlockError> env_block_texts(const EnvPairs& pairs) {
    EnvPairs merged;
    for (const auto& [name, value] : pairs) {
        if (name.empty() || name.find('=') != std::string::npos || holds_nul(name))
            return std::unexpected(EnvBlockError{EnvBlockError::Kind::BadName, name});
        if (holds_nul(value)) return std::unexpected(EnvBlockError{EnvBlockError::Kind::NulInValue, name});
        // The search is linear for each pair, so merging grows with the square of the pair count.
        // For example, A=1, B=2, A=3 gives "A=3" then "B=2".
        auto same = std::find_if(merged.begin(), merged.end(), [&](const auto& pair) { return pair.first == name; });
        if (same != merged.end())
            same->second = value;
        else
            merged.emplace_back(name, value);
    }
    std::vector<std::string> texts;
    texts.reserve(merged.size());
    for (const auto& [name, value] : merged) texts.push_back(name + "=" + value);
    return texts;
}

}  // namespace quor::platform
