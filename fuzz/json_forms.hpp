#pragma once
// The two forms a typed JSON reader reads (base/json_record.hpp): the text,
// and the text buffered first as a value. Whatever reads from text reads the
// same from the buffered value. The one text that reads as a record but
// cannot be buffered holds a string that is not Unicode text where the
// record only steps over a value: a stepped-over string is not looked at,
// a buffered one must be Unicode.

#include <expected>
#include <string_view>

#include "base/json_record.hpp"
#include "fuzz_input.hpp"

namespace quor::fuzz {

inline bool is_unicode_fault(const JsonReadError& error) {
    return error.message == "invalid unicode code point" || error.message == "lone leading surrogate in hex escape";
}

// `from_text` read from `text`; `read_content` reads a buffered value.
template <class T, class ReadContent>
void check_buffered_reads_alike(const std::expected<T, JsonReadError>& from_text,
                                const std::expected<JsonContent, JsonReadError>& content, ReadContent read_content) {
    if (!content) {
        (void)content.error().text();
        if (from_text) require(is_unicode_fault(content.error()), "a text that reads as a record buffers");
        return;
    }
    auto from_content = read_content(*content);
    if (!from_content) (void)from_content.error().text();
    if (!from_text) return;
    require(from_content.has_value(), "what reads from text reads from the buffered value");
    require(*from_content == *from_text, "the buffered value reads the same as the text");
}

}  // namespace quor::fuzz
