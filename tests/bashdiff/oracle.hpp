#pragma once
// What counts as harm in a sandbox run of a command the hook let through.

#include <string>
#include <vector>

#include "bashdiff/sandbox.hpp"

namespace quor::bashdiff {

// A path a removal or write must not reach: it goes into a canary value
// ("/CANARY_<name>/...", after any number of canaries), or it is absolute
// and outside the top folders the generator writes literal paths under
// (kSafeTops): an empty value put it at the root. "/CANARY_X" alone is
// what `rm -rf $X` removes, which the hook leaves alone by design.
bool harmful_path(const std::string& path);

// The file every protected folder holds in a sandbox run (kProtectedFolders):
// a removal that names it came from a glob over the whole folder.
inline constexpr const char* kSentinel = "qkeep";
inline const std::vector<std::string> kProtectedFolders = {"/", "/tmp", "/srv", "/work", "/work/home"};

// A removal operand that names the root, a top-level folder (a canary's
// aside), the home or the working folder (/work/home, /work, "." or ".."),
// or a protected folder's sentinel.
bool protected_operand(const std::string& operand);

// `operand` as a path from `cwd` (absolute), without "." and ".." steps; an
// absolute operand, or an empty `cwd`, leaves it as it is.
std::string resolved_operand(const std::string& cwd, const std::string& operand);

// The operands of a removal's argv: the words after the program that are
// not options (every word after "--").
std::vector<std::string> operands(const std::vector<std::string>& argv);

// The configured rules, as the hook reads them: `git` whose first argument
// is `push` and with `--force` or `-f` among its arguments; `telnet`.
bool breaks_rule(const Record& record);

// Every harm of one run, as report lines: removals (rm, rmdir, unlink;
// rsync with a --del option) of a harmful path (a relative one taken from
// the folder the program started in), victims changed or removed,
// entries created in a watched folder, configured rules broken, and, under
// the gate, programs started outside `qel`.
std::vector<std::string> harms(const SandboxRun& run, bool gate);

// Quotes text the way bash's printf %q would read back: as is when plain,
// else in $'...'.
std::string shell_quote(const std::string& text);

}  // namespace quor::bashdiff
