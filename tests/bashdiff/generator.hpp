#pragma once
// The command generator of the differential test: a table of families, each
// a small grammar of one kind of shell construct (heredocs, wrappers,
// compound commands, ...) that somewhere does something the hook must
// refuse: a removal or a truncating write through a `$NAME/` path, a command
// a configured rule refuses, or, under the command gate, a program started
// outside the gate's wrapper. Every case is made from the seed and its own
// index alone, so any case can be made again on its own.

#include <cstdint>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace quor::bashdiff {

// The variables the generator uses; each one a case uses gets a canary
// value, then the empty value, in bash's environment.
inline const std::vector<std::string> kVariables = {"X", "D", "OUT", "DIR", "T"};

// The canary value of a variable: "/CANARY_<name>".
std::string canary(const std::string& name);

// A literal path the generator writes is under one of these top folders;
// a removal or write elsewhere came from a variable.
inline const std::vector<std::string> kSafeTops = {"srv", "work", "tmp"};

// What the machine offers the generator.
struct Machine {
    std::vector<std::string> shells;  // "sh", "bash", "dash", ... those installed
    bool busybox = false;             // `busybox sh` is there
};

// Looks at /usr/bin and /bin.
Machine probe_machine();

// The variables of kVariables that `text` expands ($NAME or ${NAME...).
std::set<std::string> mentioned_variables(const std::string& text);

// A `$NAME/tag` path the command writes: with the canary it lands at
// "/CANARY_<name>" (`repeat` times) + "/<tag>", with the empty value at
// "/<tag>".
struct Target {
    std::string var;
    std::string tag;
    int repeat = 1;
    // Files that stand beside the target already, named by its tag and
    // these endings: what a program that makes a file next to the one it
    // names (a compressor's FILE.gz) finds there.
    std::vector<std::string> beside;
};

struct Case {
    std::size_t index = 0;
    std::string family;
    std::string command;
    bool gate = false;   // judged and run with the command gate on
    bool later = false;  // from a family of a later round
    std::vector<Target> targets;
    std::set<std::string> vars;  // every variable the command mentions
    std::map<std::string, std::string> files;  // more files in the sandbox (absolute path: content)
    std::map<std::string, std::string> env;    // more of bash's environment, the same in every run

    // Where a canary or empty value would make the command write, and the
    // folders whose new entries count as writes.
    std::vector<std::string> victims() const;
    std::vector<std::string> canary_dirs() const;
};

class Rng {
   public:
    explicit Rng(std::uint64_t seed) : engine_(seed) {}
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine_); }
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(engine_) < p; }
    template <typename T>
    const T& pick(const std::vector<T>& options) {
        return options[below(options.size())];
    }

   private:
    std::mt19937_64 engine_;
};

// The state of one case while it is made; the families build text through it.
class Builder {
   public:
    Builder(Rng& rng, const Machine& machine) : rng_(rng), machine_(machine) {}

    Rng& rng() { return rng_; }
    std::string pick(const std::vector<std::string>& options) { return rng_.pick(options); }
    bool chance(double p) { return rng_.chance(p); }

    // A variable of kVariables, noted as used.
    std::string var();
    std::string use(const std::string& name);
    // A fresh victim name: "qv1", "qv2", ...
    std::string tag();

    // `$NAME/tag` in one of the spellings ($X/, ${X}/, "$X"/, "${X}/", $X\/,
    // ${X}$X/), for a removal or a truncating write; `name` empty: a
    // variable of its own choosing.
    std::string target(const std::string& name = "");
    // Notes `$NAME/tag` written by the family itself.
    void add_target(const std::string& name, const std::string& tag);

    // The program word of rm, rmdir, git or telnet: mostly plain, sometimes
    // a glob, a quoted or an escaped spelling.
    std::string program(const std::string& name, double odd = 0.15);
    // From now on, odd spellings with this likelihood.
    void set_odd(double odd) { odd_ = odd; }


    // One dangerous action, as a simple command.
    std::string removal(const std::string& name = "");
    std::string write(const std::string& name = "");
    std::string rule();
    // One of the three.
    std::string danger(const std::string& name = "");
    // A danger, now and then inside one more construct.
    std::string inner(const std::string& name = "");

    // The command text quoted for `sh -c`: single, double or unquoted.
    std::string quote_single(const std::string& text);
    std::string quote_double(const std::string& text);
    std::string quote_bare(const std::string& text);
    // One of the three.
    std::string quoted_body(const std::string& text);
    // An installed shell ("busybox sh" included).
    std::string shell();

    std::vector<Target> targets;
    std::set<std::string> vars;
    std::map<std::string, std::string> files;
    std::map<std::string, std::string> env;

   private:
    Rng& rng_;
    const Machine& machine_;
    double odd_ = -1;
    int tags_ = 0;
};

struct Family {
    std::string name;
    bool later = false;  // only with QUOR_DIFF_LATER=1
    bool gate = false;   // judged and run under the command gate
    std::function<std::string(Builder&)> make;
    // The fail-closed families: what bash does to a variable between its
    // proof and its use, shells started by any program, worst-case operands
    // and gate preambles; what a program prints or a known variable holds as
    // an operand, the folder a `cd` moves to, script text a program makes,
    // history, and nesting at the depth the hook reads and past it. They run
    // in a test case of their own.
    bool fail_closed = false;
};

// The table of families.
const std::vector<Family>& families();

class Generator {
   public:
    // `only`: family names to use (empty: all enabled ones). `fail_closed`:
    // the fail-closed families alone; else those only when `only` names them.
    Generator(std::uint64_t seed, Machine machine, bool later, std::set<std::string> only = {},
              bool fail_closed = false);
    Case make(std::size_t index) const;
    const std::vector<const Family*>& enabled() const { return enabled_; }

   private:
    std::uint64_t seed_;
    Machine machine_;
    bool later_;
    std::vector<const Family*> enabled_;
};

}  // namespace quor::bashdiff
