#pragma once
// A destination for whole text lines or messages (standard error, the hook
// log, a test's buffer). Libraries that may not reach the operating system
// themselves are handed one by their caller.

#include <functional>
#include <string_view>

namespace quor {

using LineSink = std::function<void(std::string_view)>;

}  // namespace quor
