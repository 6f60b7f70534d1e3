#include "settings/user_document.hpp"

#include <functional>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/json_frames.hpp"
#include "base/json_record.hpp"
#include "base/os_error.hpp"
#include "base/path_text.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"
#include "settings/settled_read.hpp"

namespace quor::settings {

namespace fs = std::filesystem;

namespace {

SettingsDocumentError io_error(std::string message) {
    return SettingsDocumentError{SettingsDocumentError::Kind::Io, {}, std::move(message)};
}

SettingsDocumentError parse_error(const fs::path& path, std::string message) {
    return SettingsDocumentError{SettingsDocumentError::Kind::Parse, path, std::move(message)};
}

// Whether a settings.json text parses as a document.
std::function<bool(std::string_view)> json_parses(const fs::path& path) {
    return [path](std::string_view text) { return parse_settings_json(path, text).has_value(); };
}

// A settings file read as UTF-8 text: the text, none when the file does not
// exist, or the error of any other failure. A UTF-8 byte-order mark before
// the text is not part of it. A file longer than the read bound is
// malformed; so is an empty one that was changed within the last second
// (settled_read.hpp).
std::expected<std::optional<std::string>, SettingsDocumentError> read_text_file(
    const fs::path& path, const std::function<bool(std::string_view)>& parses) {
    const auto usable = [&](std::string_view text) {
        text = without_utf8_bom(text);
        return !is_blank(text) && is_valid_utf8(text) && parses(text);
    };
    auto bytes = read_settled_file(path, usable);
    if (!bytes) {
        if (platform::is_not_found(bytes.error())) return std::optional<std::string>{};
        if (platform::is_too_large(bytes.error())) return std::unexpected(parse_error(path, bytes.error().display()));
        return std::unexpected(io_error(bytes.error().display()));
    }
    const std::string_view text = without_utf8_bom(bytes->content);
    if (bytes->unsettled && is_blank(text))
        return std::unexpected(parse_error(path, "empty, and changed within the last second"));
    if (!is_valid_utf8(text)) return std::unexpected(io_error("stream did not contain valid UTF-8"));
    return std::optional<std::string>(text);
}

// What the locked read needs of a JSON settings text: whether the root is
// an object and the boolean `git.pr_wait_fail_fast` of it. The text is read
// with the events, nesting limit and number checks of a whole document
// (json_value), so exactly the texts that fail there fail here; only the
// document is not built. A repeated member counts with its last value, as
// in the document.
struct PrWaitFlagOfText {
    bool root_is_object = false;
    bool git_is_object = false;
    std::optional<bool> flag;  // the member of the current `git` object, when a boolean
};

class PrWaitFlagFrame final : public JsonFrame {
public:
    explicit PrWaitFlagFrame(PrWaitFlagOfText& out) : out_(out) {}

    JsonStep scalar(JsonReadContext& cx, const JsonScalar& v) override {
        if (v.kind == JsonScalar::Kind::Number && !cx.number(v)) return JsonStep::Failed;
        place(next_role(), Value::Scalar, v.kind == JsonScalar::Kind::Bool ? std::optional<bool>(v.boolean)
                                                                             : std::nullopt);
        return stack_.empty() ? JsonStep::Done : JsonStep::Continue;
    }
    JsonStep begin_object(JsonReadContext& cx) override { return open(cx, Value::Object); }
    JsonStep begin_array(JsonReadContext& cx) override { return open(cx, Value::Array); }
    JsonStep key(JsonReadContext&, std::string_view name) override {
        key_.assign(name);
        return JsonStep::Continue;
    }
    JsonStep end_object(JsonReadContext& cx) override { return close(cx); }
    JsonStep end_array(JsonReadContext& cx) override { return close(cx); }

private:
    // Which value of the document the next one is.
    enum class Role : unsigned char { Root, Git, Flag, Other };
    enum class Value : unsigned char { Scalar, Object, Array };
    struct Open {
        Role role;
        bool object;
    };

    Role next_role() const {
        if (stack_.empty()) return Role::Root;
        const Open& top = stack_.back();
        if (!top.object) return Role::Other;
        if (top.role == Role::Root && key_ == "git") return Role::Git;
        if (top.role == Role::Git && key_ == "pr_wait_fail_fast") return Role::Flag;
        return Role::Other;
    }
    void place(Role role, Value value, std::optional<bool> boolean) {
        switch (role) {
            case Role::Root:
                out_.root_is_object = value == Value::Object;
                break;
            case Role::Git:  // a later `git` replaces an earlier one whole
                out_.git_is_object = value == Value::Object;
                out_.flag.reset();
                break;
            case Role::Flag:
                out_.flag = boolean;
                break;
            case Role::Other:
                break;
        }
    }
    JsonStep open(JsonReadContext& cx, Value value) {
        if (cx.enter_container() == JsonStep::Failed) return JsonStep::Failed;
        const Role role = next_role();
        place(role, value, std::nullopt);
        stack_.push_back(Open{role, value == Value::Object});
        return JsonStep::Continue;
    }
    JsonStep close(JsonReadContext& cx) {
        cx.leave_container();
        stack_.pop_back();
        return stack_.empty() ? JsonStep::Done : JsonStep::Continue;
    }

    PrWaitFlagOfText& out_;
    std::vector<Open> stack_;
    std::string key_;
};

// `git.pr_wait_fail_fast` of a settings.json text that is not blank, with
// the errors parse_settings_json gives for it.
std::expected<bool, SettingsDocumentError> pr_wait_flag_of_json(const fs::path& path, std::string_view text) {
    const JsonValueReader<PrWaitFlagOfText> reader = [](PrWaitFlagOfText& out) -> JsonFramePtr {
        return std::make_unique<PrWaitFlagFrame>(out);
    };
    const auto read = read_json_text(text, reader);
    if (!read) return std::unexpected(parse_error(path, read.error().text()));
    if (!read->root_is_object) return std::unexpected(parse_error(path, "root must be a JSON object"));
    return read->git_is_object && read->flag ? *read->flag : true;
}

// The TOML form of the document under `dir`, read when settings.json does
// not exist.
std::expected<Json, SettingsDocumentError> load_toml_document(const fs::path& dir) {
    const fs::path toml_path = dir / ".quor" / "settings.toml";
    auto toml_text = read_text_file(
        toml_path, [&](std::string_view text) { return settings_json_from_toml(text, toml_path).has_value(); });
    if (!toml_text) return std::unexpected(std::move(toml_text.error()));
    if (!*toml_text || is_blank(**toml_text)) return Json::object();
    auto translated = settings_json_from_toml(**toml_text, toml_path);
    if (!translated) return std::unexpected(parse_error(toml_path, std::move(translated.error())));
    return std::move(*translated);
}

// `git.pr_wait_fail_fast` of a document: true when the key is missing or not
// a boolean.
bool pr_wait_flag_of(const Json& document) {
    if (const auto git = document.find("git"); git != document.end() && git->is_object()) {
        if (const auto flag = git->find("pr_wait_fail_fast"); flag != git->end() && flag->is_boolean())
            return flag->get<bool>();
    }
    return true;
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

std::expected<platform::FileLock, SettingsDocumentError> acquire_settings_lock(
    const fs::path& lock_path, std::chrono::milliseconds bound, const std::function<void()>& before_waiting) {
    if (auto made = platform::create_directories(lock_path.parent_path()); !made)
        return std::unexpected(io_error(made.error().display()));

    auto lock = platform::lock_file_exclusive(lock_path, bound, before_waiting);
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
    auto json_text = read_text_file(json_path, json_parses(json_path));
    if (!json_text) return std::unexpected(std::move(json_text.error()));
    if (*json_text) {
        if (is_blank(**json_text)) return Json::object();
        return parse_settings_json(json_path, **json_text);
    }
    return load_toml_document(dir);
}

Json& object_entry_mut(Json& value, const std::string& key) {
    if (!value.is_object()) value = Json::object();
    Json& member = value[key];
    if (!member.is_object()) member = Json::object();
    return member;
}

std::expected<bool, SettingsDocumentError> read_pr_wait_fail_fast(const fs::path& dir,
                                                                  const std::function<void()>& before_waiting) {
    auto lock = acquire_settings_lock(dir / ".quor" / "settings.lock", kSettingsLockBound, before_waiting);
    if (!lock) return std::unexpected(std::move(lock.error()));
    // The same files as load_settings_document, but a JSON text is not built
    // into a document for one key.
    const fs::path json_path = dir / ".quor" / "settings.json";
    auto json_text = read_text_file(json_path, json_parses(json_path));
    if (!json_text) return std::unexpected(std::move(json_text.error()));
    bool value = true;
    if (*json_text) {
        if (!is_blank(**json_text)) {
            auto flag = pr_wait_flag_of_json(json_path, **json_text);
            if (!flag) return std::unexpected(std::move(flag.error()));
            value = *flag;
        }
    } else {
        auto document = load_toml_document(dir);
        if (!document) return std::unexpected(std::move(document.error()));
        value = pr_wait_flag_of(*document);
    }
    lock->release();
    return value;
}

}  // namespace quor::settings
