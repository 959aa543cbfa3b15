/*
 * Reads the system clocks and waits out pauses in two stages. PauseUntil sleeps to a point ahead
 * of the deadline, then yields until the clock reaches it. LearnLateness turns each wake-up's
 * delay into the lead for the next sleep, shared through leadNs_ by the threads using the pacer.
 */
#include "base/pacer.h"

#include <algorithm>
#include <thread>

namespace kestrane {

using std::chrono::nanoseconds;

std::int64_t SystemClock::MillisecondsSinceEpoch() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

nanoseconds SystemTimeline::Now() {
    return std::chrono::duration_cast<nanoseconds>(std::chrono::steady_clock::now().time_since_epoch());
}

void SystemTimeline::SleepUntil(nanoseconds deadline) {
    std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(deadline)));
}

void SystemTimeline::Yield() { std::this_thread::yield(); }

SleepingPacer::SleepingPacer() : time_(system_) {}

SleepingPacer::SleepingPacer(Timeline& time) : time_(time) {}

void SleepingPacer::Pause(std::chrono::microseconds duration) {
    if (duration.count() <= 0) return;
    PauseUntil(time_.Now() + duration);
}

void SleepingPacer::PauseUntil(nanoseconds deadline) {
    nanoseconds now = time_.Now();
    while (now < deadline) {
        const nanoseconds lead(leadNs_.load(std::memory_order_relaxed));
        // A wait no longer than the lead is spent yielding alone. A sleep that ends early just
        // goes round again.
        if (deadline - now > lead) {
            const nanoseconds target = deadline - lead;
            time_.SleepUntil(target);
            now = time_.Now();
            LearnLateness(now - target);
        } else {
            time_.Yield();
            now = time_.Now();
        }
    }
}

// Follows the lateness of the wake-ups, rising fast and falling slowly, so
// that most sleeps end just before their deadline rather than after it.
void SleepingPacer::LearnLateness(nanoseconds lateness) {
    // An early wake-up counts as 0.
    const std::int64_t seen = std::clamp<std::int64_t>(lateness.count(), 0, kMaxLead.count());
    const std::int64_t lead = leadNs_.load(std::memory_order_relaxed);
    // From lead 0, a wake-up 80,000 ns late gives 10,000; from lead 3,200, one on time gives
    // 3,100. Adding 7 rounds up, so even a 1 ns rise counts.
    const std::int64_t next = seen > lead ? lead + (seen - lead + 7) / 8 : lead - (lead - seen) / 32;
    leadNs_.store(next, std::memory_order_relaxed);
}

}  // namespace kestrane
