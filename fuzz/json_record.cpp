// The typed record reader: one record with a field of every kind of value
// reader, read from the text and from the text buffered as written; and the
// JSON reader of payloads.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/json_record.hpp"
#include "fuzz_input.hpp"

namespace {

using namespace quor;

// Read by json_unit_enum from the strings "hot" and "cold".
enum class Tier { Hot, Cold };

// Ack and Failure are the two alternatives of Reply, which reply_reader picks between by the "op"
// member.
struct Ack {
    std::uint32_t pid = 0;
};
struct Failure {
    std::string message;
    std::optional<float> load;
};
using Reply = std::variant<Ack, Failure>;

// Holds one field for each value reader the record reader offers, plus a list of itself, so nested
// records go through the same reader; "name" is the only field given no JsonMissing argument.
struct Everything {
    bool flag = false;
    std::string name;
    std::filesystem::path path;
    std::uint8_t u8 = 0;
    std::uint16_t u16 = 0;
    std::uint32_t u32 = 0;
    std::uint64_t u64 = 0;
    std::size_t usize = 0;
    std::int32_t i32 = 0;
    std::int64_t i64 = 0;
    float f32 = 0;
    double f64 = 0;
    Json value;
    JsonContent content;
    std::optional<std::string> maybe;
    std::vector<std::uint16_t> list;
    std::array<std::uint8_t, 3> fixed{};
    Tier tier = Tier::Hot;
    Reply reply;
    std::vector<Everything> children;
};

JsonValueReader<Reply> reply_reader() {
    auto envelope = json_tagged("op", "internally tagged enum Reply", {"ack", "failure"}, true);
    // The envelope yields a tag index and the remaining members. Tag 0, the first name "ack",
    // reads them as Ack; any other tag reads them as Failure. A failed inner read becomes this
    // reader's error through its text.
    return json_mapped<Reply, JsonTagged>(envelope, [](JsonTagged&& tagged) -> std::expected<Reply, std::string> {
        if (tagged.tag == 0) {
            auto ack = read_json_content(tagged.rest, JsonRecord<Ack>("struct variant Reply::Ack")
                                                          .field("pid", &Ack::pid, json_u32())
                                                          .value_reader());
            if (!ack) return std::unexpected(ack.error().text());
            return Reply(*ack);
        }
        // "load" pairs json_optional over json_f32 with JsonMissing::Default, while "message"
        // takes no JsonMissing argument.
        auto failure = read_json_content(
            tagged.rest, JsonRecord<Failure>("struct variant Reply::Failure")
                             .field("message", &Failure::message, json_string())
                             .field("load", &Failure::load, json_optional(json_f32()), JsonMissing::Default)
                             .value_reader());
        if (!failure) return std::unexpected(failure.error().text());
        return Reply(*failure);
    });
}

// depth bounds the nesting. Each level builds its children reader with depth - 1, and at 0 the
// "children" field is left out. So everything_reader(2) reads a top record, its children and their
// children, and a "children" member below that is not read as a field.
JsonValueReader<Everything> everything_reader(int depth) {
    const auto D = JsonMissing::Default;
    JsonRecord<Everything> record("struct Everything");
    record.field("flag", &Everything::flag, json_bool(), D)
        .field("name", &Everything::name, json_string())
        .field("path", &Everything::path, json_path(), D)
        .field("u8", &Everything::u8, json_u8(), D)
        .field("u16", &Everything::u16, json_u16(), D)
        .field("u32", &Everything::u32, json_u32(), D)
        .field("u64", &Everything::u64, json_u64(), D)
        .field("usize", &Everything::usize, json_usize(), D)
        .field("i32", &Everything::i32, json_i32(), D)
        .field("i64", &Everything::i64, json_i64(), D)
        .field("f32", &Everything::f32, json_f32(), D)
        .field("f64", &Everything::f64, json_f64(), D)
        .field("value", &Everything::value, json_value(), D)
        .field("content", &Everything::content, json_content(), D)
        .field("maybe", &Everything::maybe, json_optional(json_string()), D, JsonMissing::Required)
        .field("list", &Everything::list, json_list(json_u16()), D)
        .field("fixed", &Everything::fixed, json_fixed_list<std::uint8_t, 3>(json_u8()), D)
        .field("tier", &Everything::tier, json_unit_enum<Tier>({{"hot", Tier::Hot}, {"cold", Tier::Cold}}), D)
        .field("reply", &Everything::reply, reply_reader(), D);
    if (depth > 0) record.field("children", &Everything::children, json_list(everything_reader(depth - 1)), D);
    return record.value_reader();
}

// Runs the text writers over what was read: both floats, the buffered content and the value, then
// each child the same way.
void look_at(const Everything& record) {
    (void)json_float_text(record.f32);
    (void)json_float_text(record.f64);
    (void)json_found_text(record.content);
    (void)json_found_text(record.value);
    (void)dump_compact(record.value);
    for (const auto& child : record.children) look_at(child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built once for the whole run, because building it builds the nested readers three levels
    // deep.
    static const auto reader = everything_reader(2);
    const std::string_view text = fuzz::as_text(data, size);
    // The input is read straight from text here, and buffered first as content and then read
    // below; both results are looked at, but they are not compared.
    if (auto record = read_json_text(text, reader)) look_at(*record);
    if (auto content = read_json_text(text, json_content())) {
        (void)json_found_text(*content);
        if (auto record = read_json_content(*content, reader)) look_at(*record);
    }
    // The same input is also parsed as an untyped value and written back compactly.
    if (auto value = parse_json(text)) (void)dump_compact(*value);
    return 0;
}
