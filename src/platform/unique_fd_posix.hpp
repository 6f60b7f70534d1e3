#pragma once
// The one owner of a file descriptor in the POSIX platform code: it closes
// what it holds when it goes away or is given another descriptor, and moves
// but never copies.
//
// Classes of the platform headers keep their descriptor as a plain number
// (the headers are shared with the Windows back end); their moves and closes
// go through `take_fd` and `close_fd`, so the closing is done here too.

#include <unistd.h>

#include <utility>

namespace quor::platform {

class UniqueFd {
   public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    bool is_open() const noexcept { return fd_ >= 0; }
    // Gives up the descriptor without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes the descriptor held so far and holds `fd` instead.
    void reset(int fd = -1) noexcept {
        const int old = std::exchange(fd_, fd);
        if (old >= 0) ::close(old);
    }

   private:
    int fd_ = -1;
};

// The descriptor held in `slot`, leaving -1 there (the slot no longer owns it).
inline int take_fd(int& slot) noexcept { return std::exchange(slot, -1); }

// Closes the descriptor held in `slot`, if any, leaving -1 there.
inline void close_fd(int& slot) noexcept { UniqueFd(take_fd(slot)).reset(); }

// Closes what `to` holds and moves the descriptor of `from` into it.
inline void move_fd(int& to, int& from) noexcept {
    if (&to == &from) return;
    close_fd(to);
    to = take_fd(from);
}

}  // namespace quor::platform
