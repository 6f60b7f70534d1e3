#pragma once
// The file name a pipe text opens on Windows: plain text work, portable code
// so that it can be checked on every platform.

#include <expected>
#include <string>
#include <string_view>

#include "platform/io_error.hpp"

namespace quor::platform {

// The Windows pipe file name of a pipe text, as `open_pipe_client` passes it
// to CreateFileW: "\\.\pipe\" followed by the text, whatever the text
// already holds (a broker path, which begins with that prefix itself, gets it
// twice), in UTF-16 (bytes that are not UTF-8 become U+FFFD). The NUL that
// terminates it is not part of the result. A NUL inside the text fails with
// the InvalidInput error "invalid nul value found at position {}", the
// position being the NUL's index in UTF-16 units of the whole name. Pure: the
// same on every platform.
std::expected<std::u16string, IoError> windows_pipe_file_name(std::string_view pipe_text);

}  // namespace quor::platform
