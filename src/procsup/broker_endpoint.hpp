#pragma once
// The per-user broker pipe: its name is derived from a hash of the user's
// identity, so every process of one user finds the same pipe without any
// setting and different users find different ones.
//
// The path is always the Windows pipe path "\\.\pipe\tmb-v1-<hash>-shared";
// on POSIX the platform layer opens its last segment as a socket in the
// user's runtime folder (platform/local_stream.hpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quor::procsup {

inline constexpr std::string_view kBrokerPipePrefix = "\\\\.\\pipe\\";
inline constexpr std::string_view kBrokerPipeNamePrefix = "tmb-v1";
inline constexpr std::size_t kWindowsMaxPath = 260;

enum class EndpointNameErrorKind : std::uint8_t { InvalidName, PathTooLong, IdentityUnavailable };

struct EndpointNameError {
    EndpointNameErrorKind kind = EndpointNameErrorKind::InvalidName;
    std::string value;        // InvalidName: the rejected value
    std::string reason;       // InvalidName: why; IdentityUnavailable: the failure text
    std::string what;         // PathTooLong: the limit's name ("Windows MAX_PATH")
    std::size_t actual = 0;   // PathTooLong
    std::size_t limit = 0;    // PathTooLong
};

// "invalid name {}: {}", "derived path exceeds {} ({} > {})" or
// "failed to read platform user identity: {}".
std::string fmt_endpoint_name_error(const EndpointNameError& error);

// The broker's endpoint: the Windows pipe path and the pipe name in it.
struct BrokerPipeEndpoint {
    std::string windows_pipe_path;  // "\\.\pipe\" + pipe_name
    std::string pipe_name;          // "tmb-v1-<hash>-shared"
};

// The identity text of a Windows security identifier: "windows-sid:" and
// its bytes in lowercase hexadecimal, high digit first.
std::string windows_sid_identity(std::span<const std::uint8_t> sid);

// The Windows calls that read the current user's security identifier, as
// `current_user_sid_hash` makes them on Windows; a Windows build implements
// them over the process token, the tests over a script of answers.
class WindowsTokenCalls {
   public:
    virtual ~WindowsTokenCalls() = default;
    // OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, ...).
    virtual bool open_process_token() = 0;
    // GetTokenInformation(token, TokenUser, buffer, size, &required); the
    // size query passes no buffer and size 0.
    virtual bool get_token_user(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& required) = 0;
    // GetLastError() right after the call before.
    virtual std::uint32_t last_error() = 0;
    // The User.Sid pointer of the TOKEN_USER in the buffer (null or not).
    virtual const std::uint8_t* token_user_sid(const std::uint8_t* buffer) = 0;
    virtual bool is_valid_sid(const std::uint8_t* sid) = 0;
    virtual std::uint32_t get_length_sid(const std::uint8_t* sid) = 0;
    // CloseHandle of the token.
    virtual void close_token() = 0;
};

// ERROR_INSUFFICIENT_BUFFER, the answer the size query is expected to give.
inline constexpr std::uint32_t kErrorInsufficientBuffer = 122;
// The longest security identifier accepted, in bytes.
inline constexpr std::uint32_t kMaxSidLength = 1024;

// Steps 1 to 6 of `current_user_sid_hash` on Windows, up to the identity
// text ("windows-sid:" and the identifier's bytes in hex), or the failure
// text of the first step that failed: "OpenProcessToken failed
// (GetLastError={})", "GetTokenInformation size query failed (ok={},
// GetLastError={})", "GetTokenInformation reported 0 required bytes",
// "GetTokenInformation real query failed (GetLastError={})", "TOKEN_USER
// returned a null SID pointer", "IsValidSid returned false" or "GetLengthSid
// returned implausible length {}". The token, once opened, is closed on
// every way out.
std::expected<std::string, std::string> windows_token_user_identity(WindowsTokenCalls& calls);

// The first 8 bytes of the BLAKE3 hash of the identity text, as 16 lowercase
// hexadecimal digits.
std::string hash_user_identity(std::string_view identity);

// The hash of the current user's identity, or the failure text.
std::expected<std::string, std::string> current_user_sid_hash();

// The text unchanged when it is 16 lowercase hexadecimal digits.
std::expected<std::string, EndpointNameError> validate_user_sid_hash(std::string_view hash);

std::expected<BrokerPipeEndpoint, EndpointNameError> derive_broker_pipe_path(std::string_view user_sid_hash);

// The path an endpoint is reached by: its Windows pipe path.
const std::string& select_pipe_path(const BrokerPipeEndpoint& endpoint);

// The current user's broker pipe path, or a failure text.
std::expected<std::string, std::string> resolve_broker_pipe_path();

}  // namespace quor::procsup
