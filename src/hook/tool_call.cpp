/*
 * Turns a decoded hook payload into the ToolCall the hook checks. Each field is looked up under
 * its snake_case key first and then its camelCase key. The command is taken from the tool input by
 * a fixed order of members. The cwd falls back to the caller's default when the payload gives none
 * or an empty one.
 */
#include "base/path_text.hpp"
#include "hook/tool_call.hpp"

namespace quor::hook {

namespace {

// The member under the first key, or under the second when the first is
// absent; a present first key is never passed over.
const Json* member_of(const Json& object, const char* first, const char* second) {
    if (auto it = object.find(first); it != object.end()) return &*it;
    if (auto it = object.find(second); it != object.end()) return &*it;
    return nullptr;
}

// Joins the elements with single spaces, and non-string elements appear as their compact JSON
// text; for example ["rm","-rf",1] gives "rm -rf 1".
std::string joined(const Json& array) {
    const auto words = json_values_to_strings(array.get<std::vector<Json>>());
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out.push_back(' ');
        out += words[i];
    }
    return out;
}

// A string input is itself the command, and any other non-object gives empty. A string command
// beats a string script, a string script beats an array command, and argv comes last; so
// {"command":["ls","-l"],"script":"pwd"} yields "pwd".
std::string command_of(const Json* input) {
    if (input == nullptr) return {};
    if (input->is_string()) return input->get<std::string>();
    if (!input->is_object()) return {};
    auto member = [&](const char* key) -> const Json* {
        auto it = input->find(key);
        return it == input->end() ? nullptr : &*it;
    };
    const Json* command = member("command");
    const Json* script = member("script");
    const Json* argv = member("argv");
    if (command && command->is_string()) return command->get<std::string>();
    if (script && script->is_string()) return script->get<std::string>();
    if (command && command->is_array()) return joined(*command);
    if (argv && argv->is_array()) return joined(*argv);
    return {};
}

}  // namespace

std::vector<std::string> json_values_to_strings(const std::vector<Json>& values) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const auto& value : values) out.push_back(value.is_string() ? value.get<std::string>() : dump_compact(value));
    return out;
}

std::optional<ToolCall> extract_tool_call(const Json& payload, const std::filesystem::path& default_cwd) {
    if (!payload.is_object()) return std::nullopt;
    ToolCall call;

    const Json* name = member_of(payload, "tool_name", "toolName");
    call.tool_name = name && name->is_string() ? name->get<std::string>() : "?";

    const Json* input = member_of(payload, "tool_input", "toolInput");
    call.command = command_of(input);
    // The input is kept whatever its JSON type, so that later steps such as emit_rewritten_command
    // can check its shape themselves.
    if (input) call.tool_input = *input;

    const Json* cwd = member_of(payload, "cwd", "cwdPath");
    // An empty cwd string counts as absent, so call.cwd is empty only when default_cwd is.
    if (cwd && cwd->is_string() && !cwd->get_ref<const std::string&>().empty())
        call.cwd = path_from_bytes(cwd->get<std::string>());
    else
        call.cwd = default_cwd;

    // An empty agent id counts as absent, which keeps agent_id never empty when present.
    const Json* agent = member_of(payload, "agent_id", "agentId");
    if (agent && agent->is_string() && !agent->get_ref<const std::string&>().empty())
        call.agent_id = agent->get<std::string>();

    return call;
}

}  // namespace quor::hook
