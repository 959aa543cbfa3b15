// The block pauses keep to deadlines: every pause lasts at least its own
// duration from its start, and the lateness of the system's wake-ups does not
// add up over thousands of pauses. Tried on a scripted clock, never by sleeping.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/pacer.h"
#include "support/scripted_timeline.h"

namespace kestrane::testing {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

constexpr int kDownloadBlocks = 8000;
constexpr microseconds kBlockPause{5000};

struct LatenessCase {
    std::string name;
    std::function<nanoseconds(int)> lateness;
    double allowedDrift;  // of the whole schedule, over the pauses' own sum
};

// A fixed-seed spread of wake-ups between 0 and 200 us late.
nanoseconds Jitter(int n) {
    const auto mixed = static_cast<std::uint32_t>(n) * 2654435761u;
    return microseconds((mixed >> 8) % 200);
}

TEST(SleepingPacer, EveryPauseLastsItsDurationAndLatenessDoesNotAddUp) {
    const std::vector<LatenessCase> cases{
        {"punctual wake-ups", [](int) { return nanoseconds(0); }, 0.0001},
        // What a sleep of 5 ms that lasts 5.1 ms did: 2% on a download.
        {"always 100 us late", [](int) { return microseconds(100); }, 0.001},
        {"0 to 200 us late", Jitter, 0.005},
        {"one wake-up 12 ms late", [](int n) { return n == 100 ? milliseconds(12) : microseconds(60); }, 0.001},
    };
    for (const LatenessCase& c : cases) {
        ScriptedTimeline time;
        time.lateness = c.lateness;
        SleepingPacer pacer(time);
        const nanoseconds start = time.Now();
        nanoseconds shortest = nanoseconds::max();
        for (int block = 0; block < kDownloadBlocks; ++block) {
            const nanoseconds begun = time.Now();
            pacer.Pause(kBlockPause);
            shortest = std::min(shortest, time.Now() - begun);
            time.Advance(microseconds(300));  // the report exchange between two pauses
        }
        const double own = static_cast<double>(kDownloadBlocks) *
                           static_cast<double>(nanoseconds(kBlockPause + microseconds(300)).count());
        const double took = static_cast<double>((time.Now() - start).count());
        EXPECT_GE(shortest, kBlockPause) << c.name;
        EXPECT_LE(took / own - 1, c.allowedDrift) << c.name;
    }
}

TEST(SleepingPacer, ANoPauseNeitherSleepsNorYields) {
    ScriptedTimeline time;
    SleepingPacer pacer(time);
    const nanoseconds before = time.Now();
    pacer.Pause(microseconds(0));
    pacer.Pause(microseconds(-5));
    EXPECT_EQ(time.Now(), before);
    EXPECT_EQ(time.Sleeps() + time.Yields(), 0);
}

TEST(SleepingPacer, ASleepCutShortStillEndsAtTheDeadline) {
    ScriptedTimeline time;
    // Every other sleep comes back 3 ms early, as one a signal interrupts.
    time.lateness = [](int n) { return n % 2 == 0 ? -milliseconds(3) : nanoseconds(0); };
    SleepingPacer pacer(time);
    for (int i = 0; i < 10; ++i) {
        const nanoseconds begun = time.Now();
        pacer.Pause(kBlockPause);
        EXPECT_GE(time.Now() - begun, kBlockPause);
        EXPECT_LT(time.Now() - begun, kBlockPause + microseconds(20));
    }
}

TEST(SleepingPacer, OneVeryLateWakeUpDoesNotMakeLaterPausesSpin) {
    ScriptedTimeline time;
    time.lateness = [](int n) { return n == 0 ? milliseconds(30) : microseconds(20); };
    SleepingPacer pacer(time);
    for (int i = 0; i < 200; ++i) pacer.Pause(kBlockPause);
    // The lead stays within its ceiling, so at most that long is spent yielding per pause.
    const nanoseconds perYield = time.yieldStep;
    EXPECT_LE(time.Yields(), 200 * (SleepingPacer::kMaxLead / perYield + 1));
}

}  // namespace
}  // namespace kestrane::testing
