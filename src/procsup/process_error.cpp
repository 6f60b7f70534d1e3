/*
 * Turns a process error into its display text, one fixed message per kind. Only Spawn and Io
 * append the operating-system error's own display, and only OutputLimitExceeded names the byte
 * limit.
 */
#include "procsup/process_error.hpp"

namespace quor::procsup {

std::string fmt_process_error(const ProcessError& error) {
    switch (error.kind) {
        case ProcessErrorKind::AlreadyStarted:
            return "process already started";
        case ProcessErrorKind::NotRunning:
            return "process is not running";
        case ProcessErrorKind::InsideAsyncRuntime:
            return "the blocking process adapter cannot run inside an asynchronous runtime";
        case ProcessErrorKind::StdinUnavailable:
            return "process stdin is not available";
        case ProcessErrorKind::Spawn:
            return "failed to spawn process: " + error.os.display();
        case ProcessErrorKind::Io:
            return "failed to read process output: " + error.os.display();
        case ProcessErrorKind::TimedOut:
            return "process timed out";
        case ProcessErrorKind::OutputLimitExceeded:
            return "captured process output exceeded the " + std::to_string(error.limit) + "-byte limit";
    }
    // A kind value outside the listed enumerators, which a cast can produce, falls past the switch
    // and reads as NotRunning.
    return "process is not running";
}

}  // namespace quor::procsup
