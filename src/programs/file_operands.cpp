#include "programs/file_operands.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "base/text.hpp"

namespace quor::programs {

using namespace shell;

namespace {

using Names = std::initializer_list<std::string_view>;

// How a program reads its options.
struct Grammar {
    std::string_view value_letters;     // -x VALUE or -xVALUE
    std::string_view optional_letters;  // -x, or -xVALUE: the rest of the word
    std::string_view number_letters;    // -x with digits of its own after it; the cluster goes on
    std::string_view flag_letters;
    Names value_longs;     // --name=VALUE or --name VALUE
    Names optional_longs;  // --name or --name=VALUE
    Names flag_longs;
    // Options may follow operands (GNU getopt); else the first operand ends
    // them (perl, and tee as POSIXLY_CORRECT reads it).
    bool permute = true;
    // A long name may be written as a prefix of it that no other name shares
    // (getopt_long).
    bool abbreviate = true;
    // "--name=VALUE"; curl takes a value only as the next word.
    bool long_equals = true;
    // -1 ... -9 and -NUM (compression levels).
    bool digits = false;
};

// One option read: a letter, or a long option's full name from the grammar
// (both empty for an option the grammar does not know), and its value.
struct Option {
    char letter = 0;
    std::string_view name;
    std::optional<NamedFile> value;

    bool is(char l, std::string_view n = {}) const { return (l != 0 && letter == l) || (!n.empty() && name == n); }
};

struct Reading {
    std::vector<Option> options;
    std::vector<std::size_t> operands;
    // Every word was read for certain.
    bool to_the_end = true;

    bool has(char letter, std::string_view name = {}) const {
        return std::any_of(options.begin(), options.end(), [&](const Option& o) { return o.is(letter, name); });
    }
    bool has_any(std::initializer_list<std::pair<char, std::string_view>> wanted) const {
        for (const auto& [letter, name] : wanted)
            if (has(letter, name)) return true;
        return false;
    }
    // The values of the options named.
    std::vector<NamedFile> values_of(std::initializer_list<std::pair<char, std::string_view>> wanted) const {
        std::vector<NamedFile> out;
        for (const Option& o : options) {
            if (!o.value) continue;
            for (const auto& [letter, name] : wanted)
                if (o.is(letter, name)) {
                    out.push_back(*o.value);
                    break;
                }
        }
        return out;
    }
    std::vector<NamedFile> operand_files() const {
        std::vector<NamedFile> out;
        for (const std::size_t i : operands) out.push_back({i, 0});
        return out;
    }
    // What a reading that is not to the end may write: every operand and
    // every option's value.
    std::vector<NamedFile> everything() const {
        std::vector<NamedFile> out = operand_files();
        for (const Option& o : options)
            if (o.value) out.push_back(*o.value);
        return out;
    }
};

bool holds(std::string_view letters, char c) { return letters.find(c) != std::string_view::npos; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

enum class Takes { Value, Optional, Nothing };

struct Long {
    std::string_view name;
    Takes takes = Takes::Nothing;
};

// The long option `name` ("--out") names: the option of that name, or the
// one option it abbreviates. None when it names none, or several.
std::optional<Long> find_long(const Grammar& g, std::string_view name) {
    const std::pair<Names, Takes> lists[] = {
        {g.value_longs, Takes::Value}, {g.optional_longs, Takes::Optional}, {g.flag_longs, Takes::Nothing}};
    for (const auto& [list, takes] : lists)
        for (const std::string_view n : list)
            if (n == name) return Long{n, takes};
    if (!g.abbreviate || name.size() < 3) return std::nullopt;
    std::optional<Long> found;
    for (const auto& [list, takes] : lists)
        for (const std::string_view n : list) {
            if (!n.starts_with(name)) continue;
            if (found) return std::nullopt;
            found = Long{n, takes};
        }
    return found;
}

// The value in the word after the option at `i`, taking that word.
std::optional<NamedFile> next_value(std::span<const ProgramWord> w, std::size_t& i, Reading& r) {
    // A missing value: the program refuses to run.
    while (i + 1 < w.size() && w[i + 1].redirection) ++i;
    if (i + 1 >= w.size()) return std::nullopt;
    ++i;
    // A value that may be no word lets the option take the word after it.
    if (w[i].unread) r.to_the_end = false;
    return NamedFile{i, 0};
}

void read_long(std::span<const ProgramWord> w, std::size_t& i, const Grammar& g, Reading& r) {
    const std::string_view t = w[i].text;
    const std::size_t eq = t.find('=');
    const std::string_view name = t.substr(0, eq);
    std::optional<Long> found;
    if (name.size() <= w[i].literal) found = find_long(g, name);
    // What the word holds after "=" (an empty name names no file).
    std::optional<NamedFile> attached;
    if (eq != std::string_view::npos && eq + 1 < t.size()) attached = NamedFile{i, eq + 1};
    if (!found || (eq != std::string_view::npos && (!g.long_equals || found->takes == Takes::Nothing))) {
        // An option the program may read otherwise: what it holds after
        // "=" may be a file of its own.
        r.to_the_end = false;
        if (attached) r.options.push_back({0, {}, attached});
        return;
    }
    Option o{0, found->name, std::nullopt};
    if (eq != std::string_view::npos) {
        o.value = attached;
    } else if (found->takes == Takes::Value) {
        o.value = next_value(w, i, r);
    }
    r.options.push_back(o);
}

void read_short(std::span<const ProgramWord> w, std::size_t& i, const Grammar& g, Reading& r) {
    const std::string_view t = w[i].text;
    const std::size_t literal = w[i].literal;
    for (std::size_t k = 1; k < t.size(); ++k) {
        // A letter an expansion or a glob writes may be any option.
        if (k >= literal) {
            r.to_the_end = false;
            return;
        }
        const char c = t[k];
        Option o{c, {}, std::nullopt};
        if (holds(g.value_letters, c)) {
            o.value = k + 1 < t.size() ? std::optional<NamedFile>(NamedFile{i, k + 1}) : next_value(w, i, r);
            r.options.push_back(o);
            return;
        }
        if (holds(g.optional_letters, c)) {
            if (k + 1 < t.size()) o.value = NamedFile{i, k + 1};
            r.options.push_back(o);
            return;
        }
        if (holds(g.number_letters, c) || (g.digits && is_digit(c))) {
            r.options.push_back(o);
            while (k + 1 < t.size() && is_digit(t[k + 1])) ++k;
            continue;
        }
        if (holds(g.flag_letters, c)) {
            r.options.push_back(o);
            continue;
        }
        // A letter the grammar does not know may take a value.
        r.to_the_end = false;
        return;
    }
}

// The words after words[0] as the program reads them.
Reading read_program(std::span<const ProgramWord> w, const Grammar& g) {
    Reading r;
    bool options = true;
    for (std::size_t i = 1; i < w.size(); ++i) {
        const ProgramWord& word = w[i];
        const std::string_view t = word.text;
        if (word.redirection) continue;
        if (word.unread) r.to_the_end = false;
        if (!options || word.unread || t.size() < 2 || t[0] != '-') {
            r.operands.push_back(i);
            if (!g.permute) options = false;
            continue;
        }
        if (t == "--") {
            options = false;
        } else if (t[1] == '-') {
            read_long(w, i, g, r);
        } else {
            read_short(w, i, g, r);
        }
    }
    return r;
}

std::vector<NamedFile> every_word_after(std::span<const ProgramWord> w) {
    std::vector<NamedFile> out;
    for (std::size_t i = 1; i < w.size(); ++i) out.push_back({i, 0});
    return out;
}

// ---------------------------------------------------------------------------
// The programs' grammars, as their --help gives them (GNU coreutils 9, sed
// 4.9, perl 5, curl 7.88, wget 1.21, gzip 1.12, xz 5.4, bzip2 1.0, zstd 1.5,
// moreutils 0.67).

const Grammar kShred{"ns", "", "", "fuvxz", {"--iterations", "--size", "--random-source"}, {"--remove"},
                     {"--force", "--verbose", "--exact", "--zero", "--help", "--version"}};

const Grammar kTruncate{
    "sr", "", "", "co", {"--size", "--reference"}, {}, {"--no-create", "--io-blocks", "--help", "--version"}};

const Grammar kCp{"St",
                  "",
                  "",
                  "abdfHilLnPprRsTuvxZ",
                  {"--suffix", "--target-directory", "--no-preserve", "--sparse"},
                  {"--backup", "--preserve", "--reflink", "--context"},
                  {"--archive", "--attributes-only", "--copy-contents", "--force", "--interactive", "--link",
                   "--dereference", "--no-clobber", "--no-dereference", "--parents", "--recursive",
                   "--remove-destination", "--strip-trailing-slashes", "--symbolic-link", "--no-target-directory",
                   "--update", "--verbose", "--one-file-system", "--debug", "--help", "--version"}};

const Grammar kMv{"St",
                  "",
                  "",
                  "bfinTuvZ",
                  {"--suffix", "--target-directory"},
                  {"--backup", "--context"},
                  {"--force", "--interactive", "--no-clobber", "--strip-trailing-slashes", "--no-target-directory",
                   "--update", "--verbose", "--debug", "--help", "--version"}};

const Grammar kInstall{"gmoSt",
                       "",
                       "",
                       "bcCdDpsTvZ",
                       {"--group", "--mode", "--owner", "--strip-program", "--suffix", "--target-directory"},
                       {"--backup", "--context"},
                       {"--compare", "--directory", "--preserve-timestamps", "--strip", "--no-target-directory",
                        "--verbose", "--preserve-context", "--debug", "--help", "--version"}};

const Grammar kLn{"St",
                  "",
                  "",
                  "bdFfiLnPrsTv",
                  {"--suffix", "--target-directory"},
                  {"--backup"},
                  {"--directory", "--force", "--interactive", "--logical", "--no-dereference", "--physical",
                   "--relative", "--symbolic", "--no-target-directory", "--verbose", "--help", "--version"}};

// GNU tee takes its options after its operands too ("tee log -a"
// appends); where POSIXLY_CORRECT is set they end at the first operand, and
// a later "-a" is a file it truncates.
const Grammar kTee{"",
                   "",
                   "",
                   "aip",
                   {},
                   {"--output-error"},
                   {"--append", "--ignore-interrupts", "--help", "--version"}};
const Grammar kTeeStoppingAtOperands = [] {
    Grammar g = kTee;
    g.permute = false;
    return g;
}();

const Grammar kSort{"kotST",
                    "",
                    "",
                    "bcCdfgiMhnRrVmsuz",
                    {"--key", "--output", "--field-separator", "--buffer-size", "--temporary-directory",
                     "--random-source", "--sort", "--compress-program", "--files0-from", "--parallel", "--batch-size"},
                    {"--check"},
                    {"--ignore-leading-blanks", "--dictionary-order", "--ignore-case", "--general-numeric-sort",
                     "--ignore-nonprinting", "--month-sort", "--human-numeric-sort", "--numeric-sort", "--random-sort",
                     "--reverse", "--version-sort", "--merge", "--stable", "--unique", "--zero-terminated", "--debug",
                     "--help", "--version"}};

const Grammar kSed{"efl",
                   "i",
                   "",
                   "nrsuzEb",
                   {"--expression", "--file", "--line-length"},
                   {"--in-place"},
                   {"--quiet", "--silent", "--debug", "--follow-symlinks", "--null-data", "--zero-terminated",
                    "--posix", "--regexp-extended", "--sandbox", "--separate", "--unbuffered", "--binary", "--help",
                    "--version"}};

// perl reads its switches up to the first word that is none; -i, -M, -x and
// their kin take the rest of the word, -l and -0 the digits after them.
const Grammar kPerl{"eEI", "iMmFdDxCV", "l0", "acnpsStTuUvwWXh", {}, {}, {}, /*permute=*/false, /*abbreviate=*/false};

const Grammar kCurl{
    "EKCbcdDFPHhmoxUQreXYytzTuAw",
    "",
    "",
    "aqfGgI0ik46jlLMn:NZ#pJORSs231BvV",
    {"--abstract-unix-socket", "--alt-svc", "--aws-sigv4", "--cacert", "--capath", "--cert", "--cert-type",
     "--ciphers", "--config", "--connect-timeout", "--connect-to", "--continue-at", "--cookie", "--cookie-jar",
     "--create-file-mode", "--crlfile", "--curves", "--data", "--data-ascii", "--data-binary", "--data-raw",
     "--data-urlencode", "--delegation", "--dns-interface", "--dns-ipv4-addr", "--dns-ipv6-addr", "--dns-servers",
     "--doh-url", "--dump-header", "--egd-file", "--engine", "--etag-compare", "--etag-save", "--expect100-timeout",
     "--form", "--form-string", "--ftp-account", "--ftp-alternative-to-user", "--ftp-method", "--ftp-port",
     "--ftp-ssl-ccc-mode", "--happy-eyeballs-timeout-ms", "--header", "--help", "--hostpubmd5", "--hostpubsha256",
     "--hsts", "--interface", "--json", "--keepalive-time", "--key", "--key-type", "--krb", "--libcurl",
     "--limit-rate", "--local-port", "--login-options", "--mail-auth", "--mail-from", "--mail-rcpt",
     "--max-filesize", "--max-redirs", "--max-time", "--netrc-file", "--noproxy", "--oauth2-bearer", "--output",
     "--output-dir", "--parallel-max", "--pass", "--pinnedpubkey", "--preproxy", "--proto", "--proto-default",
     "--proto-redir", "--proxy", "--proxy-cacert", "--proxy-capath", "--proxy-cert", "--proxy-cert-type",
     "--proxy-ciphers", "--proxy-crlfile", "--proxy-header", "--proxy-key", "--proxy-key-type", "--proxy-pass",
     "--proxy-pinnedpubkey", "--proxy-service-name", "--proxy-tls13-ciphers", "--proxy-tlsauthtype",
     "--proxy-tlspassword", "--proxy-tlsuser", "--proxy-user", "--proxy1.0", "--pubkey", "--quote", "--random-file",
     "--range", "--rate", "--referer", "--request", "--request-target", "--resolve", "--retry", "--retry-delay",
     "--retry-max-time", "--sasl-authzid", "--service-name", "--socks4", "--socks4a", "--socks5",
     "--socks5-gssapi-service", "--socks5-hostname", "--speed-limit", "--speed-time", "--stderr", "--telnet-option",
     "--tftp-blksize", "--time-cond", "--tls-max", "--tls13-ciphers", "--tlsauthtype", "--tlspassword", "--tlsuser",
     "--trace", "--trace-ascii", "--unix-socket", "--upload-file", "--url", "--url-query", "--user", "--user-agent",
     "--write-out"},
    {},
    {"--anyauth", "--append", "--basic", "--cert-status", "--compressed", "--compressed-ssh", "--create-dirs",
     "--crlf", "--digest", "--disable", "--disable-eprt", "--disable-epsv", "--disallow-username-in-url",
     "--doh-cert-status", "--doh-insecure", "--fail", "--fail-early", "--fail-with-body", "--false-start",
     "--form-escape", "--ftp-create-dirs", "--ftp-pasv", "--ftp-pret", "--ftp-skip-pasv-ip", "--ftp-ssl-ccc",
     "--ftp-ssl-control", "--get", "--globoff", "--haproxy-protocol", "--head", "--http0.9", "--http1.0",
     "--http1.1", "--http2", "--http2-prior-knowledge", "--http3", "--http3-only", "--ignore-content-length",
     "--include", "--insecure", "--ipv4", "--ipv6", "--junk-session-cookies", "--list-only", "--location",
     "--location-trusted", "--mail-rcpt-allowfails", "--manual", "--metalink", "--negotiate", "--netrc",
     "--netrc-optional", "--next", "--no-alpn", "--no-buffer", "--no-clobber", "--no-keepalive", "--no-npn",
     "--no-progress-meter", "--no-sessionid", "--ntlm", "--ntlm-wb", "--parallel", "--parallel-immediate",
     "--path-as-is", "--post301", "--post302", "--post303", "--progress-bar", "--proxy-anyauth", "--proxy-basic",
     "--proxy-digest", "--proxy-insecure", "--proxy-negotiate", "--proxy-ntlm", "--proxy-ssl-allow-beast",
     "--proxy-ssl-auto-client-cert", "--proxy-tlsv1", "--proxytunnel", "--raw", "--remote-header-name",
     "--remote-name", "--remote-name-all", "--remote-time", "--remove-on-error", "--retry-all-errors",
     "--retry-connrefused", "--sasl-ir", "--show-error", "--silent", "--socks5-basic", "--socks5-gssapi",
     "--socks5-gssapi-nec", "--ssl", "--ssl-allow-beast", "--ssl-auto-client-cert", "--ssl-no-revoke", "--ssl-reqd",
     "--ssl-revoke-best-effort", "--sslv2", "--sslv3", "--styled-output", "--suppress-connect-headers",
     "--tcp-fastopen", "--tcp-nodelay", "--tftp-no-options", "--tlsv1", "--tlsv1.0", "--tlsv1.1", "--tlsv1.2",
     "--tlsv1.3", "--tr-encoding", "--trace-time", "--use-ascii", "--verbose", "--version", "--xattr"},
    /*permute=*/true,
    /*abbreviate=*/false,
    /*long_equals=*/false};

// sponge (moreutils) soaks up its input, then writes it over the file it
// names; -a, wherever it stands, appends.
const Grammar kSponge{"", "", "", "a", {}, {}, {}};

// -n takes a value: -nv, -nc, -nd, -nH, -np.
const Grammar kWget{
    "eoaiBtOTwQPUlARDIXn",
    "",
    "",
    "VhbdqvFcNSr46xEkKmpHL",
    {"--accept", "--accept-regex", "--append-output", "--backups", "--base", "--bind-address", "--body-data",
     "--body-file", "--ca-certificate", "--ca-directory", "--certificate", "--certificate-type", "--ciphers",
     "--compression", "--config", "--connect-timeout", "--crl-file", "--cut-dirs", "--default-page",
     "--directory-prefix", "--dns-timeout", "--domains", "--exclude-directories", "--exclude-domains", "--execute",
     "--follow-tags", "--ftp-password", "--ftp-user", "--header", "--hsts-file", "--http-password", "--http-user",
     "--ignore-tags", "--include-directories", "--input-file", "--level", "--limit-rate", "--load-cookies",
     "--local-encoding", "--max-redirect", "--method", "--output-document", "--output-file", "--password",
     "--pinnedpubkey", "--post-data", "--post-file", "--prefer-family", "--private-key", "--private-key-type",
     "--progress", "--proxy-password", "--proxy-user", "--quota", "--read-timeout", "--referer", "--regex-type",
     "--reject", "--reject-regex", "--rejected-log", "--remote-encoding", "--report-speed", "--restrict-file-names",
     "--retry-on-http-error", "--save-cookies", "--secure-protocol", "--start-pos", "--timeout", "--tries",
     "--use-askpass", "--user", "--user-agent", "--wait", "--waitretry", "--warc-dedup", "--warc-file",
     "--warc-header", "--warc-max-size", "--warc-tempdir"},
    {},
    {"--adjust-extension", "--ask-password", "--auth-no-challenge", "--background", "--backup-converted",
     "--content-disposition", "--content-on-error", "--continue", "--convert-file-only", "--convert-links", "--debug",
     "--delete-after", "--follow-ftp", "--force-directories", "--force-html", "--ftps-clear-data-connection",
     "--ftps-fallback-to-ftp", "--ftps-implicit", "--ftps-resume-ssl", "--help", "--https-only", "--ignore-case",
     "--ignore-length", "--inet4-only", "--inet6-only", "--keep-session-cookies", "--mirror", "--no-cache",
     "--no-check-certificate", "--no-clobber", "--no-config", "--no-cookies", "--no-directories", "--no-dns-cache",
     "--no-glob", "--no-host-directories", "--no-hsts", "--no-http-keep-alive", "--no-if-modified-since", "--no-iri",
     "--no-netrc", "--no-parent", "--no-passive-ftp", "--no-proxy", "--no-remove-listing",
     "--no-use-server-timestamps", "--no-verbose", "--no-warc-compression", "--no-warc-digests", "--no-warc-keep-log",
     "--page-requisites", "--preserve-permissions", "--protocol-directories", "--quiet", "--random-wait",
     "--recursive", "--relative", "--retr-symlinks", "--retry-connrefused", "--save-headers", "--server-response",
     "--show-progress", "--span-hosts", "--spider", "--strict-comments", "--timestamping", "--trust-server-names",
     "--unlink", "--verbose", "--version", "--warc-cdx", "--xattr"}};

const Grammar kGzip{"S",
                    "",
                    "",
                    "cdfhklLnNqrtvV",
                    {"--suffix"},
                    {},
                    {"--stdout", "--to-stdout", "--decompress", "--uncompress", "--force", "--help", "--keep", "--list",
                     "--license", "--no-name", "--name", "--quiet", "--recursive", "--rsyncable", "--synchronous",
                     "--test", "--verbose", "--version", "--fast", "--best"},
                    true,
                    true,
                    true,
                    /*digits=*/true};

const Grammar kXz{"STFCM",
                  "",
                  "",
                  "zdtlkfceqvQhHV",
                  {"--suffix", "--format", "--check", "--threads", "--block-size", "--block-list", "--flush-timeout",
                   "--memlimit-compress", "--memlimit-decompress", "--memlimit-mt-decompress", "--memlimit",
                   "--memory"},
                  {"--files", "--files0", "--lzma1", "--lzma2", "--x86", "--arm", "--armthumb", "--arm64", "--powerpc",
                   "--ia64", "--sparc", "--delta"},
                  {"--compress", "--decompress", "--uncompress", "--test", "--list", "--keep", "--force", "--stdout",
                   "--to-stdout", "--single-stream", "--no-sparse", "--ignore-check", "--extreme", "--no-adjust",
                   "--quiet", "--verbose", "--no-warn", "--robot", "--info-memory", "--help", "--long-help",
                   "--version", "--fast", "--best"},
                  true,
                  true,
                  true,
                  /*digits=*/true};

const Grammar kBzip2{"",
                     "",
                     "",
                     "hdzkftcqvLVs",
                     {},
                     {},
                     {"--help", "--decompress", "--compress", "--keep", "--force", "--test", "--stdout", "--quiet",
                      "--verbose", "--license", "--version", "--small", "--fast", "--best", "--repetitive-fast",
                      "--repetitive-best", "--exponential"},
                     true,
                     /*abbreviate=*/false,
                     true,
                     /*digits=*/true};

const Grammar kZstd{"oD",
                    "",
                    "TBMbeiL",
                    "zdkfhHVcvqrlt",
                    {"--trace", "--filelist", "--output-dir-flat", "--output-dir-mirror"},
                    {"--long", "--fast", "--patch-from", "--stream-size", "--size-hint",
                     "--target-compressed-block-size", "--auto-threads", "--format", "--train", "--train-cover", "--train-fastcover", "--train-legacy",
                     "--maxdict", "--dictID", "--priority", "--memory", "--threads", "--adapt"},
                    {"--keep", "--rm", "--decompress", "--uncompress", "--compress", "--force", "--help", "--version",
                     "--stdout", "--verbose", "--quiet", "--progress", "--no-progress", "--asyncio", "--no-asyncio",
                     "--check", "--no-check", "--ultra", "--single-thread", "--rsyncable", "--exclude-compressed",
                     "--no-dictID", "--compress-literals", "--no-compress-literals", "--row-match-finder",
                     "--no-row-match-finder", "--list", "--test", "--sparse", "--no-sparse", "--pass-through",
                     "--no-pass-through", "--show-default-cparams", "--mmap-dict", "--no-mmap-dict"},
                    true,
                    /*abbreviate=*/false,
                    true,
                    /*digits=*/true};

// ---------------------------------------------------------------------------
// How each program's words name the files it removes or replaces.

using Files = std::optional<std::vector<NamedFile>>;
using Span = std::span<const ProgramWord>;

// The destination of cp, mv, install and ln, and the sources they read (or
// move away): the -t DIR argument (every operand a source then), or the last
// of two or more operands. One operand names no destination (ln links it
// into the working folder; the others refuse).
struct Destination {
    std::vector<NamedFile> destinations;
    std::vector<NamedFile> sources;
};

Destination destination_of(const Reading& r) {
    Destination d;
    d.destinations = r.values_of({{'t', "--target-directory"}});
    if (!d.destinations.empty() || r.operands.size() < 2) {
        d.sources = r.operand_files();
        return d;
    }
    d.destinations.push_back({r.operands.back(), 0});
    d.sources = r.operand_files();
    d.sources.pop_back();
    return d;
}

Files remove_every_word(Span w) { return every_word_after(w); }

Files shred_removes(Span w) {
    const Reading r = read_program(w, kShred);
    if (r.to_the_end && !r.has('u', "--remove")) return std::nullopt;
    return every_word_after(w);
}

// What mv moves away is gone from where it was.
Files mv_removes(Span w) {
    const Reading r = read_program(w, kMv);
    if (!r.to_the_end) return r.operand_files();
    return destination_of(r).sources;
}

Files dd_writes(Span w) {
    std::vector<NamedFile> out;
    for (std::size_t i = 1; i < w.size(); ++i) {
        if (w[i].redirection) continue;
        const std::string_view t = w[i].text;
        const std::size_t eq = t.find('=');
        if (eq == std::string_view::npos || eq + 1 == t.size()) continue;
        // "of=FILE"; a key an expansion spells may be "of" too.
        if (eq > w[i].literal || t.starts_with("of=")) out.push_back({i, eq + 1});
    }
    return out;
}

Files truncate_writes(Span w) {
    const Reading r = read_program(w, kTruncate);
    return r.to_the_end ? r.operand_files() : r.everything();
}

Files destination_writes(Span w, const Grammar& g) {
    const Reading r = read_program(w, g);
    if (!r.to_the_end) return r.everything();
    return destination_of(r).destinations;
}

// The last of the options named that the reading holds; none when it holds
// none of them.
std::optional<Option> last_of(const Reading& r, std::initializer_list<std::pair<char, std::string_view>> wanted) {
    std::optional<Option> found;
    for (const Option& o : r.options)
        for (const auto& [letter, name] : wanted)
            if (o.is(letter, name)) found = o;
    return found;
}

// cp -n (--no-clobber) leaves an existing destination as it is, whatever
// option stands with it; an -i or --update beside it is read as replacing,
// as the older cp lets the last of -n and -i win.
Files cp_writes(Span w) {
    const Reading r = read_program(w, kCp);
    if (r.to_the_end && r.has('n', "--no-clobber") && !r.has_any({{'i', "--interactive"}, {0, "--update"}}))
        return std::nullopt;
    return destination_writes(w, kCp);
}

// mv -n leaves an existing destination as it is unless a later -f, -i or
// --update stands after it (the last of them wins). What mv moves away is
// the removal table's.
Files mv_writes(Span w) {
    const Reading r = read_program(w, kMv);
    if (r.to_the_end) {
        const auto last = last_of(r, {{'n', "--no-clobber"}, {'f', "--force"}, {'i', "--interactive"}, {0, "--update"}});
        if (last && last->is('n', "--no-clobber")) return std::nullopt;
    }
    return destination_writes(w, kMv);
}

// ln fails on an existing destination unless told to replace it: -f, a
// backup (-b, --backup, or a suffix, which asks for one) or -i answered yes.
Files ln_writes(Span w) {
    const Reading r = read_program(w, kLn);
    if (r.to_the_end && !r.has_any({{'f', "--force"},
                                    {'b', "--backup"},
                                    {'S', "--suffix"},
                                    {'i', "--interactive"}}))
        return std::nullopt;
    return destination_writes(w, kLn);
}

Files install_writes(Span w) {
    const Reading r = read_program(w, kInstall);
    if (!r.to_the_end) return r.everything();
    // -d makes a folder of every operand, and replaces none.
    if (r.has('d', "--directory")) return std::nullopt;
    return destination_of(r).destinations;
}

// tee truncates every file it names, unless -a stands among its options.
Files tee_writes(Span w, const Grammar& g) {
    const Reading r = read_program(w, g);
    if (!r.to_the_end) return r.everything();
    if (r.has('a', "--append")) return std::nullopt;
    return r.operand_files();
}

Files tee_stopping_at_operands_writes(Span w) { return tee_writes(w, kTeeStoppingAtOperands); }

Files sort_writes(Span w) {
    const Reading r = read_program(w, kSort);
    if (!r.to_the_end) return r.everything();
    auto out = r.values_of({{'o', "--output"}});
    if (out.empty()) return std::nullopt;
    return out;
}

// sed -i rewrites every file operand: the operands after the script, or
// every operand when -e or -f gives the script.
Files sed_writes(Span w) {
    const Reading r = read_program(w, kSed);
    if (!r.to_the_end) return r.everything();
    if (!r.has('i', "--in-place")) return std::nullopt;
    auto out = r.operand_files();
    if (!out.empty() && !r.has_any({{'e', "--expression"}, {'f', "--file"}})) out.erase(out.begin());
    return out;
}

// perl -i rewrites the files it reads; without -e the first is the script,
// which is named among them too.
Files perl_writes(Span w) {
    const Reading r = read_program(w, kPerl);
    if (!r.to_the_end) return r.everything();
    if (!r.has('i')) return std::nullopt;
    return r.operand_files();
}

Files curl_writes(Span w) {
    const Reading r = read_program(w, kCurl);
    if (!r.to_the_end) return r.everything();
    auto out = r.values_of({{'o', "--output"},
                            {0, "--output-dir"},
                            {'D', "--dump-header"},
                            {'c', "--cookie-jar"},
                            {0, "--trace"},
                            {0, "--trace-ascii"},
                            {0, "--stderr"},
                            {0, "--libcurl"},
                            {0, "--etag-save"},
                            {0, "--hsts"},
                            {0, "--alt-svc"}});
    if (out.empty()) return std::nullopt;
    return out;
}

// The file a wgetrc command given with -e (--execute) writes, as the
// option of the same name does: "NAME = VALUE", blanks around either, the
// name in any letter case with "-" and "_" anywhere in it ignored
// ("output_document", "OutputDocument", "output-document"). A name an
// expansion may spell may be any of them; a text an expansion may make
// whole may be "output_document=FILE" itself.
std::optional<NamedFile> wgetrc_write(const ProgramWord& word, NamedFile command) {
    static constexpr std::string_view kWriting[] = {"outputdocument", "logfile",  "savecookies",
                                                    "rejectedlog",    "warcfile", "hstsfile"};
    const std::string_view t = word.text;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t begin = command.offset;
    while (begin < t.size() && blank(t[begin])) ++begin;
    const std::size_t eq = t.find('=', begin);
    if (eq == std::string_view::npos) {
        // wget refuses a command without "=".
        if (word.literal >= t.size()) return std::nullopt;
        return NamedFile{command.word, begin};
    }
    std::size_t value = eq + 1;
    while (value < t.size() && blank(t[value])) ++value;
    if (value >= t.size()) return std::nullopt;
    if (eq > word.literal) return NamedFile{command.word, value};
    std::string name;
    for (std::size_t i = begin; i < eq; ++i) {
        const char c = t[i];
        if (c == '-' || c == '_' || blank(c)) continue;
        name.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
    if (std::find(std::begin(kWriting), std::end(kWriting), name) == std::end(kWriting)) return std::nullopt;
    return NamedFile{command.word, value};
}

// -o names the log, which wget truncates as well; so do the commands -e
// runs that name the same files.
Files wget_writes(Span w) {
    const Reading r = read_program(w, kWget);
    auto out = r.to_the_end ? r.values_of({{'O', "--output-document"},
                                           {'o', "--output-file"},
                                           {0, "--save-cookies"},
                                           {0, "--rejected-log"},
                                           {0, "--warc-file"},
                                           {0, "--hsts-file"}})
                            : r.everything();
    for (const NamedFile& command : r.values_of({{'e', "--execute"}}))
        if (const auto file = wgetrc_write(w[command.word], command);
            file && std::find(out.begin(), out.end(), *file) == out.end())
            out.push_back(*file);
    if (out.empty()) return std::nullopt;
    return out;
}

// A compressor makes FILE.gz of each FILE it names (or FILE of FILE.gz),
// next to it: gzip, xz and bzip2 then remove FILE unless -k keeps it, zstd
// only with --rm; the file made replaces one that stands already only with
// -f. The named file stands for both. -c, -t and -l write nothing there.
// zstd also writes where -o and its output folders say.
Files compressor_writes(Span w, const Grammar& g, bool removes_input) {
    const Reading r = read_program(w, g);
    if (!r.to_the_end) return r.everything();
    auto out = r.values_of({{'o', {}}, {0, "--output-dir-flat"}, {0, "--output-dir-mirror"}});
    const bool removes = removes_input ? !r.has('k', "--keep") : r.has(0, "--rm");
    if (!r.has_any({{'c', "--stdout"}, {0, "--to-stdout"}, {'t', "--test"}, {'l', "--list"}}) &&
        (removes || r.has('f', "--force"))) {
        const auto operands = r.operand_files();
        out.insert(out.begin(), operands.begin(), operands.end());
    }
    if (out.empty()) return std::nullopt;
    return out;
}

Files gzip_writes(Span w) { return compressor_writes(w, kGzip, true); }
Files xz_writes(Span w) { return compressor_writes(w, kXz, true); }
Files bzip2_writes(Span w) { return compressor_writes(w, kBzip2, true); }
Files zstd_writes(Span w) { return compressor_writes(w, kZstd, false); }

Files sponge_writes(Span w) {
    const Reading r = read_program(w, kSponge);
    if (!r.to_the_end) return r.everything();
    if (r.has('a')) return std::nullopt;
    return r.operand_files();
}

// shred without -u writes over every file it names (with -u, a removal).
Files shred_writes(Span w) {
    const Reading r = read_program(w, kShred);
    if (!r.to_the_end || r.has('u', "--remove")) return std::nullopt;
    return r.operand_files();
}

struct Row {
    std::string_view key;
    Files (*files)(Span);
};

// The programs that remove a named file.
constexpr Row kRemovalTable[] = {
    {"rm", remove_every_word},
    {"rmdir", remove_every_word},
    {"unlink", remove_every_word},
    {"shred", shred_removes},
    {"mv", mv_removes},
};

// The programs that replace or truncate a named file.
constexpr Row kReplaceTable[] = {
    {"dd", dd_writes},         {"truncate", truncate_writes}, {"cp", cp_writes},       {"mv", mv_writes},
    {"install", install_writes}, {"ln", ln_writes},           {"tee", tee_stopping_at_operands_writes}, {"sort", sort_writes},
    {"sed", sed_writes},       {"perl", perl_writes},         {"curl", curl_writes},   {"wget", wget_writes},
    {"gzip", gzip_writes},     {"gunzip", gzip_writes},       {"xz", xz_writes},       {"unxz", xz_writes},
    {"bzip2", bzip2_writes},   {"bunzip2", bzip2_writes},     {"zstd", zstd_writes},   {"unzstd", zstd_writes},
    {"shred", shred_writes},   {"sponge", sponge_writes},
};

template <std::size_t N>
const Row* find_row(const Row (&table)[N], std::string_view key) {
    for (const Row& row : table)
        if (row.key == key) return &row;
    return nullptr;
}

Files files_of(std::span<const Row> table, Span words) {
    if (words.empty()) return std::nullopt;
    const std::string key =
        words.front().key ? *words.front().key : normalize_program_name(words.front().text);
    for (const Row& row : table)
        if (row.key == key) return row.files(words);
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<NamedFile>> removed_files(std::span<const ProgramWord> words) {
    return files_of(kRemovalTable, words);
}

std::optional<std::vector<NamedFile>> replaced_files(std::span<const ProgramWord> words, OptionOrder order) {
    if (order == OptionOrder::Permute && !words.empty() &&
        (words.front().key ? *words.front().key : normalize_program_name(words.front().text)) == "tee")
        return tee_writes(words, kTee);
    return files_of(kReplaceTable, words);
}

bool is_file_program(std::string_view key) {
    return find_row(kRemovalTable, key) != nullptr || find_row(kReplaceTable, key) != nullptr;
}

std::vector<std::size_t> file_program_marks(std::string_view text) {
    std::vector<std::size_t> out;
    for (std::size_t at = text.find_first_of("'\"\\"); at != std::string_view::npos;
         at = text.find_first_of("'\"\\", at + 1))
        out.push_back(at);
    const std::string lower = ascii_lowercase(text);
    const auto mark = [&](const Row& row) {
        for (std::size_t at = lower.find(row.key); at != std::string::npos; at = lower.find(row.key, at + 1))
            out.push_back(at);
    };
    std::for_each(std::begin(kRemovalTable), std::end(kRemovalTable), mark);
    std::for_each(std::begin(kReplaceTable), std::end(kReplaceTable), mark);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool is_removal_program(std::string_view key) { return find_row(kRemovalTable, key) != nullptr; }

std::span<const std::string_view> removal_program_keys() {
    static const auto keys = [] {
        std::array<std::string_view, std::size(kRemovalTable)> out;
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = kRemovalTable[i].key;
        return out;
    }();
    return keys;
}

std::vector<ProgramWord> plain_program_words(const Words& texts) {
    std::vector<ProgramWord> out;
    out.reserve(texts.size());
    for (const std::string& t : texts) {
        const std::size_t literal = std::min(t.find_first_of("$`*?["), t.size());
        out.push_back({t, literal, literal == 0 && !t.empty()});
    }
    return out;
}

}  // namespace quor::programs
