#pragma once
// Helpers shared by the fuzz targets: the input as text, its parts, and a
// scratch home folder that is removed when the target exits.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace quor::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each NUL byte, so that one input can carry several texts
// (a pattern and the texts it is matched against, say).
inline std::vector<std::string_view> parts(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\0', start);
        out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return out;
        start = end + 1;
    }
}

// A fresh folder under the temporary folder, made HOME (and the profile
// folder) for the whole run and removed at exit.
inline const std::filesystem::path& scratch_home() {
    static const std::filesystem::path home = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "quor-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        std::filesystem::path made(pattern);
        ::setenv("HOME", made.c_str(), 1);
        ::unsetenv("USERPROFILE");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch_home(), ec);
        });
        return made;
    }();
    return home;
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// An invariant the code under test promises: when it does not hold, the
// run stops with its name (libFuzzer keeps the input as a crash).
inline void require(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// What the code under test prints on standard output goes nowhere.
inline void silence_stdout() {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
}

}  // namespace quor::fuzz
