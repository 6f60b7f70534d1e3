// The daemon client's own records and rules: where the state directory is,
// daemon.json and daemon-identity.json as they read, and versions.

#include <gtest/gtest.h>

#include <string>

#include "daemon/daemon_identity.hpp"
#include "daemon/daemon_info.hpp"
#include "daemon/daemon_version.hpp"
#include "helpers/fixtures.hpp"

namespace quor::daemon {
namespace {

using quor::testing::ScopedEnv;
using quor::testing::TempDir;

// Each row sets three variables, or unsets one with nullopt, and checks the path daemon_state_dir
// gives. The state-dir variable wins whenever it is set, even empty or relative, and is returned
// unchanged. Otherwise a non-empty USERPROFILE, then HOME, gets ".quor/state" appended. For
// example, with USERPROFILE "" and HOME "/home/h", the empty profile is passed over and the result
// is "/home/h/.quor/state".
TEST(DaemonStateDir, FromTheVariableOrTheHome) {
    struct Row {
        std::optional<std::string> state_dir, userprofile, home;
        std::string expected;
    };
    const Row rows[] = {
        {"/srv/state", "/profile", "/home/h", "/srv/state"},
        {"", "/profile", "/home/h", ""},  // empty stays empty; the registration refuses it
        {"relative/x", std::nullopt, "/home/h", "relative/x"},
        {std::nullopt, "", "/home/h", "/home/h/.quor/state"},
        {std::nullopt, "/profile", "/home/h", "/profile/.quor/state"},
        {std::nullopt, std::nullopt, "/home/h", "/home/h/.quor/state"},
    };
    for (const auto& row : rows) {
        // These objects are declared inside the loop body and end with each iteration, and every
        // row sets all three variables itself.
        ScopedEnv a(kStateDirVar, row.state_dir), b("USERPROFILE", row.userprofile), c("HOME", row.home);
        auto dir = daemon_state_dir();
        ASSERT_TRUE(dir) << row.expected;
        EXPECT_EQ(dir->string(), row.expected);
    }
}

// With none of the three variables set, the path comes from the account's home folder, which
// varies by machine, so only the last two components are checked.
TEST(DaemonStateDir, WithoutHomeVariablesTheProfileFolderIsUsed) {
    ScopedEnv a(kStateDirVar, std::nullopt), b("USERPROFILE", std::nullopt), c("HOME", std::nullopt);
    auto dir = daemon_state_dir();
    // The account's home folder from the user database.
    ASSERT_TRUE(dir);
    EXPECT_EQ(dir->filename(), "state");
    EXPECT_EQ(dir->parent_path().filename(), ".quor");
}

// Each row reads text and compares either the record's debug text or "error: " and the error text
// with its place. The rows cover the object form, the positional array form with pid, pid_start
// and port first, and unknown members being skipped. They also cover refusals of a missing,
// duplicate or out-of-range field, of too few or too many array elements, and of trailing text.
TEST(DaemonInfoReader, ObjectAndArrayForms) {
    struct Row {
        std::string text;
        std::string expected;  // debug text, or "error: <text>"
    };
    // Only pid and port are required: pid_start defaults to 0 and every optional field to None.
    const std::string minimal =
        "DaemonInfo { pid: 10, pid_start: 0, port: 4000, dashboard_port: None, dashboard_token: None, api_token: "
        "None, version: None }";
    const Row rows[] = {
        {R"({"pid":10,"port":4000})", minimal},
        {"{\"pid\":10,\"port\":4000}\n", minimal},
        {R"({"pid":10,"port":4000,"dashboard_port":null,"x":[{"a":1}]})", minimal},
        // A member with no field is stepped over, its strings not looked at.
        {"{\"pid\":10,\"port\":4000,\"x\":[{\"a\xff\":\"\xff\"}]}", minimal},
        {"[10,5,4000]",
         "DaemonInfo { pid: 10, pid_start: 5, port: 4000, dashboard_port: None, dashboard_token: None, api_token: "
         "None, version: None }"},
        {R"({"pid":1,"pid_start":2,"port":3,"dashboard_port":4,"dashboard_token":"dt","api_token":"at","version":"2.8.1"})",
         "DaemonInfo { pid: 1, pid_start: 2, port: 3, dashboard_port: Some(4), dashboard_token: Some(<redacted>), "
         "api_token: Some(<redacted>), version: Some(\"2.8.1\") }"},
        {R"({"port":4000})", "error: missing field `pid` at line 1 column 12"},
        {R"({"pid":10})", "error: missing field `port` at line 1 column 9"},
        {R"({"pid":10,"port":65536})", "error: invalid value: integer `65536`, expected u16 at line 1 column 22"},
        {R"({"pid":10,"pid":11,"port":1})", "error: duplicate field `pid` at line 1 column 15"},
        {"[10]", "error: invalid length 2, expected struct DaemonInfo with 7 elements at line 1 column 3"},
        {"[1,2,3,4,null,null,null,8]", "error: trailing characters at line 1 column 25"},
        {"{\"pid\":10,\"port\":4000} {}", "error: trailing characters at line 1 column 24"},
        {"5", "error: invalid type: integer `5`, expected struct DaemonInfo at line 1 column 1"},
        // A rejected string may be a token: it is never shown.
        {R"([1,0,80,"secret-token"])", "error: invalid type: string \"<redacted>\", expected u16 at line 1 column 22"},
    };
    for (const auto& row : rows) {
        auto info = read_daemon_info_json(row.text);
        // fmt_debug prints both tokens as <redacted> and the version in quotes, so a failure
        // message can show a whole record without the token values.
        const std::string got = info ? info->fmt_debug() : "error: " + info.error().text();
        EXPECT_EQ(got, row.expected) << row.text;
    }
}

// A failed read keeps the kind of its cause: a missing file is NotFound, a cut-off body is
// InvalidData, and a directory fails with some other kind. A caller can therefore tell an absent
// or unreadable file from a malformed one.
TEST(DaemonInfoReader, FileErrorsKeepTheirKind) {
    TempDir dir;
    auto missing = read_daemon_info_file(dir / "daemon.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoErrorKind::NotFound);
    std::ofstream(dir / "daemon.json") << "{\"pid\":";
    auto cut = read_daemon_info_file(dir / "daemon.json");
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error().kind, IoErrorKind::InvalidData);
    std::filesystem::create_directory(dir / "folder.json");
    auto folder = read_daemon_info_file(dir / "folder.json");
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().kind, IoErrorKind::InvalidData);
}

// Splices the digest, extra and endpoint into an object-form identity as raw JSON. extra must
// begin with a comma, as every row's does, since it follows the endpoint directly.
std::string identity_json(const std::string& digest, const std::string& extra = "",
                          const std::string& endpoint = R"({"namespace_id":"n","path":"p"})") {
    return R"({"pid":7,"exe_path":"/x","exe_sha256":)" + digest + R"(,"boot_id":"b","started_at_unix_ms":9,)" +
           R"("ipc_endpoint":)" + endpoint + extra + "}";
}

// A JSON array of count integers, all zero except the last, which is last: digest_of(3, 7) gives
// "[0,0,7]" and digest_of(0) gives "[]".
std::string digest_of(int count, int last = 0) {
    std::string out = "[";
    for (int i = 0; i < count; ++i) out += (i ? "," : "") + std::to_string(i + 1 == count ? last : 0);
    return out + "]";
}

// Each row is written over one file and read back, and its read flag says whether an identity
// comes out. The rows show the digest must be an array of exactly 32 integers, each at most 255,
// and that a 64-character string is refused. The endpoint needs namespace_id, unknown members are
// skipped at both levels, and trailing text is refused. The array form needs all seven positions,
// the last of which may be null.
TEST(DaemonIdentity, ReadsOrIsNone) {
    TempDir dir;
    const auto path = dir / "daemon-identity.json";
    struct Row {
        std::string text;
        bool read;
        // The idle timeout a readable row must give; an absent or null member leaves it nullopt.
        std::optional<std::uint32_t> idle = std::nullopt;
    };
    const Row rows[] = {
        {identity_json(digest_of(32, 255)), true},
        {identity_json(digest_of(32), R"(,"idle_timeout_secs":null)"), true},
        {identity_json(digest_of(32), R"(,"idle_timeout_secs":60,"more":{"a":[1]})"), true, 60},
        {identity_json(digest_of(32), "", R"({"namespace_id":"n","path":"p","extra":1})"), true},
        {identity_json(digest_of(32)) + "\n", true},
        {identity_json(digest_of(31)), false},
        {identity_json(digest_of(33)), false},
        {identity_json(digest_of(32, 256)), false},
        {identity_json("\"" + std::string(64, 'a') + "\""), false},
        {identity_json(digest_of(32), "", R"({"path":"p"})"), false},
        {identity_json(digest_of(32)) + " {}", false},
        {R"({"pid":7,"exe_path":"/x","exe_sha256":[],"started_at_unix_ms":9})", false},
        {"[7,\"/x\"," + digest_of(32) + ",\"b\",9,[\"n\",\"p\"],null]", true},
        {"[7,\"/x\"," + digest_of(32) + ",\"b\",9,[\"n\",\"p\"]]", false},  // the seventh must be there
    };
    for (const auto& row : rows) {
        // trunc drops the previous row's text, so a shorter row leaves no tail of a longer one
        // behind.
        std::ofstream(path, std::ios::trunc) << row.text;
        const auto identity = read_daemon_identity(path);
        EXPECT_EQ(identity.has_value(), row.read) << row.text;
        if (identity) {
            EXPECT_EQ(identity->ipc_endpoint.path, "p");
            EXPECT_EQ(identity->idle_timeout_secs, row.idle) << row.text;
        }
    }
    // Once the file is gone, parse_daemon_identity still succeeds, with an empty result: a missing
    // file means no identity, not a failure.
    std::filesystem::remove(path);
    auto missing = parse_daemon_identity(path);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
}

// Reading through visit_daemon_process_serde directly shows the messages that read_daemon_identity
// reduces to no value: the digest's length and the array form's element count. Field names map to
// positions, with ipc_endpoint at index 5, and they match case exactly, so "PID" is no field.
TEST(DaemonIdentity, ArrayErrorsNameThePosition) {
    auto short_digest = read_json_text(identity_json(digest_of(31)), visit_daemon_process_serde());
    ASSERT_FALSE(short_digest);
    EXPECT_NE(short_digest.error().message.find("invalid length 31, expected an array of length 32"), std::string::npos)
        << short_digest.error().text();
    auto short_record = read_json_text(std::string("[7,\"/x\"]"), visit_daemon_process_serde());
    ASSERT_FALSE(short_record);
    EXPECT_EQ(short_record.error().message, "invalid length 2, expected struct DaemonProcessSerde with 7 elements");
    EXPECT_EQ(daemon_process_field_from_str("ipc_endpoint"), 5u);
    EXPECT_EQ(daemon_process_field_from_str("PID"), kDaemonProcessNoField);
}

// Adjacent entries are compared both ways. This checks that numeric identifiers compare as numbers
// (beta.2 below beta.11), that text ranks above numbers, and that a release ranks above all its
// pre-releases.
TEST(Versions, ParseAndOrder) {
    const char* ascending[] = {"1.0.0-alpha",  "1.0.0-alpha.1",  "1.0.0-alpha.beta", "1.0.0-beta",
                               "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0"};
    for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
        EXPECT_EQ(compare_versions(ascending[i], ascending[i + 1]), VersionOrder::Less) << ascending[i];
        EXPECT_EQ(compare_versions(ascending[i + 1], ascending[i]), VersionOrder::Greater) << ascending[i];
    }
    struct Row {
        const char* a;
        const char* b;
        VersionOrder order;
    };
    const Row rows[] = {
        {"2.8.1+abc", "2.8.1", VersionOrder::Equal},
        {"2.8.01", "2.8.1", VersionOrder::Equal},
        {"1.2.3", "1.2", VersionOrder::Unparseable},
        {"1.2.3-", "1.2.3", VersionOrder::Unparseable},
        {"1.2.3-a..b", "1.2.3-a.b.b", VersionOrder::Less},   // the empty identifier is below text
        {"1.2.3-a..b", "1.2.3-a.5.b", VersionOrder::Greater}, // and above numbers
        {"1.0.0-123456789012345678901", "1.0.0-99", VersionOrder::Greater},
        {"v1.2.3", "1.2.3", VersionOrder::Unparseable},
        {" 1.2.3", "1.2.3", VersionOrder::Unparseable},
        {"18446744073709551616.0.0", "1.0.0", VersionOrder::Unparseable},
        {"18446744073709551615.0.0", "1.0.0", VersionOrder::Greater},
        {"dev", "2.8.1", VersionOrder::Unparseable},
        {"", "", VersionOrder::Unparseable},
    };
    // Build metadata after "+" and leading zeros leave the order unchanged. A numeric pre-release
    // identifier too long for 64 bits still ranks above 99. A component must fit in 64 unsigned
    // bits. A missing component, an empty pre-release, a "v" prefix, a leading space or an empty
    // string makes the pair Unparseable rather than ordered.
    for (const auto& row : rows) EXPECT_EQ(compare_versions(row.a, row.b), row.order) << row.a << " vs " << row.b;
    // parse_version keeps the empty identifier between two dots as "" and leaves the build
    // metadata out of pre_release.
    const auto parsed = parse_version("1.2.3-rc..1+build.5");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed->pre_release, (std::vector<std::string>{"rc", "", "1"}));
}

// The client's version here is 2.8.1, as the refusal text shows. A daemon with no version, an
// older release or a pre-release of 2.8.1 is Replace. 2.8.1 with build metadata is Same. A newer
// or unparseable version is Refuse.
TEST(Versions, RelationAndRefusalTexts) {
    const auto with = [](std::optional<std::string> version) {
        DaemonInfo info;
        info.version = std::move(version);
        return info;
    };
    EXPECT_EQ(daemon_version_relation(with(std::nullopt)), VersionRelation::Replace);
    EXPECT_EQ(daemon_version_relation(with("2.8.0")), VersionRelation::Replace);
    EXPECT_EQ(daemon_version_relation(with("2.8.1-rc.1")), VersionRelation::Replace);
    EXPECT_EQ(daemon_version_relation(with("2.8.1+x")), VersionRelation::Same);
    EXPECT_EQ(daemon_version_relation(with("2.9.0")), VersionRelation::Refuse);
    EXPECT_EQ(daemon_version_relation(with("dev")), VersionRelation::Refuse);
    // The refusal is an Unsupported error naming both versions, and the debug text lists the
    // running version before the client's.
    const auto error = incompatible_daemon_version_error(with("2.9.0"));
    EXPECT_EQ(error.kind, IoErrorKind::Unsupported);
    EXPECT_EQ(error.text,
              "refusing to stop daemon version 2.9.0 with older quor 2.8.1; upgrade quor or stop the daemon from "
              "version 2.9.0");
    EXPECT_EQ((IncompatibleDaemonVersion{"2.9.0", "2.8.1"}.fmt_debug()),
              "IncompatibleDaemonVersion { running: \"2.9.0\", client: \"2.8.1\" }");
}

}  // namespace
}  // namespace quor::daemon
