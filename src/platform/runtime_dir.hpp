#pragma once
// The user's private runtime folder, where the per-user broker and the
// services behind it keep their local endpoints.
//
// On POSIX it is "$XDG_RUNTIME_DIR/taskmote" when XDG_RUNTIME_DIR is set to
// an absolute folder that belongs to the user and has mode 0700; otherwise
// "/tmp/taskmote-<uid>". The folder is created with mode 0700 when it is
// missing, and refused unless it is a real folder (not a link) owned by the
// user with mode 0700: nobody else can have placed an endpoint in it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/io_error.hpp"

namespace quor::platform {

// The runtime folder from the process environment.
std::expected<std::filesystem::path, IoError> taskmote_runtime_dir();

// The same choice made from the given value of XDG_RUNTIME_DIR (none when it
// is unset) and the shared temporary folder ("/tmp" for the real one).
std::expected<std::filesystem::path, IoError> taskmote_runtime_dir_from(const std::optional<std::string>& xdg_runtime_dir,
                                                                        const std::filesystem::path& tmp_base);

}  // namespace quor::platform
