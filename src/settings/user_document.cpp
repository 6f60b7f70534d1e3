#include "settings/user_document.hpp"

#include <system_error>
#include <utility>

#include "base/json_record.hpp"
#include "base/os_error.hpp"
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"

namespace quor::settings {

namespace fs = std::filesystem;

namespace {

SettingsDocumentError io_error(std::string message) {
    return SettingsDocumentError{SettingsDocumentError::Kind::Io, {}, std::move(message)};
}

SettingsDocumentError parse_error(const fs::path& path, std::string message) {
    return SettingsDocumentError{SettingsDocumentError::Kind::Parse, path, std::move(message)};
}

// A file read as UTF-8 text: the text, none when the file does not exist,
// or the error of any other failure.
std::expected<std::optional<std::string>, SettingsDocumentError> read_text_file(const fs::path& path) {
    auto bytes = platform::read_file(path);
    if (!bytes) {
        if (platform::is_not_found(bytes.error())) return std::optional<std::string>{};
        return std::unexpected(io_error(bytes.error().display()));
    }
    if (!is_valid_utf8(*bytes)) return std::unexpected(io_error("stream did not contain valid UTF-8"));
    return std::optional<std::string>(std::move(*bytes));
}

std::string bound_text(std::chrono::milliseconds bound) {
    if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
    return std::to_string(bound.count()) + " ms";
}

}  // namespace

std::string SettingsDocumentError::display() const {
    if (kind == Kind::Io) return message;
    return path_display(path) + ": " + message;
}

std::expected<platform::FileLock, SettingsDocumentError> acquire_settings_lock(const fs::path& lock_path,
                                                                               std::chrono::milliseconds bound) {
    if (auto made = platform::create_directories(lock_path.parent_path()); !made)
        return std::unexpected(io_error(made.error().display()));

    auto lock = platform::lock_file_exclusive(lock_path, bound);
    if (lock) return std::move(*lock);
    const auto& error = lock.error();
    switch (error.stage) {
        case platform::FileLockError::Stage::Open:
            return std::unexpected(io_error(error.os.display()));
        case platform::FileLockError::Stage::Lock:
            return std::unexpected(io_error("lock " + path_display(lock_path) + ": " + error.os.display()));
        case platform::FileLockError::Stage::TimedOut:
            break;
    }
    return std::unexpected(
        io_error("lock " + path_display(lock_path) + ": still held by another process after " + bound_text(bound)));
}

std::expected<Json, SettingsDocumentError> parse_settings_json(const fs::path& path, std::string_view text) {
    auto value = read_json_text(text, json_value());
    if (!value) return std::unexpected(parse_error(path, value.error().text()));
    if (!value->is_object()) return std::unexpected(parse_error(path, "root must be a JSON object"));
    return std::move(*value);
}

std::expected<Json, SettingsDocumentError> load_settings_document(const fs::path& dir) {
    const fs::path json_path = dir / ".quor" / "settings.json";
    auto json_text = read_text_file(json_path);
    if (!json_text) return std::unexpected(std::move(json_text.error()));
    if (*json_text) {
        if (is_blank(**json_text)) return Json::object();
        return parse_settings_json(json_path, **json_text);
    }

    const fs::path toml_path = dir / ".quor" / "settings.toml";
    auto toml_text = read_text_file(toml_path);
    if (!toml_text) return std::unexpected(std::move(toml_text.error()));
    if (!*toml_text || is_blank(**toml_text)) return Json::object();
    auto translated = settings_json_from_toml(**toml_text, toml_path);
    if (!translated) return std::unexpected(parse_error(toml_path, std::move(translated.error())));
    return std::move(*translated);
}

Json& object_entry_mut(Json& value, const std::string& key) {
    if (!value.is_object()) value = Json::object();
    Json& member = value[key];
    if (!member.is_object()) member = Json::object();
    return member;
}

std::expected<bool, SettingsDocumentError> read_pr_wait_fail_fast(const fs::path& dir) {
    auto lock = acquire_settings_lock(dir / ".quor" / "settings.lock");
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto document = load_settings_document(dir);
    if (!document) return std::unexpected(std::move(document.error()));
    bool value = true;
    if (const auto git = document->find("git"); git != document->end() && git->is_object()) {
        if (const auto flag = git->find("pr_wait_fail_fast"); flag != git->end() && flag->is_boolean())
            value = flag->get<bool>();
    }
    lock->release();
    return value;
}

}  // namespace quor::settings
