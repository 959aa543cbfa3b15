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
    auto remaining = duration;
    do {
        ProcessNonInputEvents();
        const auto step = std::min(remaining, slice_);
        if (step.count() > 0) time_.Pause(step);
        remaining -= step;
    } while (remaining.count() > 0);
}

}  // namespace kestrane::app
