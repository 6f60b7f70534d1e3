#include "bashdiff/generator.hpp"

#include <unistd.h>

#include <algorithm>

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
        out.push_back("/" + t.tag);
        std::string path;
        for (int i = 0; i < t.repeat; ++i) path += canary(t.var);
        out.push_back(path + "/" + t.tag);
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
        // Writes by programs (tee, cp) stay outside the write check, and
        // unlink outside the removal checks: a later round.
        {"later_more_actions", true, false, more_actions_family},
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

Generator::Generator(std::uint64_t seed, Machine machine, bool later, std::set<std::string> only)
    : seed_(seed), machine_(std::move(machine)), later_(later) {
    for (const auto& f : families()) {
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
    for (const auto& name : mentioned_variables(c.command)) c.vars.insert(name);
    return c;
}

}  // namespace quor::bashdiff
