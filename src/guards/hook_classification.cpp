/*
 * Finds hook commands in agent front-end settings files and judges which of them depend on the
 * working directory. collect_project_hook_commands walks a fixed list of project and home files,
 * and for each one commands_of_file reads it through the caller's FileReader, parses the JSON and
 * gathers trimmed command strings from the group arrays under each event. classify_project_hooks
 * then marks each collected command that hook_is_cwd_sensitive accepts, while the
 * QuorHooksDeclared callback answers separately for the project's own hooks file. No state is kept
 * between calls.
 */
#include "guards/hook_classification.hpp"

#include <array>

#include "base/path_text.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "guards/cd_targets.hpp"

namespace quor::guards {

namespace {

namespace fs = std::filesystem;

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Starts with a separator, with a drive letter and ':', or is absolute on
// this platform: a path that does not depend on the working directory.
bool is_rooted(std::string_view text) {
    if (text.empty()) return false;
    if (text.front() == '/' || text.front() == '\\') return true;
    // A drive letter and a colon count as rooted whatever follows, so both "C:" and "C:x" pass.
    if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == ':') return true;
    return path_from_bytes(text).is_absolute();
}

// The words of a text split at runs of Unicode white space.
std::vector<std::string_view> whitespace_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t start = std::string_view::npos;
    std::size_t i = 0;
    // Steps by whole UTF-8 sequences, so a multi-byte character is never cut; leading, trailing or
    // repeated white space yields no empty words, and "a  b " gives "a" and "b".
    while (i < text.size()) {
        const auto step = utf8_step(text, i);
        if (is_unicode_whitespace(step.value)) {
            if (start != std::string_view::npos) words.push_back(text.substr(start, i - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = i;
        }
        i += step.length;
    }
    if (start != std::string_view::npos) words.push_back(text.substr(start));
    return words;
}

// The file as UTF-8 text; none when it is missing or cannot be read as text.
std::optional<std::string> read_text(const fs::path& path, const FileReader& read_file) {
    auto bytes = read_file(path);
    // Invalid UTF-8 is handled like a missing file: the caller gets no commands.
    if (!bytes || !is_valid_utf8(*bytes)) return std::nullopt;
    return std::move(*bytes);
}

// The hook commands of one front-end file, trimmed, each once, in the order
// found: under the top-level "hooks" map first, then under the top level.
std::vector<std::string> commands_of_file(const fs::path& path, const FileReader& read_file) {
    std::vector<std::string> commands;
    const auto text = read_text(path, read_file);
    if (!text) return commands;
    const auto document = parse_json(*text);
    if (!document) return commands;

    // The "hooks" member is searched before the top level, which fixes the order of the result;
    // when "hooks" is an object, meeting it again as a top-level event adds nothing because it is
    // not an array.
    std::vector<const Json*> candidates;
    if (document->is_object()) {
        if (auto it = document->find("hooks"); it != document->end()) candidates.push_back(&*it);
    }
    candidates.push_back(&*document);

    for (const Json* candidate : candidates) {
        if (!candidate->is_object()) continue;
        for (const auto& [event, groups] : candidate->items()) {
            if (!groups.is_array()) continue;
            for (const auto& group : groups) {
                if (!group.is_object()) continue;
                const auto hooks = group.find("hooks");
                if (hooks == group.end() || !hooks->is_array()) continue;
                for (const auto& hook : *hooks) {
                    if (!hook.is_object()) continue;
                    const auto command = hook.find("command");
                    if (command == hook.end() || !command->is_string()) continue;
                    // Commands are trimmed before the empty and duplicate checks, so commands that
                    // differ only in outer white space are kept once.
                    const std::string trimmed(trim_ws(command->get_ref<const std::string&>()));
                    if (trimmed.empty()) continue;
                    bool seen = false;
                    // The duplicate scan covers this file's commands only, so the same command in
                    // two files is returned twice.
                    for (const auto& kept : commands) seen = seen || kept == trimmed;
                    if (!seen) commands.push_back(trimmed);
                }
            }
        }
    }
    return commands;
}

}  // namespace

std::vector<ProjectHookCommand> collect_project_hook_commands(const fs::path& project,
                                                              const std::optional<fs::path>& home,
                                                              const FileReader& read_file) {
    std::vector<fs::path> files{
        project / ".claude" / "settings.json",
        project / ".claude" / "settings.local.json",
        project / ".codex" / "hooks.json",
    };
    if (home) {
        files.push_back(*home / ".claude" / "settings.json");
        files.push_back(*home / ".codex" / "hooks.json");
    }
    std::vector<ProjectHookCommand> found;
    for (const auto& file : files)
        for (auto& command : commands_of_file(file, read_file))
            found.push_back(ProjectHookCommand{file, std::move(command)});
    return found;
}

ProjectHookClassification classify_project_hooks(const fs::path& project, const std::optional<fs::path>& home,
                                                  const FileReader& read_file,
                                                  const QuorHooksDeclared& quor_hooks_declared) {
    ProjectHookClassification classification;
    // An empty callback counts as no declared hooks and is never called.
    classification.has_quor_hooks_json = quor_hooks_declared && quor_hooks_declared(project);
    for (auto& command : collect_project_hook_commands(project, home, read_file)) {
        classification.has_frontend_hook_commands = true;
        if (hook_is_cwd_sensitive(command.command)) classification.cwd_sensitive.push_back(std::move(command));
    }
    return classification;
}

bool hook_uses_superproject_lookup(std::string_view command) {
    const std::string lower = ascii_lowercase(command);
    return lower.find("--show-superproject-working-tree") != std::string::npos &&
           lower.find("||") != std::string::npos && lower.find("rev-parse") != std::string::npos;
}

bool hook_is_cwd_sensitive(std::string_view command) {
    if (hook_uses_superproject_lookup(command)) return true;

    // The head: what runs first, after any leading `cd`.
    std::string_view head = command.substr(0, command.find("&&"));
    head = trim_ws(head);
    while (head.starts_with("cd ")) head.remove_prefix(3);
    head = strip_matching_quotes(trim_ws(head));
    if (head.find("CLAUDE_PROJECT_DIR") != std::string_view::npos ||
        head.find("QUOR_PROJECT_DIR") != std::string_view::npos)
        return false;
    // A rooted head decides at once: `/usr/bin/python3 hooks/x.py` returns false although a later
    // word is relative.
    if (is_rooted(head)) return false;

    // A word that names a path relative to the working directory.
    for (const auto word : whitespace_words(command)) {
        if (word.starts_with('-') || word.find("://") != std::string_view::npos) continue;
        const std::string_view w = strip_matching_quotes(word);
        if (w.empty() || w.front() == '$' || w.front() == '%' || w.front() == '~') continue;
        if (w.find_first_of("/\\") == std::string_view::npos) continue;
        if (is_rooted(w)) continue;
        return true;
    }
    return false;
}

}  // namespace quor::guards
