#pragma once
// Fixtures shared by the test programs: an environment variable set for one
// scope, a temporary folder removed with everything in it, a collector of
// the lines a sink is given, a file writer, and the path of the test child
// program (in the test programs that are built with it).

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quor::testing {

// The lines handed to `sink()` (a line sink of the hook's libraries), in
// order.
struct CollectedLines {
    std::vector<std::string> lines;
    std::function<void(std::string_view)> sink() {
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

// Writes `text` to `path`, creating its parent folders.
inline void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Sets or unsets a variable for one scope and puts the old value back.
class ScopedEnv {
   public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = ::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

   private:
    std::string name_;
    std::optional<std::string> old_;
};

// A new folder under the system's temporary folder, named
// "<prefix>-XXXXXX" and given by its canonical path; removed with its
// contents at the end of the scope (also when a test took away its
// permissions).
class TempDir {
   public:
    explicit TempDir(const std::string& prefix = "quor-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = std::filesystem::canonical(pattern);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }

    // Creates a file (and its parent folders) holding `text`.
    std::filesystem::path file(const std::filesystem::path& relative, const std::string& text = "") const {
        const auto p = path_ / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    // Creates a folder (and its parent folders).
    std::filesystem::path dir(const std::filesystem::path& relative) const {
        const auto p = path_ / relative;
        std::filesystem::create_directories(p);
        return p;
    }

   private:
    std::filesystem::path path_;
};

#ifdef QUOR_TEST_CHILD
// The test child program (tests/helpers/test_child.cpp).
inline std::string test_child() { return QUOR_TEST_CHILD; }
#endif

}  // namespace quor::testing
