#pragma once
// The user settings document: the JSON object in `.quor/settings.json`
// under a directory, or, only when that file does not exist, the older TOML
// form `.quor/settings.toml` translated into the same shape. It is read
// under the cross-process lock `.quor/settings.lock` of the same folder.
//
// This system reads one key of it, `git.pr_wait_fail_fast`.

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "platform/file_lock.hpp"

namespace quor::settings {

// The longest wait for `settings.lock`. A holder that never lets go must not
// hang every hook run; running into the bound is a failure to lock.
inline constexpr std::chrono::milliseconds kSettingsLockBound{10'000};

struct SettingsDocumentError {
    enum class Kind {
        Io,     // reading a file, creating the lock folder, opening or taking the lock
        Parse,  // the JSON or TOML text, or a root that is not an object
    };
    Kind kind = Kind::Io;
    std::filesystem::path path;  // Parse: the file that failed
    std::string message;

    // Io: the message; Parse: "<path>: <message>".
    std::string display() const;
};

// `git.pr_wait_fail_fast` of the document under `dir`, read while holding
// the lock; true when the key is missing or not a boolean. `before_waiting`
// runs once when the lock is found held by another process.
std::expected<bool, SettingsDocumentError> read_pr_wait_fail_fast(const std::filesystem::path& dir,
                                                                  const std::function<void()>& before_waiting = {});

// Creates the lock file's folder and the file itself when missing, and takes
// the exclusive lock, waiting at most `bound` (`before_waiting` runs once
// when it is found held). The lock is held until the returned lock is
// dropped.
std::expected<platform::FileLock, SettingsDocumentError> acquire_settings_lock(
    const std::filesystem::path& lock_path, std::chrono::milliseconds bound = kSettingsLockBound,
    const std::function<void()>& before_waiting = {});

// The document under `dir` as a JSON object (the caller holds the lock).
std::expected<Json, SettingsDocumentError> load_settings_document(const std::filesystem::path& dir);

// The JSON object a text holds; a Parse error naming `path` otherwise
// ("root must be a JSON object" for any other value).
std::expected<Json, SettingsDocumentError> parse_settings_json(const std::filesystem::path& path,
                                                               std::string_view text);

// The object stored under `key` of `value`, created as needed: a `value`
// that is not an object becomes an empty one, a missing or non-object member
// becomes an empty object.
Json& object_entry_mut(Json& value, const std::string& key);

// The TOML form translated into the JSON document; the TOML reader's message
// when the text is not valid TOML.
std::expected<Json, std::string> settings_json_from_toml(std::string_view text, const std::filesystem::path& path);

}  // namespace quor::settings
