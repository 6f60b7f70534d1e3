/*
 * Turns the create-request records into JSON. Each enumeration has a json_name that picks its
 * fixed string, and each record's serialize builds an OrderedJson object whose keys keep the order
 * they are assigned. SessionSpec::serialize nests LaunchPlan, which nests GraphicsSpec and the
 * optional ModelSelection, RepeatSchedule and LoopMarkers. An absent optional becomes null rather
 * than a missing key. Only path conversion can fail, and its error string is passed unchanged up
 * through each enclosing serialize before that level's object is built.
 */
#include "daemon/session_spec.hpp"

#include "daemon/record_text.hpp"

namespace quor::daemon {

// Backend names keep their capital letter, unlike every other enumeration here. A value outside
// the listed enumerators falls back to the first name, and each json_name below does the same with
// its own first name.
std::string_view json_name(AgentBackend value) {
    switch (value) {
        case AgentBackend::Claude: return "Claude";
        case AgentBackend::Codex: return "Codex";
        case AgentBackend::DeepSeek: return "DeepSeek";
    }
    return "Claude";
}

std::string_view json_name(RoutingMode value) { return value == RoutingMode::Unified ? "unified" : "direct"; }

std::string_view json_name(ModelProvider value) {
    switch (value) {
        case ModelProvider::Claude: return "claude";
        case ModelProvider::Codex: return "codex";
        case ModelProvider::DeepSeek: return "deepseek";
        case ModelProvider::Kimi: return "kimi";
        case ModelProvider::OpenRouter: return "openrouter";
    }
    return "claude";
}

std::string_view json_name(RequestedHarness value) {
    switch (value) {
        case RequestedHarness::Default: return "default";
        case RequestedHarness::Claude: return "claude";
        case RequestedHarness::Codex: return "codex";
        case RequestedHarness::DeepSeek: return "deepseek";
    }
    return "default";
}

std::string_view json_name(SettingSource value) {
    switch (value) {
        case SettingSource::Cli: return "cli";
        case SettingSource::GlobalSetting: return "global_setting";
        case SettingSource::ProviderSetting: return "provider_setting";
        case SettingSource::BuiltInDefault: return "built_in_default";
    }
    return "cli";
}

std::string_view json_name(LaunchMode value) { return value == LaunchMode::Pty ? "pty" : "subprocess"; }

std::string_view json_name(Effort value) {
    switch (value) {
        case Effort::None: return "none";
        case Effort::Low: return "low";
        case Effort::Medium: return "medium";
        case Effort::High: return "high";
        case Effort::XHigh: return "xhigh";
        case Effort::Max: return "max";
    }
    return "none";
}

std::string_view json_name(ModelSettingSource value) {
    switch (value) {
        case ModelSettingSource::Cli: return "cli";
        case ModelSettingSource::LegacyModelSuffix: return "legacy_model_suffix";
        case ModelSettingSource::ProviderSetting: return "provider_setting";
        case ModelSettingSource::CatalogDefault: return "catalog_default";
    }
    return "cli";
}

std::string_view json_name(GraphicsMode value) {
    switch (value) {
        case GraphicsMode::Auto: return "auto";
        case GraphicsMode::Off: return "off";
        case GraphicsMode::Sixel: return "sixel";
    }
    return "auto";
}

// Delegates to the snapshot's text so that a spec and a snapshot spell the kind the same way,
// "subprocess" or "pty".
std::string_view json_name(SessionKind value) { return session_kind_json_text(value); }

namespace {

// An optional enumeration value as its JSON string, or null.
template <class E>
OrderedJson name_or_null(const std::optional<E>& value) {
    if (!value) return nullptr;
    return OrderedJson(json_name(*value));
}

// An optional record as its object, or null.
template <class R>
OrderedJson record_or_null(const std::optional<R>& value) {
    if (!value) return nullptr;
    return value->serialize();
}

// Unlike the two helpers above, this one can fail: a present path goes through path_json, whose
// error is returned unchanged, while an absent one is a plain null.
std::expected<OrderedJson, std::string> path_or_null(const std::optional<std::filesystem::path>& value) {
    if (!value) return OrderedJson(nullptr);
    return path_json(*value);
}

}  // namespace

// Provider is always a string and the seven optional members become null when empty, so the object
// has eight keys every time.
OrderedJson ModelSelection::serialize() const {
    OrderedJson out = OrderedJson::object();
    out["provider"] = json_name(provider);
    out["model"] = json_or_null(model);
    out["wire_model"] = json_or_null(wire_model);
    out["effort"] = name_or_null(effort);
    out["context_window"] = json_or_null(context_window);
    out["model_source"] = name_or_null(model_source);
    out["effort_source"] = name_or_null(effort_source);
    out["context_window_source"] = name_or_null(context_window_source);
    return out;
}

// The image path is converted first, so a failure returns before any object exists. With the
// defaults the result is {"mode":"auto","image_path":null}.
std::expected<OrderedJson, std::string> GraphicsSpec::serialize() const {
    auto image = path_or_null(image_path);
    if (!image) return std::unexpected(std::move(image.error()));
    OrderedJson out = OrderedJson::object();
    out["mode"] = json_name(mode);
    out["image_path"] = std::move(*image);
    return out;
}

OrderedJson LoopMarkers::serialize() const {
    OrderedJson out = OrderedJson::object();
    out["done_path"] = done_path;
    out["blocked_path"] = blocked_path;
    return out;
}

OrderedJson RepeatSchedule::serialize() const {
    OrderedJson out = OrderedJson::object();
    out["interval_secs"] = interval_secs;
    return out;
}

// Graphics is serialized before anything else because it is the plan's only fallible member.
// effective_harness holds a backend, so it is written with the capitalised backend names, while
// requested_harness uses the lowercase harness names.
std::expected<OrderedJson, std::string> LaunchPlan::serialize() const {
    auto graphics_json = graphics.serialize();
    if (!graphics_json) return std::unexpected(std::move(graphics_json.error()));
    OrderedJson out = OrderedJson::object();
    out["command"] = command;
    out["iterations"] = iterations;
    out["backend"] = json_name(backend);
    out["routing_mode"] = json_name(routing_mode);
    out["model_provider"] = name_or_null(model_provider);
    out["requested_harness"] = name_or_null(requested_harness);
    out["effective_harness"] = name_or_null(effective_harness);
    out["provider_source"] = name_or_null(provider_source);
    out["harness_source"] = name_or_null(harness_source);
    out["launch_mode"] = json_name(launch_mode);
    out["cwd"] = json_or_null(cwd);
    out["graphics"] = std::move(*graphics_json);
    out["repeat_schedule"] = record_or_null(repeat_schedule);
    out["task_summary"] = json_or_null(task_summary);
    out["loop_markers"] = record_or_null(loop_markers);
    out["stream_json_progress"] = stream_json_progress;
    out["codex_model"] = json_or_null(codex_model);
    out["model_selection"] = record_or_null(model_selection);
    out["failover"] = json_or_null(failover);
    out["failover_allow_metered"] = failover_allow_metered;
    return out;
}

// The plan is checked before the transcript path, so when both fail the plan's error is the one
// returned.
std::expected<OrderedJson, std::string> SessionSpec::serialize() const {
    auto plan_json = plan.serialize();
    if (!plan_json) return std::unexpected(std::move(plan_json.error()));
    auto transcript = path_or_null(transcript_path);
    if (!transcript) return std::unexpected(std::move(transcript.error()));
    OrderedJson env = OrderedJson::array();
    // Each pair becomes a two-element array in list order, e.g. ("A","1") gives ["A","1"].
    // Duplicate names are kept, and an empty list gives [].
    for (const auto& [name, value] : client_env) env.push_back(OrderedJson::array({name, value}));

    OrderedJson out = OrderedJson::object();
    out["plan"] = std::move(*plan_json);
    out["kind"] = json_name(kind);
    out["name"] = json_or_null(name);
    out["detachable"] = detachable;
    out["background_on_launch"] = background_on_launch;
    out["attachable"] = attachable;
    out["rows"] = rows;
    out["cols"] = cols;
    out["repeat_interval_secs"] = json_or_null(repeat_interval_secs);
    out["repeat_run_command"] = json_or_null(repeat_run_command);
    out["backlog_bytes"] = json_or_null(backlog_bytes);
    out["transcript_path"] = std::move(*transcript);
    out["client_env"] = std::move(env);
    return out;
}

}  // namespace quor::daemon
