/*
 * Turns one long pause into a loop of event delivery and short sleeps, measured against a fixed
 * deadline.
 */
#include "app/event_pump.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <algorithm>

namespace kestrane::app {

void ProcessNonInputEvents() {
    if (QCoreApplication::instance() == nullptr) return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

EventPumpingPacer::EventPumpingPacer(Pacer& time, std::chrono::microseconds slice)
    : time_(time), slice_(std::max(slice, std::chrono::microseconds(1))) {}

void EventPumpingPacer::Pause(std::chrono::microseconds duration) {
    using std::chrono::microseconds;
    const std::chrono::nanoseconds deadline = time_.Now() + duration;
    for (;;) {
        // Comes before the check, so even a zero pause delivers waiting events once.
        ProcessNonInputEvents();
        // Rounded up, so a remainder below one microsecond still counts.
        const auto left = std::chrono::ceil<microseconds>(deadline - time_.Now());
        if (left.count() <= 0) break;
        time_.Pause(std::min(left, slice_));
    }
}

}  // namespace kestrane::app
