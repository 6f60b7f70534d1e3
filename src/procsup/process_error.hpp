/*
 * A failure is a kind plus the one detail that kind carries, built through the named helpers so
 * the fields the kind does not use stay empty; fmt_process_error turns any of them into text.
 */
#pragma once
// The failures of a supervised child process.

#include <cstdint>
#include <string>

#include "base/os_error.hpp"

namespace quor::procsup {

// Each value is written out, so reordering the list does not change a kind's number.
enum class ProcessErrorKind : std::uint8_t {
    AlreadyStarted = 0,
    NotRunning = 1,
    InsideAsyncRuntime = 2,
    StdinUnavailable = 3,
    Spawn = 4,
    Io = 5,
    TimedOut = 6,
    OutputLimitExceeded = 7,
};

struct ProcessError {
    ProcessErrorKind kind = ProcessErrorKind::NotRunning;
    OsError os;                // Spawn and Io
    std::uint64_t limit = 0;   // OutputLimitExceeded

    // For the kinds that carry no detail; the OS error stays empty and the limit stays 0.
    static ProcessError of(ProcessErrorKind kind) { return ProcessError{kind, {}, 0}; }
    static ProcessError spawn(OsError error) { return ProcessError{ProcessErrorKind::Spawn, std::move(error), 0}; }
    static ProcessError io(OsError error) { return ProcessError{ProcessErrorKind::Io, std::move(error), 0}; }
    static ProcessError output_limit(std::uint64_t bytes) {
        return ProcessError{ProcessErrorKind::OutputLimitExceeded, {}, bytes};
    }
};

// The display text of an error.
std::string fmt_process_error(const ProcessError& error);

}  // namespace quor::procsup
