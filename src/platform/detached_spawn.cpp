// The parts of the detached start that are the same on every platform.

#include "platform/detached_spawn.hpp"

namespace quor::platform {

std::string SpawnError::display() const { return kind == Kind::Os ? os.display() : text; }

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        close();
        raw_ = other.raw_;
        other.raw_ = kNone;
    }
    return *this;
}

}  // namespace quor::platform
