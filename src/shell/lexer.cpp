/*
 * Classifies an expansion by peeking only at its opening characters and, for ${, the parameter
 * name, never scanning to its closing brace.
 */
#include "shell/lexer.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/text.hpp"
#include "shell/cursor.hpp"
#include "shell/text.hpp"

namespace quor::shell {

std::optional<std::string_view> gate_construct_at(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return std::nullopt;
    if (text[pos] == '`') return "backtick command substitution";
    if (text[pos] != '$' || pos + 1 >= text.size()) return std::nullopt;
    const char n = text[pos + 1];
    if (n == '(') {
        // $(( is checked before $( so that "$((1+2))" reads as arithmetic, not a command
        // substitution.
        if (pos + 2 < text.size() && text[pos + 2] == '(') return "arithmetic evaluation";
        return "command substitution";
    }
    if (n == '[') return "arithmetic evaluation";
    if (n != '{') return std::nullopt;
    // ${...}: what follows the name decides.
    std::size_t i = pos + 2;
    if (i < text.size() && text[i] == '!' && i + 1 < text.size() && text[i + 1] != '}')
        return "an array subscript, offset or indirect expansion";
    // The # of ${#X} is skipped so the name after it is checked; ${#} stays the special parameter
    // #.
    if (i < text.size() && text[i] == '#' && i + 1 < text.size() && text[i + 1] != '}') ++i;  // a length
    const std::size_t name = i;
    while (i < text.size() && (is_name_char(text[i]))) ++i;
    // Only when no name was read, so "${ab-x}" does not take "-" as a parameter, while "${-}"
    // does.
    if (i == name && i < text.size() && std::strchr("@*#?$!-0", text[i]) != nullptr) ++i;  // a special parameter
    if (i >= text.size()) return std::nullopt;
    const char after = text[i];
    if (after == '[') return "an array subscript, offset or indirect expansion";
    // A ':' not followed by -, =, + or ? starts an offset, as in "${X:1}"; "${X:-y}" is a plain
    // default.
    if (after == ':' && (i + 1 >= text.size() || std::strchr("-=+?", text[i + 1]) == nullptr))
        return "an array subscript, offset or indirect expansion";
    if (after == '@' && i + 1 < text.size() &&
        ((text[i + 1] >= 'a' && text[i + 1] <= 'z') || (text[i + 1] >= 'A' && text[i + 1] <= 'Z')))
        return "prompt expansion";
    return std::nullopt;
}

}  // namespace quor::shell
