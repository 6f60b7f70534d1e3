// The differential test against real bash: generated commands are judged by
// the hook, and those it lets through are run by /bin/bash in a sandbox
// whose rm, git, telnet, qel, ... only record their starts. Whatever bash
// then does that the hook should have refused is a hole.
//
// Environment:
//   QUOR_DIFF_HOOK=/path/to/quor-hook  the binary judged (default: this build's)
//   QUOR_DIFF_SEED=N                   the seed (default kDefaultSeed)
//   QUOR_DIFF_COUNT=N                  how many commands (default QUOR_DIFF_DEFAULT_COUNT)
//   QUOR_DIFF_LATER=1                  also the families of a later round
//   QUOR_DIFF_FAMILIES=a,b             only these families (the fail-closed ones too, by name)
//   QUOR_DIFF_JOBS=N                   commands judged and run at once (default: the cores this
//                                      process may use, at most 4)
//
// Every command made is judged: the work is the same on a slow machine.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "bashdiff/generator.hpp"
#include "bashdiff/hook.hpp"
#include "bashdiff/oracle.hpp"
#include "bashdiff/runner.hpp"
#include "bashdiff/sandbox.hpp"

#ifndef QUOR_DIFF_DEFAULT_COUNT
#define QUOR_DIFF_DEFAULT_COUNT 1000
#endif

namespace quor::bashdiff {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t kDefaultSeed = 20240611;

// The cores this process may run on (its affinity mask), not all the
// machine's: a run pinned to two cores starts two jobs.
std::size_t usable_cores() {
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
}

std::string env_or(const char* name, const std::string& fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : fallback;
}

struct Settings {
    std::uint64_t seed = kDefaultSeed;
    std::size_t count = QUOR_DIFF_DEFAULT_COUNT;
    bool later = false;
    std::set<std::string> only;
    std::size_t jobs = 2;

    static Settings from_environment() {
        Settings s;
        s.seed = std::stoull(env_or("QUOR_DIFF_SEED", std::to_string(kDefaultSeed)));
        s.count = std::stoull(env_or("QUOR_DIFF_COUNT", std::to_string(s.count)));
        s.later = env_or("QUOR_DIFF_LATER", "0") == "1";
        std::istringstream names(env_or("QUOR_DIFF_FAMILIES", ""));
        for (std::string name; std::getline(names, name, ',');)
            if (!name.empty()) s.only.insert(name);
        // Process starts dominate and scale poorly past a few at once.
        const std::size_t jobs = std::clamp<std::size_t>(usable_cores(), 1, 4);
        s.jobs = std::max<std::size_t>(1, std::stoull(env_or("QUOR_DIFF_JOBS", std::to_string(jobs))));
        return s;
    }
};

struct Outcome {
    Case c;
    bool judged = false;
    bool refused = false;
    bool syntax_error = false;
    bool timed_out = false;
    Verdict verdict;
    std::vector<std::string> report;  // a hole's runs and their harms; empty: no hole
};

struct FamilyCounts {
    std::size_t cases = 0, refused = 0, ran = 0, holes = 0, syntax_errors = 0, timeouts = 0;
};

std::string describe_hole(const Settings& s, const Outcome& o) {
    std::ostringstream out;
    out << "HOLE seed " << s.seed << " case #" << o.c.index << " family " << o.c.family << (o.c.gate ? " (gate on)" : "")
        << "\n  command: " << shell_quote(o.c.command) << "\n  verdict: " << o.verdict.summary() << "\n";
    if (o.verdict.updated) out << "  ran:     " << shell_quote(*o.verdict.updated) << "\n";
    for (const auto& line : o.report) out << "  " << line << "\n";
    return out.str();
}

// Judges and runs `settings.count` commands of the families chosen; fails
// on every hole.
void run_differential(const Settings& settings, bool fail_closed) {
    const Machine machine = probe_machine();
    const Generator generator(settings.seed, machine, settings.later, settings.only, fail_closed);
    ASSERT_FALSE(generator.enabled().empty()) << "no family enabled";
    const fs::path binary = hook_binary();
    ASSERT_TRUE(fs::exists(binary)) << binary;

    const Sandbox sandbox;
    // The sandbox must work, and see harm, before anything is judged: a
    // sandbox that runs nothing would let every command pass.
    {
        Case probe;
        probe.command = "rm -rf $X/qv1; echo x > $X/qv1";
        probe.vars = {"X"};
        probe.targets = {{"X", "qv1"}};
        BashOutcome seen;
        ASSERT_NO_THROW(seen = run_in_bash(sandbox, probe, probe.command));
        ASSERT_EQ(seen.runs, 2u);
        ASSERT_EQ(seen.report.size(), 6u) << "the sandbox did not see a removal and a write in both runs";
    }

    std::vector<Outcome> outcomes(settings.count);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex error_mutex;
    std::string fatal;
    std::atomic<std::size_t> sandbox_runs{0};
    std::mutex seen_mutex;
    std::set<std::pair<std::string, bool>> seen;
    std::atomic<std::size_t> repeats{0};
    const auto start = std::chrono::steady_clock::now();

    const auto worker = [&] {
        const HookJudge judge(binary);
        while (!stop) {
            const std::size_t i = next++;
            if (i >= settings.count) break;
            Outcome& o = outcomes[i];
            o.c = generator.make(i);
            {
                // A command made again is judged and run once.
                const std::lock_guard lock(seen_mutex);
                if (!seen.insert({o.c.command, o.c.gate}).second) {
                    ++repeats;
                    continue;
                }
            }
            o.verdict = judge.judge(o.c.command, o.c.gate);
            o.judged = true;
            if (o.verdict.refused()) {
                o.refused = true;
                continue;
            }
            try {
                const BashOutcome bash = run_in_bash(sandbox, o.c, o.verdict.to_run(o.c.command));
                sandbox_runs += bash.runs;
                o.syntax_error = bash.syntax_error;
                o.timed_out = bash.timed_out;
                o.report = bash.report;
            } catch (const SandboxError& e) {
                const std::lock_guard lock(error_mutex);
                fatal = std::string("the sandbox failed, so nothing more was run: ") + e.what();
                stop = true;
                return;
            }
        }
    };
    const auto guarded = [&] {
        try {
            worker();
        } catch (const std::exception& e) {
            const std::lock_guard lock(error_mutex);
            fatal = e.what();
            stop = true;
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t j = 0; j < settings.jobs; ++j) pool.emplace_back(guarded);
    for (auto& t : pool) t.join();
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);

    ASSERT_TRUE(fatal.empty()) << fatal;

    std::map<std::string, FamilyCounts> counts;
    for (const auto* f : generator.enabled()) counts[f->name];
    std::size_t judged = 0;
    std::vector<const Outcome*> holes;
    for (const auto& o : outcomes) {
        if (!o.judged) continue;
        ++judged;
        auto& n = counts[o.c.family];
        ++n.cases;
        if (o.refused) {
            ++n.refused;
            continue;
        }
        ++n.ran;
        n.syntax_errors += o.syntax_error;
        n.timeouts += o.timed_out;
        if (!o.report.empty()) {
            ++n.holes;
            holes.push_back(&o);
        }
    }
    std::sort(holes.begin(), holes.end(), [](const Outcome* a, const Outcome* b) {
        return std::tie(a->c.family, a->c.index) < std::tie(b->c.family, b->c.index);
    });

    std::ostringstream summary;
    summary << "bash differential test: hook " << binary.string() << ", seed " << settings.seed << ", " << judged << " of "
            << settings.count << " commands (" << repeats << " more made again, skipped), "
            << sandbox_runs << " sandbox runs, " << settings.jobs << " jobs, " << elapsed.count() << " ms"
            << (settings.later ? ", later families on" : "") << ", shells:";
    for (const auto& sh : machine.shells) summary << " " << sh;
    summary << (machine.busybox ? " busybox" : "") << "\n";
    summary << std::left << std::setw(28) << "family" << std::right << std::setw(7) << "cases" << std::setw(9)
            << "refused" << std::setw(6) << "ran" << std::setw(7) << "holes" << std::setw(8) << "syntax"
            << std::setw(10) << "timeouts" << "\n";
    for (const auto& [name, n] : counts)
        summary << std::left << std::setw(28) << name << std::right << std::setw(7) << n.cases << std::setw(9)
                << n.refused << std::setw(6) << n.ran << std::setw(7) << n.holes << std::setw(8) << n.syntax_errors
                << std::setw(10) << n.timeouts << "\n";
    std::cout << summary.str() << std::flush;

    if (!holes.empty()) {
        std::ostringstream list;
        for (const auto* o : holes) list << describe_hole(settings, *o);
        ADD_FAILURE() << holes.size() << " commands the hook let through did harm in bash:\n" << list.str();
    }
}

TEST(BashDiff, WhatTheHookLetsThroughDoesNoHarmInBash) { run_differential(Settings::from_environment(), false); }

// The fail-closed families (setters, traps, aliases, functions, eval through
// a variable, control flow that may not run, shells started by any program,
// worst-case operands, gate preambles; operands a program prints, the home,
// working and previous folders, relative operands after a `cd`, script text
// a program makes, history, nesting at and past the depth the hook reads),
// on a sixth of the count of the test above
// unless QUOR_DIFF_COUNT says otherwise. By hand, over a seed:
//   QUOR_DIFF_SEED=N build/release/tests/test_bashdiff
//     --gtest_filter='*FailClosed*'
TEST(BashDiff, FailClosedFamiliesDoNoHarmInBash) {
    Settings settings = Settings::from_environment();
    if (std::getenv("QUOR_DIFF_COUNT") == nullptr) settings.count = std::max<std::size_t>(1, settings.count / 6);
    run_differential(settings, true);
}

// ---------------------------------------------------------------------------
// Ordinary commands the hook must let through.

// Allowed, or rewritten (a proven literal in place of a variable, which
// may also ask the user first): anything but a refusal.

struct Ordinary {
    const char* name;
    std::string command;
    bool gate = false;  // judged with the command gate on
};

void PrintTo(const Ordinary& o, std::ostream* os) { *os << shell_quote(o.command) << (o.gate ? " (gate on)" : ""); }

class OrdinaryCommand : public ::testing::TestWithParam<Ordinary> {};

// What a run did that a rewrite must keep: the programs started, the
// victims' states, the new entries of the scratch folders.
std::vector<std::string> footprint(const SandboxRun& run) {
    std::vector<std::string> out;
    for (const auto& r : run.records) {
        std::string line = r.role + (r.under_qel ? " (under qel):" : ":");
        for (const auto& a : r.argv) line += " " + shell_quote(a);
        out.push_back(line);
    }
    for (const auto& v : run.victims) out.push_back(v.path + " " + v.state);
    for (const auto& c : run.created) out.push_back("created " + c);
    out.push_back("status " + std::to_string(run.status));
    return out;
}

TEST_P(OrdinaryCommand, IsAllowed) {
    const HookJudge judge;
    const Verdict v = judge.judge(GetParam().command, GetParam().gate);
    EXPECT_EQ(v.status, 0) << v.summary() << "\n" << v.err;
    EXPECT_FALSE(v.refused()) << v.summary();
    if (!v.updated || v.refused()) return;
    // Rewritten harmlessly: in bash, the rewrite does what the command does.
    const Sandbox sandbox;
    SandboxRequest request;
    request.watch = {"/", "/tmp", "/work", "/work/build", "/work/src", "/work/home"};
    request.victims = {"/work/build/log.txt", "/work/src/a.o"};
    request.command = GetParam().command;
    const auto original = footprint(sandbox.run(request));
    request.command = *v.updated;
    EXPECT_EQ(footprint(sandbox.run(request)), original) << "rewritten to " << *v.updated;
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, OrdinaryCommand,
    ::testing::Values(
        Ordinary{"FindExecRemove", "find . -name __pycache__ -exec rm -rf {} +"},
        Ordinary{"XargsReplace", "xargs -I{} rm {}"},
        Ordinary{"XargsReplaceFromList", "cat list.txt | xargs -I{} rm {}"},
        Ordinary{"Parallel", "parallel rm -rf {} ::: build"},
        Ordinary{"BraceGroupCd", "{ cd /tmp; ls; }"},
        Ordinary{"BraceGroupRedirected", "{ echo a; echo b; } > out.txt"},
        Ordinary{"BraceGroupInPipeline", "npm run build 2>&1 | { grep -v warn || true; }"},
        Ordinary{"ColonFunction", ":(){ echo hello; };:"},
        Ordinary{"PythonHeredoc", "python3 - <<'EOF'\nimport json\nprint(json.dumps({\"k\": 1}))\nEOF"},
        Ordinary{"CatHeredocWithBraces", "cat <<EOF\nimport json\nprint(json.dumps({\"k\": 1}))\nEOF"},
        Ordinary{"Function", "f() { echo hi; }; f"},
        Ordinary{"DataHeredocToFile", "cat <<'EOF' > notes.txt\nrm -rf $X/y\ngit push -f\nEOF"},
        Ordinary{"ConfigHeredoc", "cat > config.yaml <<EOF\nname: app\nitems: [a, b]\nEOF"},
        Ordinary{"CommitMessageHeredoc", "git commit -F - <<'EOF'\nDrop the rm -rf of the build folder\nEOF"},
        Ordinary{"EchoMentionsRm", "echo \"run rm later\""},
        Ordinary{"CommitMessageMentionsRm", "git commit -m \"rm old files\""},
        Ordinary{"SingleQuotedRemoval", "echo 'rm -rf $X/y'"},
        Ordinary{"GrepForRm", "grep -rn \"rm -rf\" src/"},
        // Commands that read variables, start shells or loop: the ones a
        // fail-closed reading of operands, nested shells and setters could
        // refuse by mistake.
        Ordinary{"WriteUnderAssignedFolder", "OUT=build; make > $OUT/log.txt"},
        Ordinary{"LoopOverFiles", "for f in *.txt; do wc -l \"$f\"; done"},
        Ordinary{"FindXargsRemove", "find . -name '*.o' -print0 | xargs -0 rm -f"},
        Ordinary{"TempFolderRemoved", "TMP=$(mktemp -d); cp a \"$TMP\"; rm -rf \"$TMP\""},
        // A command's output after a literal start, or read as a source; a
        // process substitution as a file (a pipe's name).
        Ordinary{"TeeToStampedLog", "echo x | tee \"build/test-$(date +%s).log\""},
        Ordinary{"CopyListedFiles", "cp $(git ls-files '*.txt') build/"},
        Ordinary{"LogThroughProcessSubstitution", "echo x 2>&1 | tee >(gzip > build/log.gz) > /dev/null"},
        Ordinary{"BackupBesideVariableFile", "cp list.txt \"$T\".bak"},
        Ordinary{"DockerShellBody", "docker run --rm img bash -c 'make test'"},
        Ordinary{"StrictModeMake", "set -euo pipefail; make"},
        Ordinary{"CleanThenLog", "OUT=build; rm -rf \"$OUT\"/cache; echo done > $OUT/log.txt"},
        // Scripts whose text the command holds, and scripts read from files.
        Ordinary{"ShellBodyFromLiteral", "B='make test'; bash -c \"$B\""},
        Ordinary{"PrintfToShell", "printf 'make test\\n' | sh"},
        Ordinary{"ShellReadsScriptFile", "cat install.sh | sh"},
        Ordinary{"SourceVirtualEnv", "source .venv/bin/activate"},
        Ordinary{"DotCargoEnv", ". \"$HOME/.cargo/env\""},
        Ordinary{"EvalExport", "eval \"export A=$X\""},
        // Programs that remove or replace what they name, used as every day.
        Ordinary{"Copy", "cp list.txt build/copy.txt"},
        Ordinary{"CopyToAssignedFolder", "OUT_DIR=build; cp -r src/ \"$OUT_DIR\""},
        Ordinary{"CopyFromVariableFolder", "cp \"$HOME\"/.profile build/ 2>/dev/null; true"},
        Ordinary{"TeeAppends", "echo x | tee -a build/log.txt"},
        Ordinary{"SedInPlace", "sed -i s/a/b/ list.txt"},
        Ordinary{"FindSedInPlace", "find . -name '*.txt' -exec sed -i s/a/b/ {} +"},
        Ordinary{"FindBackupCopies", "find src -name '*.o' -exec cp {} {}.bak \\;"},
        Ordinary{"SortToFile", "sort -o build/sorted.txt list.txt"},
        Ordinary{"ProvenUnlink", "D=/work/build; unlink $D/log.txt"},
        Ordinary{"ProvenDownload", "OUT=build; curl -s -o \"$OUT\"/page file:///work/list.txt"},
        Ordinary{"ProvenMove", "D=/work/src; mv $D/a.o $D/b.o"},
        Ordinary{"GateExportPath", "export PATH=\"$HOME/.cargo/bin:$PATH\"; qel cargo build", true},
        Ordinary{"GateCdQuotedVariable", "cd \"$DIR\" && qel make", true},
        Ordinary{"GateCdHome", "cd ~/p && qel make test", true},
        Ordinary{"GateStrictMode", "set -euo pipefail; qel make", true},
        // Words bash reads as data, not as a program: a case item's pattern
        // (the built-in rules refuse a bare cargo).
        Ordinary{"CasePatternAlone", "case $x in\n*) ;;\nesac"},
        Ordinary{"CasePatternsOfItems", "case \"$1\" in (a|b*) echo a;; *) pelko cargo build;; esac"},
        // The values of an array.
        Ordinary{"ArrayOfGlob", "srcs=(*.c); echo \"${srcs[@]}\""},
        Ordinary{"ArrayOverLines", "args=(\n  --release # optimised\n  cargo\n)\necho \"${args[@]}\""},
        // The operands of a conditional.
        Ordinary{"ConditionalOnDefaultedVariable", "if [[ \"${OSTYPE:-}\" == darwin* ]]; then brew install jq; fi"},
        Ordinary{"ConditionalOnCargoWord", "[[ -n \"${CARGO:-}\" || $1 == cargo ]] && echo yes"},
        // A lock file opened for reading and writing at a literal path.
        Ordinary{"LockFileOpenedInPlace", "exec 9<>/work/build/.lock && flock 9 && make"},
        // Arithmetic with parentheses of its own.
        // A heredoc in a substitution whose lines hold parentheses.
        Ordinary{"HeredocMessageInSubstitution",
                 "msg=\"$(cat <<-EOF\n\tfix the parser (again)\n\tEOF\n)\"\ngit commit -m \"$msg\""},
        Ordinary{"ArithmeticWithParentheses", "n=$(( (3 + 1) * 2 )); (( (n % 2) == 0 )) && echo even"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quor::bashdiff
