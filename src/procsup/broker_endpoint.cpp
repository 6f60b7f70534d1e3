/*
 * Derives the current user's broker pipe path. resolve_broker_pipe_path reads the platform user
 * identity, hashes it with BLAKE3 to 16 lowercase hex digits, checks that form, builds the pipe
 * name and Windows path, and bounds the path length. Failures at each stage become an
 * EndpointNameError and are turned into text by fmt_endpoint_name_error.
 * windows_token_user_identity drives a WindowsTokenCalls object through a size query, a real query
 * and SID checks to produce the identity text that gets hashed.
 */
#include "procsup/broker_endpoint.hpp"

#include <blake3.h>

#include <vector>

#include "base/text.hpp"
#include "platform/user_identity.hpp"

namespace quor::procsup {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Appends two digits per byte, high nibble first, without clearing `out`; for example, byte 0x3F
// adds "3f".
void append_hex(std::string& out, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        out.push_back(kHexDigits[byte >> 4]);
        out.push_back(kHexDigits[byte & 0x0F]);
    }
}

}  // namespace

std::string fmt_endpoint_name_error(const EndpointNameError& error) {
    // The final empty return is reached only for a kind value outside the three enumerators.
    switch (error.kind) {
        case EndpointNameErrorKind::InvalidName:
            return "invalid name " + quoted_form(error.value) + ": " + error.reason;
        case EndpointNameErrorKind::PathTooLong:
            return "derived path exceeds " + error.what + " (" + std::to_string(error.actual) + " > " +
                   std::to_string(error.limit) + ")";
        case EndpointNameErrorKind::IdentityUnavailable:
            return "failed to read platform user identity: " + error.reason;
    }
    return {};
}

std::string windows_sid_identity(std::span<const std::uint8_t> sid) {
    std::string out = "windows-sid:";
    append_hex(out, sid);
    return out;
}

std::expected<std::string, std::string> windows_token_user_identity(WindowsTokenCalls& calls) {
    // The token, for query.
    if (!calls.open_process_token())
        return std::unexpected("OpenProcessToken failed (GetLastError=" + std::to_string(calls.last_error()) + ")");
    // The guard is built only after the open succeeds, so its destructor closes the token on every
    // later return, failures included, and never on the open-failure path.
    struct CloseToken {
        WindowsTokenCalls& calls;
        ~CloseToken() { calls.close_token(); }
    } close_token{calls};

    // The size of the user information: the call must fail for want of a
    // buffer.
    std::uint32_t required = 0;
    // A null buffer of size 0 must fail with ERROR_INSUFFICIENT_BUFFER for `required` to be a
    // usable size; success, or any other error, means no size was learned.
    const bool ok = calls.get_token_user(nullptr, 0, required);
    const std::uint32_t size_error = calls.last_error();
    if (ok || size_error != kErrorInsufficientBuffer)
        return std::unexpected("GetTokenInformation size query failed (ok=" + std::to_string(ok ? 1 : 0) +
                               ", GetLastError=" + std::to_string(size_error) + ")");
    // A zero size would leave the buffer empty for the real query.
    if (required == 0) return std::unexpected("GetTokenInformation reported 0 required bytes");

    // The information itself.
    std::vector<std::uint8_t> buffer(required);
    std::uint32_t returned = 0;
    if (!calls.get_token_user(buffer.data(), required, returned))
        return std::unexpected("GetTokenInformation real query failed (GetLastError=" +
                               std::to_string(calls.last_error()) + ")");

    // The user's security identifier.
    const std::uint8_t* sid = calls.token_user_sid(buffer.data());
    if (sid == nullptr) return std::unexpected("TOKEN_USER returned a null SID pointer");
    if (!calls.is_valid_sid(sid)) return std::unexpected("IsValidSid returned false");
    const std::uint32_t length = calls.get_length_sid(sid);
    // The length bounds the span read from `sid`, so a zero or oversized value is rejected before
    // any bytes are hex-encoded.
    if (length == 0 || length > kMaxSidLength)
        return std::unexpected("GetLengthSid returned implausible length " + std::to_string(length));

    // The identity text.
    return windows_sid_identity(std::span<const std::uint8_t>(sid, length));
}

std::string hash_user_identity(std::string_view identity) {
    blake3_hasher hasher;
    blake3_hasher_init(&hasher);
    blake3_hasher_update(&hasher, identity.data(), identity.size());
    std::uint8_t digest[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&hasher, digest, sizeof digest);
    std::string out;
    // Only the first 8 of the 32 digest bytes are kept, which gives the 16 hex digits that
    // validate_user_sid_hash demands.
    append_hex(out, std::span<const std::uint8_t>(digest, 8));
    return out;
}

std::expected<std::string, std::string> current_user_sid_hash() {
    auto identity = platform::current_user_identity();
    if (!identity) return std::unexpected(identity.error());
    return hash_user_identity(*identity);
}

std::expected<std::string, EndpointNameError> validate_user_sid_hash(std::string_view hash) {
    EndpointNameError error;
    error.kind = EndpointNameErrorKind::InvalidName;
    error.value = std::string(hash);
    // The length is checked first, so a 15-character value reports the length rule even if it also
    // has bad characters.
    if (hash.size() != 16) {
        error.reason = "user_sid_hash must be exactly 16 hex characters";
        return std::unexpected(std::move(error));
    }
    for (const char c : hash) {
        // Uppercase is rejected: "ABCDEF0123456789" fails here although it is valid hex.
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            error.reason = "user_sid_hash must be lowercase hex";
            return std::unexpected(std::move(error));
        }
    }
    return std::string(hash);
}

std::expected<BrokerPipeEndpoint, EndpointNameError> derive_broker_pipe_path(std::string_view user_sid_hash) {
    auto hash = validate_user_sid_hash(user_sid_hash);
    if (!hash) return std::unexpected(hash.error());
    BrokerPipeEndpoint endpoint;
    // For hash "0123456789abcdef" the name is "tmb-v1-0123456789abcdef-shared" (30 characters),
    // and the full path is 39 characters.
    endpoint.pipe_name = std::string(kBrokerPipeNamePrefix) + "-" + *hash + "-shared";
    endpoint.windows_pipe_path = std::string(kBrokerPipePrefix) + endpoint.pipe_name;
    // With a validated hash the path is always 39 characters, so this limit is not reached with
    // the current prefixes.
    if (endpoint.windows_pipe_path.size() > kWindowsMaxPath) {
        EndpointNameError error;
        error.kind = EndpointNameErrorKind::PathTooLong;
        error.what = "Windows MAX_PATH";
        error.actual = endpoint.windows_pipe_path.size();
        error.limit = kWindowsMaxPath;
        return std::unexpected(std::move(error));
    }
    return endpoint;
}

const std::string& select_pipe_path(const BrokerPipeEndpoint& endpoint) { return endpoint.windows_pipe_path; }

std::expected<std::string, std::string> resolve_broker_pipe_path() {
    auto hash = current_user_sid_hash();
    // The identity failure is wrapped as IdentityUnavailable, so both failure paths return text
    // built by the same formatter.
    if (!hash) {
        EndpointNameError error;
        error.kind = EndpointNameErrorKind::IdentityUnavailable;
        error.reason = hash.error();
        return std::unexpected(fmt_endpoint_name_error(error));
    }
    auto endpoint = derive_broker_pipe_path(*hash);
    if (!endpoint) return std::unexpected(fmt_endpoint_name_error(endpoint.error()));
    return select_pipe_path(*endpoint);
}

}  // namespace quor::procsup
