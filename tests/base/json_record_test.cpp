// The typed record reader: tables of JSON inputs with the exact record or
// error text each must give, read from text and from buffered values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json_record.hpp"

namespace quor {
namespace {

// One table row: the JSON text to read and the outcome the helpers below must produce for it,
// either "ok " and the rendered value, or the error text as returned, place included.
struct Case {
    std::string input;
    std::string expected;  // "ok <rendered record>" or the error text
};

// Reads straight from the text, so every error carries its line and column; a success is rendered
// by the caller's function and prefixed with "ok ", so success and failure share one string
// comparison.
template <class T, class Render>
std::string text_outcome(std::string_view input, const JsonValueReader<T>& value_reader, Render render) {
    auto result = read_json_text(input, value_reader);
    if (!result) return result.error().text();
    return "ok " + render(*result);
}

// Reads in two steps: the text is first parsed into a buffered JsonContent, whose own failure is
// marked "unreadable: ", and the typed reader then runs over that buffer, so errors from the
// second step come without a line or column.
template <class T, class Render>
std::string content_outcome(std::string_view input, const JsonValueReader<T>& value_reader, Render render) {
    auto content = read_json_text(input, json_content());
    if (!content) return "unreadable: " + content.error().text();
    auto result = read_json_content(*content, value_reader);
    if (!result) return result.error().text();
    return "ok " + render(*result);
}

// Renders an optional as None or Some(...) to match hand-written expectations; strings are
// inserted as they are, numbers through std::to_string.
template <class T>
std::string opt(const std::optional<T>& value) {
    if (!value) return "None";
    if constexpr (std::is_same_v<T, std::string>)
        return "Some(" + *value + ")";
    else
        return "Some(" + std::to_string(*value) + ")";
}

// ---------------------------------------------------------------------------
// A record with required fields, defaults and optional fields.

struct DaemonInfo {
    std::uint32_t pid = 0;
    std::uint64_t pid_start = 0;
    std::uint16_t port = 0;
    std::optional<std::uint16_t> dashboard_port;
    std::optional<std::string> dashboard_token;
    std::optional<std::string> api_token;
    std::optional<std::string> version;
};

// Fields given no JsonMissing argument must be present; fields marked Default keep the struct's
// initial value when their member is absent. The record name appears in type and length errors,
// and in the array form the field count, seven here, appears as "with 7 elements".
JsonValueReader<DaemonInfo> daemon_info_spec() {
    const auto D = JsonMissing::Default;
    return JsonRecord<DaemonInfo>("struct DaemonInfo")
        .field("pid", &DaemonInfo::pid, json_u32())
        .field("pid_start", &DaemonInfo::pid_start, json_u64(), D)
        .field("port", &DaemonInfo::port, json_u16())
        .field("dashboard_port", &DaemonInfo::dashboard_port, json_optional(json_u16()), D)
        .field("dashboard_token", &DaemonInfo::dashboard_token, json_optional(json_string()), D)
        .field("api_token", &DaemonInfo::api_token, json_optional(json_string()), D)
        .field("version", &DaemonInfo::version, json_optional(json_string()), D)
        .value_reader();
}

// Prints every field in declaration order, so one string shows which members were read and which
// kept their defaults.
std::string render(const DaemonInfo& d) {
    return "pid=" + std::to_string(d.pid) + " pid_start=" + std::to_string(d.pid_start) +
           " port=" + std::to_string(d.port) + " dashboard_port=" + opt(d.dashboard_port) +
           " dashboard_token=" + opt(d.dashboard_token) + " api_token=" + opt(d.api_token) +
           " version=" + opt(d.version);
}

TEST(JsonRecordTest, RecordObjectAndArrayForms) {
    // The tail expected wherever a case sets none of the four optional fields.
    const std::string defaults = " dashboard_port=None dashboard_token=None api_token=None version=None";
    // Columns count from 1 and name the last character read. A missing field is placed before the
    // object's closing brace: the final 0 at column 12 in {"port":4000}, the opening brace at
    // column 1 in {}. A duplicate is placed at the closing quote of the repeated name, column 27
    // in {"pid":10,"port":4000,"pid":10}. A u64 past its maximum, 18446744073709551616, is read as
    // a float and named that way.
    const std::vector<Case> cases = {
        {R"({"pid":10,"port":4000})", "ok pid=10 pid_start=0 port=4000" + defaults},
        {R"({"port":4000,"pid":10})", "ok pid=10 pid_start=0 port=4000" + defaults},
        {R"({"pid":10,"port":4000,"dashboard_port":null,"version":"2.8.1"})",
         "ok pid=10 pid_start=0 port=4000 dashboard_port=None dashboard_token=None api_token=None "
         "version=Some(2.8.1)"},
        // Members that name no field are skipped with their whole value, repeats too.
        {R"({"pid":10,"x":[{"a":[1,{"b":null}]}],"port":4000,"x":1e9})",
         "ok pid=10 pid_start=0 port=4000" + defaults},
        // Member names are matched exactly.
        {R"({"PID":10,"pid":1,"port":2})", "ok pid=1 pid_start=0 port=2" + defaults},
        {R"({"port":4000})", "missing field `pid` at line 1 column 12"},
        {R"({"pid":10})", "missing field `port` at line 1 column 9"},
        {R"({})", "missing field `pid` at line 1 column 1"},
        {R"({"pid":10,"port":4000,"pid":10})", "duplicate field `pid` at line 1 column 27"},
        {R"({"pid":10,"pid":11})", "duplicate field `pid` at line 1 column 15"},
        {R"({"pid":10,"port":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 22"},
        {R"({"pid":-1,"port":1})", "invalid value: integer `-1`, expected u32 at line 1 column 9"},
        {R"({"pid":1.0,"port":1})", "invalid type: floating point `1.0`, expected u32 at line 1 column 10"},
        {R"({"pid":1e2,"port":1})", "invalid type: floating point `100.0`, expected u32 at line 1 column 10"},
        {R"({"pid":"10","port":1})", "invalid type: string \"10\", expected u32 at line 1 column 11"},
        {R"({"pid":[1],"port":1})", "invalid type: sequence, expected u32 at line 1 column 7"},
        {R"({"pid": {},"port":1})", "invalid type: map, expected u32 at line 1 column 8"},
        {R"({"pid":null,"port":1})", "invalid type: null, expected u32 at line 1 column 11"},
        {R"({"pid":true,"port":1})", "invalid type: boolean `true`, expected u32 at line 1 column 11"},
        // A default applies to an absent member only: null is still refused.
        {R"({"pid":1,"pid_start":null,"port":1})", "invalid type: null, expected u64 at line 1 column 25"},
        {R"({"pid":1,"pid_start":18446744073709551615,"port":1})",
         "ok pid=1 pid_start=18446744073709551615 port=1" + defaults},
        {R"({"pid":1,"pid_start":18446744073709551616,"port":1})",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 41"},
        {"{\n  \"pid\": 10,\n  \"port\": \"x\"\n}",
         "invalid type: string \"x\", expected u16 at line 3 column 13"},
        // Array form: fields in declaration order, defaults for the tail.
        {"[10,5,4000]", "ok pid=10 pid_start=5 port=4000" + defaults},
        {R"([10,5,4000,80,"t","a","v"])",
         "ok pid=10 pid_start=5 port=4000 dashboard_port=Some(80) dashboard_token=Some(t) api_token=Some(a) "
         "version=Some(v)"},
        {"[10]", "invalid length 2, expected struct DaemonInfo with 7 elements at line 1 column 3"},
        {"[]", "invalid length 0, expected struct DaemonInfo with 7 elements at line 1 column 1"},
        {"[1,2,3,null,null,null,null,8]", "trailing characters at line 1 column 28"},
        {"[1,2,3,null,null,null,null,]", "trailing comma at line 1 column 28"},
        {"[1,2,3,null,null,null,null x]", "trailing characters at line 1 column 28"},
        // Any other value names the record.
        {R"("x")", "invalid type: string \"x\", expected struct DaemonInfo at line 1 column 3"},
        {"null", "invalid type: null, expected struct DaemonInfo at line 1 column 4"},
        {"5", "invalid type: integer `5`, expected struct DaemonInfo at line 1 column 1"},
        {"false", "invalid type: boolean `false`, expected struct DaemonInfo at line 1 column 5"},
        // Reading stops at the first fault met, before later faults of the text.
        {R"({"pid":"x", !!!)", "invalid type: string \"x\", expected u32 at line 1 column 10"},
        {R"({"pid":1,"pid":2 !!!)", "duplicate field `pid` at line 1 column 14"},
        {R"({"port":1} !!!)", "missing field `pid` at line 1 column 9"},
        // One value, then only white space.
        {"{\"pid\":10,\"port\":4000}\r\n\t ", "ok pid=10 pid_start=0 port=4000" + defaults},
        {R"({"pid":10,"port":4000} {})", "trailing characters at line 1 column 24"},
        {"{\"pid\":10,\"port\":4000}\n{}", "trailing characters at line 2 column 1"},
    };
    // In the array form a missing element is reported by its index after defaulted fields are
    // filled: [10] reads pid, defaults pid_start, then lacks port at index 2, hence "invalid
    // length 2". An element past the seventh is "trailing characters" at that element, column 28
    // in [1,2,3,null,null,null,null,8].
    const auto value_reader = daemon_info_spec();
    for (const auto& c : cases)
        EXPECT_EQ(text_outcome(c.input, value_reader, [](const DaemonInfo& d) { return render(d); }), c.expected)
            << c.input;
}

// ---------------------------------------------------------------------------
// Errors of the text itself, whatever is being read.

TEST(JsonRecordTest, SyntaxErrorsCarryTheirPlace) {
    // Each error is placed at the last character read before the fault: an empty text gives column
    // 0; a trailing comma is placed at the bracket after it, as in [1,] at column 4; an
    // out-of-range number at its final digit, as in [1e400] at column 6; text after the one value
    // at its first character.
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"  \n ", "EOF while parsing a value at line 2 column 1"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {R"({"a")", "EOF while parsing an object at line 1 column 4"},
        {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
        {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
        {R"({"a":1,)", "EOF while parsing a value at line 1 column 7"},
        {"[", "EOF while parsing a list at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {R"({"a" 1})", "expected `:` at line 1 column 6"},
        {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"x", "expected value at line 1 column 1"},
        {"[x]", "expected value at line 1 column 2"},
        {"]", "expected value at line 1 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"[tru]", "expected ident at line 1 column 5"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"[-01]", "invalid number at line 1 column 4"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"[1e400]", "number out of range at line 1 column 6"},
        {R"("abc)", "EOF while parsing a string at line 1 column 4"},
        {R"("a\qb")", "invalid escape at line 1 column 4"},
        {R"("\u12")", "EOF while parsing a string at line 1 column 6"},
        {R"("\u12x4")", "invalid escape at line 1 column 7"},
        {R"("\ud800")", "unexpected end of hex escape at line 1 column 8"},
        {R"("\ud800\n")", "unexpected end of hex escape at line 1 column 9"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {std::string("\"a\0b\"", 5), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {std::string("[1,\0]", 5), "expected value at line 1 column 4"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"{\"\xc3\":1}", "invalid unicode code point at line 1 column 4"},
        {"\xef\xbb\xbf{}", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"{}\n\n  }", "trailing characters at line 3 column 3"},
    };
    // The content reader accepts any value and the renderer prints nothing, so only error texts
    // are compared here.
    for (const auto& c : cases)
        EXPECT_EQ(text_outcome(c.input, json_content(), [](const JsonContent&) { return std::string(); }), c.expected)
            << c.input;
}

TEST(JsonRecordTest, StringsDecodeEscapes) {
    // Reads a whole text as one string value, so each escape is checked in its decoded form.
    const auto read = [](std::string_view text) { return read_json_text(text, json_string()); };
    EXPECT_EQ(read(R"("a\"\\\/\b\f\n\r\tz")").value(), "a\"\\/\b\f\n\r\tz");
    EXPECT_EQ(read(R"("\u00e9\ud83d\ude00")").value(), "\xc3\xa9\xf0\x9f\x98\x80");
    // The expected value is built with an explicit length of 3 so the decoded zero byte in the
    // middle is kept.
    EXPECT_EQ(read(R"("a\u0000b")").value(), std::string("a\0b", 3));
    // A lone trailing surrogate is no text.
    EXPECT_EQ(read(R"("\udc00")").error().text(), "lone leading surrogate in hex escape at line 1 column 7");
}

TEST(JsonRecordTest, NestingIsLimitedTo128Levels) {
    // Builds a text of that many opening brackets followed by as many closing ones, e.g. 2 gives
    // [[]].
    const auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    // Exactly 128 levels read; the 129th opening bracket, at column 129, is refused.
    EXPECT_TRUE(read_json_text(nested(128), json_value()).has_value());
    EXPECT_EQ(read_json_text(nested(129), json_value()).error().text(),
              "recursion limit exceeded at line 1 column 129");
    // A skipped member's containers count too: the limit holds for the
    // whole text, not only for the values that are read.
    const auto skipped = [&](std::size_t levels) { return R"({"pid":1,"port":2,"x":)" + nested(levels) + "}"; };
    // The enclosing object is one level, so 127 nested arrays make 128 and pass; with 128 arrays
    // the last "[" is the 129th level, placed at column 150 since {"pid":1,"port":2,"x": takes the
    // first 22 columns.
    EXPECT_TRUE(read_json_text(skipped(127), daemon_info_spec()).has_value());
    EXPECT_EQ(read_json_text(skipped(128), daemon_info_spec()).error().text(),
              "recursion limit exceeded at line 1 column 150");
}

// ---------------------------------------------------------------------------
// Integer kinds and their exact ranges.

TEST(JsonRecordTest, IntegerKindsAndRanges) {
    // Each case carries its own reader, so one table spans every integer and float kind.
    struct NumberCase {
        std::function<std::string(std::string_view)> read;
        std::string input;
        std::string expected;
    };
    // Wraps a reader into a function from text to outcome string; floats go through
    // json_float_text, with infinities, which the f32 cases expect for 1e39, spelled out here
    // beforehand.
    const auto with = [](auto value_reader) {
        return [value_reader](std::string_view text) {
            return text_outcome(text, value_reader, [](auto v) {
                if constexpr (std::is_floating_point_v<decltype(v)>) {
                    if (std::isinf(v)) return std::string(v < 0 ? "-inf" : "inf");
                    return json_float_text(static_cast<double>(v));
                } else {
                    return std::to_string(v);
                }
            });
        };
    };
    const auto u8 = with(json_u8());
    const auto u16 = with(json_u16());
    const auto u32 = with(json_u32());
    const auto u64 = with(json_u64());
    const auto usize = with(json_usize());
    const auto i32 = with(json_i32());
    const auto i64 = with(json_i64());
    const auto f32 = with(json_f32());
    const auto f64 = with(json_f64());
    // Each integer kind accepts exactly its range and names a value outside it as an integer. A
    // number with a fraction or exponent, "-0", or one too large for any 64-bit integer is named
    // as a floating point: 18446744073709551616 becomes 1.8446744073709552e19. For i64,
    // 9223372036854775808 still fits an unsigned integer and is named as one, while
    // -9223372036854775809 fits none and becomes a float. f32 turns 1e39 into infinity; 1e400 is
    // refused for f64 as out of range.
    const std::vector<NumberCase> cases = {
        {u8, "255", "ok 255"},
        {u8, "256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
        {u8, "-1", "invalid value: integer `-1`, expected u8 at line 1 column 2"},
        {u16, "65535", "ok 65535"},
        {u16, "65536", "invalid value: integer `65536`, expected u16 at line 1 column 5"},
        {u32, "4294967295", "ok 4294967295"},
        {u32, "4294967296", "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
        {u32, "-0", "invalid type: floating point `-0.0`, expected u32 at line 1 column 2"},
        {u32, "7.0", "invalid type: floating point `7.0`, expected u32 at line 1 column 3"},
        {u32, "0.00005", "invalid type: floating point `0.00005`, expected u32 at line 1 column 7"},
        {u32, "1e-7", "invalid type: floating point `1e-7`, expected u32 at line 1 column 4"},
        {u32, "12.5e20", "invalid type: floating point `1.25e21`, expected u32 at line 1 column 7"},
        {u64, "18446744073709551615", "ok 18446744073709551615"},
        {u64, "18446744073709551616",
         "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
        {u64, "-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        {usize, "-5", "invalid value: integer `-5`, expected usize at line 1 column 2"},
        {i32, "-2147483648", "ok -2147483648"},
        {i32, "2147483647", "ok 2147483647"},
        {i32, "2147483648", "invalid value: integer `2147483648`, expected i32 at line 1 column 10"},
        {i32, "-2147483649", "invalid value: integer `-2147483649`, expected i32 at line 1 column 11"},
        {i64, "9223372036854775807", "ok 9223372036854775807"},
        {i64, "-9223372036854775808", "ok -9223372036854775808"},
        {i64, "9223372036854775808",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
        {i64, "-9223372036854775809",
         "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 20"},
        {i64, "\"1\"", "invalid type: string \"1\", expected i64 at line 1 column 3"},
        {f32, "12", "ok 12.0"},
        {f32, "-3", "ok -3.0"},
        {f32, "1.5", "ok 1.5"},
        {f32, "1e39", "ok inf"},
        {f32, "-1e39", "ok -inf"},
        {f32, "\"12\"", "invalid type: string \"12\", expected f32 at line 1 column 4"},
        {f32, "null", "invalid type: null, expected f32 at line 1 column 4"},
        {f64, "1e308", "ok 1e308"},
        {f64, "1e400", "number out of range at line 1 column 5"},
        {f64, "123456789012345678901234567890", "ok 1.2345678901234568e29"},
    };
    // The input is streamed on a mismatch so the failing row can be found.
    for (const auto& c : cases) EXPECT_EQ(c.read(c.input), c.expected) << c.input;
}

TEST(JsonRecordTest, FoundValuesAreNamedAsTheReaderSawThem) {
    // Found values are named as the reader parsed them: 2.50 prints as 2.5, 123456789e7 as
    // 1234567890000000.0, and a string is shown with its escapes restored. Scalars are placed at
    // their last character, containers before their opening bracket, so [true] gives column 0 and
    // " {}" column 1.
    const std::vector<Case> cases = {
        {"null", "invalid type: null, expected a boolean at line 1 column 4"},
        {"1", "invalid type: integer `1`, expected a boolean at line 1 column 1"},
        {"-12", "invalid type: integer `-12`, expected a boolean at line 1 column 3"},
        {"2.50", "invalid type: floating point `2.5`, expected a boolean at line 1 column 4"},
        {"1e16", "invalid type: floating point `1e16`, expected a boolean at line 1 column 4"},
        {"123456789e7", "invalid type: floating point `1234567890000000.0`, expected a boolean at line 1 column 11"},
        {R"("a\"b\\c\n")", "invalid type: string \"a\\\"b\\\\c\\n\", expected a boolean at line 1 column 11"},
        {"[true]", "invalid type: sequence, expected a boolean at line 1 column 0"},
        {" {}", "invalid type: map, expected a boolean at line 1 column 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_outcome(c.input, json_bool(), [](bool b) { return std::string(b ? "true" : "false"); }),
                  c.expected)
            << c.input;
    // The expected phrase comes from the reader: json_string says "a string", json_path says "path
    // string", and a path read succeeds with its escaped backslash decoded.
    EXPECT_EQ(read_json_text("5", json_string()).error().text(),
              "invalid type: integer `5`, expected a string at line 1 column 1");
    EXPECT_EQ(read_json_text("5", json_path()).error().text(),
              "invalid type: integer `5`, expected path string at line 1 column 1");
    EXPECT_EQ(read_json_text(R"("C:\\x")", json_path()).value(), std::filesystem::path("C:\\x"));
}

// ---------------------------------------------------------------------------
// Lists, fixed-length arrays and optional values.

TEST(JsonRecordTest, ListsAndFixedArrays) {
    const auto list = json_list(json_u32());
    // Prints the read values comma-separated inside brackets, so list and fixed-array outcomes
    // share one form.
    const auto join = [](const auto& values) {
        std::string out;
        for (const auto& v : values) {
            if (!out.empty()) out += ',';
            out += std::to_string(v);
        }
        return "[" + out + "]";
    };
    // A list reader accepts only a sequence; an element's error is placed at that element, column
    // 6 at the closing quote of "a" in [1,"a"].
    const std::vector<Case> list_cases = {
        {"[]", "ok []"},
        {"[1, 2 ,3]", "ok [1,2,3]"},
        {"null", "invalid type: null, expected a sequence at line 1 column 4"},
        {R"({"a":1})", "invalid type: map, expected a sequence at line 1 column 0"},
        {R"([1,"a"])", "invalid type: string \"a\", expected u32 at line 1 column 6"},
        {"[1,]", "trailing comma at line 1 column 4"},
    };
    for (const auto& c : list_cases) EXPECT_EQ(text_outcome(c.input, list, join), c.expected) << c.input;

    // A fixed array needs exactly four elements: three is an invalid length placed at the last
    // element; from text, a fifth element is "trailing characters" at that element, column 10;
    // from a buffered value it is counted, "invalid length 5".
    const auto digest = json_fixed_list<std::uint8_t, 4>(json_u8());
    const std::vector<Case> fixed_cases = {
        {"[1,2,3,255]", "ok [1,2,3,255]"},
        {"[1,2,3]", "invalid length 3, expected an array of length 4 at line 1 column 6"},
        {"[1,2,3,4,5]", "trailing characters at line 1 column 10"},
        {"[1,2,3,256]", "invalid value: integer `256`, expected u8 at line 1 column 10"},
        {R"("01020304")", "invalid type: string \"01020304\", expected an array of length 4 at line 1 column 10"},
    };
    for (const auto& c : fixed_cases) EXPECT_EQ(text_outcome(c.input, digest, join), c.expected) << c.input;
    EXPECT_EQ(content_outcome("[1,2,3,4,5]", digest, join), "invalid length 5, expected 4 elements in sequence");

    // Null reads as None; anything else goes to the inner reader, whose error text is passed
    // through unchanged.
    const auto maybe = json_optional(json_u32());
    EXPECT_EQ(text_outcome("null", maybe, [](auto v) { return opt(v); }), "ok None");
    EXPECT_EQ(text_outcome("7", maybe, [](auto v) { return opt(v); }), "ok Some(7)");
    EXPECT_EQ(text_outcome("true", maybe, [](auto v) { return opt(v); }),
              "invalid type: boolean `true`, expected u32 at line 1 column 4");
}

// ---------------------------------------------------------------------------
// Defaults that differ between the object and the array form, and the two
// reader forms side by side.

enum class Tier { Hot, Warm, Cold, Frozen };

// The pairs give the accepted names, in the order the unknown-variant message lists them.
JsonValueReader<Tier> tier_spec() {
    return json_unit_enum<Tier>({{"hot", Tier::Hot}, {"warm", Tier::Warm}, {"cold", Tier::Cold}, {"frozen", Tier::Frozen}});
}

// Fields read with a Default policy keep these initializers when absent, so live stays true unless
// given.
struct Row {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> ppid;
    std::string name;
    std::optional<std::string> session;
    float cpu = 0;
    Tier tier = Tier::Hot;
    bool live = true;
    std::optional<std::uint64_t> exited;
};

// ppid has two policies: Default in the object form, Required in the array form, so an object
// without ppid reads while [1] fails at index 1. session's single Default is filled in both forms.
JsonValueReader<Row> row_spec() {
    const auto R = JsonMissing::Required;
    const auto D = JsonMissing::Default;
    return JsonRecord<Row>("struct Row")
        .field("pid", &Row::pid, json_u32())
        .field("ppid", &Row::ppid, json_optional(json_u32()), D, R)
        .field("name", &Row::name, json_string())
        .field("session", &Row::session, json_optional(json_string()), D)
        .field("cpu", &Row::cpu, json_f32())
        .field("tier", &Row::tier, tier_spec())
        .field("live", &Row::live, json_bool(), D)
        .field("exited", &Row::exited, json_optional(json_u64()), D)
        .value_reader();
}

// kTiers is indexed by the enum's numeric value, so its names must follow the declaration order of
// Tier.
std::string render_row(const Row& r) {
    static const char* const kTiers[] = {"Hot", "Warm", "Cold", "Frozen"};
    return "pid=" + std::to_string(r.pid) + " ppid=" + opt(r.ppid) + " name=" + r.name + " session=" + opt(r.session) +
           " cpu=" + json_float_text(r.cpu) + " tier=" + kTiers[static_cast<int>(r.tier)] +
           " live=" + (r.live ? "true" : "false") + " exited=" + opt(r.exited);
}

TEST(JsonRecordTest, RowDefaultsPerForm) {
    struct FormCase {
        std::string input;
        std::string text;      // outcome read from text
        std::string buffered;  // outcome read from the buffered value
    };
    // The outcome both reader forms give for the well-formed inputs below.
    const std::string row = "ok pid=1 ppid=None name=a session=None cpu=2.5 tier=Cold live=true exited=None";
    // [1,null,"a"] reads pid, ppid and name, defaults session at index 3, then lacks the required
    // cpu at index 4, so "invalid length 4" at column 11, the last character before "]". Buffered
    // outcomes give the same texts without a place, except where extra elements or a text fault
    // make the two forms differ.
    const std::vector<FormCase> cases = {
        {R"({"pid":1,"name":"a","cpu":2.5,"tier":"cold"})", row, row},
        {R"({"tier":{"cold":null},"cpu":2.5,"name":"a","pid":1,"ppid":null})", row, row},
        {R"({"name":"a","tier":"cold"})", "missing field `pid` at line 1 column 25", "missing field `pid`"},
        {R"({"pid":1,"tier":"cold"})", "missing field `name` at line 1 column 22", "missing field `name`"},
        {R"({"pid":1,"name":"a","cpu":1,"tier":"cold","live":null})",
         "invalid type: null, expected a boolean at line 1 column 53", "invalid type: null, expected a boolean"},
        {R"({"pid":1,"pid":1})", "duplicate field `pid` at line 1 column 14", "duplicate field `pid`"},
        {R"([1,null,"a",null,2.5,"cold"])", row, row},
        {R"([1,null,"a",null,2.5,"cold",false,9])",
         "ok pid=1 ppid=None name=a session=None cpu=2.5 tier=Cold live=false exited=Some(9)",
         "ok pid=1 ppid=None name=a session=None cpu=2.5 tier=Cold live=false exited=Some(9)"},
        // `ppid` has no default in the array form; `session` has.
        {"[1]", "invalid length 1, expected struct Row with 8 elements at line 1 column 2",
         "invalid length 1, expected struct Row with 8 elements"},
        {R"([1,null,"a"])", "invalid length 4, expected struct Row with 8 elements at line 1 column 11",
         "invalid length 4, expected struct Row with 8 elements"},
        // Extra elements: the text form stops at them, the buffered form counts them.
        {R"([1,null,"a",null,2.5,"cold",true,null,[]])", "trailing characters at line 1 column 39",
         "invalid length 9, expected 8 elements in sequence"},
        {R"([1,null,"a",null,2.5,"cold",true,null,])", "trailing comma at line 1 column 39",
         "unreadable: trailing comma at line 1 column 39"},
        {R"({"pid":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 17",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"cpu":"12"})", "invalid type: string \"12\", expected f32 at line 1 column 11",
         "invalid type: string \"12\", expected f32"},
        {"7", "invalid type: integer `7`, expected struct Row at line 1 column 1",
         "invalid type: integer `7`, expected struct Row"},
    };
    const auto value_reader = row_spec();
    // Each case is read both ways with the same reader.
    for (const auto& c : cases) {
        EXPECT_EQ(text_outcome(c.input, value_reader, render_row), c.text) << c.input;
        EXPECT_EQ(content_outcome(c.input, value_reader, render_row), c.buffered) << c.input;
    }
}

TEST(JsonRecordTest, UnitVariants) {
    struct EnumCase {
        std::string input;
        std::string text;
        std::string buffered;
    };
    // Names are matched exactly, so a capitalised or space-prefixed name is unknown; the message
    // lists names in the order tier_spec gives them.
    const std::string unknown = "unknown variant `Frozen`, expected one of `hot`, `warm`, `cold`, `frozen`";
    // A variant is a string or a one-name map with a null value. From text, a number, list, null,
    // an empty map or a second name is refused as "expected value"; from a buffered value each
    // gets its own message, such as "expected string or map" for 3.
    const std::vector<EnumCase> cases = {
        {R"("frozen")", "ok 3", "ok 3"},
        {R"({"frozen":null})", "ok 3", "ok 3"},
        {R"( { "warm" : null } )", "ok 1", "ok 1"},
        {R"("Frozen")", unknown + " at line 1 column 8", unknown},
        {R"({"Frozen":null})", unknown + " at line 1 column 9", unknown},
        {R"(" hot")", "unknown variant ` hot`, expected one of `hot`, `warm`, `cold`, `frozen` at line 1 column 6",
         "unknown variant ` hot`, expected one of `hot`, `warm`, `cold`, `frozen`"},
        {R"({"frozen":1})", "invalid type: integer `1`, expected unit at line 1 column 11",
         "invalid type: integer `1`, expected unit"},
        {R"({"frozen":null,"hot":null})", "expected value at line 1 column 14",
         "invalid value: map, expected map with a single key"},
        {"{}", "expected value at line 1 column 2", "invalid value: map, expected map with a single key"},
        {"3", "expected value at line 1 column 1", "invalid type: integer `3`, expected string or map"},
        {" [\"hot\"]", "expected value at line 1 column 2", "invalid type: sequence, expected string or map"},
        {"null", "expected value at line 1 column 1", "invalid type: null, expected string or map"},
    };
    const auto value_reader = tier_spec();
    // Prints the enum's underlying number, so "ok 3" means Frozen.
    const auto index = [](Tier t) { return std::to_string(static_cast<int>(t)); };
    for (const auto& c : cases) {
        EXPECT_EQ(text_outcome(c.input, value_reader, index), c.text) << c.input;
        EXPECT_EQ(content_outcome(c.input, value_reader, index), c.buffered) << c.input;
    }
    // With only two names the message joins them with "or" instead of listing them.
    enum class Kind { Subprocess, Pty };
    const auto kind = json_unit_enum<Kind>({{"subprocess", Kind::Subprocess}, {"pty", Kind::Pty}});
    EXPECT_EQ(read_json_text(R"("PTY")", kind).error().text(),
              "unknown variant `PTY`, expected `subprocess` or `pty` at line 1 column 5");
}

// ---------------------------------------------------------------------------
// Any value.

TEST(JsonRecordTest, AnyValueAsJsonAndAsWritten) {
    // "a" appears twice: the value reader keeps the later value, and dump_compact prints members
    // sorted by name, "a" before "b".
    const auto json = read_json_text(R"({"b":1,"a":[true,null,-2,1.5,"x"],"a":{"z":{}}})", json_value());
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(dump_compact(*json), R"({"a":{"z":{}},"b":1})");
    // Numbers keep their kind: non-negative integers are unsigned, negative ones signed, fractions
    // float, and the u64 maximum reads without loss.
    const auto numbers = read_json_text("[1,-2,1.5,18446744073709551615]", json_value()).value();
    EXPECT_TRUE(numbers[0].is_number_unsigned());
    EXPECT_TRUE(numbers[1].is_number_integer() && !numbers[1].is_number_unsigned());
    EXPECT_TRUE(numbers[2].is_number_float());
    EXPECT_EQ(numbers[3].get<std::uint64_t>(), 18446744073709551615ULL);
    EXPECT_EQ(read_json_text("[1e999]", json_value()).error().text(), "number out of range at line 1 column 6");

    // A buffered JsonContent keeps every member in written order, repeats included, so three
    // members remain where json_value kept two names.
    const auto content = read_json_text(R"({"b":1,"a":2,"b":[-3,2.0]})", json_content()).value();
    ASSERT_EQ(content.kind, JsonContent::Kind::Object);
    ASSERT_EQ(content.members.size(), 3u);
    EXPECT_EQ(content.members[0].name, "b");
    EXPECT_EQ(content.members[1].name, "a");
    EXPECT_EQ(content.members[2].value,
              JsonContent::array({JsonContent::of_number(JsonNumber::of_signed(-3)),
                                  JsonContent::of_number(JsonNumber::of_float(2.0))}));
}

// ---------------------------------------------------------------------------
// Internally tagged unions: the envelope is read from the text, the variant
// from the buffered rest.

struct ShutdownAck {
    std::uint32_t pid = 0;
};
struct Metrics {
    std::uint32_t pid = 0;
    float cpu_pct = 0;
};
struct ErrorReply {
    std::string message;
};
using Reply = std::variant<ShutdownAck, Metrics, ErrorReply>;

// The envelope reads "op" from the text, anywhere in the object, and matches it against the three
// names; the rest of the object, or of an array after its first element, is buffered for the
// variant's record. index_tags lets a buffered number pick a variant by position.
JsonValueReader<Reply> reply_spec(bool index_tags = false) {
    auto envelope = json_tagged("op", "internally tagged enum Reply", {"shutdown_ack", "metrics", "error"}, index_tags);
    // The mapping receives the tag index and the buffered rest; its std::string error becomes the
    // outcome text, and the tests expect no place on it.
    return json_mapped<Reply, JsonTagged>(envelope, [](JsonTagged&& tagged) -> std::expected<Reply, std::string> {
        const auto read = [&](const auto& value_reader) -> std::expected<Reply, std::string> {
            auto value = read_json_content(tagged.rest, value_reader);
            if (!value) return std::unexpected(value.error().text());
            return Reply(*value);
        };
        // Case numbers follow the tag list given to json_tagged: 0 is shutdown_ack, 1 metrics, and
        // any other index reaches the error variant.
        switch (tagged.tag) {
            case 0:
                return read(JsonRecord<ShutdownAck>("struct variant Reply::ShutdownAck")
                                .field("pid", &ShutdownAck::pid, json_u32())
                                .value_reader());
            case 1:
                return read(JsonRecord<Metrics>("struct variant Reply::Metrics")
                                .field("pid", &Metrics::pid, json_u32())
                                .field("cpu_pct", &Metrics::cpu_pct, json_f32())
                                .value_reader());
            default:
                return read(JsonRecord<ErrorReply>("struct variant Reply::Error")
                                .field("message", &ErrorReply::message, json_string())
                                .value_reader());
        }
    });
}

// get_if handles the first two alternatives, so the final std::get is reached only for an
// ErrorReply.
std::string render_reply(const Reply& reply) {
    if (const auto* ack = std::get_if<ShutdownAck>(&reply)) return "ShutdownAck pid=" + std::to_string(ack->pid);
    if (const auto* m = std::get_if<Metrics>(&reply))
        return "Metrics pid=" + std::to_string(m->pid) + " cpu_pct=" + json_float_text(m->cpu_pct);
    return "Error message=" + std::get<ErrorReply>(reply).message;
}

TEST(JsonRecordTest, TaggedUnions) {
    const std::string tags = "expected one of `shutdown_ack`, `metrics`, `error`";
    // Envelope errors are placed like record errors: an unknown tag at its closing quote, column
    // 16 for "shutdown". In the array form the variant's record sees only the elements after the
    // tag, so ["shutdown_ack",1,2] has two where one is expected.
    const std::vector<Case> cases = {
        {R"({"op":"shutdown_ack","pid":4242})", "ok ShutdownAck pid=4242"},
        {R"({"pid":4242,"op":"shutdown_ack"})", "ok ShutdownAck pid=4242"},
        {R"({"pid":1,"op":"metrics","cpu_pct":12.5,"other":[{}]})", "ok Metrics pid=1 cpu_pct=12.5"},
        {R"(["shutdown_ack",77])", "ok ShutdownAck pid=77"},
        // Envelope errors carry their place.
        {R"({"op":"shutdown","pid":1})", "unknown variant `shutdown`, " + tags + " at line 1 column 16"},
        {R"({"op":"Metrics"})", "unknown variant `Metrics`, " + tags + " at line 1 column 15"},
        {R"({"op":"metrics","op":"metrics"})", "duplicate field `op` at line 1 column 20"},
        {R"({"pid":1})", "missing field `op` at line 1 column 8"},
        {R"({"op":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 7"},
        {R"({"op":null})", "invalid type: null, expected variant identifier at line 1 column 10"},
        {R"("x")", "invalid type: string \"x\", expected internally tagged enum Reply at line 1 column 3"},
        {"[]", "missing field `op` at line 1 column 1"},
        {R"({"op":"error","message":"x",})", "trailing comma at line 1 column 29"},
        // The variant's errors carry none.
        {R"(["shutdown_ack"])", "invalid length 0, expected struct variant Reply::ShutdownAck with 1 element"},
        {R"(["shutdown_ack",1,2])", "invalid length 2, expected 1 element in sequence"},
        {R"(["metrics",1])", "invalid length 1, expected struct variant Reply::Metrics with 2 elements"},
        {R"(["metrics",1,2,3])", "invalid length 3, expected 2 elements in sequence"},
        {R"({"op":"metrics"})", "missing field `pid`"},
        {R"({"op":"metrics","pid":1})", "missing field `cpu_pct`"},
        {R"({"op":"shutdown_ack","pid":-1})", "invalid value: integer `-1`, expected u32"},
        {R"({"op":"shutdown_ack","pid":1,"pid":1})", "duplicate field `pid`"},
        {R"({"op":"error","message":null})", "invalid type: null, expected a string"},
    };
    const auto value_reader = reply_spec();
    for (const auto& c : cases) EXPECT_EQ(text_outcome(c.input, value_reader, render_reply), c.expected) << c.input;

    // Read from a buffered value, a number may select the variant by index
    // when the union allows it.
    const auto indexed = reply_spec(true);
    // A buffered 1 selects index 1, metrics; 3 is past the three names and refused.
    EXPECT_EQ(content_outcome(R"({"op":1,"pid":3,"cpu_pct":1})", indexed, render_reply), "ok Metrics pid=3 cpu_pct=1.0");
    EXPECT_EQ(content_outcome(R"({"op":3})", indexed, render_reply),
              "invalid value: integer `3`, expected variant index 0 <= i < 3");
    // From text the tag must be a string, whatever index_tags says.
    EXPECT_EQ(text_outcome(R"({"op":1})", indexed, render_reply),
              "invalid type: integer `1`, expected variant identifier at line 1 column 7");
}

TEST(JsonRecordTest, ErrorsAfterAValueInsideARecordArePlacedAfterIt) {
    struct Wrapper {
        Reply reply;
        std::uint32_t n = 0;
    };
    const auto value_reader = JsonRecord<Wrapper>("struct Wrapper")
                          .field("reply", &Wrapper::reply, reply_spec())
                          .field("n", &Wrapper::n, json_u32(), JsonMissing::Default)
                          .value_reader();
    // The reply value ends at its inner closing brace, column 30, and the variant's missing-pid
    // error, which has no place of its own, is placed there.
    EXPECT_EQ(read_json_text(R"({"reply":{"op":"shutdown_ack"},"n":1})", value_reader).error().text(),
              "missing field `pid` at line 1 column 30");
    EXPECT_EQ(read_json_text(R"({"reply":{"op":"shutdown_ack","pid":2},"n":3})", value_reader)->n, 3u);
}

// Whatever reads from text reads the same from the buffered value.
TEST(JsonRecordTest, BothFormsAgreeOnWhatTheyAccept) {
    // Each input must read from text, and the buffered read must give the same string: a skipped
    // nested member, a negative float in the array form, an exponent float for cpu and the map
    // form of a variant.
    const std::vector<std::string> inputs = {
        R"({"pid":1,"name":"a","cpu":2,"tier":"hot","exited":5})",
        R"([7,8,"b","s",-1.5,{"warm":null}])",
        R"({"x":{"pid":"nested"},"pid":0,"name":"","cpu":1e2,"tier":"frozen","live":false})",
    };
    const auto value_reader = row_spec();
    for (const auto& input : inputs) {
        const auto text = text_outcome(input, value_reader, render_row);
        EXPECT_EQ(text.substr(0, 3), "ok ") << input << ": " << text;
        EXPECT_EQ(content_outcome(input, value_reader, render_row), text) << input;
    }
}

// json_one_of writes one name bare, two joined by "or", and three or more as "one of" a comma
// list. json_float_text keeps ".0" on whole numbers and uses exponent form from 1e16 up and below
// 1e-5, as 1e15 against 1e16 and 0.00001 against 0.000001 show.
TEST(JsonRecordTest, VocabularyTexts) {
    const std::vector<std::string> one = {"a"};
    const std::vector<std::string> two = {"a", "b"};
    const std::vector<std::string> three = {"a", "b", "c"};
    EXPECT_EQ(json_one_of(one), "`a`");
    EXPECT_EQ(json_one_of(two), "`a` or `b`");
    EXPECT_EQ(json_one_of(three), "one of `a`, `b`, `c`");
    EXPECT_EQ(json_unknown_variant("x", std::vector<std::string>{}), "unknown variant `x`, there are no variants");
    const std::vector<std::pair<double, std::string>> floats = {
        {0.0, "0.0"},      {-0.0, "-0.0"},     {1.0, "1.0"},         {0.1, "0.1"},      {100.0, "100.0"},
        {1e15, "1000000000000000.0"}, {1e16, "1e16"}, {1.5e300, "1.5e300"}, {0.0001, "0.0001"}, {0.00001, "0.00001"},
        {0.000001, "1e-6"}, {2.5e-5, "0.000025"}, {-12.25, "-12.25"}, {5e-324, "5e-324"},
    };
    for (const auto& [value, text] : floats) EXPECT_EQ(json_float_text(value), text);
    // json_found_text names buffered and Json values alike with the words the error messages use,
    // escaping the quotes inside a string.
    EXPECT_EQ(json_found_text(JsonContent::of_string("it's \"q\"")), "string \"it's \\\"q\\\"\"");
    EXPECT_EQ(json_found_text(JsonContent::array({})), "sequence");
    EXPECT_EQ(json_found_text(JsonContent::object({})), "map");
    EXPECT_EQ(json_found_text(Json(5u)), "integer `5`");
    EXPECT_EQ(json_found_text(Json(-5)), "integer `-5`");
    EXPECT_EQ(json_found_text(Json(1.5)), "floating point `1.5`");
    EXPECT_EQ(json_found_text(Json("x")), "string \"x\"");
    EXPECT_EQ(json_found_text(Json(true)), "boolean `true`");
    EXPECT_EQ(json_found_text(Json(nullptr)), "null");
    EXPECT_EQ(json_found_text(Json::array()), "sequence");
}

}  // namespace
}  // namespace quor
