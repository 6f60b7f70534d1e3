// Reading the payload: time-outs, the 1 MiB stop, byte-order marks, invalid
// UTF-8 and odd standard inputs, through the real binary.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/os_error.hpp"
#include "base/text.hpp"
#include "e2e/harness.hpp"
#include "helpers/test_os.hpp"

namespace quor::e2e {
namespace {

// A JSON payload of exactly `size` bytes.
std::string payload_of_size(std::size_t size) {
    const std::string head = R"({"tool_name":"Bash","tool_input":{"command":"echo )";
    const std::string tail = R"("}})";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

const std::string kLsPayload = R"({"tool_name":"Bash","tool_input":{"command":"ls"}})";

// One expected hook-log message: at `at` (counted from the end when
// negative, -1 being the last), the whole message or, with `prefix`, its
// start. "{home}" stands for the quoted form of the run's temporary home, as
// the log shows it.
struct LogLine {
    int at;
    std::string text;
    bool prefix = false;
};

struct IntakeCase {
    const char* name;
    HookRun run;
    std::optional<int> status;
    std::optional<std::size_t> log_size;  // the exact number of messages
    std::vector<LogLine> log;
};

// Far longer than any run: a read that is not about a time-out never meets
// one, however busy the machine.
const std::string kNoTimeout = "600";

// A run whose read ends only by its input: the end, an error or the 1 MiB
// stop.
HookRun stdin_of(StdinMode mode, std::string data = "") {
    HookRun run;
    run.stdin_mode = mode;
    run.stdin_data = std::move(data);
    run.env = {{"QUOR_HOOK_STDIN_IDLE_TIMEOUT_SEC", kNoTimeout}, {"QUOR_HOOK_STDIN_DEADLINE_SEC", kNoTimeout}};
    return run;
}

// Nothing ever comes and the pipe stays open: only the deadline can end the
// read, at its default.
HookRun nothing_left_open() {
    HookRun run = stdin_of(StdinMode::KeepOpen);
    run.env.clear();
    return run;
}

// The whole payload comes at once and the pipe stays open: only the idle
// time-out, at its default, can end the read.
HookRun whole_object_left_open() {
    HookRun run = stdin_of(StdinMode::KeepOpen, kLsPayload);
    run.env.erase("QUOR_HOOK_STDIN_IDLE_TIMEOUT_SEC");
    return run;
}

// An object whose command string the trickle of blanks after it never ends.
const std::string kOpenObject = R"({"tool_name":"Bash","tool_input":{"command":"ls)";

// A writer that never stops and never pauses long: only the deadline can
// end the read.
HookRun trickle_cut_at_the_deadline(const std::string& payload = kLsPayload) {
    HookRun run = stdin_of(StdinMode::Trickle, payload);
    run.trickle_chunk = 4;
    run.trickle_interval = std::chrono::milliseconds(20);
    run.env["QUOR_HOOK_STDIN_DEADLINE_SEC"] = "0.4";
    return run;
}

std::string with_home(std::string text, const HookHome& home) {
    const std::string mark = "{home}";
    if (const auto at = text.find(mark); at != std::string::npos) text.replace(at, mark.size(), quoted_form(home.path().string()));
    return text;
}

class Intake : public ::testing::TestWithParam<IntakeCase> {};

TEST_P(Intake, ReadsThePayload) {
    const auto& c = GetParam();
    HookHome home;
    const auto r = home.run(c.run);
    if (c.status) {
        EXPECT_EQ(r.status, *c.status);
    }
    if (c.log_size) {
        ASSERT_EQ(r.log.size(), *c.log_size);
    }
    for (const auto& line : c.log) {
        const std::size_t at = line.at >= 0 ? static_cast<std::size_t>(line.at) : r.log.size() - static_cast<std::size_t>(-line.at);
        ASSERT_LT(at, r.log.size()) << "message " << line.at << " of " << r.log.size();
        const std::string expected = with_home(line.text, home);
        if (line.prefix)
            EXPECT_TRUE(r.log[at].starts_with(expected)) << r.log[at];
        else
            EXPECT_EQ(r.log[at], expected) << "message " << line.at;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Intake,
    ::testing::Values(
        IntakeCase{"StdinClosedAtOnce", stdin_of(StdinMode::WriteAndClose), 0, 4,
                   {{0, "raw_stdin_bytes=0"}, {2, "rm_variable_resolution=unchanged"}, {3, "allowed"}}},
        IntakeCase{"StdinNotOpenReadsAsEnd", stdin_of(StdinMode::Closed), 0, std::nullopt,
                   {{0, "raw_stdin_bytes=0"}, {-1, "allowed"}}},
        IntakeCase{"StdinThatIsADirectory", stdin_of(StdinMode::Directory), 0, 5,
                   {{0, "stdin_read_error mode=threaded error=" + os_error_text(test_os::error_codes().read_from_folder)},
                    {1, "raw_stdin_bytes=0"},
                    {4, "allowed"}}},
        IntakeCase{"NothingWrittenAndLeftOpenEndsAtTheDefaultDeadline", nothing_left_open(), 0, std::nullopt,
                   {{0, "stdin_read_incomplete mode=threaded reason=deadline bytes=0"}, {-1, "allowed"}}},
        IntakeCase{"WholeObjectLeftOpenEndsIdle", whole_object_left_open(), 0, 5,
                   {{0, "stdin_read_incomplete mode=threaded reason=idle bytes=50"},
                    {1, "raw_stdin_bytes=50"},
                    {2, "tool_name=\"Bash\" cwd={home} command=\"ls\""},
                    {3, "rm_variable_resolution=unchanged"},
                    {4, "allowed"}}},
        // Whether the object is whole by then is the machine's business.
        IntakeCase{"TricklingWriterIsCutAtTheDeadline", trickle_cut_at_the_deadline(), std::nullopt, std::nullopt,
                   {{0, "stdin_read_incomplete mode=threaded reason=deadline bytes=", true}}},
        // Not read to its end: refused, though the object is whole.
        IntakeCase{"OneMebibyteStopsTheRead", stdin_of(StdinMode::WriteAndClose, payload_of_size(1048576)), 2, 3,
                   {{0, "stdin_read_incomplete mode=threaded reason=max_bytes bytes=1048576"},
                    {1, "raw_stdin_bytes=1048576"},
                    {2, "BLOCKED: Blocked: the tool-call payload was too large to read", true}}},
        IntakeCase{"OneByteUnderTheStopIsComplete", stdin_of(StdinMode::WriteAndClose, payload_of_size(1048575)), 0,
                   std::nullopt, {{0, "raw_stdin_bytes=1048575"}, {-1, "allowed"}}},
        IntakeCase{"LeadingByteOrderMarksAreDropped", stdin_of(StdinMode::WriteAndClose, "\xEF\xBB\xBF\xEF\xBB\xBF{}"),
                   std::nullopt, std::nullopt, {{0, "raw_stdin_bytes=2"}, {-1, "allowed"}}},
        // \xFF is one invalid byte; \xE2\x82 is one truncated sequence.
        IntakeCase{"InvalidUtf8BecomesReplacementCharacters",
                   stdin_of(StdinMode::WriteAndClose, "{\"tool_name\":\"B\xFF\xE2\x82sh\",\"tool_input\":\"ls\"}"), 0, 4,
                   {{1, "tool_name=\"B\xEF\xBF\xBD\xEF\xBF\xBDsh\"", true}}},
        // One replacement character (3 bytes) then "{}": not JSON, so refused.
        IntakeCase{"HalfAByteOrderMarkStays", stdin_of(StdinMode::WriteAndClose, "\xEF\xBB{}"), 2, std::nullopt,
                   {{0, "raw_stdin_bytes=5"}, {1, "json_decode_error: ", true}, {2, "BLOCKED: ", true}}},
        // A read cut short in the object: refused, saying where the read stopped.
        IntakeCase{"ObjectCutAtTheDeadline", trickle_cut_at_the_deadline(kOpenObject), 2, std::nullopt,
                   {{0, "stdin_read_incomplete mode=threaded reason=deadline bytes=", true},
                    {-1,
                     "BLOCKED: Blocked: the hook could not decode the tool-call payload (the read stopped at "
                     "`deadline`), so the hook could not check the command in it against its rules. Retry the "
                     "command."}}}),
    [](const ::testing::TestParamInfo<IntakeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::e2e
