// The per-user broker pipe path and the hash it is named by.

#include "procsup/broker_endpoint.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quor::procsup {
namespace {

TEST(BrokerEndpoint, IdentityHashIsTheStartOfBlake3) {
    // Published BLAKE3 digests, first 8 bytes.
    EXPECT_EQ(hash_user_identity(""), "af1349b9f5f9a1a6");
    EXPECT_EQ(hash_user_identity("abc"), "6437b3ac38465133");
    // Inputs longer than one block and one chunk take the same road.
    const std::string long_identity(5000, 'u');
    EXPECT_EQ(hash_user_identity(long_identity), hash_user_identity(long_identity));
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
    for (const auto& c : cases) EXPECT_EQ(windows_sid_identity(c.sid), c.identity);
}

TEST(BrokerEndpoint, HashValidation) {
    struct Case {
        const char* hash;
        const char* message;  // nullptr when valid
    };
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
        auto derived = derive_broker_pipe_path(c.hash);
        if (c.message == nullptr) {
            ASSERT_TRUE(valid.has_value());
            EXPECT_EQ(*valid, c.hash);
            ASSERT_TRUE(derived.has_value());
            EXPECT_EQ(derived->pipe_name, std::string("tmb-v1-") + c.hash + "-shared");
            EXPECT_EQ(select_pipe_path(*derived), std::string("\\\\.\\pipe\\tmb-v1-") + c.hash + "-shared");
            EXPECT_EQ(select_pipe_path(*derived).size(), 39u);
        } else {
            ASSERT_FALSE(valid.has_value());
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
    EXPECT_EQ(fmt_endpoint_name_error(too_long), "derived path exceeds Windows MAX_PATH (300 > 260)");
    EndpointNameError identity;
    identity.kind = EndpointNameErrorKind::IdentityUnavailable;
    identity.reason = "IsValidSid returned false";
    EXPECT_EQ(fmt_endpoint_name_error(identity), "failed to read platform user identity: IsValidSid returned false");
}

TEST(BrokerEndpoint, CurrentUserPathIsStableAndPerUser) {
    auto path = resolve_broker_pipe_path();
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, resolve_broker_pipe_path().value());
    const std::string own = hash_user_identity("unix-uid:" + std::to_string(::geteuid()));
    EXPECT_EQ(current_user_sid_hash().value(), own);
    EXPECT_EQ(*path, "\\\\.\\pipe\\tmb-v1-" + own + "-shared");
    const std::string other = hash_user_identity("unix-uid:" + std::to_string(::geteuid() + 1));
    EXPECT_NE(select_pipe_path(derive_broker_pipe_path(other).value()), *path);
}

}  // namespace
}  // namespace quor::procsup
