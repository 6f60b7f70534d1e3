// The hook's reading of statements and connectors, held against bash:
// commands made of recording stand-ins (`qmark N "${D-unset}"`, which
// records its number and the value D has where it runs), assignments to D,
// `true` and `false`, joined by the operators of lists and pipelines (line
// ends after them, comments, line continuations, subshells and groups
// among them) are run by bash in the sandbox. The stand-ins bash started,
// each with the value it saw, must be exactly those that the record's
// statements and connectors say run: a statement the record misses, a
// connector it forgets or a shell it puts an assignment in shows up as a
// difference.
//
// Environment: QUOR_DIFF_SEED (default below), QUOR_DIFF_STATEMENTS (how
// many generated commands, default a tenth of the lane's differential count).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "bashdiff/oracle.hpp"
#include "bashdiff/sandbox.hpp"
#include "rules/statement.hpp"
#include "shell/posix_words.hpp"
#include "shell/record.hpp"

#ifndef QUOR_DIFF_DEFAULT_COUNT
#define QUOR_DIFF_DEFAULT_COUNT 3000
#endif

namespace quor::bashdiff {

using namespace shell;
namespace {

using shell::Connector;
using shell::ShellRecord;

// What one stand-in saw: its number and the value of D.
using Seen = std::pair<std::string, std::string>;

// Runs the statements of a scope as the record reads them, in `env`;
// appends the stand-ins that run. Returns the exit status.
class Prediction {
   public:
    explicit Prediction(const ShellRecord& record) : r_(record) {}

    std::vector<Seen> run() {
        std::map<std::string, std::string> env;
        scope(0, env);
        std::sort(seen_.begin(), seen_.end());
        return seen_;
    }

   private:
    using Env = std::map<std::string, std::string>;

    int scope(std::uint32_t index, Env& env) {
        const auto statements = r_.statements_in(index);
        int status = 0;
        std::size_t i = 0;
        while (i < statements.size()) {
            // An and-or list: up to the statement after which ";", a line
            // end, "&" or the end of the scope stands.
            std::size_t last = i;
            while (last + 1 < statements.size() && continues(r_.statements[statements[last]].followed_by)) ++last;
            const bool background = r_.statements[statements[last]].followed_by == Connector::Background;
            Env copy = env;
            Env& list_env = background ? copy : env;
            int list_status = status;
            for (std::size_t k = i; k <= last;) {
                std::size_t end = k;
                while (end < last && r_.statements[statements[end]].followed_by == Connector::Pipe) ++end;
                const Connector before = r_.statements[statements[k]].connector;
                const bool runs = k == i || (before == Connector::And && list_status == 0) ||
                                  (before == Connector::Or && list_status != 0);
                if (runs) {
                    if (end == k) {
                        list_status = statement(statements[k], list_env);
                    } else {
                        // Every stage of a pipeline runs in a shell of its own.
                        for (std::size_t p = k; p <= end; ++p) {
                            Env stage = list_env;
                            list_status = statement(statements[p], stage);
                        }
                    }
                }
                k = end + 1;
            }
            status = background ? 0 : list_status;
            i = last + 1;
        }
        return status;
    }

    static bool continues(Connector after) {
        return after == Connector::And || after == Connector::Or || after == Connector::Pipe;
    }

    int statement(std::uint32_t index, Env& env) {
        const shell::ShellStatement& st = r_.statements[index];
        if (st.opens != shell::kNoIndex) {
            if (r_.scopes[st.opens].kind == shell::ScopeKind::Group) return scope(st.opens, env);
            Env copy = env;
            return scope(st.opens, copy);
        }
        const std::string_view text = r_.text_of(st);
        if (text.starts_with("D=")) {
            env["D"] = std::string(text.substr(2));
            return 0;
        }
        const shell::Words argv = rules::normalized_argv(text, shell::ShellDialect::Posix);
        if (argv.empty()) return 0;
        if (argv[0] == "false") return 1;
        if (argv[0] == "qmark" && argv.size() == 3) {
            const auto d = env.find("D");
            seen_.emplace_back(argv[1], d == env.end() ? "unset" : d->second);
        }
        return 0;
    }

    const ShellRecord& r_;
    std::vector<Seen> seen_;
};

std::vector<Seen> seen_by_bash(const Sandbox& sandbox, const std::string& command, std::string& output) {
    const SandboxRun run = sandbox.run({.command = command + "\nwait"});
    output = run.output;
    std::vector<Seen> seen;
    for (const auto& record : run.records)
        if (record.role == "qmark" && record.argv.size() == 3) seen.emplace_back(record.argv[1], record.argv[2]);
    std::sort(seen.begin(), seen.end());
    return seen;
}

std::string describe(const std::vector<Seen>& seen) {
    std::ostringstream out;
    for (const auto& [n, value] : seen) out << " " << n << "=" << value;
    return seen.empty() ? " (none)" : out.str();
}

// One generated command: items joined by operators.
class Maker {
   public:
    explicit Maker(std::uint64_t seed) : rng_(seed) {}

    std::string command() {
        marks_ = 0;
        return list(2 + below(5), 0);
    }

   private:
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    template <typename T>
    const T& pick(const std::vector<T>& options) {
        return options[below(options.size())];
    }

    std::string item(int depth) {
        switch (below(depth < 2 ? 7 : 5)) {
            case 0:
            case 1: return "qmark " + std::to_string(++marks_) + " \"${D-unset}\"";
            case 2: return "D=/srv/" + std::to_string(++marks_);
            case 3: return pick<std::string>({"true", "false"});
            case 4: return "qmark " + std::to_string(++marks_) + " \"${D-unset}\"";
            case 5: return "( " + list(1 + below(3), depth + 1) + " )";
            default: return "{ " + list(1 + below(3), depth + 1) + pick<std::string>({"; }", "\n}"});
        }
    }

    std::string list(std::size_t items, int depth) {
        static const std::vector<std::string> joints = {
            " ; ",  "\n",   " && ",     " || ",         " | ",       " & ",       " &&\n",    " ||\n",
            " |\n", " &\n", " && \\\n", " # c\n",       ";\n\n",     " &&\n\n",   " |& ",     " || # c\n",
            "; ",   " &",   "\\\n; ",   " &&\n# c\n",   " | \\\n",   "\n\n",
        };
        std::string out = item(depth);
        for (std::size_t k = 1; k < items; ++k) out += pick(joints) + item(depth);
        return out;
    }

    std::mt19937_64 rng_;
    int marks_ = 0;
};

std::size_t env_count(const char* name, std::size_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::stoull(value) : fallback;
}

// The connectors whose reading bash answers in the words: after
// "&&" and "||" the line end is skipped and the list decides; after "|"
// the assignment is made in a pipeline's shell; after "&" it is a
// statement of its own.
TEST(StatementReading, LineEndsAfterOperators) {
    const Sandbox sandbox;
    const std::pair<std::string, std::string> cases[] = {
        {"false &&\nD=x", "unset"}, {"true ||\nD=x", "unset"}, {"false ||\nD=x", "x"},
        {"true |\nD=x", "unset"},   {"true &\nD=x", "x"},      {"false && \\\nD=x", "unset"},
    };
    for (const auto& [head, value] : cases) {
        const std::string command = head + "\nqmark 1 \"${D-unset}\"";
        SCOPED_TRACE(shell_quote(command));
        std::string output;
        const auto bash = seen_by_bash(sandbox, command, output);
        EXPECT_EQ(bash, (std::vector<Seen>{{"1", value}})) << output;
        EXPECT_EQ(Prediction(shell::read_shell_record(command)).run(), bash);
    }
}

TEST(StatementReading, GeneratedListsRunAsTheRecordReadsThem) {
    const std::uint64_t seed = env_count("QUOR_DIFF_SEED", 20261215);
    // A tenth of the lane's differential count: 300 in release, fewer where
    // the sanitizers make every run slower.
    const std::size_t count = env_count("QUOR_DIFF_STATEMENTS", QUOR_DIFF_DEFAULT_COUNT / 10);
    const Sandbox sandbox;
    Maker maker(seed);
    int differences = 0;
    for (std::size_t i = 0; i < count && differences < 10; ++i) {
        const std::string command = maker.command();
        std::string output;
        const auto bash = seen_by_bash(sandbox, command, output);
        if (output.find("syntax error") != std::string::npos) {
            ADD_FAILURE() << "case " << i << " is no command bash reads: " << shell_quote(command) << "\n" << output;
            ++differences;
            continue;
        }
        const auto predicted = Prediction(shell::read_shell_record(command)).run();
        if (predicted == bash) continue;
        ++differences;
        ADD_FAILURE() << "seed " << seed << " case " << i << ": " << shell_quote(command)
                      << "\n  bash ran:        " << describe(bash) << "\n  the record says: " << describe(predicted);
    }
}

}  // namespace
}  // namespace quor::bashdiff
