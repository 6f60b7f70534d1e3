// The per-user broker pipe path and the hash it is named by.

#include "procsup/broker_endpoint.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/user_identity.hpp"

namespace quor::procsup {
namespace {

TEST(BrokerEndpoint, IdentityHashIsTheStartOfBlake3) {
    // Published BLAKE3 digests, first 8 bytes.
    EXPECT_EQ(hash_user_identity(""), "af1349b9f5f9a1a6");
    EXPECT_EQ(hash_user_identity("abc"), "6437b3ac38465133");
    // Inputs longer than one block and one chunk take the same road.
    const std::string long_identity(5000, 'u');
    // Hashing the same 5000-byte text twice must give the same result, so the hash keeps no state
    // between calls.
    EXPECT_EQ(hash_user_identity(long_identity), hash_user_identity(long_identity));
    // One extra byte at the end changes the result, so the whole input is hashed and not just a
    // prefix of it.
    EXPECT_NE(hash_user_identity(long_identity), hash_user_identity(long_identity + "u"));
    EXPECT_NE(hash_user_identity("unix-uid:0"), hash_user_identity("unix-uid:1000"));
}

TEST(BrokerEndpoint, WindowsSidIdentityText) {
    struct Case {
        std::vector<std::uint8_t> sid;
        const char* identity;
    };
    const std::vector<Case> cases = {
        // S-1-5-18 (LocalSystem)
        {{0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x12, 0x00, 0x00, 0x00},
         "windows-sid:010100000000000512000000"},
        {{0xAB, 0x0F}, "windows-sid:ab0f"},
        {{}, "windows-sid:"},
    };
    // The identity text is the prefix followed by each SID byte as two lowercase hex digits, in
    // input order; an empty SID yields the bare prefix.
    for (const auto& c : cases) EXPECT_EQ(windows_sid_identity(c.sid), c.identity);
}

// Answers of the Windows token calls, as a script; counts what was called.
struct ScriptedToken final : WindowsTokenCalls {
    bool open_ok = true;
    std::uint32_t open_error = 0;
    // The size query is called with no buffer and must fail with the insufficient-buffer error; a
    // success here is treated as a failure, as the "the size query succeeds" case checks.
    bool size_ok = false;
    std::uint32_t size_error = kErrorInsufficientBuffer;
    // The byte count the size query reports; the real query must then be given exactly this size.
    std::uint32_t required = 44;
    bool real_ok = true;
    std::uint32_t real_error = 0;
    bool null_sid = false;
    bool valid = true;
    // The default SID, 32 bytes long; the last check in WindowsTokenUserIdentity expects its hex
    // text.
    std::vector<std::uint8_t> sid = {0x01, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x15, 0x00, 0x00, 0x00,
                                     0xAA, 0xBB, 0xCC, 0xDD, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                     0x99, 0x00, 0xFF, 0xEE, 0xE9, 0x03, 0x00, 0x00};
    std::optional<std::uint32_t> length;  // GetLengthSid's answer; the SID's size when unset

    // Counts close_token calls, so each case can check the token is closed exactly as often as
    // expected.
    int closes = 0;
    // Counts both get_token_user calls, the size query and the real one.
    int queries = 0;
    // The value last_error returns, overwritten by whichever scripted call ran most recently.
    std::uint32_t last = 0;
    // The buffer size the real query was given, compared against required on success.
    std::uint32_t real_size = 0;

    bool open_process_token() override {
        last = open_error;
        return open_ok;
    }
    bool get_token_user(std::uint8_t* buffer, std::uint32_t size, std::uint32_t& out) override {
        ++queries;
        // A null buffer marks the size query; any other buffer is the real query.
        if (buffer == nullptr) {
            out = required;
            last = size_error;
            return size_ok;
        }
        real_size = size;
        last = real_error;
        return real_ok;
    }
    std::uint32_t last_error() override { return last; }
    // The SID pointer ignores the buffer, so the identity depends only on the sid field and on
    // get_length_sid.
    const std::uint8_t* token_user_sid(const std::uint8_t*) override { return null_sid ? nullptr : sid.data(); }
    bool is_valid_sid(const std::uint8_t*) override { return valid; }
    std::uint32_t get_length_sid(const std::uint8_t*) override {
        return length.value_or(static_cast<std::uint32_t>(sid.size()));
    }
    void close_token() override { ++closes; }
};

TEST(BrokerEndpoint, WindowsTokenUserIdentity) {
    struct Case {
        const char* name;
        void (*script)(ScriptedToken&);
        const char* failure;  // nullptr: the identity text
        // The expected close count is 0 only when the token cannot be opened; once it is open,
        // every path closes it once, failures included.
        int closes;
    };
    // Each case changes one or two fields from the defaults, so each failure message is tied to a
    // single call.
    const std::vector<Case> cases = {
        {"every call answers", [](ScriptedToken&) {}, nullptr, 1},
        {"the token cannot be opened", [](ScriptedToken& t) { t.open_ok = false, t.open_error = 5; },
         "OpenProcessToken failed (GetLastError=5)", 0},
        {"the size query succeeds", [](ScriptedToken& t) { t.size_ok = true, t.size_error = 0; },
         "GetTokenInformation size query failed (ok=1, GetLastError=0)", 1},
        {"the size query fails otherwise", [](ScriptedToken& t) { t.size_error = 87; },
         "GetTokenInformation size query failed (ok=0, GetLastError=87)", 1},
        {"a size of 0", [](ScriptedToken& t) { t.required = 0; }, "GetTokenInformation reported 0 required bytes", 1},
        {"the real query fails", [](ScriptedToken& t) { t.real_ok = false, t.real_error = 998; },
         "GetTokenInformation real query failed (GetLastError=998)", 1},
        {"a null SID", [](ScriptedToken& t) { t.null_sid = true; }, "TOKEN_USER returned a null SID pointer", 1},
        {"an invalid SID", [](ScriptedToken& t) { t.valid = false; }, "IsValidSid returned false", 1},
        {"a length of 0", [](ScriptedToken& t) { t.length = 0; }, "GetLengthSid returned implausible length 0", 1},
        {"a length above 1024", [](ScriptedToken& t) { t.length = 1025; },
         "GetLengthSid returned implausible length 1025", 1},
        {"a length of 1024", [](ScriptedToken& t) { t.sid.assign(1024, 0xAB); }, nullptr, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedToken token;
        c.script(token);
        auto identity = windows_token_user_identity(token);
        if (c.failure == nullptr) {
            ASSERT_TRUE(identity.has_value()) << identity.error();
            // On success the text matches windows_sid_identity over the fixture's bytes, covering
            // as many bytes as get_length_sid reports.
            EXPECT_EQ(*identity, windows_sid_identity(token.sid));
            EXPECT_EQ(token.real_size, token.required);
            // Exactly two queries: first the size query, then the real one.
            EXPECT_EQ(token.queries, 2);
        } else {
            ASSERT_FALSE(identity.has_value());
            EXPECT_EQ(identity.error(), c.failure);
            // As resolve_broker_pipe_path reports it.
            EndpointNameError error;
            error.kind = EndpointNameErrorKind::IdentityUnavailable;
            error.reason = identity.error();
            // When wrapped as IdentityUnavailable, the raw reason gets only a fixed prefix,
            // unchanged otherwise.
            EXPECT_EQ(fmt_endpoint_name_error(error), std::string("failed to read platform user identity: ") + c.failure);
        }
        EXPECT_EQ(token.closes, c.closes);
    }
    ScriptedToken token;
    // The default script; adjacent literals concatenate into one expected string.
    EXPECT_EQ(windows_token_user_identity(token).value(),
              "windows-sid:0105000000000005" "15000000" "aabbccdd" "1122334455667788" "9900ffee" "e9030000");
}

TEST(BrokerEndpoint, HashValidation) {
    struct Case {
        const char* hash;
        const char* message;  // nullptr when valid
    };
    // Length is checked before the characters, so the empty hash gets the length message;
    // uppercase, non-hex and quote characters get the lowercase-hex message. The quoted value has
    // its inner quotes escaped with a backslash.
    const std::vector<Case> cases = {
        {"0123456789abcdef", nullptr},
        {"ffffffffffffffff", nullptr},
        {"0123456789abcde", "invalid name \"0123456789abcde\": user_sid_hash must be exactly 16 hex characters"},
        {"0123456789abcdef0", "invalid name \"0123456789abcdef0\": user_sid_hash must be exactly 16 hex characters"},
        {"", "invalid name \"\": user_sid_hash must be exactly 16 hex characters"},
        {"0123456789abcdeF", "invalid name \"0123456789abcdeF\": user_sid_hash must be lowercase hex"},
        {"0123456789abcdeg", "invalid name \"0123456789abcdeg\": user_sid_hash must be lowercase hex"},
        {"0123456789abcd\"e", "invalid name \"0123456789abcd\\\"e\": user_sid_hash must be lowercase hex"},
        // 16 bytes, 15 characters: the length is counted in bytes.
        {"0123456789abcdé", "invalid name \"0123456789abcdé\": user_sid_hash must be lowercase hex"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hash);
        auto valid = validate_user_sid_hash(c.hash);
        // Deriving a path from an invalid hash fails with the same formatted error as validating
        // it.
        auto derived = derive_broker_pipe_path(c.hash);
        if (c.message == nullptr) {
            ASSERT_TRUE(valid.has_value());
            EXPECT_EQ(*valid, c.hash);
            ASSERT_TRUE(derived.has_value());
            EXPECT_EQ(derived->pipe_name, std::string("tmb-v1-") + c.hash + "-shared");
            EXPECT_EQ(select_pipe_path(*derived), std::string("\\\\.\\pipe\\tmb-v1-") + c.hash + "-shared");
            // The path length works out as 9 for the pipe prefix, 7 for "tmb-v1-", 16 for the hash
            // and 7 for "-shared", which gives 39.
            EXPECT_EQ(select_pipe_path(*derived).size(), 39u);
        } else {
            ASSERT_FALSE(valid.has_value());
            // The error carries the rejected input unchanged.
            EXPECT_EQ(valid.error().value, c.hash);
            EXPECT_EQ(fmt_endpoint_name_error(valid.error()), c.message);
            ASSERT_FALSE(derived.has_value());
            EXPECT_EQ(fmt_endpoint_name_error(derived.error()), c.message);
        }
    }
}

TEST(BrokerEndpoint, ErrorTexts) {
    EndpointNameError too_long;
    too_long.kind = EndpointNameErrorKind::PathTooLong;
    too_long.what = "Windows MAX_PATH";
    too_long.actual = 300;
    too_long.limit = 260;
    // PathTooLong formats as the limit's name followed by "(actual > limit)".
    EXPECT_EQ(fmt_endpoint_name_error(too_long), "derived path exceeds Windows MAX_PATH (300 > 260)");
    EndpointNameError identity;
    identity.kind = EndpointNameErrorKind::IdentityUnavailable;
    identity.reason = "IsValidSid returned false";
    EXPECT_EQ(fmt_endpoint_name_error(identity), "failed to read platform user identity: IsValidSid returned false");
}

// Runs against the real platform, so it needs a readable identity for the current user.
TEST(BrokerEndpoint, CurrentUserPathIsStableAndPerUser) {
    auto path = resolve_broker_pipe_path();
    ASSERT_TRUE(path.has_value()) << path.error();
    // Resolving twice gives the same path, so nothing in it varies between calls.
    EXPECT_EQ(*path, resolve_broker_pipe_path().value());
    const std::string identity = platform::current_user_identity().value();
    const std::string own = hash_user_identity(identity);
    EXPECT_EQ(current_user_sid_hash().value(), own);
    // The path is built from the hash of the platform identity text, placed between the fixed
    // prefix and suffix.
    EXPECT_EQ(*path, "\\\\.\\pipe\\tmb-v1-" + own + "-shared");
    const std::string other = hash_user_identity(identity + "0");
    // A different identity text gives a different path, so users do not share a pipe.
    EXPECT_NE(select_pipe_path(derive_broker_pipe_path(other).value()), *path);
}

}  // namespace
}  // namespace quor::procsup
