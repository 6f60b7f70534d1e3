#include "programs/table.hpp"

#include <algorithm>
#include <array>

namespace quor::programs {

namespace {

// ---------------------------------------------------------------------------
// The programs' grammars, as their --help gives them (GNU coreutils 9,
// util-linux 2.38, findutils 4.9, sed 4.9, perl 5, curl 7.88, wget 1.21,
// gzip 1.12, xz 5.4, bzip2 1.0, zstd 1.5, moreutils 0.67, GNU parallel,
// OpenSSH, sudo 1.9, procps 4).

constexpr Grammar kShred{"ns", "", "", "fuvxz", "--iterations --size --random-source", "--remove",
                         "--force --verbose --exact --zero --help --version"};

constexpr Grammar kTruncate{
    "sr", "", "", "co", "--size --reference", "", "--no-create --io-blocks --help --version"};

constexpr Grammar kCp{"St",
                      "",
                      "",
                      "abdfHilLnPprRsTuvxZ",
                      "--suffix --target-directory --no-preserve --sparse",
                      "--backup --preserve --reflink --context",
                      "--archive --attributes-only --copy-contents --force --interactive --link --dereference "
                      "--no-clobber --no-dereference --parents --recursive --remove-destination "
                      "--strip-trailing-slashes --symbolic-link --no-target-directory --update --verbose "
                      "--one-file-system --debug --help --version"};

constexpr Grammar kMv{"St",
                      "",
                      "",
                      "bfinTuvZ",
                      "--suffix --target-directory",
                      "--backup --context",
                      "--force --interactive --no-clobber --strip-trailing-slashes --no-target-directory "
                      "--update --verbose --debug --help --version"};

constexpr Grammar kInstall{"gmoSt",
                           "",
                           "",
                           "bcCdDpsTvZ",
                           "--group --mode --owner --strip-program --suffix --target-directory",
                           "--backup --context",
                           "--compare --directory --preserve-timestamps --strip --no-target-directory --verbose "
                           "--preserve-context --debug --help --version"};

constexpr Grammar kLn{"St",
                      "",
                      "",
                      "bdFfiLnPrsTv",
                      "--suffix --target-directory",
                      "--backup",
                      "--directory --force --interactive --logical --no-dereference --physical --relative "
                      "--symbolic --no-target-directory --verbose --help --version"};

// GNU tee takes its options after its operands too ("tee log -a"
// appends); where POSIXLY_CORRECT is set they end at the first operand, and
// a later "-a" is a file it truncates (the reader of its files reads it so
// when told).
constexpr Grammar kTee{"", "", "", "aip", "", "--output-error", "--append --ignore-interrupts --help --version"};

constexpr Grammar kSort{"kotST",
                        "",
                        "",
                        "bcCdfgiMhnRrVmsuz",
                        "--key --output --field-separator --buffer-size --temporary-directory --random-source "
                        "--sort --compress-program --files0-from --parallel --batch-size",
                        "--check",
                        "--ignore-leading-blanks --dictionary-order --ignore-case --general-numeric-sort "
                        "--ignore-nonprinting --month-sort --human-numeric-sort --numeric-sort --random-sort "
                        "--reverse --version-sort --merge --stable --unique --zero-terminated --debug --help "
                        "--version"};

constexpr Grammar kSed{"efl",
                       "i",
                       "",
                       "nrsuzEb",
                       "--expression --file --line-length",
                       "--in-place",
                       "--quiet --silent --debug --follow-symlinks --null-data --zero-terminated --posix "
                       "--regexp-extended --sandbox --separate --unbuffered --binary --help --version"};

// perl reads its switches up to the first word that is none; -i, -M, -x and
// their kin take the rest of the word, -l and -0 the digits after them.
constexpr Grammar kPerl{"eEI", "iMmFdDxCV", "l0", "acnpsStTuUvwWXh", "", "", "", /*permute=*/false, /*abbreviate=*/false};

constexpr Grammar kCurl{
    "EKCbcdDFPHhmoxUQreXYytzTuAw",
    "",
    "",
    "aqfGgI0ik46jlLMn:NZ#pJORSs231BvV",
    "--abstract-unix-socket --alt-svc --aws-sigv4 --cacert --capath --cert --cert-type "
    "--ciphers --config --connect-timeout --connect-to --continue-at --cookie --cookie-jar "
    "--create-file-mode --crlfile --curves --data --data-ascii --data-binary --data-raw "
    "--data-urlencode --delegation --dns-interface --dns-ipv4-addr --dns-ipv6-addr "
    "--dns-servers --doh-url --dump-header --egd-file --engine --etag-compare --etag-save "
    "--expect100-timeout --form --form-string --ftp-account --ftp-alternative-to-user "
    "--ftp-method --ftp-port --ftp-ssl-ccc-mode --happy-eyeballs-timeout-ms --header --help "
    "--hostpubmd5 --hostpubsha256 --hsts --interface --json --keepalive-time --key --key-type "
    "--krb --libcurl --limit-rate --local-port --login-options --mail-auth --mail-from "
    "--mail-rcpt --max-filesize --max-redirs --max-time --netrc-file --noproxy "
    "--oauth2-bearer --output --output-dir --parallel-max --pass --pinnedpubkey --preproxy "
    "--proto --proto-default --proto-redir --proxy --proxy-cacert --proxy-capath --proxy-cert "
    "--proxy-cert-type --proxy-ciphers --proxy-crlfile --proxy-header --proxy-key "
    "--proxy-key-type --proxy-pass --proxy-pinnedpubkey --proxy-service-name "
    "--proxy-tls13-ciphers --proxy-tlsauthtype --proxy-tlspassword --proxy-tlsuser "
    "--proxy-user --proxy1.0 --pubkey --quote --random-file --range --rate --referer "
    "--request --request-target --resolve --retry --retry-delay --retry-max-time "
    "--sasl-authzid --service-name --socks4 --socks4a --socks5 --socks5-gssapi-service "
    "--socks5-hostname --speed-limit --speed-time --stderr --telnet-option --tftp-blksize "
    "--time-cond --tls-max --tls13-ciphers --tlsauthtype --tlspassword --tlsuser --trace "
    "--trace-ascii --unix-socket --upload-file --url --url-query --user --user-agent "
    "--write-out",
    "",
    "--anyauth --append --basic --cert-status --compressed --compressed-ssh --create-dirs "
    "--crlf --digest --disable --disable-eprt --disable-epsv --disallow-username-in-url "
    "--doh-cert-status --doh-insecure --fail --fail-early --fail-with-body --false-start "
    "--form-escape --ftp-create-dirs --ftp-pasv --ftp-pret --ftp-skip-pasv-ip --ftp-ssl-ccc "
    "--ftp-ssl-control --get --globoff --haproxy-protocol --head --http0.9 --http1.0 "
    "--http1.1 --http2 --http2-prior-knowledge --http3 --http3-only --ignore-content-length "
    "--include --insecure --ipv4 --ipv6 --junk-session-cookies --list-only --location "
    "--location-trusted --mail-rcpt-allowfails --manual --metalink --negotiate --netrc "
    "--netrc-optional --next --no-alpn --no-buffer --no-clobber --no-keepalive --no-npn "
    "--no-progress-meter --no-sessionid --ntlm --ntlm-wb --parallel --parallel-immediate "
    "--path-as-is --post301 --post302 --post303 --progress-bar --proxy-anyauth --proxy-basic "
    "--proxy-digest --proxy-insecure --proxy-negotiate --proxy-ntlm --proxy-ssl-allow-beast "
    "--proxy-ssl-auto-client-cert --proxy-tlsv1 --proxytunnel --raw --remote-header-name "
    "--remote-name --remote-name-all --remote-time --remove-on-error --retry-all-errors "
    "--retry-connrefused --sasl-ir --show-error --silent --socks5-basic --socks5-gssapi "
    "--socks5-gssapi-nec --ssl --ssl-allow-beast --ssl-auto-client-cert --ssl-no-revoke "
    "--ssl-reqd --ssl-revoke-best-effort --sslv2 --sslv3 --styled-output "
    "--suppress-connect-headers --tcp-fastopen --tcp-nodelay --tftp-no-options --tlsv1 "
    "--tlsv1.0 --tlsv1.1 --tlsv1.2 --tlsv1.3 --tr-encoding --trace-time --use-ascii --verbose "
    "--version --xattr",
    /*permute=*/true,
    /*abbreviate=*/false,
    /*long_equals=*/false};

// sponge (moreutils) soaks up its input, then writes it over the file it
// names; -a, wherever it stands, appends.
constexpr Grammar kSponge{"", "", "", "a", "", "", ""};

// -n takes a value: -nv, -nc, -nd, -nH, -np.
constexpr Grammar kWget{
    "eoaiBtOTwQPUlARDIXn",
    "",
    "",
    "VhbdqvFcNSr46xEkKmpHL",
    "--accept --accept-regex --append-output --backups --base --bind-address --body-data "
    "--body-file --ca-certificate --ca-directory --certificate --certificate-type --ciphers "
    "--compression --config --connect-timeout --crl-file --cut-dirs --default-page "
    "--directory-prefix --dns-timeout --domains --exclude-directories --exclude-domains "
    "--execute --follow-tags --ftp-password --ftp-user --header --hsts-file --http-password "
    "--http-user --ignore-tags --include-directories --input-file --level --limit-rate "
    "--load-cookies --local-encoding --max-redirect --method --output-document --output-file "
    "--password --pinnedpubkey --post-data --post-file --prefer-family --private-key "
    "--private-key-type --progress --proxy-password --proxy-user --quota --read-timeout "
    "--referer --regex-type --reject --reject-regex --rejected-log --remote-encoding "
    "--report-speed --restrict-file-names --retry-on-http-error --save-cookies "
    "--secure-protocol --start-pos --timeout --tries --use-askpass --user --user-agent --wait "
    "--waitretry --warc-dedup --warc-file --warc-header --warc-max-size --warc-tempdir",
    "",
    "--adjust-extension --ask-password --auth-no-challenge --background --backup-converted "
    "--content-disposition --content-on-error --continue --convert-file-only --convert-links "
    "--debug --delete-after --follow-ftp --force-directories --force-html "
    "--ftps-clear-data-connection --ftps-fallback-to-ftp --ftps-implicit --ftps-resume-ssl "
    "--help --https-only --ignore-case --ignore-length --inet4-only --inet6-only "
    "--keep-session-cookies --mirror --no-cache --no-check-certificate --no-clobber "
    "--no-config --no-cookies --no-directories --no-dns-cache --no-glob --no-host-directories "
    "--no-hsts --no-http-keep-alive --no-if-modified-since --no-iri --no-netrc --no-parent "
    "--no-passive-ftp --no-proxy --no-remove-listing --no-use-server-timestamps --no-verbose "
    "--no-warc-compression --no-warc-digests --no-warc-keep-log --page-requisites "
    "--preserve-permissions --protocol-directories --quiet --random-wait --recursive "
    "--relative --retr-symlinks --retry-connrefused --save-headers --server-response "
    "--show-progress --span-hosts --spider --strict-comments --timestamping "
    "--trust-server-names --unlink --verbose --version --warc-cdx --xattr"};

constexpr Grammar kGzip{"S",
                        "",
                        "",
                        "cdfhklLnNqrtvV",
                        "--suffix",
                        "",
                        "--stdout --to-stdout --decompress --uncompress --force --help --keep --list --license "
                        "--no-name --name --quiet --recursive --rsyncable --synchronous --test --verbose "
                        "--version --fast --best",
                        true,
                        true,
                        true,
                        /*digits=*/true};

constexpr Grammar kXz{"STFCM",
                      "",
                      "",
                      "zdtlkfceqvQhHV",
                      "--suffix --format --check --threads --block-size --block-list --flush-timeout "
                      "--memlimit-compress --memlimit-decompress --memlimit-mt-decompress --memlimit --memory",
                      "--files --files0 --lzma1 --lzma2 --x86 --arm --armthumb --arm64 --powerpc --ia64 --sparc "
                      "--delta",
                      "--compress --decompress --uncompress --test --list --keep --force --stdout --to-stdout "
                      "--single-stream --no-sparse --ignore-check --extreme --no-adjust --quiet --verbose "
                      "--no-warn --robot --info-memory --help --long-help --version --fast --best",
                      true,
                      true,
                      true,
                      /*digits=*/true};

constexpr Grammar kBzip2{"",
                         "",
                         "",
                         "hdzkftcqvLVs",
                         "",
                         "",
                         "--help --decompress --compress --keep --force --test --stdout --quiet --verbose "
                         "--license --version --small --fast --best --repetitive-fast --repetitive-best "
                         "--exponential",
                         true,
                         /*abbreviate=*/false,
                         true,
                         /*digits=*/true};

constexpr Grammar kZstd{"oD",
                        "",
                        "TBMbeiL",
                        "zdkfhHVcvqrlt",
                        "--trace --filelist --output-dir-flat --output-dir-mirror",
                        "--long --fast --patch-from --stream-size --size-hint --target-compressed-block-size "
                        "--auto-threads --format --train --train-cover --train-fastcover --train-legacy --maxdict "
                        "--dictID --priority --memory --threads --adapt",
                        "--keep --rm --decompress --uncompress --compress --force --help --version --stdout "
                        "--verbose --quiet --progress --no-progress --asyncio --no-asyncio --check --no-check "
                        "--ultra --single-thread --rsyncable --exclude-compressed --no-dictID --compress-literals "
                        "--no-compress-literals --row-match-finder --no-row-match-finder --list --test --sparse "
                        "--no-sparse --pass-through --no-pass-through --show-default-cparams --mmap-dict "
                        "--no-mmap-dict",
                        true,
                        /*abbreviate=*/false,
                        true,
                        /*digits=*/true};

// The wrappers: each runs the command written after its options.

constexpr Grammar kEnv{"uCS", "", "", "i0v", "--unset --chdir --split-string", "", "--null --debug --ignore-environment",
                       /*permute=*/false};
// Builtins: bash reads their options with getopt of its own (no long names).
constexpr Grammar kCommand{"", "", "", "p", "", "", "", false, /*abbreviate=*/false};
constexpr Grammar kExec{"a", "", "", "cl", "", "", "", false, /*abbreviate=*/false};
constexpr Grammar kBuiltin{"", "", "", "", "", "", "", false, /*abbreviate=*/false};
constexpr Grammar kSudo{"ughpCTRD", "", "", "",
                        "--user --host --role --type --group --prompt --chroot --directory --close-from "
                        "--command-timeout",
                        "", "", /*permute=*/false};
constexpr Grammar kDoas{"uC", "", "", "", "", "", "", false, /*abbreviate=*/false};
constexpr Grammar kNice{"n", "", "", "", "--adjustment", "", "", false, true, true, /*digits=*/true};
constexpr Grammar kNohup{"", "", "", "", "", "", "", false};
constexpr Grammar kTimeout{"sk", "", "", "v", "--signal --kill-after", "", "--verbose --preserve-status --foreground",
                           false};
constexpr Grammar kStdbuf{"ioe", "", "", "", "--input --output --error", "", "", false};
constexpr Grammar kIonice{"cn", "", "", "t", "--class --classdata", "", "--ignore", false};
constexpr Grammar kChrt{"TPD", "", "", "", "--sched-runtime --sched-period --sched-deadline", "", "", false};
constexpr Grammar kTaskset{"", "", "", "", "", "", "", false};
constexpr Grammar kSetsid{"", "", "", "cfw", "", "", "--ctty --fork --wait", false};
constexpr Grammar kTime{"fo", "", "", "pavq", "--format --output", "", "--portability --append --verbose --quiet",
                        false};
// The lock file (or descriptor) comes after the options, then the command
// or -c TEXT. flock's --help lists -c among its options: one written before
// the lock file is read as the command it runs too.
constexpr Grammar kFlock{"wEc", "", "", "sxeunoFv", "--timeout --wait --conflict-exit-code --command", "",
                         "--shared --exclusive --unlock --nonblock --nb --close --no-fork --verbose"};

// bash's builtins that set its options or its folder (bash 5.2, each read
// with getopt of its own: no long names, the first operand ending the
// options). set takes "+" for off, -o NAME with the name always the next
// word, and a lone "-" as the end of its options; a lone -o lists them.
constexpr Grammar kSet{.flag_letters = "abefhkmnptuvxBCEHPT",
                       .permute = false,
                       .abbreviate = false,
                       .name_letters = "o",
                       .plus = true,
                       .dash_ends = true};
// shopt -s sets, -u unsets, -o reads its operands as set -o names.
constexpr Grammar kShopt{.flag_letters = "psuoq", .permute = false, .abbreviate = false};
// cd [-L|[-P [-e]]] [DIR]: -@ is taken only where the system has extended
// attributes as files, which Linux has not.
constexpr Grammar kCd{.flag_letters = "LPe", .permute = false, .abbreviate = false};
// pushd [-n] [+N | -N | DIR], popd [-n] [+N | -N]: -N is a number, not an
// option.
constexpr Grammar kDirStack{.flag_letters = "n", .permute = false, .abbreviate = false};
// A shell's options as bash takes them when it starts: letters as set's
// and -c, -i, -l, -r, -s, -D, -O NAME; the long names first.
constexpr Grammar kShell{.flag_letters = "abefhkmnptuvxBCEHPTcilrsD",
                         .value_longs = "--rcfile --init-file",
                         .flag_longs = "--debug --debugger --dump-po-strings --dump-strings --help --login --noediting "
                                       "--noprofile --norc --posix --pretty-print --restricted --verbose "
                                       "--version",
                         .permute = false,
                         .abbreviate = false,
                         .name_letters = "oO",
                         .plus = true,
                         .dash_ends = true};

// The runners of command lines.

// find's options before its starting points (its expression has a
// grammar of its own): -H, -L, -P, -D LIST, -OLEVEL.
constexpr Grammar kFind{"D", "O", "", "HLP", "", "", "", /*permute=*/false, /*abbreviate=*/false};

constexpr Grammar kXargs{"adEILnPs", "eil", "", "0oprtx",
                         "--arg-file --delimiter --max-args --max-procs --max-chars --process-slot-var",
                         "--replace --eof --max-lines",
                         "--null --open-tty --interactive --no-run-if-empty --verbose --exit --show-limits",
                         /*permute=*/false};
constexpr Grammar kParallel{
    "aCdEIjlLnNPsS",
    "ei",
    "",
    "0ghkmqrtuvxXZ",
    "--arg-file --colsep --delimiter --jobs --max-procs --sshlogin --sshloginfile --slf --joblog --results --res "
    "--tmpdir --workdir --wd --timeout --delay --load --memfree --retries --tagstring --tag-string --halt --header "
    "--env --basefile --bf --return --transfer-file --tf --block --block-size --recstart --recend --rpl --max-args "
    "--max-replace-args --max-lines --max-chars --nice --termseq --limit --semaphorename --id --arg-sep "
    "--arg-file-sep --replace",
    "",
    "--null --keep-order --quote --ungroup --verbose --dry-run --will-cite --eta --bar --progress --pipe "
    "--line-buffer --tag --xargs --group --plus --shuf --no-notice --citation --halt-on-error --lb --linebuffer "
    "--interactive --no-run-if-empty --trim --files",
    /*permute=*/false};
constexpr Grammar kWatch{"nqs", "d", "", "bcCefgprtwx", "--interval --equexit --shotsdir", "",
                         "--beep --color --no-color --differences --errexit --chgexit --precise --no-rerun "
                         "--no-title --no-wrap --exec --follow",
                         /*permute=*/false};
constexpr Grammar kSsh{"BbcDEeFIiJLlmOoPpQRSWw", "", "", "46AaCfGgKkMNnqsTtVvXxYy", "", "", "", false,
                       /*abbreviate=*/false};
constexpr Grammar kRunuser{"ugGcswl", "", "", "mpfPT",
                           "--user --group --supp-group --command --session-command --shell --whitelist-environment",
                           "", "--login --preserve-environment --pty --fast"};
constexpr Grammar kSu{"cgGsw", "", "", "lmpfP",
                      "--command --session-command --group --supp-group --shell --whitelist-environment", "",
                      "--login --preserve-environment --pty --fast"};
constexpr Grammar kScript{"cEmoT", "t", "", "aefqBIO",
                          "--command --echo --logging-format --output-limit --log-timing --log-io --log-in "
                          "--log-out",
                          "--timing", "--append --return --flush --force --quiet"};

// git's options before its subcommand (git 2.39): one to a word, each
// written whole, a value in the next word or after "=".
constexpr Grammar kGit{"Cc", "", "", "pPvh",
                       "--git-dir --work-tree --namespace --super-prefix --config-env --list-cmds",
                       "--exec-path",
                       "--paginate --no-pager --no-replace-objects --bare --literal-pathspecs --glob-pathspecs "
                       "--noglob-pathspecs --icase-pathspecs --no-optional-locks --html-path --man-path "
                       "--info-path --version --help",
                       /*permute=*/false, /*abbreviate=*/false};

// Subcommands whose operands a rule reads: only the options that take a
// value in the next word matter there.

constexpr Subcommand kGitSubcommands[] = {
    // Their long names are read as written, as the git rules have read
    // them.
    {"clone",
     {"bocj", "", "", "", "--branch --origin --depth --config --template --reference --reference-if-able "
      "--separate-git-dir --filter --shallow-since --shallow-exclude --jobs --bundle-uri", "", "", true,
      /*abbreviate=*/false}},
    {"worktree add", {"bB", "", "", "", "--reason", "", "", true, /*abbreviate=*/false}},
    // git grep -O opens the files found in the program it names.
    {.words = "grep", .does = kRunsNoNamedProgram, .running_options = "-O --open-files-in-pager"},
    {.words = "log", .does = kRunsNoNamedProgram},
};

// gh takes each long option whole (cobra), before or after its operands.
constexpr Subcommand kGhSubcommands[] = {
    {.words = "pr view",
     .grammar = {.value_letters = "qtR",
                 .flag_letters = "cw",
                 .value_longs = "--jq --json --repo --template",
                 .flag_longs = "--comments --web",
                 .abbreviate = false},
     .field_options = "--json"},
};

constexpr Subcommand kPipSubcommands[] = {
    {.words = "install", .does = kRunsNoNamedProgram},
};

// npm runs scripts through the shell --script-shell names and fetches
// through the --git it names.
constexpr std::string_view kNpmRunning = "--script-shell --git";
constexpr Subcommand kNpmSubcommands[] = {
    {.words = "install", .does = kRunsNoNamedProgram, .running_options = kNpmRunning},
    {.words = "i", .does = kRunsNoNamedProgram, .running_options = kNpmRunning},
    {.words = "ci", .does = kRunsNoNamedProgram, .running_options = kNpmRunning},
    {.words = "add", .does = kRunsNoNamedProgram, .running_options = kNpmRunning},
};

constexpr Subcommand kUvSubcommands[] = {
    {.words = "run",
     .grammar = {"CPfimpsw", "", "", "",
      "--allow-insecure-host --cache-dir --color --config-setting --config-settings-package --config-file "
      "--default-index --directory --env-file --exclude-newer-package --exclude-newer --extra --extra-index-url "
      "--find-links --fork-strategy --group --gui-script --index --index-url --index-strategy --keyring-provider "
      "--link-mode --module --no-binary-package --no-build-isolation-package --no-build-package "
      "--no-editable-package --no-extra --no-group --no-sources-package --only-group --package --prerelease "
      "--project --python --python-platform --refresh-package --reinstall-package --resolution --script "
      "--upgrade-group --upgrade-package --with --with-editable --with-requirements",
      // uv's parser takes no abbreviations.
      "", "", true, /*abbreviate=*/false},
     .operand_options = "--script"},
};

constexpr NameList kTargetDirectory = "-t --target-directory";
constexpr Setting kKeepsInput{.on = "-k --keep"};
constexpr Setting kForce{.on = "-f --force"};
constexpr NameList kWritesElsewhere = "-c --stdout --to-stdout -t --test -l --list";

// A compressor's row: it keeps its input as `keeps_input` says, replaces an
// output that stands already with -f, and writes no file there with -c,
// -t or -l.
constexpr Program compressor(std::string_view names, const Grammar& grammar, Setting keeps_input,
                             NameList output_options = {}) {
    return {.names = names,
            .grammar = grammar,
            .does = kReplaces,
            .replaces = FileReading::Compressor,
            .keeps_input = keeps_input,
            .replaces_output = kForce,
            .writes_elsewhere = kWritesElsewhere,
            .output_options = output_options};
}

// The rows, in no order of their own.
constexpr Program kPrograms[] = {
    // Removing the files they name.
    {.names = "rm", .does = kRemoves, .removes = FileReading::EveryWord},
    {.names = "rmdir", .does = kRemoves, .removes = FileReading::EveryWord},
    {.names = "unlink", .does = kRemoves, .removes = FileReading::EveryWord},
    {.names = "shred",
     .grammar = kShred,
     .does = kRemoves | kReplaces,
     .removes = FileReading::Shred,
     .replaces = FileReading::Shred,
     .removes_named = {.on = "-u --remove"}},
    // mv -n leaves an existing destination as it is unless a later -f, -i
    // or --update stands after it: the last of them wins.
    {.names = "mv",
     .grammar = kMv,
     .does = kRemoves | kReplaces,
     .removes = FileReading::Mv,
     .replaces = FileReading::Destination,
     .keeps_targets = {.on = "-n --no-clobber", .off = "-f --force -i --interactive --update", .last_wins = true},
     .target_options = kTargetDirectory},

    // Replacing or truncating the files they name.
    {.names = "dd", .does = kReplaces, .replaces = FileReading::Dd},
    {.names = "truncate", .grammar = kTruncate, .does = kReplaces, .replaces = FileReading::Operands},
    // cp -n leaves an existing destination as it is; an -i or --update
    // beside it is read as replacing, as the older cp lets the last of -n
    // and -i win.
    {.names = "cp",
     .grammar = kCp,
     .does = kReplaces,
     .replaces = FileReading::Destination,
     .keeps_targets = {.on = "-n --no-clobber", .off = "-i --interactive --update"},
     .target_options = kTargetDirectory},
    // install -d makes a folder of every operand, and replaces none.
    {.names = "install",
     .grammar = kInstall,
     .does = kReplaces,
     .replaces = FileReading::Destination,
     .writes_elsewhere = "-d --directory",
     .target_options = kTargetDirectory},
    // ln fails on an existing destination unless told to replace it: -f, a
    // backup (-b, --backup, or a suffix, which asks for one) or -i answered
    // yes.
    {.names = "ln",
     .grammar = kLn,
     .does = kReplaces,
     .replaces = FileReading::Destination,
     .keeps_targets = {.off = "-f --force -b --backup -S --suffix -i --interactive", .by_default = true},
     .target_options = kTargetDirectory},
    {.names = "tee",
     .grammar = kTee,
     .does = kReplaces,
     .replaces = FileReading::Operands,
     .appends = {.on = "-a --append"},
     .order_from_environment = true},
    {.names = "sort", .grammar = kSort, .does = kReplaces, .replaces = FileReading::Outputs, .output_options = "-o --output"},
    {.names = "sed",
     .grammar = kSed,
     .does = kReplaces,
     .replaces = FileReading::InPlace,
     .in_place = {.on = "-i --in-place"},
     .script_options = "-e --expression -f --file"},
    {.names = "curl",
     .grammar = kCurl,
     .does = kReplaces | kDownloads,
     .replaces = FileReading::Outputs,
     .output_options = "-o --output --output-dir -D --dump-header -c --cookie-jar --trace --trace-ascii --stderr "
                       "--libcurl --etag-save --hsts --alt-svc"},
    // -o names the log, which wget truncates as well.
    {.names = "wget",
     .grammar = kWget,
     .does = kReplaces | kDownloads,
     .replaces = FileReading::Wget,
     .output_options = "-O --output-document -o --output-file --save-cookies --rejected-log --warc-file --hsts-file",
     .command_options = "-e --execute"},
    // The compressors remove their input unless -k keeps it (zstd only
    // with --rm, the last of --rm and -k winning), and replace an output
    // that stands already with -f; -c, -t and -l write no file there.
    compressor("gzip gunzip", kGzip, kKeepsInput),
    compressor("xz unxz", kXz, kKeepsInput),
    compressor("bzip2 bunzip2", kBzip2, kKeepsInput),
    compressor("zstd unzstd", kZstd, {.on = "-k --keep", .off = "--rm", .by_default = true, .last_wins = true},
               "-o --output-dir-flat --output-dir-mirror"),
    {.names = "sponge", .grammar = kSponge, .does = kReplaces, .replaces = FileReading::Operands, .appends = {.on = "-a"}},

    // Removing what their options or their scripts say.
    {.names = "rsync", .does = kRemovesOtherwise, .removing_options = "--delete --delete-* --del --remove-source-files"},
    {.names = "perl",
     .grammar = kPerl,
     .does = kReplaces | kRunsScript | kRemovesOtherwise,
     .replaces = FileReading::InPlace,
     .in_place = {.on = "-i"},
     .removing_words = "rmtree remove_tree"},
    {.names = "python python2 python3",
     .does = kRunsScript | kRemovesOtherwise,
     .module_letter = 'm',
     .removing_words = "rmtree removedirs"},

    // Running the command after their options.
    {.names = "env",
     .grammar = kEnv,
     .does = kRunsCommand | kRunsCommandLines,
     .wrapper = Wrapper::Env,
     .runner = Runner::Env,
     .script_letter = 'S',
     .script_longs = "--split-string"},
    {.names = "command",
     .grammar = kCommand,
     .does = kRunsCommand,
     .wrapper = Wrapper::Command,
     .strict = true,
     .in_shell = true},
    {.names = "exec", .grammar = kExec, .does = kRunsCommand, .wrapper = Wrapper::Exec, .strict = true},
    {.names = "builtin", .grammar = kBuiltin, .does = kRunsCommand, .wrapper = Wrapper::Builtin, .in_shell = true},
    {.names = "sudo", .grammar = kSudo, .does = kRunsCommand, .wrapper = Wrapper::Sudo},
    {.names = "doas", .grammar = kDoas, .does = kRunsCommand, .wrapper = Wrapper::Options},
    {.names = "nice", .grammar = kNice, .does = kRunsCommand, .wrapper = Wrapper::Options, .strict = true},
    {.names = "nohup", .grammar = kNohup, .does = kRunsCommand, .wrapper = Wrapper::Options, .strict = true},
    {.names = "timeout",
     .grammar = kTimeout,
     .does = kRunsCommand,
     .wrapper = Wrapper::Options,
     .strict = true,
     .operands = 1},
    {.names = "stdbuf", .grammar = kStdbuf, .does = kRunsCommand, .wrapper = Wrapper::Options, .strict = true},
    {.names = "ionice",
     .grammar = kIonice,
     .does = kRunsCommand,
     .wrapper = Wrapper::Options,
     .runs_nothing = "-p --pid -P --pgid -u --uid",
     .strict = true},
    {.names = "chrt",
     .grammar = kChrt,
     .does = kRunsCommand,
     .wrapper = Wrapper::Options,
     .runs_nothing = "-p --pid",
     .operands = 1},
    {.names = "taskset",
     .grammar = kTaskset,
     .does = kRunsCommand,
     .wrapper = Wrapper::Options,
     .runs_nothing = "-p --pid",
     .operands = 1},
    {.names = "setsid", .grammar = kSetsid, .does = kRunsCommand, .wrapper = Wrapper::Options, .strict = true},
    {.names = "time",
     .grammar = kTime,
     .does = kRunsCommand,
     .wrapper = Wrapper::Options,
     .strict = true,
     .command_past_unknown = true,
     .in_shell = true},
    {.names = "flock",
     .grammar = kFlock,
     .does = kRunsCommand | kRunsCommandLines,
     .wrapper = Wrapper::Flock,
     .strict = true,
     .runner = Runner::Flock,
     .script_letter = 'c',
     .script_longs = "--command"},
    {.names = "busybox", .does = kRunsCommand, .wrapper = Wrapper::Busybox},

    // Running command lines their words hold.
    {.names = "xargs",
     .grammar = kXargs,
     .does = kRunsCommandLines | kAddsInput,
     .runner = Runner::Xargs,
     .placeholder_options = "-I -i --replace"},
    {.names = "find",
     .grammar = kFind,
     .does = kRunsCommandLines | kRemovesOtherwise,
     .runner = Runner::Find,
     .command_words = "-exec -execdir -ok -okdir",
     .removing_options = "-delete"},
    {.names = "parallel", .grammar = kParallel, .does = kRunsCommandLines | kAddsInput, .runner = Runner::Parallel},
    {.names = "script",
     .grammar = kScript,
     .does = kRunsCommandLines,
     .runner = Runner::Script,
     .script_letter = 'c',
     .script_longs = "--command --session-command"},
    {.names = "su",
     .grammar = kSu,
     .does = kRunsCommandLines,
     .runner = Runner::Su,
     .script_letter = 'c',
     .script_longs = "--command --session-command"},
    {.names = "runuser",
     .grammar = kRunuser,
     .does = kRunsCommandLines,
     .runner = Runner::Runuser,
     .script_letter = 'c',
     .script_longs = "--command --session-command",
     .command_letter = 'u',
     .command_longs = "--user"},
    // sg [-] GROUP [-c] COMMAND: no getopt; a -c before the group is read
    // as one too.
    {.names = "sg",
     .grammar = {.flag_letters = "c", .permute = false, .abbreviate = false},
     .does = kRunsCommandLines,
     .operands = 1,
     .runner = Runner::Sg,
     .script_letter = 'c'},
    {.names = "watch", .grammar = kWatch, .does = kRunsCommandLines, .runner = Runner::Watch},
    {.names = "ssh", .grammar = kSsh, .does = kRunsCommandLines, .runner = Runner::Ssh},

    // BSD's fetch: a download, its options not read.
    {.names = "fetch", .does = kDownloads},

    // Running a script.
    // A shell runs its first operand after an option word that holds its
    // script letter (-c) as a script.
    {.names = "sh ash bash dash ksh mksh zsh",
     .grammar = kShell,
     .does = kRunsScript,
     .script_letter = 'c',
     .nested = Nested::Shell,
     .input_letter = 's'},
    {.names = "eval", .does = kRunsScript, .nested = Nested::Eval},
    // bash's trap [-lp] [[ACTION] SIGNAL...]: the action runs later.
    {.names = "trap",
     .grammar = {.flag_letters = "lp", .permute = false, .abbreviate = false},
     .does = kRunsScript},
    {.names = "cmd", .does = kRunsScript, .nested = Nested::Cmd, .nested_words = "/c /k /r"},
    {.names = "pwsh powershell", .does = kRunsScript, .nested = Nested::PowerShell, .nested_words = "-c /c -command"},

    // Programs whose subcommands' operands the rules read.
    // git -c and --config-env set what git runs (core.pager, core.editor,
    // diff.external, core.sshCommand, core.fsmonitor, an alias "!CMD", ...)
    // through a shell; --exec-path names where it finds the programs of its
    // subcommands.
    {.names = "git",
     .grammar = kGit,
     .does = kRunsCommandLines,
     .runner = Runner::Settings,
     .setting_options = "-c",
     .setting_env_options = "--config-env",
     .running_options = "-c --config-env --exec-path",
     .subcommands = kGitSubcommands},
    // The options before gh's subcommand that take a value (the rules
    // read its words).
    {.names = "gh",
     .grammar = {"R", "", "", "", "--repo --hostname", "", "", false, /*abbreviate=*/false},
     .subcommands = kGhSubcommands},
    {.names = "uv", .subcommands = kUvSubcommands},

    // bash's builtins whose options the checks read: the options set and
    // shopt turn on, and where cd, pushd and popd take the shell.
    {.names = "set", .grammar = kSet},
    {.names = "shopt", .grammar = kShopt},
    {.names = "cd", .grammar = kCd},
    {.names = "pushd popd", .grammar = kDirStack},
    {.names = "pip pip3", .subcommands = kPipSubcommands},
    {.names = "npm", .subcommands = kNpmSubcommands},

    // Programs whose words are data. rg --pre runs its value on every file
    // searched (rg takes no abbreviation); make --eval (-E) reads a text of
    // rules whose recipes run.
    // bash's echo takes a word as its options only when each letter is one
    // of them; the last of -e and -E says whether it reads escapes.
    // printf -v VAR assigns what it would print.
    {.names = "echo",
     .grammar = {.flag_letters = "neE", .permute = false, .abbreviate = false, .whole_clusters = true},
     .does = kRunsNoNamedProgram,
     .escapes = {.on = "-e", .off = "-E", .last_wins = true}},
    {.names = "printf", .grammar = {.value_letters = "v", .permute = false, .abbreviate = false},
     .does = kRunsNoNamedProgram},
    {.names = "grep egrep fgrep", .does = kRunsNoNamedProgram},
    // bash's history prints the list; -s, -r and -n put text into it, which
    // fc or a "!" word runs later.
    {.names = "history",
     .grammar = {.value_letters = "d", .flag_letters = "acnprsw", .permute = false, .abbreviate = false},
     .does = kRunsNoNamedProgram,
     .running_options = "-s -r -n"},
    {.names = "rg", .grammar = {.abbreviate = false}, .does = kRunsNoNamedProgram, .running_options = "--pre"},
    {.names = "make", .does = kRunsNoNamedProgram, .running_options = "-E --eval"},
};

constexpr std::size_t name_count() {
    std::size_t n = 0;
    for (const Program& p : kPrograms) any_program_name(p, [&](std::string_view) { return ++n, false; });
    return n;
}

struct NameEntry {
    std::string_view name;
    std::uint8_t row = 0;
};

static_assert(std::size(kPrograms) < 255);

// The option lists a word is read against only when it is an option word.
constexpr bool option_lists_hold_options() {
    for (const Program& p : kPrograms)
        for (const NameList list : {p.command_words, p.removing_options})
            if (any_name(list, [](std::string_view name) { return !is_option_word(name); })) return false;
    return true;
}
static_assert(option_lists_hold_options(), "an option list names a word that is no option");

// Every name of every row.
constexpr auto kNames = [] {
    std::array<NameEntry, name_count()> names{};
    std::size_t at = 0;
    for (std::size_t row = 0; row < std::size(kPrograms); ++row)
        any_program_name(kPrograms[row], [&](std::string_view name) {
            names[at++] = NameEntry{name, static_cast<std::uint8_t>(row)};
            return false;
        });
    return names;
}();

constexpr std::size_t kLongestName = [] {
    std::size_t longest = 0;
    for (const NameEntry& e : kNames) longest = std::max(longest, e.name.size());
    return longest;
}();

constexpr std::uint32_t name_hash(std::string_view name) {
    std::uint32_t h = 2166136261u;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

// The names by their hash, each slot an index into kNames (kEmpty for
// none), the next slots taking what collides: a look-up hashes the key
// once and compares it with one name or a few.
constexpr std::size_t kSlots = 256;
constexpr std::uint8_t kEmpty = 0xff;
static_assert(std::size(kNames) < kSlots / 2);

constexpr auto kSlotOf = [] {
    std::array<std::uint8_t, kSlots> slots{};
    slots.fill(kEmpty);
    for (std::size_t i = 0; i < kNames.size(); ++i) {
        std::size_t at = name_hash(kNames[i].name) % kSlots;
        while (slots[at] != kEmpty) at = (at + 1) % kSlots;
        slots[at] = static_cast<std::uint8_t>(i);
    }
    return slots;
}();

constexpr bool names_once() {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        for (std::size_t j = i + 1; j < kNames.size(); ++j)
            if (kNames[i].name == kNames[j].name) return false;
    return true;
}
static_assert(names_once(), "a name stands in two rows");

}  // namespace

// (An option word names no program: no name begins with "-".)
constexpr bool no_name_is_an_option() {
    for (const NameEntry& e : kNames)
        if (e.name.starts_with('-')) return false;
    return true;
}
static_assert(no_name_is_an_option());

const Program* program_named(std::string_view key) {
    if (key.empty() || key.size() > kLongestName || key[0] == '-') return nullptr;
    // (Names are short: compared where they stand, with no call.)
    const auto same = [&](std::string_view name) {
        if (name.size() != key.size()) return false;
        for (std::size_t i = 0; i < name.size(); ++i)
            if (name[i] != key[i]) return false;
        return true;
    };
    for (std::size_t at = name_hash(key) % kSlots; kSlotOf[at] != kEmpty; at = (at + 1) % kSlots)
        if (const NameEntry& e = kNames[kSlotOf[at]]; same(e.name)) return &kPrograms[e.row];
    return nullptr;
}

const Subcommand* subcommand_named(const Program& row, std::string_view words) {
    for (const Subcommand& s : row.subcommands)
        if (s.words == words) return &s;
    return nullptr;
}

const Grammar* subcommand_grammar(std::string_view key, std::string_view words) {
    const Program* row = program_named(key);
    const Subcommand* sub = row ? subcommand_named(*row, words) : nullptr;
    return sub ? &sub->grammar : nullptr;
}

std::optional<OperandAt> first_operand(std::span<const std::string> words, std::size_t from, const Grammar& g,
                                       NameList standing_for, bool unknown_flags) {
    // The value of the option at `i`: attached from `at`, or the next word.
    const auto value_of = [&](std::size_t i, std::size_t at) -> std::optional<OperandAt> {
        if (at < words[i].size()) return OperandAt{i, at};
        if (i + 1 < words.size()) return OperandAt{i + 1, 0};
        return std::nullopt;
    };
    for (std::size_t i = from; i < words.size(); ++i) {
        const std::string_view w = words[i];
        if (w.size() < 2 || w[0] != '-') return OperandAt{i, 0};
        if (g.whole_clusters && w.find_first_not_of(g.flag_letters, 1) != std::string_view::npos)
            return OperandAt{i, 0};
        if (w == "--") {
            if (i + 1 < words.size()) return OperandAt{i + 1, 0};
            return std::nullopt;
        }
        if (w[1] == '-') {
            const std::size_t eq = w.find('=');
            const auto found = g.find_long(w.substr(0, eq));
            if (!found || (eq != std::string_view::npos && (!g.long_equals || found->takes == Takes::Nothing))) {
                if (!unknown_flags) return std::nullopt;
                continue;
            }
            if (lists(standing_for, found->name))
                return eq == std::string_view::npos ? value_of(i, w.size()) : OperandAt{i, eq + 1};
            if (found->takes == Takes::Value && eq == std::string_view::npos) {
                if (i + 1 >= words.size()) return std::nullopt;
                ++i;
            }
            continue;
        }
        for (std::size_t k = 1; k < w.size(); ++k) {
            const char c = w[k];
            const char letter[] = {'-', c};
            const bool stands = lists(standing_for, std::string_view(letter, 2));
            if (g.value_letters.find(c) != std::string_view::npos) {
                if (stands) return value_of(i, k + 1);
                if (k + 1 == w.size()) {
                    if (i + 1 >= words.size()) return std::nullopt;
                    ++i;
                }
                break;
            }
            if (g.optional_letters.find(c) != std::string_view::npos) {
                if (stands && k + 1 < w.size()) return OperandAt{i, k + 1};
                break;
            }
            if (g.number_letters.find(c) != std::string_view::npos || (g.digits && c >= '0' && c <= '9')) {
                while (k + 1 < w.size() && w[k + 1] >= '0' && w[k + 1] <= '9') ++k;
                continue;
            }
            if (g.flag_letters.find(c) != std::string_view::npos) continue;
            if (!unknown_flags) return std::nullopt;
            break;
        }
    }
    return std::nullopt;
}

OptionsRead options_of(std::span<const std::string> words, std::size_t from, const Grammar& g) {
    OptionsRead read;
    read.operand = words.size();
    constexpr std::size_t npos = std::string_view::npos;
    for (std::size_t i = from; i < words.size(); ++i) {
        const std::string_view w = words[i];
        const bool option = w.size() >= 2 && (w[0] == '-' || (g.plus && w[0] == '+')) &&
                            !(g.whole_clusters && w.find_first_not_of(g.flag_letters, 1) != npos);
        if (w == "--" || (g.dash_ends && w == "-")) {
            if (read.operand == words.size() && i + 1 < words.size()) read.operand = i + 1;
            break;
        }
        if (!option) {
            if (read.operand == words.size()) read.operand = i;
            if (!g.permute) break;
            continue;
        }
        if (w[0] == '-' && w[1] == '-') {
            const std::size_t eq = w.find('=');
            OptionRead o{.name = w.substr(0, eq), .word = i};
            const auto found = g.find_long(o.name);
            if (!found) {
                o.known = false;
                read.unknown = true;
            } else {
                o.name = found->name;
                if (eq != npos) {
                    o.value = w.substr(eq + 1);
                } else if (found->takes == Takes::Value && i + 1 < words.size()) {
                    o.value = words[++i];
                    o.word = i;
                }
            }
            read.options.push_back(o);
            continue;
        }
        std::size_t next = i;  // the last word a value of this cluster took
        for (std::size_t k = 1; k < w.size(); ++k) {
            const char c = w[k];
            OptionRead o{.sign = w[0], .letter = c, .word = i};
            const bool last = k + 1 == w.size();
            if (g.value_letters.find(c) != npos) {
                if (!last) {
                    o.value = w.substr(k + 1);
                } else if (next + 1 < words.size()) {
                    o.value = words[++next];
                    o.word = next;
                }
                read.options.push_back(o);
                break;
            }
            if (g.optional_letters.find(c) != npos) {
                if (!last) o.value = w.substr(k + 1);
                read.options.push_back(o);
                break;
            }
            if (g.number_letters.find(c) != npos || (g.digits && c >= '0' && c <= '9')) {
                const std::size_t digits = k + 1;
                while (k + 1 < w.size() && w[k + 1] >= '0' && w[k + 1] <= '9') ++k;
                if (k + 1 > digits) o.value = w.substr(digits, k + 1 - digits);
            } else if (g.name_letters.find(c) != npos) {
                if (next + 1 < words.size() && !words[next + 1].starts_with('-') &&
                    !words[next + 1].starts_with('+')) {
                    o.value = words[++next];
                    o.word = next;
                }
            } else if (g.flag_letters.find(c) == npos) {
                o.known = false;
                read.unknown = true;
            }
            read.options.push_back(o);
        }
        i = next;
    }
    return read;
}

bool setting_holds(const Setting& setting, std::span<const std::string> words, std::size_t from, std::size_t to,
                   const Grammar& g) {
    SettingReader reader(setting);
    for (std::size_t i = from; i < to && i < words.size(); ++i) {
        const std::string_view w = words[i];
        if (w.size() < 2 || w[0] != '-') continue;
        if (w[1] == '-') {
            if (const auto found = g.find_long(w.substr(0, w.find('=')))) reader.option(found->name);
            continue;
        }
        for (std::size_t k = 1; k < w.size(); ++k) {
            const char letter[] = {'-', w[k]};
            reader.option(std::string_view(letter, 2));
            if (g.value_letters.find(w[k]) != std::string_view::npos ||
                g.optional_letters.find(w[k]) != std::string_view::npos)
                break;
        }
    }
    return reader.holds();
}

bool program_does(std::string_view key, Does what) {
    const Program* row = program_named(key);
    return row && (row->does & what) != 0;
}

std::span<const Program> known_programs() { return kPrograms; }

}  // namespace quor::programs
