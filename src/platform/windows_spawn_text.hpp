#pragma once
// The text work of the detached start on Windows: its command line (with the
// command interpreter's "/c" form), its environment map and block, the block
// of the user's default environment read back into pairs, and its creation
// flags. Portable code, so that it can be checked on every platform; the
// Win32 start passes these to CreateProcessW.
//
// Its quoting differs from the supervised children's (windows_command_line):
// a word is quoted also for a line feed, a vertical tab or a double quote,
// and the program is quoted like any argument.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quor::platform {

// One command-line word: returned unchanged when it is not empty and holds
// none of tab, line feed, vertical tab, space and double quote; otherwise
// put in double quotes, a run of n backslashes before a double quote written
// as 2n+1 backslashes and before the closing quote as 2n, other backslashes
// as they are. The empty text is two double quotes.
std::string quote_windows_arg(std::string_view text);

// The command line of a detached start: the quoted program, then each
// argument after one space. When the program's last path component is
// "cmd" or "cmd.exe" (ASCII letters in any case), an argument "/c" or "/k"
// (any case) is written as it is, followed by all later arguments joined
// with single spaces, unquoted, inside one pair of double quotes (nothing
// when they join to nothing), and the line ends there.
std::string windows_spawn_command_line(std::string_view program, const std::vector<std::string>& args);

// UTF-16 code units of a UTF-8 text (invalid sequences become U+FFFD)
// followed by one NUL unit; a NUL inside the text passes into the result.
std::u16string to_wide_nul(std::string_view text);

// The environment map key of a name: its UTF-16 code units with a to z
// changed to A to Z. Keys compare as sequences of code units.
std::u16string env_map_key(std::u16string_view name);

// The environment of one start: key to (name as last written, value).
using WideEnvironmentMap = std::map<std::u16string, std::pair<std::u16string, std::u16string>>;

// Inserts or replaces one entry (the name included); gives the replaced
// pair, if any.
std::optional<std::pair<std::u16string, std::u16string>> merge_spawn_environment(
    WideEnvironmentMap& map, std::u16string key, std::pair<std::u16string, std::u16string> pair);

// The map of (name, value) pairs set in order (UTF-8 in).
WideEnvironmentMap environment_map_of(const std::vector<std::pair<std::string, std::string>>& pairs);

// The block for CREATE_UNICODE_ENVIRONMENT: "name=value" and a NUL for each
// entry in ascending key order, then one more NUL (two NULs for an empty
// map).
std::u16string environment_block(const WideEnvironmentMap& map);

// The environment block a detached start passes, from the base list of its
// policy and the command's changes (name, value to set or none to remove),
// following the Part's steps: none when the policy is Inherit and there are
// no changes (the child gets the caller's environment as it is, and
// CREATE_UNICODE_ENVIRONMENT is not set); otherwise the base pairs merged in
// list order, then each change applied in order (a removal deletes the entry
// of its key if there is one, a setting inserts or replaces the entry with
// its name as written in the change), written as `environment_block`.
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;
std::optional<std::u16string> detached_environment_block(bool inherit_policy,
                                                         const std::vector<std::pair<std::string, std::string>>& base,
                                                         const EnvChanges& changes);

// The pairs of an environment block (as CreateEnvironmentBlock gives it), up
// to its first empty string. Each string splits at its first "=" at position
// 1 or later, so a leading "=" belongs to the name; a string without such a
// "=" is skipped.
std::vector<std::pair<std::u16string, std::u16string>> parse_environment_block(std::u16string_view block);

// Access of the NUL device handle that stands for a standard stream:
// GENERIC_WRITE for an output, GENERIC_READ for standard input.
inline constexpr std::uint32_t kGenericRead = 0x80000000;
inline constexpr std::uint32_t kGenericWrite = 0x40000000;
std::uint32_t nul_device_access(bool for_writing);

// The attribute that names the handles a child inherits, and the start-up
// flag that passes the three standard handles.
inline constexpr std::uint32_t kProcThreadAttributeHandleList = 0x00020002;
inline constexpr std::uint32_t kStartfUseStdHandles = 0x00000100;

// Whether `close_handle` calls CloseHandle on a handle value: not for 0 and
// not for INVALID_HANDLE_VALUE (all bits set).
bool windows_handle_needs_close(std::uintptr_t value);

// What a signal request to a listed process does on Windows: 9 ends it
// forcibly; any other signal (15 among them) is unsupported and does nothing.
enum class WindowsSignalEffect : std::uint8_t { ForcedEnd, Unsupported };
WindowsSignalEffect windows_signal_effect(std::uint8_t signal);

// Creation flags and the error number of the detached start.
inline constexpr std::uint32_t kCreateUnicodeEnvironment = 0x00000400;
inline constexpr std::uint32_t kExtendedStartupInfoPresent = 0x00080000;
inline constexpr std::uint32_t kErrorAccessDenied = 5;

// DETACHED_PROCESS, CREATE_NEW_PROCESS_GROUP and EXTENDED_STARTUPINFO_PRESENT,
// with CREATE_BREAKAWAY_FROM_JOB when asked for and
// CREATE_UNICODE_ENVIRONMENT when a block is passed.
std::uint32_t detached_creation_flags(bool breakaway, bool with_environment_block);

// True when a failed CreateProcessW is to be tried once more without
// CREATE_BREAKAWAY_FROM_JOB: it asked for breakaway and was refused with
// ERROR_ACCESS_DENIED (the caller's job does not allow it). The flags to
// use then are `flags` less that one.
bool retry_without_breakaway(std::uint32_t flags, std::uint32_t last_error);

}  // namespace quor::platform
