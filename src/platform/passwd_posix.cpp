/*
 * Looks up user entries by scanning the passwd file's text line by line. Both public lookups share
 * one scanner, which splits each line at its colons and hands the fields to a predicate: the uid
 * lookup parses the third field as a number, and the name lookup compares the first. A failed read
 * of the file is passed up as the error, and no matching line gives an empty optional.
 */
#include "platform/passwd_posix.hpp"

#include <charconv>
#include <string_view>

#include "platform/files.hpp"

namespace quor::platform {

namespace {

// The first line of the passwd file with at least `min_fields` fields for
// which `matches` holds.
template <typename Match>
std::expected<std::optional<PasswdEntry>, OsError> find_entry(std::size_t min_fields, Match matches) {
    const auto text = read_file("/etc/passwd");
    if (!text) return std::unexpected(text.error());
    std::string_view rest(*text);
    while (!rest.empty()) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::string_view fields[7];
        std::size_t count = 0;
        // At most seven fields are cut, so a colon inside the seventh field stays in it. Fields
        // past the last one found stay empty views, so with min_fields below 7 an entry can carry
        // an empty home or shell.
        while (count < 7) {
            const auto colon = line.find(':');
            fields[count++] = line.substr(0, colon);
            if (colon == std::string_view::npos) break;
            line.remove_prefix(colon + 1);
        }
        if (count < min_fields || !matches(fields)) continue;
        return PasswdEntry{std::string(fields[0]), std::string(fields[5]), std::string(fields[6])};
    }
    return std::optional<PasswdEntry>();
}

}  // namespace

std::expected<std::optional<PasswdEntry>, OsError> passwd_entry(uid_t uid, std::size_t min_fields) {
    return find_entry(min_fields, [uid](const std::string_view* fields) {
        unsigned long long value = 0;
        const auto uid_text = fields[2];
        const auto [ptr, ec] = std::from_chars(uid_text.data(), uid_text.data() + uid_text.size(), value);
        // The whole field must be digits. An empty field, trailing text or an overflowing value
        // never matches: "1000x" stops at "x" and fails.
        return !uid_text.empty() && ec == std::errc() && ptr == uid_text.data() + uid_text.size() && value == uid;
    });
}

std::expected<std::optional<PasswdEntry>, OsError> passwd_entry_by_name(std::string_view name, std::size_t min_fields) {
    return find_entry(min_fields, [name](const std::string_view* fields) { return !name.empty() && fields[0] == name; });
}

}  // namespace quor::platform
