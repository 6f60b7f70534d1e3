#include "shell/cursor.hpp"

namespace quor::shell {

bool comment_may_follow(std::string_view text, std::size_t pos) {
    if (pos == 0) return true;
    const char prev = text[pos - 1];
    if (prev == ';' || prev == '&' || prev == '(' || prev == ')' || prev == '|') return true;
    // The whole character that ends at `pos`, when it is valid UTF-8.
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Utf8Step step = utf8_step(text, start);
    return step.valid && start + step.length == pos && is_unicode_whitespace(step.value);
}

std::size_t decode_ansi_c_escape(std::string_view s, std::size_t pos, std::string& out) {
    const char e = s[pos + 1];
    std::size_t p = pos + 2;
    switch (e) {
        case 'a': out.push_back('\a'); return p;
        case 'b': out.push_back('\b'); return p;
        case 'e': case 'E': out.push_back('\x1b'); return p;
        case 'f': out.push_back('\f'); return p;
        case 'n': out.push_back('\n'); return p;
        case 'r': out.push_back('\r'); return p;
        case 't': out.push_back('\t'); return p;
        case 'v': out.push_back('\v'); return p;
        case '\\': case '\'': case '"': out.push_back(e); return p;
        case '?':
            out.push_back(e);
            return p;
        case 'c':
            if (p < s.size()) {
                const char x = s[p];
                out.push_back(x == '?' ? '\x7f' : static_cast<char>((x >= 'a' && x <= 'z' ? x - 32 : x) & 0x1f));
                return p + 1;
            }
            break;
        case 'x': case 'u': case 'U': {
            const std::size_t max_digits = e == 'x' ? 2 : e == 'u' ? 4 : 8;
            std::uint32_t value = 0;
            std::size_t digits = 0;
            for (; digits < max_digits && p < s.size() && hex_digit(s[p]) >= 0; ++p, ++digits)
                value = value * 16 + static_cast<std::uint32_t>(hex_digit(s[p]));
            if (digits == 0) break;
            if (e == 'x') {
                out.push_back(static_cast<char>(value));
            } else {
                append_utf8(out, static_cast<char32_t>(value));
            }
            return p;
        }
        default:
            if (e >= '0' && e <= '7') {
                std::uint32_t value = 0;
                std::size_t q = pos + 1;
                for (std::size_t digits = 0; digits < 3 && q < s.size() && s[q] >= '0' && s[q] <= '7'; ++digits, ++q)
                    value = value * 8 + static_cast<std::uint32_t>(s[q] - '0');
                out.push_back(static_cast<char>(value & 0xFF));
                return q;
            }
            break;
    }
    // Not an escape bash knows: the backslash and the character stay.
    out.push_back('\\');
    const std::size_t length = utf8_step(s, pos + 1).length;
    out.append(s.substr(pos + 1, length));
    return pos + 1 + length;
}

bool ShellCursor::ansi_c_closes(std::size_t from) const {
    // A walk that finds the close is followed by the cursor over the same
    // characters; one that does not runs to the end of the text, and after
    // it no "$'" can follow that its walk does not see as escaped. So all
    // walks together stay linear.
    for (std::size_t p = from; p < s_.size(); p += s_[p] == '\\' ? 2 : 1)
        if (s_[p] == '\'') return true;
    return false;
}

BackquoteEnd backquote_end(ShellCursor& cursor, std::string_view text, std::size_t at) {
    // Read as the unit of the opening backquote would be.
    cursor.restart(text, at + 1, Quoting::Back);
    cursor.skip_quote();
    return {cursor.pos(), cursor.quoting() == Quoting::None};
}

}  // namespace quor::shell
