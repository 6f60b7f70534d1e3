// The request records as the daemon reads them: compact JSON, tag first,
// members in declaration order, absent values as null (or left out where the
// shutdown request says so), and the session spec of a create request.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/path_text.hpp"
#include "daemon/daemon_request.hpp"
#include "daemon/record_text.hpp"
#include "daemon/session_spec.hpp"

namespace quor::daemon {
namespace {

// Turns a request into the exact text the daemon reads, so each case compares the whole record as
// one string.
std::string compact(const DaemonRequest& request) {
    auto json = request.serialize();
    // A failed write returns its message behind "error: " instead of JSON, so a test can expect
    // the failure by its text, as APathThatIsNotUnicodeFailsTheWrite does.
    if (!json) return "error: " + json.error();
    return write_json_compact(*json);
}

// Builds the insert a hook sends, with only the repository root varying between calls.
DaemonRequest gc_insert(std::optional<std::string> repo_root) {
    // The Insert members are positional in the order they are written: kind, path, repo_root,
    // branch, agent_id, created_unix; branch and agent_id stay absent here.
    return DaemonRequest{DaemonRequest::Gc{GcRequest{GcRequest::Insert{
        "worktree", "C:\\src\\repo-wt", std::move(repo_root), std::nullopt, std::nullopt, 1700000000}}}};
}

TEST(RequestRecordsTest, TheHooksInsert) {
    // A GC request nests under "payload" with its own "gc_op" tag first, and the Windows
    // backslashes come out doubled as JSON string escapes.
    EXPECT_EQ(compact(gc_insert("C:\\src\\repo")),
              R"({"op":"gc","payload":{"gc_op":"insert","kind":"worktree","path":"C:\\src\\repo-wt",)"
              R"("repo_root":"C:\\src\\repo","branch":null,"agent_id":null,"created_unix":1700000000}})");
    // An absent repository root is still written, as null, and keeps its place between path and
    // branch.
    EXPECT_EQ(compact(gc_insert(std::nullopt)),
              R"({"op":"gc","payload":{"gc_op":"insert","kind":"worktree","path":"C:\\src\\repo-wt",)"
              R"("repo_root":null,"branch":null,"agent_id":null,"created_unix":1700000000}})");
}

// Covers each top-level operation once or more; the "op" tag is always the first member and
// operations without data write only the tag.
TEST(RequestRecordsTest, EveryOperation) {
    using R = DaemonRequest;
    // Two interrupt profiles: one sets only the flag, the other sets a pid and a zero duration.
    CtrlCProfile fast;
    fast.fast_path = true;
    CtrlCProfile timed;
    timed.cli_pid = 9;
    // A zero duration is still a present value, so it is written as 0 while the profile's unset
    // members are left out, as the empty profile's "{}" shows.
    timed.daemon_kill_ms = 0;
    // AdoptKill writes an absent reason as null, but Shutdown leaves out each absent member, and
    // 4294967295 shows pids are written unsigned; ProcSnapshot and ReleaseClientLease write their
    // default values (0 and a zero identity) rather than leaving them out.
    const std::vector<std::pair<DaemonRequest, std::string>> cases = {
        {R{R::Session{"s1"}}, R"({"op":"session","session_id":"s1"})"},
        {R{R::ListLiveCwds{}}, R"({"op":"list_live_cwds"})"},
        {R{R::Terminate{"s1"}}, R"({"op":"terminate","session_id":"s1"})"},
        {R{R::ApiSessionKill{""}}, R"({"op":"api_session_kill","session_id":""})"},
        {R{R::Interrupt{"s1", CtrlCProfile{}}}, R"({"op":"interrupt","session_id":"s1","profile":{}})"},
        {R{R::Interrupt{"s1", fast}}, R"({"op":"interrupt","session_id":"s1","profile":{"fast_path":true}})"},
        {R{R::Interrupt{"s1", timed}},
         R"({"op":"interrupt","session_id":"s1","profile":{"cli_pid":9,"daemon_kill_ms":0}})"},
        {R{R::AdoptKill{}}, R"({"op":"adopt_kill","pids":[],"reason":null})"},
        {R{R::AdoptKill{{4294967295u, 1}, "orphan"}}, R"({"op":"adopt_kill","pids":[4294967295,1],"reason":"orphan"})"},
        {R{R::Shutdown{}}, R"({"op":"shutdown"})"},
        {R{R::Shutdown{std::nullopt, ProcessIdentity{5, 0}}},
         R"({"op":"shutdown","expected_daemon":{"pid":5,"start_time":0}})"},
        {R{R::Shutdown{"2.8.1", ProcessIdentity{5, 133}}},
         R"({"op":"shutdown","client_version":"2.8.1","expected_daemon":{"pid":5,"start_time":133}})"},
        {R{R::Shutdown{"", std::nullopt}}, R"({"op":"shutdown","client_version":""})"},
        {R{R::ReapOrphans{}}, R"({"op":"reap_orphans"})"},
        {R{R::Metrics{}}, R"({"op":"metrics"})"},
        {R{R::ProcSnapshot{}}, R"({"op":"proc_snapshot","include_dead_since_ms":0})"},
        {R{R::AcquireClientLease{ProcessIdentity{7, 8}}},
         R"({"op":"acquire_client_lease","identity":{"pid":7,"start_time":8}})"},
        {R{R::ReleaseClientLease{ProcessIdentity{}}},
         R"({"op":"release_client_lease","identity":{"pid":0,"start_time":0}})"},
    };
    // The expected text is streamed into the failure message so a mismatch names its case.
    for (const auto& [request, expected] : cases) EXPECT_EQ(compact(request), expected) << expected;
}

// GC operations alone, without the outer request; every absent optional member is written as null
// here, unlike Shutdown.
TEST(RequestRecordsTest, EveryGcOperation) {
    using G = GcRequest;
    // Purge defaults to dry_run false, created_unix may be negative or null, and DeleteById takes
    // the lowest 64-bit value.
    const std::vector<std::pair<GcRequest, std::string>> cases = {
        {G{G::Watch{"worktree", "/w", std::nullopt}},
         R"({"gc_op":"watch","kind":"worktree","watch_dir":"/w","repo_root":null})"},
        {G{G::List{}}, R"({"gc_op":"list","kind":null})"},
        {G{G::List{"sibling-clone"}}, R"({"gc_op":"list","kind":"sibling-clone"})"},
        {G{G::Purge{"7d", std::nullopt, true}}, R"({"gc_op":"purge","duration":"7d","kind":null,"dry_run":true})"},
        {G{G::Purge{}}, R"({"gc_op":"purge","duration":null,"kind":null,"dry_run":false})"},
        {G{G::Reconcile{"/r"}}, R"({"gc_op":"reconcile","repo_root":"/r"})"},
        {G{G::Insert{"sibling-clone", "/c", "/r", "main", "agent-1", -5}},
         R"({"gc_op":"insert","kind":"sibling-clone","path":"/c","repo_root":"/r","branch":"main","agent_id":"agent-1","created_unix":-5})"},
        {G{G::Insert{"worktree", "/w", std::nullopt, std::nullopt, std::nullopt, std::nullopt}},
         R"({"gc_op":"insert","kind":"worktree","path":"/w","repo_root":null,"branch":null,"agent_id":null,"created_unix":null})"},
        {G{G::RecordRepoVisit{"/r", "/r/sub", std::nullopt}},
         R"({"gc_op":"record_repo_visit","repo_root":"/r","cwd":"/r/sub","now_unix":null})"},
        {G{G::ListRepoVisits{}}, R"({"gc_op":"list_repo_visits"})"},
        {G{G::DeleteById{-9223372036854775807LL - 1}}, R"({"gc_op":"delete_by_id","id":-9223372036854775808})"},
    };
    // GcRequest::serialize is passed to the writer directly, with no error to unwrap, unlike
    // DaemonRequest and SessionSpec.
    for (const auto& [request, expected] : cases) EXPECT_EQ(write_json_compact(request.serialize()), expected);
}

TEST(RequestRecordsTest, TextsAreEscapedAsJsonStrings) {
    // The 25 bytes end with a NUL.
    const DaemonRequest request{DaemonRequest::Session{std::string("q\"b\\n\nt\tb\bf\fr\r\x01\x1f\x7f \xc3\xa9/\xe2\x80\xa8", 25)}};
    EXPECT_EQ(compact(request),
              "{\"op\":\"session\",\"session_id\":\"q\\\"b\\\\n\\nt\\tb\\bf\\fr\\r\\u0001\\u001f\x7f \xc3\xa9/\xe2\x80\xa8\\u0000\"}");
}

// ---------------------------------------------------------------------------
// The session spec.

const std::string kEmptyPlan =
    R"({"command":[],"iterations":0,"backend":"Claude","routing_mode":"direct","model_provider":null,)"
    R"("requested_harness":null,"effective_harness":null,"provider_source":null,"harness_source":null,)"
    R"("launch_mode":"subprocess","cwd":null,"graphics":{"mode":"auto","image_path":null},"repeat_schedule":null,)"
    R"("task_summary":null,"loop_markers":null,"stream_json_progress":false,"codex_model":null,)"
    R"("model_selection":null,"failover":null,"failover_allow_metered":false})";

// Same pattern as compact: a failed write turns into "error: " plus the message.
std::string spec_json(const SessionSpec& spec) {
    auto json = spec.serialize();
    if (!json) return "error: " + json.error();
    return write_json_compact(*json);
}

// A default spec with only its size set still writes every member, absent ones as null and the
// environment as an empty array.
TEST(RequestRecordsTest, SessionSpecWritesEveryMember) {
    SessionSpec spec;
    spec.rows = 24;
    spec.cols = 80;
    // The plan comes first as a nested object; kEmptyPlan fixes its defaults: backend Claude,
    // routing direct, launch subprocess, graphics auto.
    EXPECT_EQ(spec_json(spec),
              R"({"plan":)" + kEmptyPlan +
                  R"(,"kind":"subprocess","name":null,"detachable":false,"background_on_launch":false,)"
                  R"("attachable":false,"rows":24,"cols":80,"repeat_interval_secs":null,"repeat_run_command":null,)"
                  R"("backlog_bytes":null,"transcript_path":null,"client_env":[]})");

    // Every member set away from its default, to check each one's written name, position and value
    // form.
    SessionSpec full;
    full.kind = SessionKind::Pty;
    full.name = "n";
    full.detachable = true;
    full.background_on_launch = true;
    full.attachable = true;
    full.rows = 65535;
    full.cols = 1;
    full.repeat_interval_secs = 60;
    full.repeat_run_command = std::vector<std::string>{"a", "b"};
    full.backlog_bytes = 4096;
    full.transcript_path = std::filesystem::path("/t/x.log");
    // Each environment entry is written as a two-element array, and the quote inside its value is
    // escaped.
    full.client_env = {{"PATH", "/bin:\"x\""}};
    LaunchPlan& plan = full.plan;
    plan.command = {"claude", "-p"};
    plan.iterations = 3;
    // AgentBackend is written capitalised ("DeepSeek", "Codex") while the other enumerations are
    // written in lowercase snake case.
    plan.backend = AgentBackend::DeepSeek;
    plan.routing_mode = RoutingMode::Unified;
    plan.model_provider = ModelProvider::DeepSeek;
    plan.requested_harness = RequestedHarness::Default;
    plan.effective_harness = AgentBackend::Codex;
    plan.provider_source = SettingSource::BuiltInDefault;
    plan.harness_source = SettingSource::GlobalSetting;
    plan.launch_mode = LaunchMode::Pty;
    plan.cwd = "/w";
    plan.graphics = GraphicsSpec{GraphicsMode::Sixel, std::filesystem::path("/i.png")};
    plan.repeat_schedule = RepeatSchedule{30};
    plan.task_summary = "t";
    plan.loop_markers = LoopMarkers{"/d", "/b"};
    plan.stream_json_progress = true;
    plan.codex_model = "m";
    // A selection with only its provider set writes all seven other members as null.
    plan.model_selection = ModelSelection{ModelProvider::OpenRouter};
    plan.failover = "f";
    plan.failover_allow_metered = true;
    // Paths are written as plain strings, and optional lists such as repeat_run_command become
    // arrays.
    EXPECT_EQ(spec_json(full),
              R"({"plan":{"command":["claude","-p"],"iterations":3,"backend":"DeepSeek","routing_mode":"unified",)"
              R"("model_provider":"deepseek","requested_harness":"default","effective_harness":"Codex",)"
              R"("provider_source":"built_in_default","harness_source":"global_setting","launch_mode":"pty",)"
              R"("cwd":"/w","graphics":{"mode":"sixel","image_path":"/i.png"},"repeat_schedule":{"interval_secs":30},)"
              R"("task_summary":"t","loop_markers":{"done_path":"/d","blocked_path":"/b"},"stream_json_progress":true,)"
              R"("codex_model":"m","model_selection":{"provider":"openrouter","model":null,"wire_model":null,)"
              R"("effort":null,"context_window":null,"model_source":null,"effort_source":null,)"
              R"("context_window_source":null},"failover":"f","failover_allow_metered":true},"kind":"pty",)"
              R"("name":"n","detachable":true,"background_on_launch":true,"attachable":true,"rows":65535,"cols":1,)"
              R"("repeat_interval_secs":60,"repeat_run_command":["a","b"],"backlog_bytes":4096,)"
              R"("transcript_path":"/t/x.log","client_env":[["PATH","/bin:\"x\""]]})");

    // The create request carries the spec as its own object.
    const std::string create = compact(DaemonRequest{DaemonRequest::Create{spec}});
    // Only the start is checked, since the spec's own text is checked above; the spec follows the
    // "op" tag as the member "spec".
    EXPECT_TRUE(create.starts_with(R"({"op":"create","spec":{"plan":{"command":[])")) << create;
}

// Checks the selection's eight positional members and the spelling of enumeration values not
// covered by the specs above.
TEST(RequestRecordsTest, ModelSelectionAndEnumerationSpellings) {
    // Members in order: provider, model, wire model, effort, context window, then the three
    // sources.
    ModelSelection selection{ModelProvider::Kimi, "k2", "wire", Effort::XHigh, "1m", ModelSettingSource::LegacyModelSuffix,
                             ModelSettingSource::CatalogDefault, ModelSettingSource::Cli};
    EXPECT_EQ(write_json_compact(selection.serialize()),
              R"({"provider":"kimi","model":"k2","wire_model":"wire","effort":"xhigh","context_window":"1m",)"
              R"("model_source":"legacy_model_suffix","effort_source":"catalog_default","context_window_source":"cli"})");
    const std::vector<std::pair<std::string_view, std::string_view>> names = {
        {json_name(AgentBackend::Claude), "Claude"},      {json_name(AgentBackend::Codex), "Codex"},
        {json_name(ModelProvider::Claude), "claude"},     {json_name(ModelProvider::Codex), "codex"},
        {json_name(RequestedHarness::Claude), "claude"},  {json_name(RequestedHarness::Codex), "codex"},
        {json_name(RequestedHarness::DeepSeek), "deepseek"}, {json_name(SettingSource::Cli), "cli"},
        {json_name(SettingSource::ProviderSetting), "provider_setting"},
        {json_name(Effort::None), "none"},                {json_name(Effort::Low), "low"},
        {json_name(Effort::Medium), "medium"},            {json_name(Effort::High), "high"},
        {json_name(Effort::Max), "max"},                  {json_name(ModelSettingSource::ProviderSetting), "provider_setting"},
        {json_name(GraphicsMode::Off), "off"},            {json_name(LaunchMode::Subprocess), "subprocess"},
        {json_name(RoutingMode::Direct), "direct"},       {json_name(SessionKind::Pty), "pty"},
    };
    // json_name returns the text the writers use for an enumeration value, so each pair checks one
    // spelling.
    for (const auto& [written, expected] : names) EXPECT_EQ(written, expected);
}

// A path whose text is not valid UTF-8 makes serialize fail rather than write replacement
// characters.
TEST(RequestRecordsTest, APathThatIsNotUnicodeFailsTheWrite) {
    // A lone UTF-16 surrogate as the bytes a wide path turns into.
    const std::filesystem::path lone = path_from_bytes("/t/\xed\xa0\x80.log");
    SessionSpec spec;
    // Only the transcript path is bad; the rest of the spec is its default.
    spec.transcript_path = lone;
    EXPECT_EQ(spec_json(spec), "error: path contains invalid UTF-8 characters");
    // The spec's failure passes up through the create request unchanged, with the same message.
    EXPECT_EQ(compact(DaemonRequest{DaemonRequest::Create{spec}}), "error: path contains invalid UTF-8 characters");
    // A byte that is not UTF-8 where paths are bytes (POSIX); a Windows path
    // cannot hold one, and its text that is not Unicode is the surrogate.
    const bool byte_paths = sizeof(std::filesystem::path::value_type) == 1;
    // A second spec checks a path nested two levels down, in the plan's graphics.
    SessionSpec image;
    image.plan.graphics.image_path = path_from_bytes(byte_paths ? "\xff" : "\xed\xa0\x80");
    // Either kind of bad path yields the same message.
    EXPECT_EQ(spec_json(image), "error: path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace quor::daemon
