#pragma once
// Test support for the rules and the guards: environment variables set for
// one test, temporary directory trees, and a hook-log sink that collects.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/line_sink.hpp"
#include "helpers/test_os.hpp"

namespace quor::test {

// Sets or unsets a variable for one scope and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name), old_(test_os::get_env(name)) {
        test_os::set_env(name_, value);
    }
    ~ScopedEnv() { test_os::set_env(name_, old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A temporary directory removed with its contents at the end of the scope.
class TempTree {
public:
    TempTree() : path_(test_os::make_temp_dir("quor-rules-")) {}
    ~TempTree() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Creates a file (and its parent folders) holding `text`.
    std::filesystem::path file(const std::string& relative, const std::string& text = "") const {
        const auto p = path_ / relative;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p;
    }
    std::filesystem::path dir(const std::string& relative) const {
        const auto p = path_ / relative;
        std::filesystem::create_directories(p);
        return p;
    }

private:
    std::filesystem::path path_;
};

// Collects the messages written to a hook log.
struct LogLines {
    std::vector<std::string> lines;
    LineSink sink() {
        return [this](std::string_view m) { lines.emplace_back(m); };
    }
};

}  // namespace quor::test
