#pragma once
// What a create request asks the daemon to start: how the session runs
// (`SessionSpec`) and what it runs (`LaunchPlan`). Only written, as compact
// JSON in declaration order with every member present (null when absent).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "daemon/session_snapshot.hpp"
#include "settings/agent_backend.hpp"

namespace quor::daemon {

using settings::AgentBackend;

enum class RoutingMode { Direct, Unified };
enum class ModelProvider { Claude, Codex, DeepSeek, Kimi, OpenRouter };
enum class RequestedHarness { Default, Claude, Codex, DeepSeek };
enum class SettingSource { Cli, GlobalSetting, ProviderSetting, BuiltInDefault };
enum class LaunchMode { Subprocess, Pty };
enum class Effort { None, Low, Medium, High, XHigh, Max };
enum class ModelSettingSource { Cli, LegacyModelSuffix, ProviderSetting, CatalogDefault };
enum class GraphicsMode { Auto, Off, Sixel };

// Each value as the JSON string the daemon reads: "Claude" (backends are
// capitalised), "unified", "openrouter", "default", "built_in_default",
// "pty", "xhigh", "legacy_model_suffix", "sixel", ...
std::string_view json_name(AgentBackend value);
std::string_view json_name(RoutingMode value);
std::string_view json_name(ModelProvider value);
std::string_view json_name(RequestedHarness value);
std::string_view json_name(SettingSource value);
std::string_view json_name(LaunchMode value);
std::string_view json_name(Effort value);
std::string_view json_name(ModelSettingSource value);
std::string_view json_name(GraphicsMode value);
std::string_view json_name(SessionKind value);

struct ModelSelection {
    ModelProvider provider = ModelProvider::Claude;
    std::optional<std::string> model;
    std::optional<std::string> wire_model;
    std::optional<Effort> effort;
    std::optional<std::string> context_window;
    std::optional<ModelSettingSource> model_source;
    std::optional<ModelSettingSource> effort_source;
    std::optional<ModelSettingSource> context_window_source;

    OrderedJson serialize() const;
};

struct GraphicsSpec {
    GraphicsMode mode = GraphicsMode::Auto;
    std::optional<std::filesystem::path> image_path;

    // Fails only for an image path that is not valid Unicode.
    std::expected<OrderedJson, std::string> serialize() const;
};

struct LoopMarkers {
    std::string done_path;
    std::string blocked_path;

    OrderedJson serialize() const;
};

struct RepeatSchedule {
    std::uint64_t interval_secs = 0;

    OrderedJson serialize() const;
};

struct LaunchPlan {
    std::vector<std::string> command;
    std::uint32_t iterations = 0;
    AgentBackend backend = AgentBackend::Claude;
    RoutingMode routing_mode = RoutingMode::Direct;
    std::optional<ModelProvider> model_provider;
    std::optional<RequestedHarness> requested_harness;
    std::optional<AgentBackend> effective_harness;
    std::optional<SettingSource> provider_source;
    std::optional<SettingSource> harness_source;
    LaunchMode launch_mode = LaunchMode::Subprocess;
    std::optional<std::string> cwd;
    GraphicsSpec graphics;
    std::optional<RepeatSchedule> repeat_schedule;
    std::optional<std::string> task_summary;
    std::optional<LoopMarkers> loop_markers;
    bool stream_json_progress = false;
    std::optional<std::string> codex_model;
    std::optional<ModelSelection> model_selection;
    std::optional<std::string> failover;
    bool failover_allow_metered = false;

    std::expected<OrderedJson, std::string> serialize() const;
};

struct SessionSpec {
    LaunchPlan plan;
    SessionKind kind = SessionKind::Subprocess;
    std::optional<std::string> name;
    bool detachable = false;
    bool background_on_launch = false;
    bool attachable = false;
    std::uint16_t rows = 0;
    std::uint16_t cols = 0;
    std::optional<std::uint64_t> repeat_interval_secs;
    std::optional<std::vector<std::string>> repeat_run_command;
    std::optional<std::uint64_t> backlog_bytes;
    std::optional<std::filesystem::path> transcript_path;
    // (name, value) pairs, written as two-element arrays in list order.
    std::vector<std::pair<std::string, std::string>> client_env;

    // Fails only with "path contains invalid UTF-8 characters", for a
    // transcript or image path that is not valid Unicode.
    std::expected<OrderedJson, std::string> serialize() const;
};

}  // namespace quor::daemon
