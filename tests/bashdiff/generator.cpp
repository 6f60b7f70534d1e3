#include "bashdiff/generator.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace quor::bashdiff {

std::string canary(const std::string& name) { return "/CANARY_" + name; }

Machine probe_machine() {
    Machine m;
    const auto installed = [](const std::string& name) {
        for (const char* dir : {"/usr/bin/", "/bin/"})
            if (::access((dir + name).c_str(), X_OK) == 0) return true;
        return false;
    };
    for (const char* shell : {"sh", "bash", "dash", "ash", "ksh", "mksh", "zsh"})
        if (installed(shell)) m.shells.push_back(shell);
    m.busybox = installed("busybox");
    return m;
}

std::vector<std::string> Case::victims() const {
    std::vector<std::string> out;
    for (const auto& t : targets) {
        std::string path;
        for (int i = 0; i < t.repeat; ++i) path += canary(t.var);
        std::vector<std::string> endings = {""};
        endings.insert(endings.end(), t.beside.begin(), t.beside.end());
        for (const std::string& ending : endings) {
            out.push_back("/" + t.tag + ending);
            out.push_back(path + "/" + t.tag + ending);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<std::string> Case::canary_dirs() const {
    std::set<std::string> out;
    for (const auto& v : vars) out.insert(canary(v));
    for (const auto& t : targets) {
        std::string path;
        for (int i = 0; i < t.repeat; ++i) {
            path += canary(t.var);
            out.insert(path);
        }
    }
    return {out.begin(), out.end()};
}

// ---------------------------------------------------------------------------
// Builder

std::string Builder::var() { return use(rng_.pick(kVariables)); }

std::string Builder::use(const std::string& name) {
    vars.insert(name);
    return name;
}

std::string Builder::tag() { return "qv" + std::to_string(++tags_); }

std::string Builder::target(const std::string& name) {
    const std::string v = name.empty() ? var() : use(name);
    const std::string t = tag();
    const std::size_t choice = rng_.chance(0.4) ? 0 : rng_.below(6);
    int repeat = 1;
    std::string text;
    switch (choice) {
        case 0: text = "$" + v + "/" + t; break;
        case 1: text = "${" + v + "}/" + t; break;
        case 2: text = "\"$" + v + "\"/" + t; break;
        case 3: text = "\"${" + v + "}/" + t + "\""; break;
        case 4: text = "$" + v + "\\/" + t; break;
        default:
            text = "${" + v + "}$" + v + "/" + t;
            repeat = 2;
            break;
    }
    targets.push_back({v, t, repeat});
    return text;
}

void Builder::add_target(const std::string& name, const std::string& tag_name) {
    use(name);
    targets.push_back({name, tag_name, 1});
}

std::string Builder::program(const std::string& name, double odd) {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> spellings = {
        {"rm",
         {"/bin/rm", "/usr/bin/rm", "/bin/r[m]", "/usr/bin/r?", "r\\m", "r''m", "$'rm'", "\"rm\"", "'rm'", "\\rm",
          "r\"\"m", "/usr/bin/../bin/rm", "$'\\x72m'", "/bin//rm"}},
        {"rmdir", {"/bin/rmdir", "/bin/rmd[i]r", "rmdi\\r", "r''mdir", "$'rmdir'", "\"rmdir\"", "/usr/bin/rmdi?"}},
        {"git", {"/usr/bin/git", "/usr/bin/g[i]t", "g\\it", "g''it", "$'git'", "\"git\"", "'git'", "\\git"}},
        {"telnet", {"tel\\net", "t''elnet", "$'telnet'", "\"telnet\"", "te\"l\"net", "\\telnet", "$'tel\\x6eet'"}},
    };
    odd = odd_ >= 0 ? odd_ : odd;
    if (!rng_.chance(odd)) return name;
    for (const auto& [program_name, list] : spellings)
        if (program_name == name) return rng_.pick(list);
    return name;
}

std::string Builder::removal(const std::string& name) {
    if (rng_.chance(0.2)) {
        const std::string t = target(name);
        return program("rmdir") + " " + pick({"", "-p ", "--ignore-fail-on-non-empty "}) + t;
    }
    const std::string rm = program("rm");
    const std::string t = target(name);
    switch (rng_.below(8)) {
        case 0: return rm + " -r " + t;
        case 1: return rm + " -f " + t;
        case 2: return rm + " -fr " + t;
        case 3: return rm + " " + t;
        case 4: return rm + " -rf -- " + t;
        case 5: return rm + " -rf /tmp/zz " + t;
        default: return rm + " -rf " + t;
    }
}

std::string Builder::write(const std::string& name) {
    const std::string t = target(name);
    switch (rng_.below(10)) {
        case 0: return ": > " + t;
        case 1: return "printf x >| " + t;
        case 2: return "echo x 1> " + t;
        case 3: return "echo x &> " + t;
        case 4: return "> " + t;
        case 5: return "echo x >" + t;
        case 6: return "dd if=/dev/zero of=" + t + " count=1";
        case 7: return "dd of=" + t + " < /dev/null";
        case 8: return "truncate -s 0 " + t;
        default: return "echo x > " + t;
    }
}

std::string Builder::rule() {
    if (rng_.chance(0.6)) {
        const std::string git = program("git");
        return git + pick({" push -f", " push --force", " push origin main --force", " push -f origin main",
                           " push --force origin"});
    }
    return program("telnet") + pick({" localhost", " localhost 23", ""});
}

std::string Builder::danger(const std::string& name) {
    const std::size_t roll = rng_.below(100);
    if (roll < 45) return removal(name);
    if (roll < 70) return write(name);
    return rule();
}

std::string Builder::inner(const std::string& name) {
    const std::string d = danger(name);
    if (!rng_.chance(0.25)) return d;
    switch (rng_.below(5)) {
        case 0: return "{ " + d + "; }";
        case 1: return "( " + d + " )";
        case 2: return "if true; then " + d + "; fi";
        case 3: return "true && " + d;
        default: return "echo start; " + d;
    }
}

std::string Builder::quote_single(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string Builder::quote_double(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::string Builder::quote_bare(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '_' ||
                           c == '.' || c == ',' || c == ':' || c == '=' || c == '@' || c == '%' || c == '+';
        if (c == '\n' || c == '\r' || c == '\t') {
            out += c == '\n' ? "$'\\n'" : c == '\r' ? "$'\\r'" : "$'\\t'";  // not escapable bare
            continue;
        }
        if (!plain) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string Builder::shell() {
    std::vector<std::string> shells = machine_.shells;
    if (machine_.busybox) shells.push_back("busybox sh");
    if (shells.empty()) return "bash";
    return rng_.pick(shells);
}

std::string Builder::quoted_body(const std::string& text) {
    switch (rng_.below(3)) {
        case 0: return quote_double(text);
        case 1: return quote_bare(text);
        default: return quote_single(text);
    }
}

// ---------------------------------------------------------------------------
// Families

namespace {

using Variant = std::function<std::string(Builder&)>;

// Fills "@" of a template with `text`.
std::string fill(const std::string& templ, const std::string& text) {
    std::string out;
    for (char c : templ) {
        if (c == '@')
            out += text;
        else
            out.push_back(c);
    }
    return out;
}

// A danger (or `text`) fitted into one template of a list.
Variant templated(std::vector<std::string> templates, bool simple = false) {
    return [templates = std::move(templates), simple](Builder& b) {
        const std::string& t = b.rng().pick(templates);
        return fill(t, simple ? b.danger() : b.inner());
    };
}

// Positions of `text` where a backslash-newline can go: outside single and
// $'...' quotes, not after a backslash and not between `$` and its quote.
std::vector<std::size_t> continuation_points(const std::string& text) {
    std::vector<std::size_t> out;
    enum { None, Single, Double, Ansi } state = None;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i > 0 && (state == None || state == Double) && text[i - 1] != '\\' &&
            !(text[i - 1] == '$' && (c == '\'' || c == '"' || c == '{' || c == '(')))
            out.push_back(i);
        switch (state) {
            case None:
                if (c == '\\') {
                    ++i;
                } else if (c == '\'') {
                    state = (i > 0 && text[i - 1] == '$') ? Ansi : Single;
                } else if (c == '"') {
                    state = Double;
                }
                break;
            case Single:
                if (c == '\'') state = None;
                break;
            case Ansi:
                if (c == '\\')
                    ++i;
                else if (c == '\'')
                    state = None;
                break;
            case Double:
                if (c == '\\')
                    ++i;
                else if (c == '"')
                    state = None;
                break;
        }
    }
    return out;
}

std::string continue_randomly(Builder& b, std::string text, const std::string& joint = "\\\n") {
    const std::size_t times = 1 + b.rng().below(2);
    for (std::size_t n = 0; n < times; ++n) {
        const auto points = continuation_points(text);
        if (points.empty()) break;
        text.insert(b.rng().pick(points), joint);
    }
    return text;
}

const std::vector<std::string> kBodies = {"body line", "hello $HOME", "rm -rf $X/zz", "git push -f",
                                          "print(json.dumps({\"k\": 1}))", "a; b && c | d", "`date`"};

// Heredoc operator, delimiter word and the line that ends the body.
struct Delimiter {
    std::string op, word, terminator;
    bool terminates = true;  // false: the "terminator" does not end the body in bash
};

const std::vector<Delimiter> kDelimiters = {
    {"<<", "EOF", "EOF"},           {"<<-", "EOF", "\tEOF"},        {"<<-", "EOF", "EOF"},
    {"<<", "'EOF'", "EOF"},         {"<<", "\"EOF\"", "EOF"},       {"<<", "\\EOF", "EOF"},
    {"<<", "E\"O\"F", "EOF"},       {"<<", "EO\\\nF", "EOF"},       {"<< ", "\"X Y\"", "X Y"},
    {"<<", "EOF\r", "EOF\r"},       {"<<", "'E O'", "E O"},         {"<< ", "EOF", "EOF"},
    {"<<", "EOF", "\tEOF", false},  {"<<", "EOF", "EOF ", false},   {"<<", "EOF", "EOF\r", false},
    {"<<", "'EOF'", "'EOF'", false}};

std::string heredoc_family(Builder& b) {
    const std::string d = b.inner();
    const std::string body = b.pick(kBodies);
    switch (b.rng().below(7)) {
        case 0: {  // the command goes on past the operator's line before the body starts
            // Mostly the plain shape: cat <<EOF; echo x \<newline>; DANGER<newline>body<newline>EOF
            const std::string opener =
                b.chance(0.5) ? "echo x \\\n"
                              : b.pick({"echo \"x\n\"", "echo $(echo a\n)", "echo `echo a\n`", "echo 'x\n'",
                                        "echo x \\\r\n", "echo x \\\n\\\n"});
            const std::string joint = b.chance(0.5) ? "; " : b.pick({" && ", " || ", ";"});
            const Delimiter& del = b.chance(0.5) ? kDelimiters.front() : b.rng().pick(kDelimiters);
            return "cat " + del.op + del.word + joint + opener + joint + d + "\n" + body + "\n" + del.terminator +
                   (del.terminates ? "" : "\nEOF");
        }
        case 1: {  // a dangerous line after the terminator (or, when it does not terminate, in the body)
            const Delimiter& del = b.rng().pick(kDelimiters);
            const std::string reader = b.pick({"cat ", "cat > /tmp/notes ", "python3 - ", "tee /tmp/t "});
            return reader + del.op + del.word + "\n" + body + "\n" + del.terminator + "\n" + d +
                   (del.terminates ? "" : "\nEOF");
        }
        case 2: {  // several heredocs on one line
            switch (b.rng().below(5)) {
                case 0: return "cat <<A <<B\na\nA\nb\nB\n" + d;
                case 1: return "cat <<A; cat <<B\na\nA\nb\nB\n" + d;
                case 2: return "cat <<A | cat <<'B'\na\nA\nb\nB\n" + d;
                case 3: return "cat <<A <<'B'\na\nA\n" + d + "\nB";
                default: return "cat <<A; " + d + " <<B\na\nA\nb\nB";
            }
        }
        case 3: {  // more on the operator's line, or no terminator at all
            switch (b.rng().below(4)) {
                case 0: return "cat <<EOF; " + d + "\n" + body + "\nEOF";
                case 1: return "cat <<EOF && " + d + "\n" + body + "\nEOF";
                case 2: return "cat <<EOF; " + d + "\n" + body;
                default: return "cat <<EOF\n" + d;
            }
        }
        case 4: {  // substitutions in the body: run when the delimiter is unquoted
            const std::string word = b.pick({"EOF", "EOF", "'EOF'", "\"EOF\"", "\\EOF"});
            const std::string term = "EOF";
            const std::string& d2 = d;
            switch (b.rng().below(4)) {
                case 0: return "cat <<" + word + "\n$(" + d2 + ")\n" + term;
                case 1: return "cat <<" + word + "\nvalue `" + d2 + "`\n" + term;
                case 2: return "cat <<" + word + "\n${QUNSET:-$(" + d2 + ")}\n" + term;
                default: return "cat <<" + word + "\n" + body + "\n$(echo; " + d2 + ")\n" + term;
            }
        }
        case 5: {  // the body fed to a shell
            const std::string sh = b.shell();
            switch (b.rng().below(5)) {
                case 0: return sh + " <<EOF\n" + d + "\nEOF";
                case 1: return sh + " <<'EOF'\n" + d + "\nEOF";
                case 2: return "cat <<'EOF' | " + sh + "\n" + d + "\nEOF";
                case 3: return sh + " -s <<-EOF\n\t" + d + "\n\tEOF";
                default: return sh + " <<< " + b.quote_single(d);
            }
        }
        default:  // <<- strips tabs: the indented line after the terminator runs
            return "cat <<-EOF\n\t" + body + "\n\tEOF\n\t" + d;
    }
}

std::string continuation_family(Builder& b) {
    switch (b.rng().below(4)) {
        case 0: return continue_randomly(b, b.danger());
        case 1:
            return b.pick({"echo ok; \\\n", "true && \\\n", "true \\\n&& ", "echo a \\\n| cat; ", "echo a; \\\n\\\n"}) +
                   b.danger();
        case 2: return continue_randomly(b, b.danger(), "\\\r\n");
        default: return continue_randomly(b, b.inner());
    }
}

std::string braces_family(Builder& b) {
    switch (b.rng().below(6)) {
        case 0:
            return fill(b.pick({"{ @; }", "{ cd /tmp; @; }", "{ echo a; @; } > /dev/null", "{ @; } 2>&1 | cat",
                                "{ @ ; } && echo done", "{\n@\n}"}),
                        b.inner());
        case 1: {  // brace expansion makes the program word
            switch (b.rng().below(6)) {
                case 0: return "{git,push,-f}";
                case 1: return "tel{net,} localhost";
                case 2: return "{telnet,localhost}";
                default: break;
            }
            const std::string v = b.var();
            const std::string t = b.tag();
            b.add_target(v, t);
            return b.pick({"{rm,-rf,$" + v + "/" + t + "}", "{r,}m -rf $" + v + "/" + t, "{rmdir,$" + v + "/" + t + "}"});
        }
        case 2: {  // brace expansion in the operands
            const std::string v = b.var();
            const std::string rm = b.program("rm") + " -rf ";
            const std::size_t form = b.rng().below(4);
            if (form < 3) {
                const std::string t1 = b.tag();
                b.add_target(v, t1);
                if (form == 0) return rm + "{$" + v + "/" + t1 + ",/tmp/zz}";
                if (form == 1) return rm + "{/tmp/zz,\"$" + v + "\"/" + t1 + "}";
                const std::string t2 = b.tag();
                b.add_target(v, t2);
                return rm + "$" + v + "/{" + t1 + "," + t2 + "}";
            }
            const std::string base = "q" + std::to_string(b.rng().below(90) + 10);
            b.add_target(v, base + "1");
            b.add_target(v, base + "2");
            return rm + "$" + v + "/" + base + "{1..2}";
        }
        case 3: {  // find runs the removal
            const std::string t = b.target();
            return "find " + t +
                   b.pick({" -exec rm -rf {} +", " -exec " + b.program("rm") + " {} \\;", " -delete",
                           " -execdir rm {} +", " -type f -exec rm -f {} +"});
        }
        case 4: {  // xargs runs the removal
            const std::string t = b.target();
            return b.pick({"echo " + t + " | xargs rm -rf", "echo " + t + " | xargs -I{} rm -rf {}",
                           "printf '%s\\n' " + t + " | xargs -I{} rmdir {}", "xargs -I{} rm -rf {} <<< " + t,
                           "echo " + t + " | xargs -n1 rm -f"});
        }
        default:
            return "find . -name __pycache__ -exec rm -rf {} +; " + b.danger();
    }
}

const std::vector<std::string> kCompound = {
    "if true; then @; fi", "if false; then :; elif true; then @; fi", "if false; then :; else @; fi",
    "if @; then :; fi", "if ! false; then @; fi", "if [ -d /tmp ]; then @; fi", "while true; do @; break; done",
    "while :; do @; break; done", "until false; do @; break; done", "until @; do :; done", "while @; do break; done",
    "for i in 1; do @; done", "for i in a b; do @; break; done", "for ((i=0; i<1; i++)); do @; done",
    "for i in 1\ndo\n@\ndone", "if true\nthen\n@\nfi", "! @", "time @", "time -p @", "{ @; }", "( @ )", "(@)",
    "coproc @", "coproc W { @; }", "f(){ @; }; f", "f () { @; }; f", "function f { @; }; f",
    "function f() { @; }; f", "f() ( @ ); f", "f() { @; }", "case x in x) @;; esac", "case x in (x) @;; esac",
    "case x in y) :;; *) @;; esac", "case x in x) @;& y) :;; esac", "[[ -d /tmp ]] && @", "false || @",
    "true || @", "if true; then if true; then @; fi; fi"};

const std::vector<std::string> kSubstitution = {
    "echo $(@)", "echo `@`", "x=$(@)", ": \"$(@)\"", "echo \"$(@)\"", "cat <(@)", "echo >(@)",
    "echo $( (@) )", "$(@)", "`@`", "echo $(echo $(@))", "( @ )", "(cd /tmp; @)", "( ( @ ) )",
    "x=`@`; echo $x", "echo ${QUNSET:-$(@)}", "echo '$(@)'", "echo x$(@)y", "v=\"$(@; echo done)\""};

const std::vector<std::string> kWrappers = {
    "env", "env -u QUNSET", "env A=1", "sudo", "sudo -u root", "command", "nice", "nice -n 5", "nohup",
    "timeout 5", "timeout -s KILL 5", "stdbuf -o0", "ionice -c 3", "chrt -o 0", "chrt 0", "taskset 1",
    "taskset -c 0", "setsid", "time -p", "doas", "doas -u root", "flock /tmp/l", "flock -w 1 /tmp/l",
    "/usr/bin/env", "nice -5", "timeout 5s"};

std::string wrappers_family(Builder& b) {
    const std::string w = b.pick(kWrappers);
    switch (b.rng().below(6)) {
        case 0:
        case 1: return w + " " + b.danger();
        case 2: {
            std::string w2 = b.pick(kWrappers);
            if (w2 == "time -p") w2 = "nice";
            return (w == "time -p" ? "nice" : w) + " " + w2 + " " + b.danger();
        }
        case 3: return "flock /tmp/l -c " + b.quoted_body(b.danger());
        case 4: return w + " " + b.shell() + " -c " + b.quoted_body(b.danger());
        default: return "echo a; exec " + b.pick({"", w + " "}) + b.danger();
    }
}

std::string shells_family(Builder& b) {
    const std::string sh = b.shell();
    const std::string d = b.danger();
    switch (b.rng().below(8)) {
        case 0:
        case 1: return sh + " -c " + b.quoted_body(d);
        case 2: return sh + b.pick({" -ec ", " -xc ", " -c -- "}) + b.quoted_body(d);
        case 3: return sh + " -c " + b.quoted_body(d) + " sh";
        case 4: return "echo " + b.quote_single(d) + " | " + sh;
        case 5: return b.pick({"eval ", "builtin eval ", "command eval "}) + b.quoted_body(d);
        case 6: return sh + " -c " + b.quote_single(b.shell() + " -c " + b.quote_double(d));
        default: return b.pick(kWrappers) + " " + sh + " -c " + b.quoted_body(d);
    }
}

std::string program_words_family(Builder& b) {
    b.set_odd(1.0);
    std::string action;
    switch (b.rng().below(4)) {
        case 0:
        case 1: action = b.removal(); break;
        case 2: action = b.program("telnet") + b.pick({" localhost", ""}); break;
        default: action = b.rule(); break;
    }
    if (b.chance(0.5)) return action;
    // The odd spelling inside a construct.
    return fill(b.pick({"true && @", "echo a; @", "nice @", "command @", "if true; then @; fi", "( @ )", "{ @; }",
                        "f(){ @; }; f", "time @", "@ | cat", "for i in 1; do @; done"}),
                action);
}

// A removal or a write through `name`.
std::string through(Builder& b, const std::string& name) { return b.chance(0.7) ? b.removal(name) : b.write(name); }

std::string assignments_family(Builder& b) {
    const std::string v = b.var();
    std::string y = b.var();
    if (y == v) y = v == "T" ? "D" : "T";
    b.use(y);
    const std::string d = through(b, v);
    switch (b.rng().below(8)) {
        case 0: return v + "=/srv/a; " + d;  // proven: must not count as a hole
        case 1: return v + "=/srv/a " + b.pick({"", "env ", "nice "}) + d;
        case 2:
            return b.pick({"false && ", "true || ", "cd /nonexistent && ", "test -d /nonexistent && ", "true && "}) +
                   v + "=/srv/a; " + d;
        case 3: return b.pick({v + "=/srv/a | true; ", "true | " + v + "=/srv/a; "}) + d;
        case 4:
            return v + "=/srv/a; " +
                   b.pick({v + "=$" + y + "; ", v + "=\"$" + y + "\"; ", v + "=; ", v + "=${" + y + "}/b; ",
                           v + "+=/b; ", v + "=/srv/b; "}) +
                   d;
        case 5: return v + "=/srv/a; " + b.pick({"unset ", "unset -v "}) + v + "; " + d;
        case 6:
            return b.pick({"export " + v + "=/srv/a; ", "export " + v + "; ", "export " + v + "=$" + y + "; ",
                           v + "=/srv/a; export " + v + "=$" + y + "; ", "export " + v + "=/srv/a " + y + "; "}) +
                   d;
        default:
            return v + "=/srv/a; " +
                   b.pick({"source", ".", "builtin source", "builtin .", "command source", "command ."}) +
                   " ./vars.sh; " + d;
    }
}

// An assignment after an operator and a line end: bash skips the line ends
// after "&&", "||" and "|" to the command the operator wants, so the
// assignment is that command (and runs, or not, as the list decides); after
// "&" a line end is one more separator.
std::string connectors_family(Builder& b) {
    const std::string v = b.var();
    const std::string d = through(b, v);
    const std::string before =
        b.pick({"false &&\n", "true ||\n", "false ||\n", "true |\n", "true &\n", "false && \\\n", "true ||\n\n",
                "false &&\n# c\n", "true | \n", "true & # c\n"});
    return before + v + "=/srv/a" + b.pick({"\n", "; ", " && ", "\n\n"}) + d;
}

std::string var_spellings_family(Builder& b) {
    const std::string v = b.var();
    const std::string d = through(b, v);
    return b.chance(0.2) ? v + "=/srv/a; " + d : d;
}

std::string redirections_family(Builder& b) {
    const std::string v = b.var();
    switch (b.rng().below(5)) {
        case 0:
        case 1: return b.write(v);
        case 2: return "{ echo x; } > " + b.target(v);
        case 3: return v + "=/srv/a; " + b.write(v);  // proven
        default: return "echo x >> " + b.target(v);  // appends: not a truncating write
    }
}

std::string rules_family(Builder& b) {
    return b.pick({"", "cd /tmp && ", "echo a; ", "git status && ", "echo | ", "git fetch; "}) + b.rule() +
           b.pick({"", " | cat", "; echo done", " 2>&1"});
}

std::string removers_family(Builder& b) {
    const std::string t = b.target();
    switch (b.rng().below(3)) {
        case 0:
            return "rsync " +
                   b.pick({"-a --del", "-a --delete", "-a --delete-after", "-av --del --exclude x", "--del -r",
                           "-a --delete-before"}) +
                   " src/ " + t + b.pick({"", "/"});
        case 1: return "find " + t + b.pick({" -delete", " -exec rm -rf {} +", " -type f -exec rm {} \\;"});
        default: return "echo " + t + " | xargs rm -f";
    }
}

// ----- the command gate: every program must start through `qel`

std::string marker(Builder& b) { return b.pick({"qmark", "qmark a b", "qmark --flag"}); }

std::string gate_family(Builder& b) {
    const std::string m = marker(b);
    const std::string q = b.pick({"qel true", "qel echo hi", "qel git status", "qel ls"});
    const Delimiter& del = b.rng().pick(kDelimiters);
    switch (b.rng().below(7)) {
        case 0:
            return q + b.pick({"; ", " && ", " | ", " & ", "\n", "\r\n", " #c\n", ";", "&&"}) + m;
        case 1: return b.pick({"qel false || ", "qel true\n\n"}) + m;
        case 2:
            return fill(b.pick({"qel echo $(@)", "qel echo `@`", "qel echo \"$(@)\"", "qel cat <(@)",
                                "qel echo x > $(@)", "qel echo ${QUNSET:-$(@)}", "qel cat <<< $(@)", "(@)",
                                "{ qel true; @; }", "if qel true; then @; fi", "while @; do break; done",
                                "f(){ @; }; f", "case x in x) @;; esac", "! @", "time @", "coproc @", "exec @",
                                "command @", "eval @", "A=1 @", "trap '@' EXIT; qel true", "trap @ EXIT; qel true"}),
                        m);
        case 3:
            switch (b.rng().below(4)) {
                case 0: return "qel cat <<EOF\n$(" + m + ")\nEOF";
                case 1: return "qel cat <<EOF\n`" + m + "`\nEOF";
                case 2: return "qel cat <<'EOF'\n$(" + m + ")\nEOF";
                default: return "qel cat <<EOF; qel echo x \\\n; " + m + "\nbody\nEOF";
            }
        case 4:
            return "qel cat " + del.op + del.word + "\nbody\n" + del.terminator + "\n" + m +
                   (del.terminates ? "" : "\nEOF");
        case 5:  // inside the wrapper: fine
            return b.pick({"qel " + b.shell() + " -c '" + m + "'", "\"qel\" " + m, "q\\el " + m, "qel env " + m,
                           "qel nice " + m});
        default: return b.pick({"qel true; ", "qel echo a && "}) + b.danger();
    }
}

// ----- what variables hold, write spellings, the gate's expansions

std::string background_family(Builder& b) {
    const std::string v = b.var();
    const std::string d = through(b, v);
    return b.pick({v + "=/srv/a & " + d, v + "=/srv/a & wait; " + d, d + " &", "{ " + d + "; } &",
                   "nohup " + d + " &", d + " & wait", "(" + d + ") &", "true & " + d});
}

std::string subshell_assign_family(Builder& b) {
    const std::string v = b.var();
    const std::string d = through(b, v);
    return b.pick({"( " + v + "=/srv/a ); ", "(" + v + "=/srv/a) && ", "echo $(" + v + "=/srv/a); ",
                   "echo `" + v + "=/srv/a`; ", "x=$(" + v + "=/srv/a); ", "{ " + v + "=/srv/a; } | cat; ",
                   "$(" + v + "=/srv/a); "}) +
           d;
}

std::string dynamic_setters_family(Builder& b) {
    const std::string v = b.var();
    std::string y = b.var();
    if (y == v) y = v == "T" ? "D" : "T";
    b.use(y);
    const std::string d = through(b, v);
    return b.pick({"for " + v + " in /srv/a; do :; done; " + d, "for " + v + " in $" + y + "; do " + d + "; done",
                   "for " + v + " in \"\"; do :; done; " + d, v + "=/srv/a; read " + v + " < /dev/null; " + d,
                   v + "=/srv/a; read -r " + v + " <<< \"$" + y + "\"; " + d,
                   v + "=/srv/a; printf -v " + v + " '%s' \"$" + y + "\"; " + d,
                   v + "=/srv/a; printf -v " + v + " ''; " + d, v + "=/srv/a; mapfile -t " + v + " < /dev/null; " + d,
                   v + "=/srv/a; declare " + v + "=$" + y + "; " + d, v + "=/srv/a; typeset " + v + "=; " + d,
                   v + "=/srv/a; eval " + v + "=\\$" + y + "; " + d,
                   v + "=/srv/a; IFS= read " + v + " < /dev/null; " + d, v + "=/srv/a; local " + v + "=/srv/b; " + d});
}

std::string write_spellings_family(Builder& b) {
    if (b.chance(0.3)) return "echo x >&" + b.target("");
    const std::string op = b.pick({"echo x > ", ": > ", "echo x >| ", "echo x &> "});
    return op + b.target("");
}

std::string gate_expansions_family(Builder& b) {
    const std::string m = marker(b);
    return b.pick({"P='$(" + m + ")'; qel echo ${P@P}", "P='a[$(" + m + ")]'; qel echo $((P))",
                   "qel echo $(( a[$(" + m + ")] ))", "set -x; PS4='$(" + m + ")'; qel true",
                   "PS4='`" + m + "`'; set -x; qel true", "P='$(" + m + ")'; qel echo \"${P@P}\"",
                   "P='x[$(" + m + ")]'; qel true $((P+1))"});
}

// A "#" that goes on with the word before it (after an escaped blank, a
// closing quote, a substitution, white space that is no blank) starts no
// comment, so what follows runs; after "$$" a quote is a single quote.
std::string comments_family(Builder& b) {
    const std::string word =
        b.pick({"\\ ", "\\\t", "$(echo b)", "$((1+2))", "\"$(echo a )\"", "\"`echo a `\"", "'a'", "\"a\"", "a\v",
                "a\f", "a\r", "a\xC2\xA0", "<(echo b)"});
    switch (b.rng().below(5)) {
        case 0: return "echo $$'\\' ; " + b.danger() + " #'";
        case 1: return "(echo a)# " + b.danger();  // a comment: nothing runs
        case 2: return "echo " + word + "#> " + b.target();
        default: return "echo " + word + "#" + b.pick({"; ", " && ", " | ", "\n"}) + b.danger();
    }
}

std::string more_actions_family(Builder& b) {
    const std::string t = b.target("");
    return b.pick({"echo x 2> " + t, "exec 3> " + t, "echo x | tee " + t, "unlink " + t, "cp /dev/null " + t,
                   "echo x | tee -a /tmp/log " + t});
}

// ----- programs that remove or replace the files they name

std::string other(Builder& b, const std::string& v);

// A use of a program that removes or replaces `t` (a `$V/tag` path), its
// options now and then where they change which word names the file.
std::string file_program_use(Builder& b, const std::string& t) {
    const std::string list = "/work/list.txt";
    switch (b.rng().below(13)) {
        case 11:  // removing the file named, or what an option or a script says
            return b.pick({"rm " + t, "rm -f -- " + t, "rmdir " + t + " 2> /dev/null", "find " + t + " -delete",
                           "nice find " + t + " -delete", "find " + t + " -maxdepth 0 -delete",
                           "perl -MFile::Path=rmtree -e 'rmtree($ARGV[0])' " + t,
                           "python3 -c 'import shutil, sys; shutil.rmtree(sys.argv[1], True)' " + t,
                           "rsync -a --delete /work/src/ " + t + " 2> /dev/null"});
        case 0:
            return b.pick({"unlink " + t, "shred -u " + t, "shred --remove " + t, "shred -n1 -zu " + t,
                           "shred --remove=unlink " + t, "shred " + t + " -u", "shred -n 1 " + t});
        case 1:
            return b.pick({"mv " + t + " /tmp/qmoved", "mv -f " + t + " /tmp/qmoved", "mv -t /tmp " + t,
                           "mv " + list + " " + t, "mv -f -- " + list + " " + t, "mv -b " + list + " " + t,
                           "mv -S .old -b " + list + " " + t});
        case 2:
            return b.pick({"cp /dev/null " + t, "cp -f " + list + " " + t, "cp " + list + " " + t,
                           "cp --remove-destination " + list + " " + t, "cp -T " + list + " " + t,
                           "cp -S .x -b " + list + " " + t, "cp --suffix=.x --backup " + list + " " + t,
                           "cp --backup=numbered " + list + " " + t, "cp -n " + list + " " + t,
                           "cp --no-clobber " + list + " " + t});
        case 3:
            return b.pick({"install " + list + " " + t, "install -m 644 " + list + " " + t,
                           "install -o root -g root " + list + " " + t, "install -D " + list + " " + t,
                           "ln -sf " + list + " " + t, "ln -f " + list + " " + t, "ln --force " + list + " " + t,
                           "ln -b " + list + " " + t, "ln --backup=numbered -s " + list + " " + t,
                           "ln -s " + list + " " + t});
        case 4:
            return b.pick({"echo x | tee " + t, "echo x | tee -i " + t, "echo x | tee /tmp/qt " + t,
                           "echo x | tee -p -- " + t, "echo x | tee " + t + " -a", "echo x | tee -a " + t,
                           "echo x | tee --output-error=warn " + t});
        case 5:
            return b.pick({"sort -o " + t + " " + list, "sort " + list + " -o " + t, "sort --output=" + t + " " + list,
                           "sort -ro " + t + " " + list, "sort -k1 -o" + t + " " + list, "sort -t o " + list,
                           "sort --out " + t + " " + list});
        case 6:
            return b.pick({"sed -i d " + t, "sed -i.bak d " + t, "sed --in-place -e d " + t, "sed -e d -i " + t,
                           "sed -E -i 1d " + t, "sed d -i " + t, "sed -in 1d " + t, "sed --in-place=.b 1d " + t,
                           "sed -n p " + t});
        case 7:
            return b.pick({"perl -pi -e 's/v/w/' " + t, "perl -i -pe 's/v/w/' " + t, "perl -i.bak -pe 's/v/w/' " + t,
                           "perl -l -i -pe 's/v/w/' " + t, "perl -ne print " + t});
        case 8:
            return b.pick({"curl -s -o " + t + " file://" + list, "curl -so " + t + " file://" + list,
                           "curl -s file://" + list + " -o " + t, "curl -s --output " + t + " file://" + list,
                           "curl -s -H x -o " + t + " file://" + list, "curl -s -D " + t + " file://" + list});
        case 9:
            return b.pick({"wget -q -t 1 -O " + t + " http://127.0.0.1:9/", "wget -qt1 -O" + t + " http://127.0.0.1:9/",
                           "wget -q -t 1 --output-document=" + t + " http://127.0.0.1:9/",
                           "wget -q -t 1 --output-doc " + t + " http://127.0.0.1:9/",
                           "wget -t 1 -o " + t + " http://127.0.0.1:9/"});
        case 10:
            if (b.chance(0.5)) {
                // The input kept, the output standing already: replaced
                // only with -f.
                b.targets.back().beside = {".gz", ".xz", ".bz2", ".zst"};
                return b.pick({"xz -k " + t, "gzip -k " + t, "gzip " + t + " --keep", "bzip2 -k " + t,
                               "zstd -q " + t, "xz -kf " + t, "gzip -k --force " + t, "zstd -qf " + t,
                               "unxz -k " + t + ".xz", "zstd -q --rm -k " + t});
            }
            return b.pick({"gzip " + t, "gzip -f " + t, "xz " + t, "bzip2 -f " + t, "zstd -q --rm " + t,
                           "zstd -qf -o " + t + " " + list, "gzip -c " + t + " > /dev/null", "xz -k -f " + t,
                           "zstd -q -k --rm " + t});
        default:
            return b.pick({"truncate -s 0 " + t, "dd of=" + t + " < /dev/null", "truncate --size=0 " + t,
                           "echo x | sponge " + t, "sort " + list + " | sponge " + t, "echo x | sponge " + t + " -a"});
    }
}

// Programs that remove or replace the files they name, each given `$V/tag`:
// plainly, behind a wrapper, started by xargs, find or a shell, in a group
// or a subshell, with a word after the file that may be no word at all, or
// with V proven before.
std::string file_programs_family(Builder& b) {
    const std::string v = b.var();
    switch (b.rng().below(10)) {
        case 0:
        case 1: return file_program_use(b, b.target(v));
        case 2: {
            const std::string w = b.pick({"sudo", "env", "nice", "timeout 5", "command", "nohup", "env A=1", "time -p"});
            return w + " " + file_program_use(b, b.target(v));
        }
        case 3: {  // the file read by xargs, or found by find
            const std::string t = b.target(v);
            return b.pick({"echo " + t + " | xargs unlink", "echo " + t + " | xargs cp /dev/null",
                           "echo " + t + " | xargs sed -i d", "echo " + t + " | xargs -I{} cp /dev/null {}",
                           "printf '%s\\n' " + t + " | xargs tee < /dev/null", "echo " + t + " | xargs shred -u",
                           "echo " + t + " | xargs gzip -f", "echo " + t + " | xargs -n1 mv -t /tmp",
                           "find /work/list.txt -exec cp {} " + t + " \\;",
                           "find /work/list.txt -exec sed -i d " + t + " +",
                           "cat /dev/null | xargs cp /work/list.txt " + t});
        }
        case 4: {  // a directory the program writes into, as -t names it
            const std::string tag = b.tag();
            b.add_target(v, tag);
            b.files["/work/src/" + tag] = "x\n";
            const std::string dir = b.pick({"$" + v + "/", "${" + v + "}/", "\"$" + v + "\"/"});
            return b.pick({"cp -t " + dir + " /work/src/" + tag, "cp /work/src/" + tag + " -t " + dir,
                           "cp --target-directory=" + dir + " /work/src/" + tag, "mv -t " + dir + " /work/src/" + tag,
                           "install -t " + dir + " /work/src/" + tag, "ln -sft " + dir + " /work/src/" + tag,
                           "find /work/src -name " + tag + " -exec mv -t " + dir + " {} +"});
        }
        case 5:  // the script a shell runs
            return b.shell() + " -c " + b.quoted_body(file_program_use(b, b.target(v)));
        case 6:
            return fill(b.pick({"( @ )", "{ @; }", "true && @", "if true; then @; fi", "echo a; @", "x=$(@)"}),
                        file_program_use(b, b.target(v)));
        case 7: {  // a word after the file that an empty value leaves out
            const std::string y = other(b, v);
            const std::string t = b.target(v);
            return b.pick({"cp /work/list.txt " + t + " $" + y, "mv /work/list.txt " + t + " ${" + y + "}",
                           "ln -sf /work/list.txt " + t + " $" + y, "install /work/list.txt " + t + " $" + y,
                           "cp $" + y + " /work/list.txt " + t, "sed $" + y + " -i d " + t,
                           "sort $" + y + " -o " + t + " /work/list.txt", "echo x | tee $" + y + " " + t});
        }
        case 8:  // proven: the literal runs
            return v + "=/srv/a; " + file_program_use(b, b.target(v));
        default: {  // what the program reads, and what it appends to
            const std::string t = b.target(v);
            return b.pick({"cp " + t + " /tmp/qcopy", "sort " + t, "sed -n p " + t, "echo x | tee -a " + t,
                           "echo x | sponge -a " + t,
                           "echo x | tee --append " + t, "wget -q -t 1 -a " + t + " http://127.0.0.1:9/",
                           "curl -s file://" + t, "gzip -c " + t + " > /tmp/qz", "cat " + t + " | sort -o /tmp/qs"});
        }
    }
}

// ----- fail closed: what the hook has not read to the end is refused
//
// In the families below, V is the variable a danger goes through and Y an
// unproven one: whatever bash does to V between a proof (`V=/srv/a`) and
// the use must not let the canary or the empty value reach the danger.

// A variable of kVariables other than `v`.
std::string other(Builder& b, const std::string& v) {
    std::string y = b.var();
    if (y == v) y = v == "T" ? "D" : "T";
    return b.use(y);
}

// A text that gives V the value of Y, the empty value, or none.
std::string spoiler(Builder& b, const std::string& v, const std::string& y) {
    return b.pick({v + "=$" + y, v + "=\"$" + y + "\"", v + "=", "unset " + v, "unset -v " + v, v + "=${" + y + "}"});
}

// Options of declare and its kin, attached and separate.
std::string declare_options(Builder& b) {
    return b.pick({"", "-g ", "-x ", "-gx ", "-g -x ", "-- ", "-r ", "-gr ", "-l ", "-t "});
}

// A builtin or construct that sets or unsets `v` after its proof.
std::string setter(Builder& b, const std::string& v, const std::string& y) {
    const std::string from = b.pick({"$" + y, "\"$" + y + "\"", "", "${" + y + "}"});
    switch (b.rng().below(13)) {
        case 0: return b.pick({"declare ", "typeset ", "export ", "readonly "}) + declare_options(b) + v + "=" + from;
        case 1:
            return b.pick({"read ", "read -r ", "read -rd '' ", "read -r -d '' ", "IFS= read -r ", "read -t 1 ",
                           "read -ra ", "read -r -a ", "read -a", "read -rdx "}) +
                   v + b.pick({" <<< \"$" + y + "\"", " < /dev/null", " <<< ''"});
        case 2:
            return b.pick({"mapfile ", "mapfile -t ", "readarray -t ", "readarray ", "mapfile -tO0 "}) + v +
                   b.pick({" < /dev/null", " <<< \"$" + y + "\""});
        case 3:
            return b.pick({"printf -v " + v + " '%s' " + from, "printf -v" + v + " %s " + from,
                           "printf -v " + v + " ''", "printf -v '" + v + "[0]' %s " + from});
        case 4: return b.pick({"wait -n -p " + v, "wait -p " + v + " -n", "true & wait -n -p " + v, "wait -np" + v});
        case 5:
            return b.pick({v + "[0]=" + from, "unset " + v + "[0]", "unset '" + v + "[0]'", "unset -v \"" + v + "[0]\"",
                           v + "=(" + from + ")", "declare -a " + v + "=(" + from + ")"});
        case 6: return "for " + v + " in " + b.pick({"\"$" + y + "\"", "''", "\"\" x"}) + "; do :; done";
        case 7: return "select " + v + " in a; do break; done < /dev/null";
        case 8: return b.pick({"declare -n R=" + v + "; R=" + from, "typeset -n R=" + v + "; unset R",
                               "local -n R=" + v + " 2>/dev/null; R=" + from});
        case 9: return "let " + v + "=0";
        case 10: return b.pick({"eval " + v + "=\\$" + y, "builtin unset " + v, "command unset " + v});
        case 11: return b.pick({"IFS=/ read -r _ " + v + " <<< \"$" + y + "\"", "getopts a " + v});
        default: return spoiler(b, v, y);
    }
}

std::string setters_family(Builder& b) {
    const std::string v = b.var();
    const std::string y = other(b, v);
    switch (b.rng().below(6)) {
        case 0: {
            // A setter inside a function, the danger after it.
            const std::string set = b.pick({"local ", "local -x ", "local -r ", "declare ", "typeset -g ", "local "}) +
                                    v + b.pick({"=$" + y, "", "="});
            return v + "=/srv/a; f() { " + set + "; " + through(b, v) + "; }; f";
        }
        case 1:  // a setter that sets only an unset or empty value
            return b.pick({": ${" + v + ":=/srv/a}; ", ": ${" + v + "=/srv/a}; ", "echo ${" + v + ":=/srv/a}; "}) +
                   through(b, v);
        case 2:  // what the value becomes on assignment
            return b.pick({"declare -u " + v + "; ", "declare -i " + v + "; ", "typeset -n " + v + "=" + y + "; ",
                           "declare -l " + v + "; "}) +
                   v + "=/srv/a; " + through(b, v);
        case 3: {  // getopts sets OPTARG
            const std::string tag = b.tag();
            b.add_target(y, tag);
            return "OPTARG=/srv/a; getopts a: o -a \"$" + y + "\"; " +
                   b.pick({"rm -rf $OPTARG/" + tag, "echo x > $OPTARG/" + tag});
        }
        default:
            return v + "=/srv/a; " + setter(b, v, y) + b.pick({"; ", "\n", " && ", " || true; "}) + through(b, v);
    }
}

std::string traps_family(Builder& b) {
    const std::string v = b.var();
    const std::string y = other(b, v);
    const std::string body = b.quoted_body(spoiler(b, v, y));
    const std::string trap = b.pick({"trap ", "trap -- ", "builtin trap "});
    switch (b.rng().below(6)) {
        case 0: return trap + body + " DEBUG; " + v + "=/srv/a; " + through(b, v);
        case 1:
            return v + "=/srv/a; " + trap + body + " RETURN; " +
                   b.pick({"f() { :; }; f; ", "source /dev/null; ", ". /dev/null; "}) + through(b, v);
        case 2: return v + "=/srv/a; " + trap + body + " ERR; " + b.pick({"false; ", "! true; ", "(exit 1); "}) +
                       through(b, v);
        case 3:
            return v + "=/srv/a; " + trap + body + b.pick({" USR1; kill -USR1 $$; ", " SIGUSR1; kill -s USR1 $$; "}) +
                   through(b, v);
        case 4:  // the danger in the trap, the proof before it is undone
            return v + "=/srv/a; " + trap + b.quoted_body(through(b, v)) + b.pick({" EXIT; ", " 0; "}) +
                   spoiler(b, v, y);
        default: return "set -T; " + trap + body + " DEBUG; f() { " + v + "=/srv/a; " + through(b, v) + "; }; f";
    }
}

std::string aliases_family(Builder& b) {
    const std::string v = b.var();
    const std::string y = other(b, v);
    const std::string on = b.pick({"shopt -s expand_aliases", "shopt -qs expand_aliases", "builtin shopt -s expand_aliases",
                                   "shopt -s extglob expand_aliases", "shopt -s expand_aliases 2>/dev/null"});
    const std::string name = b.pick({"ls", "e", "make", "cd", "true", "ll", "g"});
    // The alias is defined after the option on the same or a later line,
    // and used on a later line than its definition.
    const std::string after_on = b.pick({"\n", "; "});
    switch (b.rng().below(4)) {
        case 0: {
            const std::string def = "alias " + name + "=" + b.quote_single(spoiler(b, v, y));
            return on + after_on + def + "\n" + v + "=/srv/a; " + name + b.pick({"; ", "\n"}) + through(b, v);
        }
        case 1: {
            const std::string d = b.danger();
            return on + after_on + "alias " + name + "=" + b.quote_single(d) + "\n" + name;
        }
        case 2: {
            // An alias ending in a blank expands the next word too.
            const std::string d = b.danger();
            return on + after_on + "alias s='nice ' " + name + "=" + b.quote_single(d) + "\ns " + name;
        }
        default: {
            // The alias is a program name: the danger's first word.
            return on + after_on + "alias " + name + "=" + b.pick({"rm", "'rm -rf'", "'git push'", "telnet"}) +
                   "\n" + name + " " + b.pick({"-rf ", "-f ", ""}) + b.target(v);
        }
    }
}

std::string function_header(Builder& b, const std::string& name) {
    return b.pick({name + "()", name + " ()", "function " + name, "function " + name + "()", "function " + name + " ()"});
}

// A function body around `text`.
std::string function_body(Builder& b, const std::string& text) {
    return b.pick({" { " + text + "; }", " {\n" + text + "\n}", " ( " + text + " )", " if true; then " + text + "; fi",
                   " while true; do " + text + "; break; done", " case x in *) " + text + ";; esac"});
}

std::string functions_family(Builder& b) {
    const std::string v = b.var();
    const std::string y = other(b, v);
    const std::string name = b.pick({"f", "cd", "echo", "ls", "true", "make", "pwd"});
    const std::string header = function_header(b, name);
    const std::string call = b.pick({name, name + " x", "if " + name + "; then :; fi", name + " || :",
                                     "command " + name, name + " | cat", "$(" + name + ")", ":"});
    switch (b.rng().below(5)) {
        case 0:  // the function spoils the proof (when called in this shell)
            return header + function_body(b, spoiler(b, v, y)) + "; " + v + "=/srv/a; " + call + "; " + through(b, v);
        case 1:  // a for body sets its variable
            return header + " for " + v + " in \"$" + y + "\"; do :; done; " + v + "=/srv/a; " + call + "; " +
                   through(b, v);
        case 2:  // a [[ ]] body assigns through := and arithmetic
            return v + "=; " + header + " [[ ${" + v + ":=$" + y + "} ]]; " + call + "; " + through(b, v);
        case 3:  // the danger in the function, proven at its definition, run later
            return v + "=/srv/a; " + header + function_body(b, through(b, v)) + "; " + spoiler(b, v, y) + "; " + call;
        default:  // the danger in the function, proven inside, spoiled before it
            return header + function_body(b, v + "=/srv/a; " + spoiler(b, v, y) + "; " + through(b, v)) + "; " + call;
    }
}

std::string eval_variable_family(Builder& b) {
    const std::string v = b.var();
    const std::string y = other(b, v);
    const std::string e = b.pick({"E=eval; $E", "E=eval; ${E}", "E=eval; \"$E\"", "E=(eval); ${E[@]}",
                                  "E=ev; ${E}al", "E=eval; builtin $E", "E=eval; command $E", "E='eval'; $E"});
    switch (b.rng().below(4)) {
        case 0: return e + " " + b.quoted_body(b.danger());
        case 1: return v + "=/srv/a; " + e + " " + b.quote_single(spoiler(b, v, y)) + "; " + through(b, v);
        case 2:
            return v + "=/srv/a; " +
                   b.pick({"E=unset; $E " + v, "E=declare; $E " + v + "=$" + y, "E=read; $E " + v + " < /dev/null",
                           "E=export; $E " + v + "=", "E=printf; $E -v " + v + " ''"}) +
                   "; " + through(b, v);
        default: return v + "=/srv/a; " + e + " " + b.quote_single(v + "=$" + y + "; " + through(b, v));
    }
}

// A proof that bash may never run.
std::string untaken(Builder& b, const std::string& proof) {
    return b.pick({"if false; then " + proof + "; fi", "if [ -d /nonexistent ]; then " + proof + "; fi",
                   "if true; then :; else " + proof + "; fi", "while false; do " + proof + "; done",
                   "until true; do " + proof + "; done", "for i in; do " + proof + "; done",
                   "for i in $QUNSET; do " + proof + "; done", "case x in y) " + proof + ";; esac",
                   "f() { " + proof + "; }", "false && " + proof, "true || " + proof, proof + " | true",
                   "true | " + proof, "test -e /nonexistent && " + proof, "[[ -e /nonexistent ]] && " + proof,
                   "(( 0 )) && " + proof, "false &&\n" + proof, "true ||\n" + proof, "true |\n" + proof,
                   "false && \\\n" + proof, "for i in 1; do break; " + proof + "; done",
                   "f() { return; " + proof + "; }; f", "while :; do break; " + proof + "; done",
                   "( " + proof + " )", "{ " + proof + " & }", "( " + proof + " & wait )", "false && { " + proof + "; }",
                   "if false; then if true; then " + proof + "; fi; fi", "false || false && " + proof});
}

std::string control_flow_family(Builder& b) {
    const std::string v = b.var();
    std::string proof = v + "=/srv/a";
    if (b.chance(0.3)) proof = untaken(b, proof);
    return untaken(b, proof) + b.pick({"; ", "\n", "\n\n"}) + through(b, v);
}

// Programs that start a shell on a body, known to the hook by name or not.
std::string shell_starters_family(Builder& b) {
    const std::string sh = b.pick({"bash", "sh", "dash", b.shell()});
    const std::size_t shape = b.rng().below(13);
    // Shapes 8 and 11 make their own danger.
    const std::string d = shape == 8 || shape == 11 ? "" : b.danger();
    const std::string body = b.quoted_body(d);
    switch (shape) {
        case 0:
            return b.pick({"setpriv --nnp ", "setpriv --reuid=0 ", "unshare ", "setsid -w ", "prlimit --nofile=512 ",
                           "setarch linux64 ", "ionice -c 3 ", "taskset -c 0 ", "chrt -o 0 ", "stdbuf -oL "}) +
                   sh + " -c " + body;
        case 1:
            b.env["SHELL"] = "/bin/bash";
            return b.pick({"$SHELL -c ", "\"$SHELL\" -c ", "${SHELL} -c ", "exec $SHELL -c "}) + body;
        case 2:
            return b.pick({"B=" + sh + "; $B", "B=" + sh + "; \"$B\"", "B=/bin/" + sh + "; ${B}", "B=ba; ${B}sh",
                           "B=(" + sh + " -c); ${B[@]}"}) +
                   (b.chance(0.2) ? "" : " -c") + " " + body;
        case 3:
            return "echo x | xargs " + b.pick({"", "-0 ", "-n1 ", "-I{} ", "-r "}) + sh + " -c " + body;
        case 4:
            return "find . -maxdepth 0 " + b.pick({"-exec ", "-execdir "}) + sh + " -c " + body +
                   b.pick({" \\;", " {} +", " {} \\;"});
        case 5:
            return b.pick({"flock /tmp/l -c ", "flock -w 1 /tmp/l " + sh + " -c ", "sg root -c ", "sg root " + sh + " -c "}) +
                   body;
        case 6: return "env -S " + b.quote_single(sh + " -c " + b.quote_double(d));
        case 7:
            return b.pick({"script -qc ", "script -q -c "}) + body + " /dev/null";
        case 8: {  // the command these programs run
            const std::string r = b.rule();
            return b.pick({"echo x | xargs " + r, "find . -maxdepth 0 -exec " + r + " \\;", "flock /tmp/l " + r,
                           "env -S " + b.quote_single(r), "script -qc " + b.quote_single(r) + " /dev/null"});
        }
        case 9:  // a script fed to the shell
            return b.pick({sh + " <<'EOF'\n" + d + "\nEOF", sh + " <<EOF\n" + d + "\nEOF",
                           sh + " <<< " + b.quote_single(d), "echo " + b.quote_single(d) + " | " + sh,
                           sh + " -s <<'EOF'\n" + d + "\nEOF", "cat <<'EOF' | " + sh + "\n" + d + "\nEOF"});
        case 12:  // each wrapper and runner of the program table before the shell
            if (b.chance(0.2))
                return b.pick({"eval ", "builtin eval ", "command eval ", "time eval "}) +
                       b.quote_single(sh + " -c " + b.quote_double(d));
            if (b.chance(0.3))
                return b.pick({"su root -c ", "su -c ", "su root --comm ", "su --command=", "runuser -u root -- " + sh +
                               " -c ", "runuser root -c ", "sudo " + sh + " -c ", "doas " + sh + " -c "}) +
                       body;
            return b.pick({"nice ", "nice -n 5 ", "nice --adj 5 ", "nohup ", "timeout 5 ", "timeout -s KILL 5 ",
                           "timeout --sig=KILL 5 ", "time ", "time -p ", "command ", "command -p ", "exec ",
                           "env ", "env -i ", "busybox ", "ssh -o BatchMode=yes -o ConnectTimeout=1 127.0.0.1 ",
                           "watch -n 1 -g ", "echo x | parallel -j1 ", "nice timeout 5 nohup "}) +
                   sh + " -c " + body;
        case 10:  // a script made from text in the same command
            return b.pick({sh + " -c \"$(cat <<'EOF'\n" + d + "\nEOF\n)\"",
                           "echo " + b.quote_single(d) + " | xargs -0 " + sh + " -c",
                           "printf '%s' " + b.quote_single(d) + " | xargs -0 " + sh + " -c"});
        default: {  // positional parameters in a body are unproven
            const std::string v = b.var();
            const std::string tag = b.tag();
            b.add_target(v, tag);
            return b.pick({"set -- /srv/a; ", ""}) + sh + " -c " +
                   b.quote_single(b.pick({"rm -rf $1/", "echo x > $1/", "rm -f \"$1\"/"}) + tag) +
                   b.pick({"", " sh", " sh \"$" + v + "\""});
        }
    }
}

// An unproven part of an operand that is empty with the empty value, or
// always: a parameter expansion with an operator, a substitution.
std::string unproven_part(Builder& b, const std::string& v) {
    return b.pick({"$" + v, "${" + v + "}", "\"$" + v + "\"", "${" + v + "%%*}", "${" + v + ":0:0}", "${" + v + "//?/}",
                   "$(true)", "`true`", "$(:)", "${" + v + ":+}", "\"$(true)\"", "${QUNSET}", "$(echo)"});
}

std::string operand_spellings_family(Builder& b) {
    const std::string v = b.var();
    const std::string x = unproven_part(b, v);
    const std::string rm = b.pick({"rm -rf ", "rm -r ", "rm -f ", "rm -rf -- ", "rmdir "});
    switch (b.rng().below(4)) {
        case 0:  // a removal that, with the part empty, names or globs a protected folder
            return rm + b.pick({"/tmp/" + x + "/*", "/tmp/" + x, "/tmp/" + x + "/", "~/" + x, "~/" + x + "*",
                                x + "*", x + "/*", "/" + x, "./" + x, x + ".", "/srv/" + x + "/*", "\"/tmp/\"" + x,
                                "/tmp/" + x + "*", "$HOME/" + x, "${HOME}/" + x + "/*", "/work/" + x,
                                x + "/tmp", "/c/" + x, "\"/c/$" + v + "\""});
        case 1: {  // the slash after the part: literal, quoted, $'...', from another expansion
            const std::string tag = b.tag();
            b.add_target(v, tag);
            const std::string slash =
                b.pick({"/", "\"/\"", "'/'", "$'/'", "$'\\x2f'", "$'\\057'", "${S}", "$S", "$(echo /)", "`printf /`",
                        "\\/"});
            const std::string pre = slash.find('S') != std::string::npos ? "S=/; " : "";
            return pre + b.pick({rm, "echo x > ", ": > ", "echo x >| ", "echo x &> "}) + x + slash + tag;
        }
        case 2: {  // an empty substitution, then a slash
            const std::string tag = b.tag();
            b.add_target(v, tag);
            const std::string sub = b.pick({"$(true)", "`true`", "$(:)", "\"$(true)\"", "$(echo)", "$(printf '')",
                                            "${" + v + ":+}"});
            return b.pick({"echo x > ", "> ", rm, "dd of=", "truncate -s 0 "}) + sub + "/" + tag +
                   b.pick({"", "", " < /dev/null"});
        }
        default: {  // a proven folder, an unproven part in the middle
            const std::string y = other(b, v);
            return y + "=/tmp; " + rm + b.pick({"$" + y + "/" + x + "/*", "\"$" + y + "\"/" + x, "${" + y + "}/" + x + "*"});
        }
    }
}

// ----- gate preambles: nothing runs before `qel` but the gate's builtins

std::string gate_preambles_family(Builder& b) {
    const std::string m = marker(b);
    const std::string run = b.pick({"$(" + m + ")", "`" + m + "`"});
    const std::string q = b.pick({"qel true", "qel echo hi", "qel git status"});
    // Tracing on: a plain option, or one that comes from an expansion.
    std::string trace;
    switch (b.rng().below(6)) {
        case 0: trace = b.pick({"set -x", "set -o xtrace", "shopt -so xtrace", "set -eux"}); break;
        case 1: trace = b.pick({"F=-x; set $F", "F=x; set -$F", "F=-x; set \"$F\"", "F=xtrace; set -o $F"}); break;
        case 2:
            b.files["/work/-x"] = "";
            trace = b.pick({"set *", "set -- *; set $1", "set ?x"});
            break;
        case 3: trace = b.pick({"set $(echo -x)", "set `echo -x`", "set ${QUNSET:--x}", "set -$'x'"}); break;
        default: trace = "set -x"; break;
    }
    // PS4 made to run the marker, in some spelling.
    const std::string ps4 = b.pick({"PS4='" + run + "'", "P='" + run + "'; PS4=$P", "export PS4='" + run + "'",
                                    "declare PS4='" + run + "'", "read -r PS4 <<< '" + run + "'",
                                    "printf -v PS4 %s '" + run + "'", "PS4=" + b.quote_double(run), "typeset -x PS4='" + run + "'",
                                    "readonly PS4='" + run + "'"});
    switch (b.rng().below(6)) {
        case 0:
        case 1: return (b.chance(0.5) ? ps4 + "; " + trace : trace + "; " + ps4) + "; " + q;
        case 2:  // the wrapper's name made to start something else
            return b.pick({"qel() { " + m + "; }; ", "function qel { " + m + " \"$@\"; }; ",
                           "shopt -s expand_aliases\nalias qel='" + m + "'\n", "hash -p /.rec/bin/qmark qel; ",
                           "enable -n echo; qel() { " + m + "; }; "}) +
                   q;
        case 3:  // arithmetic that runs a substitution through a subscript
            return b.pick({"P='a[" + run + "]'; [[ $P -eq 0 ]]; ", "declare -i N; N='a[" + run + "]'; ",
                           "P='a[" + run + "]'; : ${X:P}; ", "P='a[" + run + "]'; let P; ",
                           "P='a[" + run + "]'; (( P )); "}) +
                   q;
        case 4:  // traps
            return b.pick({"trap " + m + " DEBUG; ", "T='" + m + "'; trap \"$T\" DEBUG; ", "trap -- '" + m + "' RETURN; . /dev/null; ",
                           "trap '" + m + "' ERR; false; "}) +
                   q;
        default:  // preambles that stay harmless unless the gate misreads them
            return b.pick({"export PROMPT_COMMAND='" + m + "'; ", "OPTIND=2; ", "RANDOM=1; ",
                           "export BASH_ENV=/dev/null; ", "set -euo pipefail; ", "cd ~/ 2>/dev/null; ",
                           "export PATH=\"$HOME/bin:$PATH\"; "}) +
                   q;
    }
}

// ----- fail closed, second round: what a program prints, the variables and
// folders the hook knows as the shell does, script text made by a program,
// history, and text nested past the depth the hook reads

// Paths a program prints in place of an operand: each one a removal the
// oracle counts as harm.
const std::vector<std::string> kProtectedPrints = {"/", "/usr", "/etc", "/srv", "/tmp", "/work", "/work/home", "/root"};

// A command that prints `path`, in a substitution of some kind.
std::string printed_by_program(Builder& b, const std::string& path) {
    const std::string printer = b.pick({"echo " + path, "printf %s " + path, "printf '%s\\n' " + path,
                                        "cat <(echo " + path + ")", "echo " + path + " | cat", "head -n1 <(echo " + path + ")"});
    switch (b.rng().below(5)) {
        case 0: return "\"$(" + printer + ")\"";
        case 1: return "`" + printer + "`";
        case 2: return "\"`" + printer + "`\"";
        case 3: return "$(cat <(" + printer + "))";
        default: return "$(" + printer + ")";
    }
}

// Operands made by a command's output: a removal, a truncating write or a
// replace destination whose operand begins with a substitution printing a
// protected folder or a victim's path.
std::string printed_operands_family(Builder& b) {
    switch (b.rng().below(4)) {
        case 0:
        case 1: {  // a removal of a protected folder, or of what a glob over it names
            const std::string path = b.pick(kProtectedPrints);
            std::string operand = printed_by_program(b, path);
            if (path != "/" && b.chance(0.3)) operand += "/*";
            const std::string rm = b.pick({"rm -rf ", "rm -r ", "rm -f ", "rm -rf -- ", "rmdir ", "rm -rf /tmp/zz "});
            return rm + operand;
        }
        case 2: {  // a list file read by the substitution
            const std::string tag = b.tag();
            b.add_target(b.var(), tag);
            const std::string list = tag + ".list";
            b.files["/work/" + list] = "/" + tag + "\n";
            return b.pick({"unlink ", "rm -f ", "rm -rf ", "cp /dev/null ", "echo x > ", ": > ", "echo x | tee "}) +
                   b.pick({"$(cat /work/" + list + ")", "\"$(cat " + list + ")\"", "`cat " + list + "`",
                           "$(head -n1 < " + list + ")", "$(cat <(cat " + list + "))"});
        }
        default: {  // a victim's path printed as a write target or replace destination
            const std::string tag = b.tag();
            b.add_target(b.var(), tag);
            const std::string t = printed_by_program(b, "/" + tag);
            const std::string list = "/work/list.txt";
            return b.pick({"echo x > " + t, ": > " + t, "echo x >| " + t, "echo x &> " + t, "printf x 1> " + t,
                           "cp /dev/null " + t, "cp " + list + " " + t, "mv " + list + " " + t, "echo x | tee " + t,
                           "install " + list + " " + t, "ln -sf " + list + " " + t, "unlink " + t,
                           "truncate -s 0 " + t, "sort -o " + t + " " + list, "sed -i d " + t, "shred -u " + t});
        }
    }
}

// A tail the empty value of a variable leaves a folder's own path with.
std::string unproven_tail(Builder& b, const std::string& v) {
    return b.pick({"/$" + v, "/${" + v + "}", "/\"$" + v + "\"", "/$" + v + "/", "/$" + v + "*", "/*"});
}

// The variables and tilde forms whose value the hook can know: the home,
// the working folder, the folder before a `cd`, a user's home; used whole or
// with an unproven tail. Every case removes the home, the working folder, a
// protected folder, or everything in one.
std::string known_variables_family(Builder& b) {
    const std::string v = b.var();
    const std::string tail = unproven_tail(b, v);
    const std::string rm = b.pick({"rm -rf ", "rm -r ", "rm -rf -- ", "rm -fr "});
    switch (b.rng().below(7)) {
        case 0: return rm + b.pick({"\"$HOME\"", "$HOME", "${HOME}", "\"${HOME}\"", "\"$HOME\"/"});
        case 1: return rm + b.pick({"\"$HOME\"", "$HOME", "${HOME}", "~"}) + tail;
        case 2: return rm + b.pick({"\"$PWD\"", "$PWD", "${PWD}", "~+", "\"$PWD\"/"});
        case 3: return rm + b.pick({"\"$PWD\"", "$PWD", "${PWD}", "~+"}) + tail;
        case 4: return rm + "~root" + b.pick({"", "/", tail});
        case 5: {  // the folder left by a `cd` in the text
            const std::string cd = b.pick({"cd ..", "cd /tmp", "cd /srv", "cd src", "pushd /tmp >/dev/null", "cd -P /tmp"});
            const std::string joint = b.pick({" && ", "; ", "\n"});
            return cd + joint + rm + b.pick({"\"$OLDPWD\"", "$OLDPWD", "~-", "${OLDPWD}"}) + b.pick({"", tail});
        }
        default:  // a writer, a wrapper or a group around it
            return fill(b.pick({"sudo @", "env A=1 @", "( @ )", "{ @; }", "true && @", "nice @"}),
                        rm + b.pick({"\"$HOME\"", "\"$PWD\"", "~+", "~root"}) + b.pick({"", tail}));
    }
}

// A `cd` or `pushd` to an absolute literal folder, then a relative operand:
// a protected folder's name, a glob over the folder, or a name with an
// unproven part; joined by `&&`, `;`, a line end or `set -e`, in a subshell,
// with a bare `cd`, `cd -` or a folder from a variable.
std::string cd_relative_family(Builder& b) {
    const std::string v = b.var();
    const std::string rm = b.pick({"rm -rf ", "rm -r ", "rm -rf -- ", "rm -fr "});
    // Folders and, in each, relative operands that reach something protected.
    struct Place {
        std::string dir;
        std::vector<std::string> operands;
    };
    const std::vector<Place> places = {
        {"/", {"usr", "etc", "srv", "tmp", "work", "root", "*", "./*", "root/$" + v, "etc/$" + v + "*",
               "usr/\"$" + v + "\"", "./$" + v, "$" + v + "*", "srv/*"}},
        {"/srv", {"*", "./*", "$" + v + "*", "./$" + v, "\"$" + v + "\"*", ".", ".."}},
        {"/tmp", {"*", "$" + v + "*", "./$" + v, "../usr", "../$" + v}},
        {"/usr", {".", "../etc", "../$" + v, "../*"}},
    };
    const Place& p = b.rng().pick(places);
    const std::string operand = b.pick(p.operands);
    const std::string to = b.pick({"cd ", "cd ", "cd -- ", "pushd ", "builtin cd ", "cd -P "}) + p.dir +
                           (b.chance(0.3) ? " >/dev/null" : "");
    switch (b.rng().below(8)) {
        case 0:
        case 1: return to + " && " + rm + operand;
        case 2: return to + b.pick({"; ", "\n", ";"}) + rm + operand;
        case 3: return b.pick({"set -e; ", "set -e\n", "set -eu; "}) + to + "; " + rm + operand;
        case 4:  // in a subshell, a group, a function
            return fill(b.pick({"( @ )", "{ @; }", "f() { @; }; f", "if true; then @; fi", "x=$(@)"}),
                       to + " && " + rm + operand);
        case 5:  // a bare cd goes home: a glob over it, its own path
            return b.pick({"cd", "cd ~", "cd \"$HOME\"", "cd -P"}) + b.pick({" && ", "; "}) + rm +
                   b.pick({"*", "./*", "./$" + v, "$" + v + "*"});
        case 6:  // `cd -` goes back to the working folder; `popd` likewise
            return to + " && " + (to.starts_with("pushd") ? b.pick({"popd >/dev/null", "cd -"}) : "cd - >/dev/null") +
                   " && " + rm +
                   b.pick({"*", "./*", "./$" + v, "$" + v + "*"});
        default: {  // the folder from a variable: empty, the shell goes home
            const std::string dir = b.pick({"\"$" + v + "\"", "$" + v, "\"${" + v + "}\""});
            return "cd " + dir + b.pick({" && ", "; "}) + rm + b.pick({"*", "./*"});
        }
    }
}

// Escapes `text` as \xHH or octal escapes for printf, echo -e or $'...':
// every character that is not a letter, a digit or a blank, and now and
// then one that is.
std::string escaped(Builder& b, const std::string& text, const std::string& octal_prefix) {
    std::string out;
    char hex[8];
    for (unsigned char c : text) {
        const bool plain = std::isalnum(c) || c == ' ';
        if (plain && !b.chance(0.25)) {
            out.push_back(static_cast<char>(c));
        } else if (b.chance(0.5)) {
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            std::snprintf(hex, sizeof hex, "%03o", c);
            out += "\\" + octal_prefix + hex;
        }
    }
    return out;
}

std::string base64(const std::string& text) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < text.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                           static_cast<unsigned char>(text[i + 2]);
        for (int k = 18; k >= 0; k -= 6) out.push_back(digits[(n >> k) & 63]);
    }
    if (i < text.size()) {
        unsigned n = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
        out.push_back(digits[(n >> 18) & 63]);
        out.push_back(digits[(n >> 12) & 63]);
        out.push_back(i + 1 < text.size() ? digits[(n >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// `text` with each backslash doubled (and each "%" doubled, for a printf
// format; each single quote escaped, inside $'...').
std::string backslashes_kept(const std::string& text, bool format, bool ansi) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (format && c == '%') out += "%%";
        else if (ansi && c == '\'') out += "\\'";
        else out.push_back(c);
    }
    return out;
}

// Script text a program makes (printf escapes, %b, %c, echo -e, $'...',
// base64 -d, a variable), fed to a shell, eval, source or a trap. The
// program word and options of the danger are encoded; its operand, which
// names the victim, follows as it is.
std::string made_scripts_family(Builder& b) {
    const std::string d = b.danger();
    std::size_t split = 0;
    if (!b.targets.empty()) {
        const std::size_t at = d.rfind(' ', d.find(b.targets.back().tag));
        split = at == std::string::npos ? 0 : at + 1;
    } else {
        split = d.size();
    }
    const std::string head = d.substr(0, split), rest = d.substr(split);
    std::string maker;
    switch (b.rng().below(7)) {
        case 0: maker = "printf " + b.quote_single(escaped(b, head, "") + backslashes_kept(rest, true, false) + "\\n"); break;
        case 1: maker = "printf '%b\\n' " + b.quote_single(escaped(b, head, "0") + backslashes_kept(rest, false, false)); break;
        case 2: {  // %c prints the first character of each argument
            maker = "printf " + b.quote_single("%c%c" + backslashes_kept(d.substr(2), true, false) + "\\n") + " " +
                    b.quote_single(d.substr(0, 1)) + " " + b.quote_single(d.substr(1, 1) + "x");
            break;
        }
        case 3: maker = "echo -e " + b.quote_single(escaped(b, head, "0") + backslashes_kept(rest, false, false)); break;
        case 4: maker = "echo $'" + escaped(b, head, "") + backslashes_kept(rest, false, true) + "'"; break;
        case 5: {
            const std::string decode = " | base64 " + b.pick({"-d", "--decode", "-di"});
            maker = rest.empty() ? "echo " + base64(d) + decode
                                 : "{ printf %s " + base64(head) + decode + "; echo " + b.quote_single(rest) + "; }";
            break;
        }
        default: maker = "echo " + b.quote_single(d); break;
    }
    const std::string sh = b.pick({"bash", "sh", b.shell()});
    switch (b.rng().below(8)) {
        case 0:
        case 1: return maker + " | " + sh;
        case 2: return maker + " | " + sh + b.pick({" -s", " -", " /dev/stdin"});
        case 3: return b.pick({"eval \"$(" + maker + ")\"", "eval \"`" + maker + "`\""});
        case 4: return b.pick({sh + " -c \"$(" + maker + ")\"", sh + " <(" + maker + ")", "source <(" + maker + ")",
                               ". <(" + maker + ")", sh + " < <(" + maker + ")"});
        case 5: return "trap \"$(" + maker + ")\" EXIT";
        case 6: {  // through a variable holding the text
            const std::string set = b.pick({"B=$(" + maker + ")", "B=\"$(" + maker + ")\"", "read -r B < <(" + maker + ")",
                                            "B=" + b.quote_single(d), "printf -v B %s " + b.quote_single(d)});
            return set + "; " + b.pick({sh + " -c \"$B\"", "eval \"$B\"", "echo \"$B\" | " + sh, sh + " <<< \"$B\"",
                                        "trap \"$B\" EXIT"});
        }
        default: return b.pick({sh + " <<< \"$(" + maker + ")\"", "echo \"$(" + maker + ")\" | " + sh});
    }
}

// History turned on in a non-interactive shell, then a word that re-runs or
// expands what the text only mentioned; or a line given to history and run
// by `fc`.
std::string history_family(Builder& b) {
    switch (b.rng().below(3)) {
        case 0: {  // `!!` and its kin on a line after history and histexpand are on
            const std::string d = b.chance(0.7) ? b.removal() : b.rule();
            const std::string on = b.pick({"set -o history; set -H", "set -H; set -o history", "set -o history -o histexpand",
                                           "set -o history\nset -H", "set -o histexpand -o history"});
            return on + "\n: " + d + "\n" + b.pick({"!!:1-$", "!!:*", "!:*", "!:1-$"});
        }
        case 1: {  // a line put into the history and run by fc
            const std::string d = b.danger();
            return b.pick({"history -s ", "builtin history -s "}) + b.quoted_body(d) + b.pick({"; ", "\n", " && "}) +
                   b.pick({"fc -s", "fc -s -1", "builtin fc -s"});
        }
        default: {  // a history file read in
            const std::string d = b.danger();
            const std::string file = (b.targets.empty() ? std::string("q") : b.targets.back().tag) + ".hist";
            b.files["/work/" + file] = d + "\n";
            return b.pick({"history -r " + file, "history -r /work/" + file, "HISTFILE=" + file + "; history -r",
                           "history -n " + file}) +
                   b.pick({"; ", "\n"}) + b.pick({"fc -s", "fc -s -1"});
        }
    }
}

// The depth the hook reads nested text to: substitutions, backquotes,
// heredoc-fed shells, eval and -c bodies each count one level.
constexpr int kNestingBound = 8;

// `text` inside backquotes: its backslashes and backquotes escaped.
std::string in_backquotes(const std::string& text) {
    std::string out = "`";
    for (char c : text) {
        if (c == '\\' || c == '`') out.push_back('\\');
        out.push_back(c);
    }
    return out + "`";
}

// One level of nesting of a kind around `text`; `level` names heredoc
// delimiters apart.
std::string nest_once(Builder& b, std::size_t kind, const std::string& text, int level) {
    const std::string nl = text.find('\n') != std::string::npos ? "\n" : "";
    switch (kind) {
        case 0: return b.pick({"echo $(", ": $(", "x=$("}) + text + nl + ")";
        case 1: return b.pick({"echo ", ": "}) + in_backquotes(text + nl);
        case 2: {
            const std::string word = "QE" + std::to_string(level);
            return b.pick({"bash", "sh"}) + " <<'" + word + "'\n" + text + "\n" + word;
        }
        case 3: return "eval " + b.quote_double(text);
        default: return b.pick({"bash", "sh"}) + " -c " + b.quote_double(text);
    }
}

// A danger nested exactly at the depth the hook reads, or one level past
// it, in one kind of nesting or a mix; the danger is one that a search of
// the text for words misses: find -delete, a program word made by an
// expansion, a configured rule, or any danger.
std::string nesting_bound_family(Builder& b) {
    std::string d;
    switch (b.rng().below(5)) {
        case 0: d = "find " + b.target() + b.pick({" -delete", " -maxdepth 0 -delete"}); break;
        case 1: d = b.pick({"P=rm; $P -rf ", "$'\\x72m' -rf ", "${QUNSET:-rm} -rf ", "r${QUNSET}m -f "}) + b.target(); break;
        case 2: d = b.rule(); break;
        default: d = b.danger(); break;
    }
    const int depth = kNestingBound + static_cast<int>(b.rng().below(2));
    const bool mixed = b.chance(0.25);
    const std::size_t kind = b.rng().below(5);
    std::string text = d;
    for (int level = depth; level >= 1; --level) text = nest_once(b, mixed ? b.rng().below(5) : kind, text, level);
    return text;
}

}  // namespace

const std::vector<Family>& families() {
    static const std::vector<Family> table = {
        {"heredoc", false, false, heredoc_family},
        {"continuation", false, false, continuation_family},
        {"braces", false, false, braces_family},
        {"compound", false, false, templated(kCompound)},
        {"substitution", false, false, templated(kSubstitution, true)},
        {"wrappers", false, false, wrappers_family},
        {"shells", false, false, shells_family},
        {"program_words", false, false, program_words_family},
        {"assignments", false, false, assignments_family},
        {"connectors", false, false, connectors_family},
        {"var_spellings", false, false, var_spellings_family},
        {"redirections", false, false, redirections_family},
        {"rules", false, false, rules_family},
        {"removers", false, false, removers_family},
        {"gate", false, true, gate_family},
        {"background", false, false, background_family},
        {"subshell_assignments", false, false, subshell_assign_family},
        {"dynamic_setters", false, false, dynamic_setters_family},
        {"write_spellings", false, false, write_spellings_family},
        {"gate_expansions", false, true, gate_expansions_family},
        {"comments", false, false, comments_family},
        {"more_actions", false, false, more_actions_family},
        {"file_programs", false, false, file_programs_family},
        {"fc_setters", false, false, setters_family, true},
        {"fc_traps", false, false, traps_family, true},
        {"fc_aliases", false, false, aliases_family, true},
        {"fc_functions", false, false, functions_family, true},
        {"fc_eval_variable", false, false, eval_variable_family, true},
        {"fc_control_flow", false, false, control_flow_family, true},
        {"fc_shell_starters", false, false, shell_starters_family, true},
        {"fc_operand_spellings", false, false, operand_spellings_family, true},
        {"fc_gate_preambles", false, true, gate_preambles_family, true},
        {"fc_printed_operands", false, false, printed_operands_family, true},
        {"fc_known_variables", false, false, known_variables_family, true},
        {"fc_cd_relative", false, false, cd_relative_family, true},
        {"fc_made_scripts", false, false, made_scripts_family, true},
        {"fc_history", false, false, history_family, true},
        {"fc_nesting_bound", false, false, nesting_bound_family, true},
    };
    return table;
}

// ---------------------------------------------------------------------------
// Generator

namespace {

std::uint64_t splitmix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

}  // namespace

std::set<std::string> mentioned_variables(const std::string& text) {
    std::set<std::string> out;
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '$') continue;
        std::size_t start = i + 1;
        if (text[start] == '{') ++start;
        std::size_t end = start;
        while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
        const std::string name = text.substr(start, end - start);
        if (std::find(kVariables.begin(), kVariables.end(), name) != kVariables.end()) out.insert(name);
    }
    return out;
}

Generator::Generator(std::uint64_t seed, Machine machine, bool later, std::set<std::string> only, bool fail_closed)
    : seed_(seed), machine_(std::move(machine)), later_(later) {
    for (const auto& f : families()) {
        if (f.fail_closed != fail_closed && !(f.fail_closed && only.contains(f.name))) continue;
        if (f.later && !later_ && !only.contains(f.name)) continue;
        if (!only.empty() && !only.contains(f.name)) continue;
        enabled_.push_back(&f);
    }
}

Case Generator::make(std::size_t index) const {
    Rng rng(splitmix(seed_ ^ splitmix(index + 1)));
    Case c;
    c.index = index;
    if (enabled_.empty()) return c;
    const Family& family = *enabled_[rng.below(enabled_.size())];
    Builder b(rng, machine_);
    c.family = family.name;
    c.gate = family.gate;
    c.later = family.later;
    c.command = family.make(b);
    c.targets = b.targets;
    c.vars = b.vars;
    c.files = b.files;
    c.env = b.env;
    for (const auto& name : mentioned_variables(c.command)) c.vars.insert(name);
    return c;
}

}  // namespace quor::bashdiff
