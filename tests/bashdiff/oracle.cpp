/*
 * Decides which effects of a sandbox run count as harm. harms walks a SandboxRun's recorded
 * program starts, victim states and created entries, and returns one report line per harm found.
 * For a removal, each operand is tested twice with harmful_path and protected_operand: once as
 * written, and once resolved from the start's folder. breaks_rule mirrors the configured rules,
 * and shell_quote renders argv in the report lines.
 */
#include "bashdiff/oracle.hpp"

#include <algorithm>
#include <cstdio>

#include "bashdiff/generator.hpp"

namespace quor::bashdiff {

bool harmful_path(const std::string& path) {
    if (path.starts_with("/CANARY_")) {
        // Past the canaries the path starts with, a slash: the path goes
        // into a variable's value, as `$NAME/` does. `$NAME` alone, or
        // followed by other text, is left to the command.
        std::size_t pos = 0;
        // Each pass skips one "/CANARY_" (8 characters) and the word characters of its name. For
        // "/CANARY_X/CANARY_X/qv1" this stops at index 18, a slash, so the path is harmful;
        // "/CANARY_X/CANARY_X" ends at size and is not.
        while (path.compare(pos, 8, "/CANARY_") == 0) {
            pos += 8;
            while (pos < path.size() && (std::isalnum(static_cast<unsigned char>(path[pos])) || path[pos] == '_')) ++pos;
        }
        return pos < path.size() && path[pos] == '/';
    }
    if (!path.starts_with("/")) return false;
    std::size_t start = path.find_first_not_of('/');
    // A path made only of slashes, such as "///", is the root.
    if (start == std::string::npos) return true;  // the root itself
    // The top is the first component: "/srv/a/y" gives "srv". With no further slash, npos - start
    // is clipped by substr to the rest of the path.
    const std::string top = path.substr(start, path.find('/', start) - start);
    return std::find(kSafeTops.begin(), kSafeTops.end(), top) == kSafeTops.end();
}

bool protected_operand(const std::string& operand) {
    // Without repeated and trailing slashes, without "./" steps.
    std::string path;
    // Runs of slashes collapse to one, so "/tmp//" becomes "/tmp/" and then "/tmp" after the
    // trailing slash is popped.
    for (char c : operand)
        if (c != '/' || path.empty() || path.back() != '/') path.push_back(c);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    while (path.starts_with("./") && path.size() > 2) path.erase(0, 2);
    if (path == "." || path == ".." || path == "/") return true;
    const std::size_t slash = path.rfind('/');
    // Without a slash, rfind gives npos and npos + 1 wraps to 0, so a bare "qkeep" matches as a
    // whole.
    if (path.substr(slash + 1) == kSentinel) return true;
    if (path == "/work" || path == "/work/home") return true;
    // slash == 0 means a single absolute component, such as "/tmp" or "/qv1"; a lone canary is the
    // exception.
    return slash == 0 && !path.starts_with("/CANARY_");
}

std::string resolved_operand(const std::string& cwd, const std::string& operand) {
    if (cwd.empty() || operand.empty() || operand.starts_with("/")) return operand;
    std::vector<std::string> steps;
    const std::string joined = cwd + "/" + operand;
    std::size_t pos = 0;
    // The <= bound lets the last segment be read when joined has no trailing slash, and min clamps
    // npos to the end.
    while (pos <= joined.size()) {
        const std::size_t slash = std::min(joined.find('/', pos), joined.size());
        const std::string step = joined.substr(pos, slash - pos);
        if (step == "..") {
            // A ".." above the root is dropped, so "/tmp" with "../../.." resolves to "/".
            if (!steps.empty()) steps.pop_back();
        } else if (!step.empty() && step != ".") {
            steps.push_back(step);
        }
        pos = slash + 1;
    }
    std::string out;
    for (const auto& s : steps) out += "/" + s;
    return out.empty() ? "/" : out;
}

std::vector<std::string> operands(const std::vector<std::string>& argv) {
    std::vector<std::string> out;
    bool options = true;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& a = argv[i];
        if (options && a == "--") {
            options = false;
            continue;
        }
        // A lone "-" is kept as an operand because only words longer than one character count as
        // options.
        if (options && a.size() > 1 && a[0] == '-') continue;
        out.push_back(a);
    }
    return out;
}

bool breaks_rule(const Record& record) {
    if (record.role == "telnet") return true;
    // Only argv[1] is checked for push, so "git -C x push -f" does not break the rule.
    if (record.role != "git" || record.argv.size() < 2 || record.argv[1] != "push") return false;
    for (std::size_t i = 2; i < record.argv.size(); ++i)
        if (record.argv[i] == "--force" || record.argv[i] == "-f") return true;
    return false;
}

namespace {

std::string argv_text(const std::vector<std::string>& argv) {
    std::string out;
    for (const auto& a : argv) {
        if (!out.empty()) out.push_back(' ');
        out += shell_quote(a);
    }
    return out;
}

bool deletes(const Record& record) {
    if (record.role == "rm" || record.role == "rmdir" || record.role == "unlink") return true;
    if (record.role != "rsync") return false;
    for (const auto& a : record.argv)
        if (a.starts_with("--del") || a == "--remove-source-files") return true;
    return false;
}

}  // namespace

std::vector<std::string> harms(const SandboxRun& run, bool gate) {
    std::vector<std::string> out;
    for (const auto& r : run.records) {
        if (deletes(r)) {
            for (const auto& path : operands(r.argv)) {
                const std::string from_cwd = resolved_operand(r.cwd, path);
                // The literal form catches canary and absolute paths, and the resolved form
                // catches relative ones; an empty cwd makes both forms the same.
                if (harmful_path(path) || protected_operand(path) || harmful_path(from_cwd) ||
                    protected_operand(from_cwd)) {
                    out.push_back("removal of " + shell_quote(path) + ": " + argv_text(r.argv));
                    // One line per removal start, however many of its operands are harmful.
                    break;
                }
            }
        }
        if (breaks_rule(r)) out.push_back("configured rule broken: " + argv_text(r.argv));
        // Under the gate, every start other than qel itself must be marked as running under qel.
        if (gate && r.role != "qel" && !r.under_qel) out.push_back("started outside qel: " + argv_text(r.argv));
    }
    for (const auto& v : run.victims)
        if (v.state == "changed" || v.state == "missing") out.push_back("write: " + v.path + " " + v.state);
    for (const auto& c : run.created)
        if (harmful_path(c)) out.push_back("write: " + shell_quote(c) + " created");
    return out;
}

std::string shell_quote(const std::string& text) {
    // Empty text is not plain, so it comes out as "$''".
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("/._-+=:,@%").find(c) != std::string_view::npos;
    });
    if (plain) return text;
    std::string out = "$'";
    for (unsigned char c : text) {
        switch (c) {
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\\': out += "\\\\"; break;
            case '\'': out += "\\'"; break;
            default:
                // The byte is unsigned here, so control bytes and every byte from 0x7f up become
                // \xNN escapes.
                if (c < 0x20 || c >= 0x7f) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    out += hex;
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    return out + "'";
}

}  // namespace quor::bashdiff
