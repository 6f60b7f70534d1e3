// The TOML form of the user settings document, translated into the JSON
// shape of `settings.json`. Only the keys the product knows are carried over.
//
// Some keys must be tables written with a header or with dotted keys; others
// may also be inline tables. toml++ marks the inline tables it parses, but a
// table made by a dotted key inside an inline table is part of that inline
// table too, so inline-ness is inherited while descending.

#include <exception>
#include <string>

#include "settings/agent_backend.hpp"
#include "settings/toml_text.hpp"
#include "settings/user_document.hpp"

namespace quor::settings {

namespace {

struct TableView {
    const toml::table* table = nullptr;
    bool in_inline = false;
};

enum class TableKind {
    Written,  // a table with a header or made by dotted keys
    Any,      // also an inline table
};

std::optional<TableView> child_table(const TableView& parent, std::string_view key, TableKind kind) {
    const toml::node* node = parent.table->get(key);
    if (node == nullptr || !node->is_table()) return std::nullopt;
    const toml::table* table = node->as_table();
    const bool in_inline = parent.in_inline || table->is_inline();
    if (kind == TableKind::Written && in_inline) return std::nullopt;
    return TableView{table, in_inline};
}

std::optional<bool> bool_member(const toml::table& table, std::string_view key) {
    if (const auto* node = table.get(key); node && node->is_boolean()) return node->as_boolean()->get();
    return std::nullopt;
}

std::optional<std::string> string_member(const toml::table& table, std::string_view key) {
    if (const auto* node = table.get(key); node && node->is_string()) return node->as_string()->get();
    return std::nullopt;
}

Json translate(const toml::table& document) {
    const TableView root{&document, false};
    Json out = Json::object();

    // hook_health.auto_fix_hooks
    if (auto health = child_table(root, "hook_health", TableKind::Any)) {
        if (auto flag = bool_member(*health->table, "auto_fix_hooks"))
            object_entry_mut(out, "hook_health")["auto_fix_hooks"] = *flag;
    }

    // backend.default, by its canonical name
    if (auto backend = child_table(root, "backend", TableKind::Any)) {
        if (auto name = string_member(*backend->table, "default")) {
            if (auto parsed = parse_agent_backend(*name))
                object_entry_mut(out, "backend")["default"] = std::string(agent_backend_canonical_name(*parsed));
        }
    }

    // launch_setup.<name>.scope
    if (auto setup = child_table(root, "launch_setup", TableKind::Written)) {
        for (const auto& [name, value] : *setup->table) {
            auto entry = child_table(*setup, name.str(), TableKind::Any);
            if (!entry) continue;
            const auto scope = string_member(*entry->table, "scope");
            if (!scope) continue;
            std::string written;
            if (*scope == "global") {
                written = "global";
            } else if (*scope == "session-only" || *scope == "session_only") {
                written = "session-only";
            } else {
                continue;
            }
            Json scoped = Json::object();
            scoped["scope"] = written;
            object_entry_mut(out, "launch_setup")[std::string(name.str())] = std::move(scoped);
        }
    }

    // optimize.rust, every key present with its default
    if (auto optimize = child_table(root, "optimize", TableKind::Any)) {
        if (auto rust = child_table(*optimize, "rust", TableKind::Written)) {
            Json written = Json::object();
            written["use_pelko_shims"] = bool_member(*rust->table, "use_pelko_shims").value_or(true);
            written["install_pelko"] = bool_member(*rust->table, "install_pelko").value_or(true);
            written["pelko_version"] = string_member(*rust->table, "pelko_version").value_or("latest");
            object_entry_mut(out, "optimize")["rust"] = std::move(written);
        }
    }

    // shell.disable_powershell, then per front-end
    if (auto shell = child_table(root, "shell", TableKind::Written)) {
        if (auto flag = bool_member(*shell->table, "disable_powershell"))
            object_entry_mut(out, "shell")["disable_powershell"] = *flag;
        for (const char* front_end : {"claude", "codex"}) {
            auto section = child_table(*shell, front_end, TableKind::Written);
            if (!section) continue;
            if (auto flag = bool_member(*section->table, "disable_powershell"))
                {
                Json written = Json::object();
                written["disable_powershell"] = *flag;
                object_entry_mut(out, "shell")[front_end] = std::move(written);
            }
        }
    }
    return out;
}

}  // namespace

std::expected<Json, std::string> settings_json_from_toml(std::string_view text, const std::filesystem::path& path) {
    const auto document = parse_toml_text(text, path.string());
    if (!document) return std::unexpected(document.error());
    try {
        return translate(*document);
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace quor::settings
