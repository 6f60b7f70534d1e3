// The rule parsers and loaders: tables of JSON elements with the exact
// error text or record each gives.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_record.hpp"
#include "rules/rule_parse.hpp"

namespace quor::rules {

namespace {

// Turns JSON text into a Json value so the tables below can be written as text.
Json parse(std::string_view text) { return Json::parse(text); }

// One table row: an element and the exact error text its parse must give.
struct ErrorCase {
    std::string element;   // JSON text of one element
    std::string expected;  // the error text
};

// Collapses the parse result to one string: the error text, or the word parsed when the entry is
// accepted, so a row that wrongly parses fails the comparison with a readable value. The index 0
// only sets entry_index; none of the expected errors contain it.
std::string command_error(std::string_view element) {
    auto rule = parse_bad_command_entry(parse(element), 0);
    return rule ? std::string("parsed") : rule.error();
}

// Same as command_error for bad_pipelines entries; their parser takes no entry index.
std::string pipeline_error(std::string_view element) {
    auto rule = parse_bad_pipeline_entry(parse(element));
    return rule ? std::string("parsed") : rule.error();
}

TEST(RuleParseTest, BadCommandErrors) {
    // A valid match and replacement, so each row built on it fails only at the field it adds.
    const std::string base = R"("match":"git","replacement":"gh")";
    // The rows show how errors read. A match_mode is quoted with JSON escaping, so re"x appears
    // with a backslash before the quote. Wrapper names are lowercased before the check, so Doas is
    // reported as doas. With several unknown keys the alphabetically first is named: alpha before
    // zeta, aa before zz. A bad top-level glob gives the bare translator text, while a bad
    // argument pattern is prefixed with its list and pattern. Regex errors quote the wrapped
    // expression (?i)^(?:...)$, and an any_of element reuses the top-level arguments messages.
    const std::vector<ErrorCase> cases = {
        {"5", "bad_commands entry is not a JSON object"},
        {"[]", "bad_commands entry is not a JSON object"},
        {R"({"replacement":"x"})", "bad_commands entry missing required string field \"match\""},
        {R"({"match":5,"replacement":"x"})", "bad_commands entry missing required string field \"match\""},
        {R"({"match":"git"})", "bad_commands entry missing required string field \"replacement\""},
        {R"({"match":"git","replacement":null})", "bad_commands entry missing required string field \"replacement\""},
        {"{" + base + R"(,"match_mode":"Regex"})",
         "bad_commands entry has unknown match_mode \"Regex\"; expected \"glob\" or \"regex\""},
        {"{" + base + R"(,"match_mode":"re\"x"})",
         "bad_commands entry has unknown match_mode \"re\\\"x\"; expected \"glob\" or \"regex\""},
        {R"({"match":"a]","replacement":"x"})", "unmatched ']' in glob pattern"},
        {R"({"match":"[abc","replacement":"x"})", "unmatched '[' in glob pattern"},
        {R"({"match":"(","replacement":"x","match_mode":"regex"})", "missing ): (?i)^(?:()$"},
        // A plain glob too long to be taken on trust is compiled here too.
        {R"({"match":")" + std::string(100'000, '?') + R"(","replacement":"x"})", "pattern too large - compile failed"},
        // Checks run in order: the match mode before the wrappers, the
        // wrappers before the arguments, the arguments before the pattern.
        {R"({"match":"a]","replacement":"x","match_mode":"x","through_wrappers":5})",
         "bad_commands entry has unknown match_mode \"x\"; expected \"glob\" or \"regex\""},
        {R"({"match":"a]","replacement":"x","through_wrappers":5,"arguments":5})", "through_wrappers must be an array"},
        {R"({"match":"a]","replacement":"x","arguments":5})", "arguments must be a JSON object"},
        // through_wrappers
        {"{" + base + R"(,"through_wrappers":null})", "through_wrappers must be an array"},
        {"{" + base + R"(,"through_wrappers":"sudo"})", "through_wrappers must be an array"},
        {"{" + base + R"(,"through_wrappers":["doas",5]})", "through_wrappers entries must be strings"},
        {"{" + base + R"(,"through_wrappers":["sudo","Doas"]})",
         "unsupported through_wrappers entry \"doas\"; expected sudo, env, command, or exec"},
        // arguments
        {"{" + base + R"(,"arguments":null})", "arguments must be a JSON object"},
        {"{" + base + R"(,"arguments":{}})", "arguments must contain at least one non-empty predicate"},
        {"{" + base + R"(,"arguments":{"prefix":[]}})", "arguments must contain at least one non-empty predicate"},
        {"{" + base + R"(,"arguments":{"any_of":[]}})", "arguments must contain at least one non-empty predicate"},
        {"{" + base + R"(,"arguments":{"zeta":1,"any":["x"],"alpha":2}})", "arguments has unknown field \"alpha\""},
        {"{" + base + R"(,"arguments":{"Any":["x"]}})", "arguments has unknown field \"Any\""},
        {"{" + base + R"(,"arguments":{"any_of":{}}})", "arguments.any_of must be an array"},
        {"{" + base + R"(,"arguments":{"any_of":[5]}})", "arguments must be a JSON object"},
        {"{" + base + R"(,"arguments":{"any_of":[{}]}})", "arguments must contain at least one non-empty predicate"},
        {"{" + base + R"(,"arguments":{"prefix":"x"}})", "arguments.prefix must be an array"},
        {"{" + base + R"(,"arguments":{"none":null}})", "arguments.none must be an array"},
        {"{" + base + R"(,"arguments":{"any":[5]}})", "arguments.any pattern must be a string or JSON object"},
        {"{" + base + R"(,"arguments":{"all":[{"match":"x","zz":1,"aa":2}]}})",
         "arguments.all pattern has unknown field \"aa\""},
        {"{" + base + R"(,"arguments":{"all":[{"match_mode":"regex"}]}})",
         "arguments.all pattern missing required string field \"match\""},
        {"{" + base + R"(,"arguments":{"ordered":[{"match":"x","match_mode":"pcre"}]}})",
         "arguments.ordered has unknown match_mode \"pcre\"; expected \"glob\" or \"regex\""},
        {"{" + base + R"(,"arguments":{"contiguous":["ok","["]}})",
         "arguments.contiguous has invalid pattern \"[\": unmatched '[' in glob pattern"},
        {"{" + base + R"(,"arguments":{"any":[{"match":"(","match_mode":"regex"}]}})",
         "arguments.any has invalid pattern \"(\": missing ): (?i)^(?:()$"},
        {"{" + base + R"(,"arguments":{"short_flags_any":"r"}})", "arguments.short_flags_any must be an array"},
        {"{" + base + R"(,"arguments":{"short_flags_all":[5]}})", "arguments.short_flags_all entries must be strings"},
        {"{" + base + R"(,"arguments":{"short_flags_any":[""]}})",
         "arguments.short_flags_any entries must be one flag character"},
        {"{" + base + R"(,"arguments":{"short_flags_any":["rf"]}})",
         "arguments.short_flags_any entry \"rf\" must be one flag character without '-'"},
        {"{" + base + R"(,"arguments":{"short_flags_any":["-"]}})",
         "arguments.short_flags_any entry \"-\" must be one flag character without '-'"},
        // The lists are examined in their fixed order, whatever the keys' order.
        {"{" + base + R"(,"arguments":{"none":[5],"any_of":[{}],"prefix":5}})",
         "arguments must contain at least one non-empty predicate"},
        {"{" + base + R"(,"arguments":{"short_flags_any":[5],"none":5}})", "arguments.none must be an array"},
    };
    // Printing the element identifies the failing row.
    for (const auto& c : cases) EXPECT_EQ(command_error(c.element), c.expected) << c.element;
}

// Builds the predicate {"any":["x"]} wrapped levels times in a one-element any_of: levels 0 gives
// the bare predicate, and levels 2 gives {"any_of":[{"any_of":[{"any":["x"]}]}]}.
Json nested_any_of(std::size_t levels) {
    Json predicate = {{"any", {"x"}}};
    for (std::size_t i = 0; i < levels; ++i) predicate = {{"any_of", Json::array({predicate})}};
    return predicate;
}

// An empty list next to a non-empty one is accepted and kept empty. Plain strings become
// ArgPattern entries with the regex flag false, and a one-character short flag is stored as a
// char32_t.
TEST(RuleParseTest, OneNonEmptyListIsEnough) {
    const auto predicate = parse_arguments_predicate(parse(R"({"prefix":[],"none":["x"]})"), 0);
    ASSERT_TRUE(predicate.has_value()) << predicate.error();
    EXPECT_TRUE(predicate->prefix.empty());
    EXPECT_EQ(predicate->none, (std::vector<ArgPattern>{{"x", false}}));
    EXPECT_EQ(parse_arguments_predicate(parse(R"({"short_flags_any":["r"]})"), 0)->short_flags_any,
              (std::vector<char32_t>{U'r'}));
}

// The second argument is the depth the predicate starts at. Eight wrappers parse and nine are
// refused. Starting directly at depth 9 fails with the nesting message even on the non-object 5,
// so the depth limit is checked before the value's type.
TEST(RuleParseTest, AnyOfNestsAtMostEightLevels) {
    EXPECT_TRUE(parse_arguments_predicate(nested_any_of(8), 0).has_value());
    EXPECT_EQ(parse_arguments_predicate(nested_any_of(9), 0).error(), "arguments.any_of nesting exceeds 8 levels");
    EXPECT_EQ(parse_arguments_predicate(parse("5"), 9).error(), "arguments.any_of nesting exceeds 8 levels");
}

// The 7 passed in comes back as entry_index. The input also shows what is tolerated: an unknown
// top-level key is ignored, a non-string match_mode falls back to glob, non-string passthrough
// prefixes are dropped while "[" is kept unchecked, and wrapper names are lowercased.
TEST(RuleParseTest, BadCommandRecord) {
    const auto rule = parse_bad_command_entry(parse(R"({
        "match": "git", "replacement": "gh", "reason": "No git.", "id": "no-git",
        "match_mode": 5, "passthrough_prefixes": ["a", 5, "[", null], "allow_override": true,
        "through_wrappers": ["SUDO", "Env"], "unknown": {"x": 1},
        "arguments": {"prefix": ["push", {"match": "-f|--force", "match_mode": "regex"}],
                      "short_flags_all": ["R", "\u00e9"], "any_of": [{"none": [{"match": "x"}]}]}
    })"), 7);
    ASSERT_TRUE(rule.has_value()) << rule.error();
    // Built field by field, then compared whole, so any field the parser sets differently fails
    // the test.
    BadCommandRule expected;
    expected.match = "git";
    expected.replacement = "gh";
    expected.reason = "No git.";
    expected.id = "no-git";
    expected.passthrough_prefixes = {"a", "["};
    expected.through_wrappers = {"sudo", "env"};
    ArgumentsPredicate nested;
    nested.none = {ArgPattern{"x", false}};
    ArgumentsPredicate arguments;
    arguments.prefix = {ArgPattern{"push", false}, ArgPattern{"-f|--force", true}};
    // A non-ASCII flag such as U+00E9 is kept as one code point.
    arguments.short_flags_all = {U'R', U'\u00e9'};
    arguments.any_of = {nested};
    expected.arguments = arguments;
    // The parser fills source with a default RuleSource rather than leaving it empty, as the
    // second check below confirms.
    expected.source = RuleSource{};
    expected.entry_index = 7;
    expected.is_regex = false;
    expected.allow_override = true;
    EXPECT_EQ(*rule, expected);

    // Values of another type read as their defaults.
    const auto plain = parse_bad_command_entry(
        parse(R"({"match":"rm","replacement":"trash","reason":5,"id":null,"passthrough_prefixes":"x",
                  "allow_override":"yes","match_mode":"regex"})"),
        0);
    // Each ill-typed optional field reads as its default. A numeric reason reads as empty, a null
    // id as absent, a string passthrough_prefixes as no prefixes, and allow_override "yes" as
    // false. The string "regex" still selects regex mode.
    ASSERT_TRUE(plain.has_value()) << plain.error();
    EXPECT_EQ(plain->reason, "");
    EXPECT_FALSE(plain->id.has_value());
    EXPECT_TRUE(plain->passthrough_prefixes.empty());
    EXPECT_FALSE(plain->allow_override);
    EXPECT_TRUE(plain->is_regex);
    EXPECT_TRUE(plain->through_wrappers.empty());
    EXPECT_FALSE(plain->arguments.has_value());
    ASSERT_TRUE(plain->source.has_value());
    EXPECT_EQ(*plain->source, RuleSource{});
    // An empty string id stays present as an empty id, unlike the null id above.
    EXPECT_TRUE(parse_bad_command_entry(parse(R"({"match":"x","replacement":"y","id":""})"), 0)->id == "");
}

TEST(RuleParseTest, BadPipelineErrors) {
    // Two valid stages, so rows built on it reach the replacement checks.
    const std::string two = R"("stages":[{"match":"cat"},{"match":"grep"}])";
    // Stage errors name the stage by its zero-based position. The stage count is checked only
    // after every stage parses, and the replacement, which must be a string, is checked after the
    // count.
    const std::vector<ErrorCase> cases = {
        {"null", "bad_pipelines entry is not a JSON object"},
        {R"({"replacement":"x"})", "bad_pipelines entry missing required array field \"stages\""},
        {R"({"stages":{},"replacement":"x"})", "bad_pipelines entry missing required array field \"stages\""},
        {R"({"stages":[],"replacement":"x"})", "bad_pipelines entry must contain at least two stages"},
        {R"({"stages":[{"match":"cat"}],"replacement":"x"})", "bad_pipelines entry must contain at least two stages"},
        // A malformed stage is reported first, before the stage count and
        // the replacement.
        {R"({"stages":[{"match":5}]})", "bad_pipelines stage 0 missing required string field \"match\""},
        {R"({"stages":[{"match":"cat"},"grep"]})", "bad_pipelines stage 1 must be a JSON object"},
        {R"({"stages":[{"match":"cat","match_mode":"Glob"},{}]})",
         "bad_pipelines stage 0 has unknown match_mode \"Glob\"; expected \"glob\" or \"regex\""},
        {R"({"stages":[{"match":"a]"},{"match":"b"}]})",
         "bad_pipelines stage 0 has invalid pattern \"a]\": unmatched ']' in glob pattern"},
        {R"({"stages":[{"match":"a"},{"match":"(","match_mode":"regex"}]})",
         "bad_pipelines stage 1 has invalid pattern \"(\": missing ): (?i)^(?:()$"},
        // Errors inside a stage's wrappers and arguments carry no label.
        {R"({"stages":[{"match":"a","through_wrappers":["nice"]},{"match":"b"}]})",
         "unsupported through_wrappers entry \"nice\"; expected sudo, env, command, or exec"},
        {R"({"stages":[{"match":"a"},{"match":"b","arguments":{"prefix":[5]}}]})",
         "arguments.prefix pattern must be a string or JSON object"},
        {"{" + two + "}", "bad_pipelines entry missing required string field \"replacement\""},
        {"{" + two + R"(,"replacement":["x"]})", "bad_pipelines entry missing required string field \"replacement\""},
    };
    for (const auto& c : cases) EXPECT_EQ(pipeline_error(c.element), c.expected) << c.element;
}

// Keys the pipeline parser does not read are ignored, including a stage's extra key and a
// top-level match_mode. Each stage carries its own match mode, and wrapper names are lowercased,
// so Sudo becomes sudo.
TEST(RuleParseTest, BadPipelineRecord) {
    const auto rule = parse_bad_pipeline_entry(parse(R"({
        "stages": [{"match": "curl|wget", "match_mode": "regex", "extra": 1},
                   {"match": "sh", "through_wrappers": ["Sudo"], "arguments": {"none": ["-n"]}}],
        "replacement": "download first", "id": "no-pipe-to-shell", "allow_override": true,
        "match_mode": "not-looked-at"
    })"));
    ASSERT_TRUE(rule.has_value()) << rule.error();
    BadPipelineRule expected;
    PipelineStage first;
    first.match = "curl|wget";
    first.is_regex = true;
    PipelineStage second;
    second.match = "sh";
    second.through_wrappers = {"sudo"};
    ArgumentsPredicate none;
    none.none = {ArgPattern{"-n", false}};
    second.arguments = none;
    expected.stages = {first, second};
    expected.replacement = "download first";
    expected.id = "no-pipe-to-shell";
    expected.allow_override = true;
    EXPECT_EQ(*rule, expected);
}

// A malformed element is skipped with one warning line of the form quor: skipping malformed <list>
// rule: <error>; ignoring. The survivors keep their position in the source array: git and npm sit
// at 1 and 3, not 0 and 1.
TEST(RuleParseTest, LoadersSkipMalformedElementsAndKeepPositions) {
    std::vector<std::string> lines;
    const LineSink warn = [&](std::string_view line) { lines.emplace_back(line); };

    const auto commands = read_json_text(R"([
        {"match":"a]","replacement":"x"},
        {"match":"git","replacement":"gh"},
        5,
        {"match":"npm","replacement":"pnpm"}
    ])", bad_commands_reader(warn));
    ASSERT_TRUE(commands.has_value());
    ASSERT_EQ(commands->size(), 2u);
    EXPECT_EQ((*commands)[0].match, "git");
    EXPECT_EQ((*commands)[0].entry_index, 1u);
    EXPECT_EQ((*commands)[1].match, "npm");
    EXPECT_EQ((*commands)[1].entry_index, 3u);
    // Warnings come out in element order, one per skipped element.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "quor: skipping malformed bad_commands rule: unmatched ']' in glob pattern; ignoring",
                         "quor: skipping malformed bad_commands rule: bad_commands entry is not a JSON object; ignoring",
                     }));

    lines.clear();
    const auto pipelines = read_json_text(R"([
        {"stages":[{"match":"cat"},{"match":"grep"}],"replacement":"rg"},
        {"stages":[{"match":"cat"}],"replacement":"x"}
    ])", bad_pipelines_reader(warn));
    ASSERT_TRUE(pipelines.has_value());
    ASSERT_EQ(pipelines->size(), 1u);
    EXPECT_EQ(pipelines->front().replacement, "rg");
    EXPECT_EQ(lines, (std::vector<std::string>{"quor: skipping malformed bad_pipelines rule: bad_pipelines entry must "
                                               "contain at least two stages; ignoring"}));

    // A top-level value that is not an array fails the whole read instead of being skipped, with a
    // message naming the type found.
    EXPECT_EQ(read_json_text("null", bad_commands_reader(warn)).error().message,
              "invalid type: null, expected a sequence");
    EXPECT_EQ(read_json_text(R"({"a":1})", bad_pipelines_reader(warn)).error().message,
              "invalid type: map, expected a sequence");
    // An empty array is a valid, empty rule list.
    EXPECT_TRUE(read_json_text("[]", bad_commands_reader(warn))->empty());
}

// One hundred copies of [a-z]{1000} exceed the regex engine's memory budget. The rule is skipped
// like any malformed one, and the next element keeps index 1.
TEST(RuleParseTest, AnAbsurdPatternIsAMalformedRule) {
    std::string huge;
    for (int i = 0; i < 100; ++i) huge += "[a-z]{1000}";
    std::vector<std::string> lines;
    const Json element = {{"match", huge}, {"match_mode", "regex"}, {"replacement", "x"}};
    const auto rules = load_bad_command_elements(std::vector<Json>{element, parse(R"({"match":"ok","replacement":"y"})")},
                                         [&](std::string_view line) { lines.emplace_back(line); });
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules[0].entry_index, 1u);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "quor: skipping malformed bad_commands rule: pattern too large - compile failed; ignoring"}));
}

// The two keys read inside a settings record from JSON text.
struct SettingsFile {
    std::vector<BadCommandRule> bad_commands;
    std::vector<BadPipelineRule> bad_pipelines;
};

// Both keys are read inside a named record through the same element readers as above. Malformed
// elements still only warn, while a wrong container type fails the read with a line and column.
TEST(RuleParseTest, ReadersInsideASettingsRecord) {
    std::vector<std::string> lines;
    const LineSink warn = [&](std::string_view line) { lines.emplace_back(line); };
    const auto value_reader = JsonRecord<SettingsFile>("struct RawRepoQuorConfig")
                          .field("bad_commands", &SettingsFile::bad_commands, bad_commands_reader(warn),
                                 JsonMissing::Default)
                          .field("bad_pipelines", &SettingsFile::bad_pipelines, bad_pipelines_reader(warn),
                                 JsonMissing::Default)
                          .value_reader();
    const auto read = [&](std::string_view text) { return read_json_text(text, value_reader); };

    // text() adds the position to the message; here column 20 is the last character of null.
    EXPECT_EQ(read(R"({"bad_commands":null})").error().text(),
              "invalid type: null, expected a sequence at line 1 column 20");
    EXPECT_EQ(read(R"({"bad_pipelines":{}})").error().text(),
              "invalid type: map, expected a sequence at line 1 column 17");
    EXPECT_TRUE(read(R"({"bad_commands":[]})")->bad_commands.empty());
    EXPECT_TRUE(lines.empty());

    // The middle element's numeric match makes it malformed; it is skipped with one warning, and
    // the third element keeps index 2.
    const auto three = read(R"({"bad_commands":[{"match":"a","replacement":"b"},{"match":5},
                                                 {"match":"c","replacement":"d"}]})");
    ASSERT_TRUE(three.has_value()) << three.error().text();
    ASSERT_EQ(three->bad_commands.size(), 2u);
    EXPECT_EQ(three->bad_commands[0].entry_index, 0u);
    EXPECT_EQ(three->bad_commands[1].entry_index, 2u);
    EXPECT_EQ(lines, (std::vector<std::string>{"quor: skipping malformed bad_commands rule: bad_commands entry "
                                               "missing required string field \"match\"; ignoring"}));

    // Element lines come out before a later fault fails the whole file.
    lines.clear();
    // The single warning is for the 5 in the first array; column 34 is the closing quote of the
    // repeated key name.
    EXPECT_EQ(read(R"({"bad_commands":[5],"bad_commands":[]})").error().text(),
              "duplicate field `bad_commands` at line 1 column 34");
    EXPECT_EQ(lines.size(), 1u);
    // The array form holds the fields in declaration order.
    EXPECT_EQ(read(R"([[], [{"stages":[{"match":"a"},{"match":"b"}],"replacement":"c"}]])")->bad_pipelines.size(), 1u);
}

}  // namespace
}  // namespace quor::rules
