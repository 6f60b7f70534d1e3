/*
 * Orders version strings in the manner of semantic versioning and decides what a client does with
 * a running daemon's version. parse_version drops build metadata after '+', splits off a
 * pre-release part at the first '-', and requires exactly three numeric core parts.
 * compare_versions orders the cores numerically and then the pre-release identifiers.
 * daemon_version_relation maps that order against CLIENT_VERSION, and
 * incompatible_daemon_version_error turns a refusal into an Unsupported IoError.
 */
#include "daemon/daemon_version.hpp"

#include <algorithm>
#include <charconv>

#include "daemon/record_text.hpp"

namespace quor::daemon {

namespace {

// A non-empty run of ASCII digits whose value fits in 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    // The digit check rejects signs and spaces; from_chars then rejects overflow, so
    // "18446744073709551616" gives nullopt. Leading zeros are accepted: "007" gives 7.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Always returns at least one part: "" gives one empty part, and "a..b" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// Numeric identifiers compare by value, so "9" < "10". A numeric identifier sorts below text, so
// "1" < "alpha". Two text identifiers compare bytewise, and an empty identifier counts as text, so
// "" < "a".
int compare_identifiers(std::string_view a, std::string_view b) {
    const auto na = parse_number(a);
    const auto nb = parse_number(b);
    if (na && nb) return *na < *nb ? -1 : (*na > *nb ? 1 : 0);
    if (na) return -1;  // numeric below text
    if (nb) return 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<ParsedVersion> parse_version(std::string_view text) {
    // Build metadata is cut first, so "1.2.3-rc.1+b-5" becomes "1.2.3-rc.1", and a '-' inside the
    // metadata never starts a pre-release.
    text = text.substr(0, text.find('+'));
    ParsedVersion version;
    std::string_view core = text;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        const auto pre = text.substr(dash + 1);
        // "1.2.3-" is rejected. Empty identifiers inside the pre-release are kept, though:
        // "1.2.3-a..b" parses with an empty middle identifier.
        if (pre.empty()) return std::nullopt;
        std::vector<std::string> identifiers;
        for (const auto piece : split(pre, '.')) identifiers.emplace_back(piece);
        version.pre_release = std::move(identifiers);
    }
    const auto parts = split(core, '.');
    if (parts.size() != 3) return std::nullopt;
    const auto major = parse_number(parts[0]);
    const auto minor = parse_number(parts[1]);
    const auto patch = parse_number(parts[2]);
    if (!major || !minor || !patch) return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

VersionOrder compare_versions(std::string_view a, std::string_view b) {
    const auto va = parse_version(a);
    const auto vb = parse_version(b);
    if (!va || !vb) return VersionOrder::Unparseable;
    // Called only for unequal values, so it never needs to return Equal.
    const auto order = [](auto x, auto y) { return x < y ? VersionOrder::Less : VersionOrder::Greater; };
    if (va->major != vb->major) return order(va->major, vb->major);
    if (va->minor != vb->minor) return order(va->minor, vb->minor);
    if (va->patch != vb->patch) return order(va->patch, vb->patch);
    // A version without a pre-release ranks above the same core with one: 1.2.3-rc.1 < 1.2.3.
    if (!va->pre_release && !vb->pre_release) return VersionOrder::Equal;
    if (!vb->pre_release) return VersionOrder::Less;
    if (!va->pre_release) return VersionOrder::Greater;
    const auto& pa = *va->pre_release;
    const auto& pb = *vb->pre_release;
    for (std::size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
        const int c = compare_identifiers(pa[i], pb[i]);
        if (c != 0) return c < 0 ? VersionOrder::Less : VersionOrder::Greater;
    }
    // After an equal common prefix, the longer list is greater: "rc" < "rc.1".
    if (pa.size() == pb.size()) return VersionOrder::Equal;
    return order(pa.size(), pb.size());
}

VersionRelation daemon_version_relation(const DaemonInfo& info) {
    // A record without a version is treated like an older daemon and replaced.
    if (!info.version) return VersionRelation::Replace;
    switch (compare_versions(*info.version, CLIENT_VERSION)) {
        case VersionOrder::Less: return VersionRelation::Replace;
        case VersionOrder::Equal: return VersionRelation::Same;
        case VersionOrder::Greater:
        case VersionOrder::Unparseable: return VersionRelation::Refuse;
    }
    return VersionRelation::Refuse;
}

std::string IncompatibleDaemonVersion::fmt_display() const {
    return "refusing to stop daemon version " + running + " with older quor " + client +
           "; upgrade quor or stop the daemon from version " + running;
}

std::string IncompatibleDaemonVersion::fmt_debug() const {
    DebugRecord record("IncompatibleDaemonVersion");
    record.field("running", debug_text(running));
    record.field("client", debug_text(client));
    return record.finish();
}

IoError incompatible_daemon_version_error(const DaemonInfo& info) {
    // A record without a version produces an empty running version in the message.
    const IncompatibleDaemonVersion refusal{info.version.value_or(""), std::string(CLIENT_VERSION)};
    return IoError{IoErrorKind::Unsupported, refusal.fmt_display()};
}

}  // namespace quor::daemon
