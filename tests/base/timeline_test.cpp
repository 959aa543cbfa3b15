// The real timeline's scheduled actions and wake-ups, on real time: each
// test waits for the event it asserts, with a bound far beyond what a loaded
// machine needs, and far below the delay a held-back action would show.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "base/timeline.h"

namespace kestrane {
namespace {

using namespace std::chrono_literals;

// A unit's return is scheduled while a plug an operator set for much later
// is already waiting: the return must not wait for the plug.
TEST(RealEventTimeline, AnActionAddedForSoonerRunsAtItsTimeNotAfterOneAlreadyWaiting) {
    RealEventTimeline timeline;
    timeline.At(1h, [] {});
    // Let the action thread settle into its wait for the later action.
    timeline.Pause(20ms);
    std::promise<EventTimeline::Duration> ran;
    const EventTimeline::Duration scheduled = timeline.Time() + 10ms;
    timeline.At(scheduled, [&] { ran.set_value(timeline.Time()); });
    std::future<EventTimeline::Duration> done = ran.get_future();
    ASSERT_EQ(done.wait_for(2min), std::future_status::ready);
    EXPECT_GE(done.get(), scheduled);
}

// The system's hot-plug events reach the station through Wake: no action
// pending on the timeline holds them back.
TEST(RealEventTimeline, AWakeEndsAWaitWhileAnActionIsPending) {
    RealEventTimeline timeline;
    timeline.At(1h, [] {});
    std::thread waker([&] {
        timeline.Pause(10ms);
        timeline.Wake();
    });
    const auto began = std::chrono::steady_clock::now();
    timeline.WaitUntil(EventTimeline::kForever);
    waker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 2min);
}

}  // namespace
}  // namespace kestrane
