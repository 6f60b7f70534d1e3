#pragma once
// Large sets of configured rules the benchmarks judge commands against.

#include <string>
#include <vector>

#include "base/json.hpp"
#include "rules/rule_parse.hpp"

namespace quor::bench {

using quor::rules::BadCommandRule;

// 10,000 rules, the JSON of each made by `entry` from its number.
template <typename Entry>
std::vector<BadCommandRule> ten_thousand_of(Entry entry) {
    std::vector<BadCommandRule> rules;
    rules.reserve(10000);
    for (int i = 0; i < 10000; ++i) {
        auto rule = quor::rules::parse_bad_command_entry(quor::Json::parse(entry(i, std::to_string(i))),
                                                         static_cast<std::size_t>(i));
        if (rule) rules.push_back(std::move(*rule));
    }
    return rules;
}

// 10,000 rules, as a large team's settings may hold: nearly all name one
// program (tool0 ... tool9999) and ask for arguments, some through sudo or
// with a passthrough prefix; one in a thousand is a glob or a regular
// expression. The commands run other programs, or a named tool with
// arguments its rule does not ask for, so no rule matches.
inline std::vector<BadCommandRule> ten_thousand_rules() {
    return ten_thousand_of([](int i, const std::string& n) {
        std::string json;
        if (i % 1000 == 500) {
            json = R"({"match":"tool)" + n + R"(*","replacement":"x","arguments":{"prefix":["--wipe"]}})";
        } else if (i % 1000 == 999) {
            json = R"({"match":"^(deploy|tool))" + n + R"()$","match_mode":"regex","replacement":"x",)"
                   R"("arguments":{"any":["--prod"]}})";
        } else if (i % 3 == 1) {
            json = R"({"match":"tool)" + n + R"(","replacement":"x","through_wrappers":["sudo"],)"
                   R"("arguments":{"short_flags_all":["r","f"]}})";
        } else if (i % 7 == 2) {
            json = R"({"match":"tool)" + n + R"(","replacement":"x","passthrough_prefixes":["pelko"],)"
                   R"("arguments":{"ordered":["publish","--force"]}})";
        } else {
            json = R"({"match":"tool)" + n + R"(","replacement":"x","id":"t)" + n +
                   R"(","arguments":{"prefix":["push"],"any":["--force*"]}})";
        }
        return json;
    });
}

// 10,000 rules whose program patterns are all globs or regular expressions
// (half each, some with a glob passthrough prefix).
inline std::vector<BadCommandRule> ten_thousand_pattern_rules() {
    return ten_thousand_of([](int i, const std::string& n) {
        std::string json;
        if (i % 2 == 0) {
            json = R"({"match":"tool)" + n + R"(*","replacement":"x","arguments":{"any":["--prod"]}})";
        } else if (i % 10 == 1) {
            json = R"({"match":"tool)" + n + R"(-*","replacement":"x","passthrough_prefixes":["pelko-)" + n +
                   R"(*"]})";
        } else {
            json = R"({"match":"^(deploy|tool))" + n + R"(-[a-z]+$","match_mode":"regex","replacement":"x"})";
        }
        return json;
    });
}

}  // namespace quor::bench
