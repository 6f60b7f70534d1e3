#pragma once
// Cheap text tests for removal programs.

#include <string_view>

namespace quor::guards {

// True when the raw payload text (which failed to decode as JSON) holds a
// word naming rm or rmdir in any of three normalised forms.
bool payload_mentions_removal(std::string_view raw);

}  // namespace quor::guards
