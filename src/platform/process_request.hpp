#pragma once
// A request to create a child process, in the shape both process-creation
// back ends take: a program with its arguments, a directory, an environment,
// creation flags and what the three standard streams are connected to.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quor::platform {

// One argument of a command. A raw argument is copied into a Windows command
// line as it is, without quoting; on POSIX every argument is passed as it is.
struct CommandArg {
    std::string text;
    bool raw = false;
};

enum class StdioMode : std::uint8_t {
    Inherit,  // the caller's own stream
    Pipe,     // a new pipe, the other end kept by the caller
    Null,     // the null device
};

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

struct ProcessRequest {
    std::string program;
    std::vector<CommandArg> args;
    std::optional<std::filesystem::path> cwd;
    // When present, the child's whole environment: these pairs set in order
    // into an empty environment (a later pair replaces an earlier one of the
    // same name). Absent: the caller's environment is inherited.
    std::optional<EnvPairs> env;
    // Windows process-creation flags. The POSIX back end honours only the
    // priority class among them.
    std::uint32_t creation_flags = 0;
    StdioMode stdin_mode = StdioMode::Inherit;
    StdioMode stdout_mode = StdioMode::Inherit;
    StdioMode stderr_mode = StdioMode::Inherit;
};

// Windows process-creation flags and priority classes.
inline constexpr std::uint32_t kDetachedProcess = 0x00000008;
inline constexpr std::uint32_t kCreateNewConsole = 0x00000010;
inline constexpr std::uint32_t kIdlePriorityClass = 0x00000040;
inline constexpr std::uint32_t kHighPriorityClass = 0x00000080;
inline constexpr std::uint32_t kCreateNewProcessGroup = 0x00000200;
inline constexpr std::uint32_t kBelowNormalPriorityClass = 0x00004000;
inline constexpr std::uint32_t kAboveNormalPriorityClass = 0x00008000;
inline constexpr std::uint32_t kCreateBreakawayFromJob = 0x01000000;
inline constexpr std::uint32_t kCreateNoWindow = 0x08000000;

}  // namespace quor::platform
