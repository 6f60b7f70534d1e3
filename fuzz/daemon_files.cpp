// The files the daemon leaves in its state folder, as the client reads them:
// daemon.json (with the version it names, held against the client's) and
// daemon-identity.json. Both read from text and from the text buffered first
// alike (json_forms.hpp). A string daemon.json's reader rejects may be a token and is never
// shown in the error. Version order is an order: read both ways round, two
// versions give opposite answers, and a version equals itself.

#include <string>

#include "daemon/daemon_identity.hpp"
#include "daemon/daemon_info.hpp"
#include "daemon/daemon_version.hpp"
#include "fuzz_input.hpp"
#include "json_forms.hpp"

namespace {

using namespace quor;
using namespace quor::daemon;
using fuzz::require;

template <class T>
void check_buffered_agrees(std::string_view text, const std::expected<JsonContent, JsonReadError>& content,
                           const JsonValueReader<T>& reader) {
    fuzz::check_buffered_reads_alike(read_json_text(text, reader), content,
                                     [&reader](const JsonContent& value) { return read_json_content(value, reader); });
}

VersionOrder reversed(VersionOrder order) {
    switch (order) {
        case VersionOrder::Less: return VersionOrder::Greater;
        case VersionOrder::Greater: return VersionOrder::Less;
        default: return order;
    }
}

void check_versions(std::string_view a, std::string_view b) {
    const VersionOrder ab = compare_versions(a, b);
    require(compare_versions(b, a) == reversed(ab), "version order read both ways round is reversed");
    require((ab == VersionOrder::Unparseable) == (!parse_version(a) || !parse_version(b)),
            "only versions that do not parse are unordered");
    if (parse_version(a)) require(compare_versions(a, a) == VersionOrder::Equal, "a version equals itself");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto content = read_json_text(text, json_content());

    if (auto info = read_daemon_info_json(text)) {
        (void)info->fmt_debug();
        if (info->version) {
            check_versions(*info->version, CLIENT_VERSION);
            (void)daemon_version_relation(*info);
            (void)incompatible_daemon_version_error(*info).text;
        }
    } else {
        const std::string& message = info.error().message;
        constexpr std::string_view found = "string \"";
        const auto at = message.find(found);
        if (at != std::string::npos)
            require(message.compare(at + found.size(), 11, "<redacted>\"") == 0 &&
                        message.find(found, at + 1) == std::string::npos,
                    "a rejected string of daemon.json is redacted");
        (void)info.error().text();
    }
    check_buffered_agrees(text, content, daemon_info_reader());

    if (auto identity = read_json_text(text, visit_daemon_process_serde())) (void)identity->exe_path.string();
    else (void)identity.error().text();
    check_buffered_agrees(text, content, visit_daemon_process_serde());

    const auto parts = fuzz::parts(text);
    check_versions(parts[0], parts.size() > 1 ? parts[1] : CLIENT_VERSION);
    return 0;
}
