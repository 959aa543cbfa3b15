#pragma once

#include <chrono>

#include "base/pacer.h"

namespace kestrane::app {

// Delivers the events that are waiting, except the person's input: paints,
// timers and the desktop's requests. Operations run on the window's thread,
// so this is what keeps the window alive while one of them waits.
void ProcessNonInputEvents();

// Pauses in short slices and keeps the window painting between them. The
// time itself comes from `time`: real sleeping in the product, virtual time
// in tests. The slices keep to the deadline the pause set at its start, so
// the painting done between them does not lengthen it.
class EventPumpingPacer final : public Pacer {
public:
    explicit EventPumpingPacer(Pacer& time, std::chrono::microseconds slice = std::chrono::milliseconds(5));

    void Pause(std::chrono::microseconds duration) override;
    std::chrono::nanoseconds Now() override { return time_.Now(); }

private:
    Pacer& time_;
    std::chrono::microseconds slice_;
};

}  // namespace kestrane::app
