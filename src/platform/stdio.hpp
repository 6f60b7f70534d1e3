#pragma once
// The process's standard streams.

#include <chrono>
#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "base/os_error.hpp"

namespace quor::platform {

// One read from standard input; 0 means end of input. A closed standard
// input reads as end of input.
std::expected<std::size_t, OsError> read_stdin(std::span<char> buffer);

// Waits until standard input has something to report (data, end of input
// or an error) or `deadline` passes; false when the deadline came first.
bool wait_stdin(std::chrono::steady_clock::time_point deadline);

// Writes the whole text, unbuffered; failures are ignored.
void write_stdout(std::string_view text);
void write_stderr(std::string_view text);

// Makes writes to a closed pipe fail with an error instead of ending the
// process. Called once at start-up.
void ignore_broken_pipes();

// Opens each standard stream the process was started without on the null
// device, so that no file opened later takes its place (a verdict written
// to standard output must never land in a log). Called first at start-up.
void open_missing_standard_streams();

}  // namespace quor::platform
