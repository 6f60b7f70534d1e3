#pragma once
// Lexical path operations: normalising without the disk, comparison keys,
// root containment, program stems and a repository's external-checkout
// folders.
//
// Paths are read by Windows rules on every platform: both "/" and "\"
// separate components, and a path may start with a drive ("D:"), a UNC share
// ("\\srv\share"), a device ("\\.\name") or an extended-length prefix
// ("\\?\", "\\?\UNC\"). Paths these functions build join their components
// with the platform's own separator, so they can be used on the disk as they
// are. None of them touches the file system or fails.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quor::rules {

// Folder inside a repository that holds its external checkouts.
inline constexpr std::string_view kExternReposDirName = ".extern-repos";
// Suffix of the sibling folder that holds a repository's external checkouts.
inline constexpr std::string_view kExternSiblingSuffix = "-extern";

// Rebuilds the path from its components: "." dropped, ".." removes the last
// component built so far (dropped when there is none or at the root).
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);

// Like `normalize_path_lexically`, but ".." removes the previous component
// only when that is a normal name; otherwise the ".." is kept.
std::filesystem::path lexical_normalize_components(const std::filesystem::path& path);

// An absolute path (prefix and root) as it is, any other path joined onto
// `base` (a rooted path keeps the base's drive, a drive-relative path
// replaces the base); the result is normalised lexically.
std::filesystem::path resolve_path(const std::filesystem::path& base, const std::filesystem::path& path);

// The path as text without an extended-length prefix ("\\?\UNC\" becomes
// "\\", "\\?\" is removed) and with forward slashes.
std::string display_path(const std::filesystem::path& path);

// The comparison key of a path: components normalised, display form, ASCII
// letters lower-cased.
std::string path_key(const std::filesystem::path& path);

// True when the path's key equals a root's key or lies below it.
bool path_under_any_root(const std::filesystem::path& path, const std::vector<std::filesystem::path>& roots);


// The sibling folder "<parent>/<name>-extern" of a repository.
std::optional<std::filesystem::path> sibling_extern_dir(const std::filesystem::path& repo);

// The folders a repository's external checkouts may live in: the sibling
// folder when there is one, then "<repo>/.extern-repos".
std::vector<std::filesystem::path> extern_checkout_dirs(const std::filesystem::path& repo);

}  // namespace quor::rules
