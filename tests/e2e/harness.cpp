// The portable part of the end-to-end harness; starting the hook is in
// harness_posix.cpp and harness_windows.cpp.
#include "e2e/harness.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "helpers/test_os.hpp"

namespace quor::e2e {

namespace fs = std::filesystem;

namespace {

// Whether a home holds the profile folder now.
bool profile_taken = false;

}  // namespace

// Only one home at a time may hold the profile folder: the first home made while `profile_taken`
// is clear, and only when own_profile_dir gives a folder, takes it. Every other home gets a fresh
// temporary folder.
HookHome::HookHome() {
    if (!profile_taken) {
        if (auto profile = own_profile_dir()) {
            profile_taken = true;
            own_profile_ = true;
            path_ = *profile;
            return;
        }
    }
    temp_.emplace("quor-e2e");
    path_ = temp_->path();
}

// Only the home that took the profile empties it, and the flag is cleared so a later home can take
// it again. A temporary folder is left to `temp_`'s own destructor.
HookHome::~HookHome() {
    if (!own_profile_) return;
    std::error_code ec;
    // Removes the folder's entries but not the folder itself. Errors go to `ec` and are ignored,
    // so a destructor never throws.
    for (const auto& entry : fs::directory_iterator(path_, ec)) fs::remove_all(entry.path(), ec);
    profile_taken = false;
}

fs::path HookHome::log_path() const { return path() / ".quor" / "tools" / "hooks" / "block-bad-cmd.log"; }

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_file(const fs::path& path, const std::string& data) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

std::vector<std::string> parse_log(const std::string& text) {
    // A message starts a line with "[digits] pid=digits ".
    auto prefix_length = [](const std::string& line) -> std::size_t {
        if (line.empty() || line[0] != '[') return 0;
        std::size_t i = 1;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
        if (i == 1 || line.compare(i, 6, "] pid=") != 0) return 0;
        i += 6;
        const std::size_t digits = i;
        while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
        if (i == digits || i >= line.size() || line[i] != ' ') return 0;
        return i + 1;
    };
    std::vector<std::string> messages;
    std::size_t pos = 0;
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(pos, end - pos);
        // A line without the prefix continues the previous message. The first line is taken even
        // without a prefix, so text before any prefix is not dropped.
        if (const auto skip = prefix_length(line); skip > 0 || messages.empty()) {
            messages.push_back(line.substr(skip));
        } else {
            messages.back() += "\n" + line;
        }
        // After a final '\n', pos equals the size and the loop stops, so no empty trailing message
        // is added.
        pos = end + 1;
    }
    return messages;
}

std::vector<std::string> HookHome::log_messages() const {
    if (!fs::is_regular_file(log_path())) return {};
    return parse_log(read_file(log_path()));
}

std::string shown(std::string text) {
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

std::string deny_line(const std::string& reason) {
    nlohmann::json inner = {{"hookEventName", "PreToolUse"},
                            {"permissionDecision", "deny"},
                            {"permissionDecisionReason", reason}};
    // nlohmann::json keeps object keys sorted, so the line has the same key order whatever order
    // they are written in here.
    return nlohmann::json{{"hookSpecificOutput", inner}}.dump() + "\n";
}

// Leaves `stdin_mode` at its default, WriteAndClose.
HookResult HookHome::run(const std::string& payload, std::map<std::string, std::string> env,
                         std::vector<std::string> args) const {
    HookRun r;
    r.stdin_data = payload;
    r.env = std::move(env);
    r.args = std::move(args);
    return run(r);
}

}  // namespace quor::e2e
