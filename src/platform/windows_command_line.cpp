/*
 * Builds the text Windows process creation reads: a command line quoted for the standard argument
 * parser, the command-interpreter request for a command text, and a UTF-16 environment block.
 * Quoting counts each run of backslashes so that it is doubled only before a double quote. The
 * environment builder checks each pair, folds names equal apart from ASCII case into one entry,
 * then sorts and writes them.
 */
#include "platform/windows_command_line.hpp"

#include <algorithm>
#include <cstddef>

#include "base/text.hpp"

namespace quor::platform {

std::string quote_windows_argument(std::string_view arg, std::string_view quote_for) {
    const bool quote = arg.empty() || arg.find_first_of(quote_for) != std::string_view::npos;
    std::string out;
    out.reserve(arg.size() + 2);
    if (quote) out.push_back('"');
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
        } else {
            // A run of n backslashes before a double quote becomes 2n+1: the argument a\"b (one
            // backslash, then a quote) comes out as a\\\"b.
            if (c == '"') out.append(backslashes + 1, '\\');
            backslashes = 0;
        }
        out.push_back(c);
    }
    if (quote) {
        // Trailing backslashes are doubled before the closing quote so that quote is not read as
        // escaped.
        out.append(backslashes, '\\');
        out.push_back('"');
    }
    return out;
}

std::string build_windows_command_line(const ProcessRequest& request) {
    std::string line;
    line.push_back('"');
    line += request.program;
    line.push_back('"');
    for (const auto& arg : request.args) {
        line.push_back(' ');
        line += arg.raw ? arg.text : quote_windows_argument(arg.text);
    }
    return line;
}

ProcessRequest windows_shell_request(std::string_view text) {
    ProcessRequest request;
    request.program = "cmd";
    // These pieces are raw, so the text goes unquoted between the literal quote marks after /D /S
    // /C.
    request.args.push_back(CommandArg{"/D /S /C \"", true});
    request.args.push_back(CommandArg{std::string(text), true});
    request.args.push_back(CommandArg{"\"", true});
    return request;
}

std::u16string utf8_to_utf16(std::string_view text) { return utf8_to_utf16_lossy(text); }

namespace {

std::u16string upper_ascii(const std::u16string& text) {
    std::u16string out = text;
    for (auto& c : out)
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    return out;
}

struct EnvEntry {
    std::u16string key;  // the name with ASCII letters upper-cased
    std::u16string name;
    std::u16string value;
};

}  // namespace

std::expected<std::u16string, std::string> build_windows_environment_block(const EnvPairs& pairs) {
    std::vector<EnvEntry> entries;
    for (const auto& [name, value] : pairs) {
        if (name.empty()) return std::unexpected(std::string("environment variable name is empty"));
        if (name.find('\0') != std::string::npos || value.find('\0') != std::string::npos)
            return std::unexpected(std::string("environment variable holds a NUL character"));
        // The search starts at 1, so a name whose first character is '=' is still accepted.
        if (name.find('=', 1) != std::string::npos)
            return std::unexpected(std::string("environment variable name holds '='"));
        EnvEntry entry{{}, utf8_to_utf16(name), utf8_to_utf16(value)};
        entry.key = upper_ascii(entry.name);
        auto same = std::find_if(entries.begin(), entries.end(), [&](const EnvEntry& e) { return e.key == entry.key; });
        // A later name differing only in ASCII case replaces the value but keeps the first-seen
        // spelling of the name.
        if (same != entries.end())
            same->value = std::move(entry.value);
        else
            entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(), [](const EnvEntry& a, const EnvEntry& b) { return a.key < b.key; });
    std::u16string block;
    for (const auto& entry : entries) {
        block += entry.name;
        block.push_back(u'=');
        block += entry.value;
        block.push_back(u'\0');
    }
    // An empty block still needs two NULs: one here and the terminator below.
    if (entries.empty()) block.push_back(u'\0');
    block.push_back(u'\0');
    return block;
}

}  // namespace quor::platform
