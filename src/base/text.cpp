/*
 * Decodes and inspects UTF-8 text. utf8_step is the core: it decodes one scalar value against the
 * Unicode well-formed byte table and, on bad input, reports how many bytes form the maximal
 * invalid subpart. Validation, lossy decoding, UTF-16 conversion, white-space trimming and the
 * quoted form all walk text by calling it and advancing by the reported length, so they agree on
 * where each replacement falls. Questions about character properties go to utf8proc's tables.
 */
#include "base/text.hpp"

#include <utf8proc.h>

namespace quor {

namespace {

bool in_range(unsigned char b, unsigned char lo, unsigned char hi) { return b >= lo && b <= hi; }

}  // namespace

Utf8Step utf8_step(std::string_view text, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) return {b0, 1, true};

    std::size_t need = 0;
    // These bounds apply only to the second byte: E0 needs A0 or above and F0 needs 90 or above to
    // refuse overlong forms, ED stops at 9F to refuse surrogates, and F4 stops at 8F to stay at or
    // below U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    char32_t value = 0;
    if (in_range(b0, 0xC2, 0xDF)) {
        need = 1;
        value = b0 & 0x1F;
    } else if (b0 == 0xE0) {
        need = 2, lo = 0xA0, value = b0 & 0x0F;
    } else if (in_range(b0, 0xE1, 0xEC) || in_range(b0, 0xEE, 0xEF)) {
        need = 2, value = b0 & 0x0F;
    } else if (b0 == 0xED) {
        need = 2, hi = 0x9F, value = b0 & 0x0F;
    } else if (b0 == 0xF0) {
        need = 3, lo = 0x90, value = b0 & 0x07;
    } else if (in_range(b0, 0xF1, 0xF3)) {
        need = 3, value = b0 & 0x07;
    } else if (b0 == 0xF4) {
        need = 3, hi = 0x8F, value = b0 & 0x07;
    } else {
        // 80-C1 and F5-FF can never start a character, so each is a one-byte invalid subpart.
        return {kReplacementChar, 1, false};
    }

    std::size_t i = 1;
    for (; i <= need; ++i) {
        // Running out of text mid-character consumes everything that remains, e.g. a lone E2 at
        // the end yields length 1.
        if (pos + i >= text.size()) return {kReplacementChar, i, false};
        const auto b = static_cast<unsigned char>(text[pos + i]);
        const bool ok = i == 1 ? in_range(b, lo, hi) : in_range(b, 0x80, 0xBF);
        // A bad continuation byte ends the invalid subpart before itself, so in E2 82 41 the
        // replacement covers two bytes and 41 decodes next as 'A'.
        if (!ok) return {kReplacementChar, i, false};
        // E.g. E2 82 AC builds 0x2, then 0x82, then 0x20AC.
        value = (value << 6) | (b & 0x3F);
    }
    return {value, need + 1, true};
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto step = utf8_step(text, pos);
        if (!step.valid) return false;
        pos += step.length;
    }
    return true;
}

// The range of `c` is not checked; a surrogate such as 0xD800 takes the three-byte form ED A0 80,
// which utf16_to_wtf8 relies on.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::u16string utf8_to_utf16_lossy(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Utf8Step step = utf8_step(text, pos);
        pos += step.length;
        // Invalid steps already carry U+FFFD, so no separate replacement branch is needed; values
        // from U+10000 up become a surrogate pair.
        const char32_t c = step.value;
        if (c >= 0x10000) {
            const char32_t v = c - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(c));
        }
    }
    return out;
}

std::string utf16_to_wtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // Only a high surrogate followed by a low one is combined, e.g. D83D DE00 gives 0x1F600;
        // any other surrogate is encoded on its own as WTF-8.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, c);
    }
    return out;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        // Copy runs of valid text unchanged.
        const std::size_t start = pos;
        Utf8Step step{};
        while (pos < bytes.size() && (step = utf8_step(bytes, pos)).valid) pos += step.length;
        out.append(bytes.substr(start, pos - start));
        if (pos < bytes.size()) {
            append_utf8(out, kReplacementChar);
            pos += step.length;
        }
    }
    return out;
}

bool is_unicode_whitespace(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
        case 0x202F: case 0x205F: case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

namespace {

// Length of the white-space character ending at `end` (exclusive), or 0.
std::size_t trailing_ws_length(std::string_view text, std::size_t end) {
    std::size_t start = end;
    // Step back over continuation bytes to the start of the last character.
    while (start > 0) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
        // More than three continuation bytes cannot belong to one character, so the search gives
        // up.
        if (end - start >= 4) return 0;
    }
    const auto step = utf8_step(text, start);
    // The decoded character has to end exactly at `end`; otherwise the trailing bytes are stray
    // and trimming stops there.
    if (step.valid && start + step.length == end && is_unicode_whitespace(step.value)) return step.length;
    return 0;
}

}  // namespace

std::string_view trim_ws_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto step = utf8_step(text, pos);
        // An invalid byte stops trimming just as a non-space character does.
        if (!step.valid || !is_unicode_whitespace(step.value)) break;
        pos += step.length;
    }
    return text.substr(pos);
}

std::string_view trim_ws_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const std::size_t len = trailing_ws_length(text, end);
        if (len == 0) break;
        end -= len;
    }
    return text.substr(0, end);
}

std::string_view trim_ws(std::string_view text) { return trim_ws_end(trim_ws_start(text)); }

// Empty text counts as blank.
bool is_blank(std::string_view text) { return trim_ws_start(text).empty(); }

std::string_view without_utf8_bom(std::string_view text) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    return text;
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

// Only A-Z are folded; every other byte, including UTF-8 bytes, has to match exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

bool is_grapheme_extend(char32_t c) {
    // Values beyond U+10FFFF are rejected before the utf8proc lookup.
    if (c > 0x10FFFF) return false;
    // Emoji modifiers break graphemes like Extend but are not Grapheme_Extend.
    if (c >= 0x1F3FB && c <= 0x1F3FF) return false;
    const auto* prop = utf8proc_get_property(static_cast<utf8proc_int32_t>(c));
    return prop->boundclass == UTF8PROC_BOUNDCLASS_EXTEND;
}

bool is_printable(char32_t c) {
    // Space counts as printable even though its category, Zs, is in the rejected list below.
    if (c == ' ') return true;
    if (c > 0x10FFFF) return false;
    // Separators, controls, format characters, surrogates, private-use and unassigned code points
    // are not printable.
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_CN: case UTF8PROC_CATEGORY_ZS: case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP: case UTF8PROC_CATEGORY_CC: case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS: case UTF8PROC_CATEGORY_CO:
            return false;
        default:
            return true;
    }
}

std::string quoted_form(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t pos = 0; pos < text.size();) {
        const auto step = utf8_step(text, pos);
        const char32_t c = step.value;
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                // Printable ASCII is copied as it is; other ASCII controls, such as DEL or ESC,
                // have category Cc and so are escaped by the next branch.
                if (c < 0x80 && c >= 0x20 && c != 0x7F) {
                    out.push_back(static_cast<char>(c));
                } else if (is_grapheme_extend(c) || !is_printable(c)) {
                    out += "\\u{";
                    bool started = false;
                    for (int shift = 20; shift >= 0; shift -= 4) {
                        const unsigned digit = (c >> shift) & 0xF;
                        if (digit != 0 || started || shift == 0) {
                            out.push_back(kHex[digit]);
                            started = true;
                        }
                    }
                    out.push_back('}');
                } else if (step.valid) {
                    out.append(text.substr(pos, step.length));
                } else {
                    // An invalid subpart decodes to U+FFFD, which is printable, so it lands here
                    // and is written once per subpart.
                    append_utf8(out, kReplacementChar);
                }
        }
        pos += step.length;
    }
    out.push_back('"');
    return out;
}

}  // namespace quor
