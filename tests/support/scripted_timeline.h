#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

#include "base/pacer.h"

namespace kestrane::testing {

// A clock that moves only when slept on, yielded on or advanced by the test.
// Each sleep wakes `lateness(n)` after its deadline (n counts the sleeps from
// 0), as a loaded system wakes its threads late.
class ScriptedTimeline final : public Timeline {
public:
    std::function<std::chrono::nanoseconds(int)> lateness = [](int) { return std::chrono::nanoseconds(0); };
    std::chrono::nanoseconds yieldStep{std::chrono::microseconds(1)};

    std::chrono::nanoseconds Now() override { return now_; }
    void SleepUntil(std::chrono::nanoseconds deadline) override {
        now_ = std::max(now_, deadline) + lateness(sleeps_++);
    }
    void Yield() override {
        ++yields_;
        now_ += yieldStep;
    }
    void Advance(std::chrono::nanoseconds by) { now_ += by; }

    int Sleeps() const { return sleeps_; }
    int Yields() const { return yields_; }

private:
    std::chrono::nanoseconds now_{std::chrono::seconds(1000)};
    int sleeps_ = 0;
    int yields_ = 0;
};

}  // namespace kestrane::testing
