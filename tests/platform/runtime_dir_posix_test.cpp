// The user's private runtime folder: which folder, and which are refused.

#include "platform/runtime_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "helpers/process_checks.hpp"

namespace quor::platform {
namespace {

using quor::testing::TempDir;
namespace fs = std::filesystem;

// An id other than this user's, given to chown in the cases that need root; the refusal text must
// quote it as uid 65534.
constexpr uid_t kOtherUid = 65534;

// lstat reports a symlink's own mode rather than its target's; the 07777 mask keeps the
// permission, setuid, setgid and sticky bits and drops the file-type bits.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Creates the path and its parents, then sets the mode with chmod, which the umask does not
// reduce, so an existing folder also ends up with exactly this mode.
fs::path folder(const fs::path& path, mode_t mode) {
    fs::create_directories(path);
    ::chmod(path.c_str(), mode);
    return path;
}

// Each case prepares XDG_RUNTIME_DIR and a shared temporary folder inside a fresh TempDir. The XDG
// subfolder taskmote must be chosen when XDG is absolute, exists, belongs to this user and has
// mode 0700; otherwise the choice is taskmote-<euid> under the temporary folder. Either way the
// chosen folder must exist with mode 0700.
TEST(RuntimeDir, TheFolderChosen) {
    // The fallback folder's name ends in the effective uid, for example taskmote-1000 for euid
    // 1000.
    const std::string own_tmp = "taskmote-" + std::to_string(::geteuid());
    struct Case {
        const char* name;
        // Prepares the case in a fresh folder; gives XDG_RUNTIME_DIR.
        std::function<std::optional<std::string>(const fs::path&)> setup;
        const char* chosen;  // relative to the fresh folder; "TMP" for the shared temporary one
        bool needs_root;
    };
    const std::vector<Case> cases = {
        {"private XDG folder", [](const fs::path& t) { return folder(t / "xdg", 0700).string(); }, "xdg/taskmote", false},
        {"XDG folder with its subfolder already there",
         [](const fs::path& t) {
             // Making the subfolder first also makes xdg; the second call then only sets xdg to
             // 0700.
             folder(t / "xdg/taskmote", 0700);
             return folder(t / "xdg", 0700).string();
         },
         "xdg/taskmote", false},
        {"XDG unset", [](const fs::path&) { return std::nullopt; }, "TMP", false},
        {"XDG empty", [](const fs::path&) { return std::string(); }, "TMP", false},
        {"XDG relative",
         [](const fs::path& t) {
             // The folder exists, but the value given is relative, so it is passed over for the
             // fallback.
             folder(t / "xdg", 0700);
             return std::string("xdg");
         },
         "TMP", false},
        {"XDG missing", [](const fs::path& t) { return (t / "none").string(); }, "TMP", false},
        {"XDG open to others", [](const fs::path& t) { return folder(t / "xdg", 0755).string(); }, "TMP", false},
        {"XDG of another user",
         [](const fs::path& t) {
             const auto xdg = folder(t / "xdg", 0700);
             EXPECT_EQ(::chown(xdg.c_str(), kOtherUid, kOtherUid), 0);
             return xdg.string();
         },
         "TMP", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases that chown to another uid need privilege, so they are skipped unless the test runs
        // as root.
        if (c.needs_root && ::geteuid() != 0) continue;
        TempDir temp;
        // Mode 01777 makes the folder writable by all with the sticky bit set, like a system
        // temporary folder.
        const fs::path tmp = folder(temp / "tmp", 01777);
        const auto xdg = c.setup(temp.path());
        auto chosen = taskmote_runtime_dir_from(xdg, tmp);
        ASSERT_TRUE(chosen.has_value()) << chosen.error().display();
        const fs::path expected = std::string(c.chosen) == "TMP" ? tmp / own_tmp : temp / c.chosen;
        EXPECT_EQ(*chosen, expected);
        EXPECT_TRUE(fs::is_directory(expected));
        EXPECT_EQ(mode_of(expected), 0700u);
    }
}

// Every refusal must be PermissionDenied, and its text must name the runtime folder and give the
// reason, for example "has mode 0755, not 0700".
TEST(RuntimeDir, FoldersThatAreRefused) {
    const std::string own = "taskmote-" + std::to_string(::geteuid());
    struct Case {
        const char* name;
        std::function<std::optional<std::string>(const fs::path& temp, const fs::path& tmp)> setup;
        const char* message;  // a part of the error text
        bool needs_root;
    };
    const std::vector<Case> cases = {
        {"shared folder open to others",
         [&](const fs::path&, const fs::path& tmp) {
             folder(tmp / own, 0755);
             return std::nullopt;
         },
         "has mode 0755, not 0700", false},
        {"shared folder of another user",
         [&](const fs::path&, const fs::path& tmp) {
             const auto dir = folder(tmp / own, 0700);
             EXPECT_EQ(::chown(dir.c_str(), kOtherUid, kOtherUid), 0);
             return std::nullopt;
         },
         "is owned by uid 65534, not by this user", true},
        {"shared folder is a link to a private folder",
         [&](const fs::path& temp, const fs::path& tmp) {
             // Even a link to this user's own 0700 folder must be refused as not a folder, so it
             // is the link itself that counts.
             fs::create_directory_symlink(folder(temp / "elsewhere", 0700), tmp / own);
             return std::nullopt;
         },
         "is not a folder", false},
        {"shared folder is a file",
         [&](const fs::path&, const fs::path& tmp) {
             quor::testing::touch(tmp / own);
             return std::nullopt;
         },
         "is not a folder", false},
        {"XDG subfolder open to others",
         [&](const fs::path& temp, const fs::path&) {
             // The XDG folder passes here, but its existing subfolder at 0750 is refused rather
             // than replaced by the fallback.
             folder(temp / "xdg/taskmote", 0750);
             return folder(temp / "xdg", 0700).string();
         },
         "has mode 0750, not 0700", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && ::geteuid() != 0) continue;
        TempDir temp;
        const fs::path tmp = folder(temp / "tmp", 01777);
        const auto xdg = c.setup(temp.path(), tmp);
        auto chosen = taskmote_runtime_dir_from(xdg, tmp);
        // On an unexpected success, the message prints the folder that was chosen.
        ASSERT_FALSE(chosen.has_value()) << *chosen;
        EXPECT_EQ(chosen.error().kind, IoErrorKind::PermissionDenied);
        EXPECT_NE(chosen.error().display().find(c.message), std::string::npos) << chosen.error().display();
        EXPECT_NE(chosen.error().display().find("runtime folder \""), std::string::npos);
    }
}

// With umask 0, nothing masks the mode a folder is created with, so a 0700 result shows the mode
// does not come from the umask.
TEST(RuntimeDir, CreatedPrivateWhateverTheUmask) {
    TempDir temp;
    const fs::path tmp = folder(temp / "tmp", 01777);
    // The old umask is restored before any assertion can return from the test, so later tests see
    // it unchanged.
    const mode_t old = ::umask(0);
    auto chosen = taskmote_runtime_dir_from(std::nullopt, tmp);
    ::umask(old);
    ASSERT_TRUE(chosen.has_value()) << chosen.error().display();
    EXPECT_EQ(mode_of(*chosen), 0700u);
}

}  // namespace
}  // namespace quor::platform
