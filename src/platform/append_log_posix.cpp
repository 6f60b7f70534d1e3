#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

#include "platform/append_log.hpp"
#include "platform/regular_file_posix.hpp"
#include "platform/unique_fd_posix.hpp"

namespace quor::platform {

namespace {

// Rotation holds the lock for a rename; a holder that keeps it longer than
// this is stuck, and the line is written without rotating.
constexpr std::chrono::milliseconds kRotateLockBound{1000};

bool lock_bounded(std::intptr_t fd) {
    const auto deadline = std::chrono::steady_clock::now() + kRotateLockBound;
    std::chrono::milliseconds pause{1};
    for (;;) {
        if (::flock(static_cast<int>(fd), LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds{20});
    }
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

AppendLog::AppendLog(std::filesystem::path path, std::filesystem::path rotated, std::uintmax_t rotate_bytes)
    : path_(std::move(path)), rotated_(std::move(rotated)), rotate_bytes_(rotate_bytes) {}

AppendLog::~AppendLog() { close(); }

bool AppendLog::open() {
    struct stat st {};
    auto opened = open_regular_file(path_, O_WRONLY | O_APPEND | O_CREAT, 0600, &st);
    if (!opened) return false;
    descriptor_ = opened->release();
    opened_size_ = static_cast<std::intmax_t>(st.st_size);
    return true;
}

void AppendLog::close() { close_fd(descriptor_); }

void AppendLog::rotate() {
    if (!lock_bounded(descriptor_)) return;
    struct stat held {}, at_path {};
    const bool ours = ::fstat(static_cast<int>(descriptor_), &held) == 0 && ::stat(path_.c_str(), &at_path) == 0 &&
                      same_file(held, at_path);
    if (ours && static_cast<std::uintmax_t>(at_path.st_size) >= rotate_bytes_) {
        // rename replaces the older generation in one step.
        ::rename(path_.c_str(), rotated_.c_str());
    } else if (ours) {
        ::flock(static_cast<int>(descriptor_), LOCK_UN);
        return;
    }
    // Either this writer moved the file away or another writer already did:
    // the next line goes to the file now at the path.
    close();
    open();
}

bool AppendLog::append(std::string_view line) {
    if (descriptor_ < 0 && !open()) return false;
    // The size the open saw serves the first line; later lines look again.
    std::intmax_t size = std::exchange(opened_size_, -1);
    if (size < 0) {
        struct stat st {};
        if (::fstat(static_cast<int>(descriptor_), &st) == 0) size = static_cast<std::intmax_t>(st.st_size);
    }
    if (size >= 0 && static_cast<std::uintmax_t>(size) >= rotate_bytes_) {
        rotate();
        opened_size_ = -1;
        if (descriptor_ < 0) return false;
    }
    while (!line.empty()) {
        const ssize_t n = ::write(static_cast<int>(descriptor_), line.data(), line.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        line.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace quor::platform
