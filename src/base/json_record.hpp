#pragma once
// Typed JSON record readers.
//
// A record is described by a table of its fields (name, member, how its value
// is read, what happens when it is missing). The same table reads the record
// from JSON text, with "<message> at line L column C" positions, and from a
// JSON value buffered earlier (`JsonContent`), without positions. The texts
// follow one vocabulary throughout:
//
//   invalid type: <found>, expected <expectation>
//   invalid value: <found>, expected <expectation>
//   invalid length <n>, expected <expectation>
//   missing field `<name>`          duplicate field `<name>`
//   unknown variant `<tag>`, expected <tags>
//   trailing characters             (and the syntax errors of the text)
//
// where <found> is "null", "boolean `true`", "integer `5`",
// "floating point `1.5`", "string \"x\"", "sequence" or "map".
//
// Members are matched exactly and in any order; members that name no field
// are skipped with their value; a record may also be written as an array of
// its fields in declaration order. A number written with a fraction or an
// exponent is floating point, and so is an integer beyond 64 bits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace quor {

// A JSON number as the reader classifies it.
struct JsonNumber {
    enum class Kind : std::uint8_t { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t unsigned_value = 0;  // Kind::Unsigned
    std::int64_t signed_value = 0;     // Kind::Signed, always negative
    double float_value = 0.0;          // Kind::Float

    static JsonNumber of_unsigned(std::uint64_t value);
    static JsonNumber of_signed(std::int64_t value);
    static JsonNumber of_float(double value);
    friend bool operator==(const JsonNumber&, const JsonNumber&) = default;
};

struct JsonMember;

// A JSON value kept as it was written: numbers keep their kind, object
// members keep their order and their repeats.
struct JsonContent {
    enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    JsonNumber number;
    std::string string;
    std::vector<JsonContent> items;   // Kind::Array
    std::vector<JsonMember> members;  // Kind::Object

    static JsonContent null();
    static JsonContent of_bool(bool value);
    static JsonContent of_number(JsonNumber value);
    static JsonContent of_string(std::string value);
    static JsonContent array(std::vector<JsonContent> items);
    static JsonContent object(std::vector<JsonMember> members);
    friend bool operator==(const JsonContent&, const JsonContent&);
};

struct JsonMember {
    std::string name;
    JsonContent value;
    friend bool operator==(const JsonMember&, const JsonMember&) = default;
};

// A failed read. Errors found while reading JSON text carry the place where
// reading stopped; errors found in buffered values carry none.
struct JsonReadError {
    std::string message;
    std::optional<TextPosition> position;

    // The message, followed by " at line L column C" when it has a position.
    std::string text() const;
    friend bool operator==(const JsonReadError&, const JsonReadError&) = default;
};

// ---------------------------------------------------------------------------
// Reading machinery. A value is read by a frame that receives the parser's
// events; `JsonValueReader<T>` makes the frame that fills one `T`.

class JsonReadContext;
struct JsonScalar;

enum class JsonStep : std::uint8_t { Continue, Done, Failed, Push, PushThis, Become };

class JsonFrame {
public:
    virtual ~JsonFrame() = default;
    virtual JsonStep scalar(JsonReadContext& cx, const JsonScalar& value) = 0;
    virtual JsonStep begin_object(JsonReadContext& cx) = 0;
    virtual JsonStep key(JsonReadContext& cx, std::string_view name);
    virtual JsonStep end_object(JsonReadContext& cx);
    virtual JsonStep begin_array(JsonReadContext& cx) = 0;
    virtual JsonStep end_array(JsonReadContext& cx);
    // A child frame this frame pushed has read its whole value.
    virtual JsonStep child_done(JsonReadContext& cx);
    // True for frames that only step over a value.
    virtual bool skipping() const { return false; }
};

using JsonFramePtr = std::unique_ptr<JsonFrame>;

template <class T>
using JsonValueReader = std::function<JsonFramePtr(T& out)>;

// What happens when a field is missing from the object or array form.
enum class JsonMissing : std::uint8_t { Required, Default };

namespace json_detail {

struct FieldDesc {
    std::string name;
    JsonMissing in_object = JsonMissing::Required;
    JsonMissing in_array = JsonMissing::Required;
    std::function<JsonFramePtr(void* record)> reader;
};

struct RecordDesc {
    std::string expecting;  // "struct DaemonInfo"
    std::vector<FieldDesc> fields;
};

struct EnumDesc {
    std::vector<std::string> names;
};

struct TaggedDesc {
    std::string tag_member;  // "op"
    std::string expecting;   // "internally tagged enum DaemonResponse"
    std::vector<std::string> tags;
    bool index_tags_when_buffered = false;
};

JsonFramePtr optional_frame(std::function<void()> set_none, std::function<JsonFramePtr()> make_inner);
JsonFramePtr list_frame(std::function<JsonFramePtr()> add_element);
JsonFramePtr fixed_list_frame(std::size_t length, std::function<JsonFramePtr(std::size_t)> element);
JsonFramePtr mapped_frame(JsonFramePtr inner, std::function<std::optional<std::string>()> finish);
JsonFramePtr unit_enum_frame(std::shared_ptr<const EnumDesc> desc, std::function<void(std::size_t)> set);
JsonFramePtr record_frame(std::shared_ptr<const RecordDesc> desc, void* record);

std::optional<JsonReadError> read_text(std::string_view text, JsonFramePtr root);
std::optional<JsonReadError> read_content(const JsonContent& value, JsonFramePtr root);

}  // namespace json_detail

// ---------------------------------------------------------------------------
// Value readers.

JsonValueReader<bool> json_bool();                     // expects "a boolean"
JsonValueReader<std::string> json_string();            // expects "a string"
JsonValueReader<std::filesystem::path> json_path();    // expects "path string"
JsonValueReader<std::uint8_t> json_u8();
JsonValueReader<std::uint16_t> json_u16();
JsonValueReader<std::uint32_t> json_u32();
JsonValueReader<std::uint64_t> json_u64();
JsonValueReader<std::size_t> json_usize();
JsonValueReader<std::int32_t> json_i32();
JsonValueReader<std::int64_t> json_i64();
JsonValueReader<float> json_f32();   // any number, to the nearest 32-bit value
JsonValueReader<double> json_f64();
// Any JSON value as a `Json` (keys ascending; a repeated key keeps its last value).
JsonValueReader<Json> json_value();
// Any JSON value as written.
JsonValueReader<JsonContent> json_content();

// null reads as none; anything else as the inner value.
template <class T>
JsonValueReader<std::optional<T>> json_optional(JsonValueReader<T> inner) {
    auto shared = std::make_shared<const JsonValueReader<T>>(std::move(inner));
    return [shared](std::optional<T>& out) {
        return json_detail::optional_frame([&out] { out.reset(); },
                                           [&out, shared] { return (*shared)(out.emplace()); });
    };
}

// The reader `make` gives, built the first time a value is read with it:
// for the parts of a record that most inputs never hold. `make` hands out
// a reader it keeps.
template <class T>
JsonValueReader<T> json_lazy(JsonValueReader<T> (*make)()) {
    return [make](T& out) { return make()(out); };
}

// An array of any length; expects "a sequence".
template <class T>
JsonValueReader<std::vector<T>> json_list(JsonValueReader<T> element) {
    auto shared = std::make_shared<const JsonValueReader<T>>(std::move(element));
    return [shared](std::vector<T>& out) {
        out.clear();
        return json_detail::list_frame([&out, shared] { return (*shared)(out.emplace_back()); });
    };
}

// An array of exactly N elements; expects "an array of length N".
template <class T, std::size_t N>
JsonValueReader<std::array<T, N>> json_fixed_list(JsonValueReader<T> element) {
    auto shared = std::make_shared<const JsonValueReader<T>>(std::move(element));
    return [shared](std::array<T, N>& out) {
        return json_detail::fixed_list_frame(N, [&out, shared](std::size_t i) { return (*shared)(out[i]); });
    };
}

// Reads a `U`, then turns it into the `T` wanted; a conversion error is
// reported like a reader error (positioned after the value when it sits
// inside a record read from text).
template <class T, class U>
JsonValueReader<T> json_mapped(JsonValueReader<U> inner, std::function<std::expected<T, std::string>(U&&)> convert) {
    auto shared_inner = std::make_shared<const JsonValueReader<U>>(std::move(inner));
    auto shared_convert = std::make_shared<const std::function<std::expected<T, std::string>(U&&)>>(
        std::move(convert));
    return [shared_inner, shared_convert](T& out) {
        auto buffer = std::make_shared<U>();
        auto frame = (*shared_inner)(*buffer);
        return json_detail::mapped_frame(
            std::move(frame), [buffer, &out, shared_convert]() -> std::optional<std::string> {
                auto converted = (*shared_convert)(std::move(*buffer));
                if (!converted) return std::move(converted.error());
                out = std::move(*converted);
                return std::nullopt;
            });
    };
}

// An enumeration of unit variants: the variant's name as a string, or an
// object whose one member is named after the variant and holds null.
template <class E>
JsonValueReader<E> json_unit_enum(std::vector<std::pair<std::string, E>> variants) {
    auto desc = std::make_shared<json_detail::EnumDesc>();
    auto values = std::make_shared<std::vector<E>>();
    for (auto& [name, value] : variants) {
        desc->names.push_back(std::move(name));
        values->push_back(value);
    }
    std::shared_ptr<const json_detail::EnumDesc> shared_desc = desc;
    return [shared_desc, values](E& out) {
        return json_detail::unit_enum_frame(shared_desc, [&out, values](std::size_t i) { out = (*values)[i]; });
    };
}

// A record: a JSON object whose members are its fields, or a JSON array of
// its fields in declaration order. `expecting` names it in type errors
// ("struct DaemonInfo"); the array form's length errors add
// " with N elements". Fields missing from the input keep the value the
// record was constructed with when they default.
template <class R>
class JsonRecord {
public:
    explicit JsonRecord(std::string expecting) : desc_(std::make_shared<json_detail::RecordDesc>()) {
        desc_->expecting = std::move(expecting);
    }

    // Adds the next field in declaration order. `in_array` defaults to
    // `in_object`; an optional field that is absent in the object form but
    // must be present (possibly null) in the array form gives
    // (Default, Required).
    template <class T>
    JsonRecord& field(std::string name, T R::*member, JsonValueReader<T> value_reader,
                      JsonMissing in_object = JsonMissing::Required,
                      std::optional<JsonMissing> in_array = std::nullopt) {
        auto shared = std::make_shared<const JsonValueReader<T>>(std::move(value_reader));
        json_detail::FieldDesc field;
        field.name = std::move(name);
        field.in_object = in_object;
        field.in_array = in_array.value_or(in_object);
        field.reader = [member, shared](void* record) { return (*shared)(static_cast<R*>(record)->*member); };
        desc_->fields.push_back(std::move(field));
        return *this;
    }

    JsonValueReader<R> value_reader() const {
        std::shared_ptr<const json_detail::RecordDesc> desc = desc_;
        return [desc](R& out) { return json_detail::record_frame(desc, &out); };
    }

private:
    std::shared_ptr<json_detail::RecordDesc> desc_;
};

// The envelope of an internally tagged union: an object holding the tag as a
// string member beside the variant's fields, or an array whose first element
// is the tag. The rest is kept buffered for the variant's own reader:
// the other members in order (an object) or the other elements (an array).
struct JsonTagged {
    std::size_t tag = 0;
    JsonContent rest;
};

// `index_tags_when_buffered`: when reading a buffered value, a non-negative
// integer below the number of tags also selects the variant of that index.
JsonValueReader<JsonTagged> json_tagged(std::string tag_member, std::string expecting, std::vector<std::string> tags,
                                 bool index_tags_when_buffered = false);

// ---------------------------------------------------------------------------
// Entry points.

// Reads one value from a whole JSON text; only spaces, tabs, line feeds and
// carriage returns may follow it. Nesting deeper than 128 levels fails.
template <class T>
std::expected<T, JsonReadError> read_json_text(std::string_view text, const JsonValueReader<T>& value_reader) {
    T out{};
    if (auto error = json_detail::read_text(text, value_reader(out))) return std::unexpected(std::move(*error));
    return out;
}

// Reads one value from a buffered JSON value; errors carry no position.
template <class T>
std::expected<T, JsonReadError> read_json_content(const JsonContent& value, const JsonValueReader<T>& value_reader) {
    T out{};
    if (auto error = json_detail::read_content(value, value_reader(out))) return std::unexpected(std::move(*error));
    return out;
}

// ---------------------------------------------------------------------------
// Texts of the vocabulary, for readers built on top of these.

// "`a`" / "`a` or `b`" / "one of `a`, `b`, `c`".
std::string json_one_of(std::span<const std::string> names);
// "unknown variant `x`, expected ..."; "there are no variants" when empty.
std::string json_unknown_variant(std::string_view found, std::span<const std::string> names);
// The shortest text that reads back as the same number, with ".0" on whole
// numbers and the exponent form for very large or very small magnitudes
// (1e16, 1e-7).
std::string json_float_text(double value);
// How a value is named when it is not what was expected ("string \"x\"").
std::string json_found_text(const JsonContent& value);
std::string json_found_text(const JsonNumber& value);
std::string json_found_text(const Json& value);

}  // namespace quor
