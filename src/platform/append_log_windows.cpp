// The rotating append-only log on Windows (see append_log.hpp).
#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/append_log.hpp"
#include "platform/windows_support.hpp"

namespace quor::platform {

namespace {

// Rotation holds the lock for a rename; a holder that keeps it longer than
// this is stuck, and the line is written without rotating.
constexpr std::chrono::milliseconds kRotateLockBound{1000};

// The locked byte: far past any end of file the log reaches, so that the
// lock (which on Windows also bars reads and writes of its range through
// other handles) never meets an appended line.
constexpr DWORD kLockOffsetHigh = 0x7fff0000;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(std::intptr_t descriptor) { return reinterpret_cast<HANDLE>(descriptor); }

bool lock_bounded(HANDLE file) {
    const auto deadline = std::chrono::steady_clock::now() + kRotateLockBound;
    std::chrono::milliseconds pause{1};
    for (;;) {
        OVERLAPPED at{};
        at.OffsetHigh = kLockOffsetHigh;
        if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) return true;
        const DWORD error = ::GetLastError();
        if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING) return false;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds{20});
    }
}

void unlock(HANDLE file) {
    OVERLAPPED at{};
    at.OffsetHigh = kLockOffsetHigh;
    ::UnlockFileEx(file, 0, 1, 0, &at);
}

bool identify(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
    return ::GetFileInformationByHandle(file, &info) != 0;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

std::uintmax_t size_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return (static_cast<std::uintmax_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

}  // namespace

AppendLog::AppendLog(std::filesystem::path path, std::filesystem::path rotated, std::uintmax_t rotate_bytes)
    : path_(std::move(path)), rotated_(std::move(rotated)), rotate_bytes_(rotate_bytes) {}

AppendLog::~AppendLog() { close(); }

bool AppendLog::open() {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end
    // of the file as the file system finds it then, also when other
    // processes append at the same time. (Wine 8 does not: it writes at the
    // end it read before, see scripts/wine-probes/append_race.c.)
    // FILE_SHARE_DELETE lets any writer rename the file.
    auto file = win::open_disk_file(path_, FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                                    OPEN_ALWAYS);
    if (!file) return false;
    descriptor_ = reinterpret_cast<std::intptr_t>(file->release());
    return true;
}

void AppendLog::close() {
    if (descriptor_ != -1) ::CloseHandle(handle_of(descriptor_));
    descriptor_ = -1;
}

void AppendLog::rotate() {
    HANDLE held = handle_of(descriptor_);
    // LockFileEx wants read or write data access: the lock is taken through
    // a second handle on the same file, with read access, and released
    // when that handle is closed.
    win::Handle lock(::ReOpenFile(held, FILE_READ_DATA | SYNCHRONIZE, kShareAll, 0));
    if (!lock.valid() || !lock_bounded(lock.get())) return;
    BY_HANDLE_FILE_INFORMATION mine{}, at_path{};
    win::Handle probe(::CreateFileW(path_.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    const bool ours = probe.valid() && identify(held, mine) && identify(probe.get(), at_path) && same_file(mine, at_path);
    probe.reset();
    if (ours && size_of(at_path) >= rotate_bytes_) {
        // Replaces the older generation in one step.
        ::MoveFileExW(path_.c_str(), rotated_.c_str(), MOVEFILE_REPLACE_EXISTING);
    } else if (ours) {
        unlock(lock.get());
        return;
    }
    // Either this writer moved the file away or another writer already did:
    // the next line goes to the file now at the path.
    close();
    open();
    unlock(lock.get());
}

bool AppendLog::append(std::string_view line) {
    if (descriptor_ == -1 && !open()) return false;
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(handle_of(descriptor_), &size) && static_cast<std::uintmax_t>(size.QuadPart) >= rotate_bytes_) {
        rotate();
        if (descriptor_ == -1) return false;
    }
    while (!line.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(line.size(), 1u << 30));
        if (!::WriteFile(handle_of(descriptor_), line.data(), chunk, &written, nullptr) || written == 0) break;
        line.remove_prefix(written);
    }
    return true;
}

}  // namespace quor::platform
