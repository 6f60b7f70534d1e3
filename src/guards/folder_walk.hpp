#pragma once
// Where the shell stands when each statement of a scope runs: the folder
// that the text's own `cd` and `pushd` move it to, and the value OLDPWD
// holds there. A `cd` to a literal absolute folder that surely ran moves
// the shell there; one that may have failed leaves it in the old folder or
// the new one; any other change of folder (a target that is not literal or
// not absolute, a bare `cd`, `cd -`, `popd`, eval, source, a function or
// group or loop that changes folder) leaves the folder unknown.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "guards/proof_words.hpp"
#include "guards/removal_commands.hpp"

namespace quor::guards {

// One way the shell may stand: its folder and OLDPWD's value (none: not
// known).
struct Standing {
    std::optional<std::string> folder;
    std::optional<std::string> oldpwd;

    auto operator<=>(const Standing&) const = default;
};

// Every way the shell may stand at one point of the text, sorted.
using Standings = std::vector<Standing>;

// What one statement does to the folder of the shell that runs it.
struct FolderChange {
    enum class Kind {
        None,     // nothing
        To,       // a `cd` or `pushd` to `target`, a literal absolute folder
        Unknown,  // a `cd` or `pushd` elsewhere, or `popd`: OLDPWD is the old folder
        Anything, // eval, source, a command word whose value is not known
    };
    Kind kind = Kind::None;
    std::string target;  // for To, lexically normalised

    bool operator==(const FolderChange&) const = default;
};

// The change of folder of a statement's words.
FolderChange folder_change(const StatementWords& read);

// The standings before each statement of a scope, in order: each run of
// statements that stand alike keeps its standings once (a scope may hold a
// statement for every few bytes of its text).
class StandingsByStatement {
   public:
    const Standings& operator[](std::size_t i) const { return runs_[run_of_[i]]; }
    const Standings& back() const { return runs_[run_of_.back()]; }
    std::size_t size() const { return run_of_.size(); }
    bool empty() const { return run_of_.empty(); }
    // The standings of the next statement.
    void push_back(const Standings& standings) {
        if (runs_.empty() || runs_.back() != standings) runs_.push_back(standings);
        run_of_.push_back(static_cast<std::uint32_t>(runs_.size() - 1));
    }

   private:
    std::vector<Standings> runs_;
    std::vector<std::uint32_t> run_of_;
};

struct FolderWalk {
    StandingsByStatement before;
    // The index of the last statement before each one that changes or may
    // change the folder (`kNone` when none does).
    std::vector<std::size_t> last_change;
    // Some statement of the scope changes or may change the folder.
    bool changes = false;
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
};

// Walks the statements of `reading`'s scope from `start`; `errexit` when
// `set -e` holds where the scope begins.
FolderWalk walk_folders(StatementReading& reading, const Standings& start, bool errexit);

// The folder and OLDPWD every standing agrees on; none when they differ or
// one is not known.
std::optional<std::string> agreed_folder(const Standings& standings);
std::optional<std::string> agreed_oldpwd(const Standings& standings);

// The standings of a shell whose folder is not known.
Standings unknown_standing();

// An absolute folder as `cd` (without -P) makes it: "." and ".."
// resolved by name, repeated slashes joined; none for a path that bash
// keeps apart ("//x") or one that is not absolute.
std::optional<std::string> logical_folder(std::string_view path);

// True when the command text may change the folder of its shell or of a
// shell it starts: it names cd, pushd or popd anywhere (ASCII case-blind,
// as a word), or holds eval or source.
bool may_change_folder(std::string_view text);

}  // namespace quor::guards
