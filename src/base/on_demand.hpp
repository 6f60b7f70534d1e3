#pragma once
// A switch whose value costs something to find out (a file to read under a
// lock): worked out the first time a check asks for it, then kept. Copies
// share the answer, so a run works it out at most once, whichever copy asks.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace quor {

class OnDemandSwitch {
public:
    // A switch whose value is known.
    OnDemandSwitch(bool value = true) : value_(value) {}
    // A switch that `work_out` answers on the first ask.
    explicit OnDemandSwitch(std::function<bool()> work_out)
        : pending_(std::make_shared<Pending>(Pending{std::move(work_out), std::nullopt})) {}

    bool get() const {
        if (!pending_) return value_;
        if (!pending_->value) pending_->value = pending_->work_out ? pending_->work_out() : value_;
        return *pending_->value;
    }
    explicit operator bool() const { return get(); }

private:
    struct Pending {
        std::function<bool()> work_out;
        std::optional<bool> value;
    };
    bool value_ = true;
    std::shared_ptr<Pending> pending_;
};

}  // namespace quor
