#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kestrane {

// The pauses an operation makes. Real time in the product, virtual time in
// tests and benchmarks, so no test ever sleeps.
class Pacer {
public:
    virtual ~Pacer() = default;
    virtual void Pause(std::chrono::microseconds duration) = 0;
    // This pacer's own time, for a caller that cuts a pause into slices and
    // keeps them to one deadline.
    virtual std::chrono::nanoseconds Now() = 0;
};

// Wall time since 1970-01-01 UTC: whole seconds for the parameter block's
// write stamp, milliseconds for the station's records and events.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t MillisecondsSinceEpoch() = 0;
    // Rounded down, also before 1970.
    std::int64_t SecondsSinceEpoch() {
        const std::int64_t ms = MillisecondsSinceEpoch();
        return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    }
};

class SystemClock final : public Clock {
public:
    std::int64_t MillisecondsSinceEpoch() override;
};

// A monotonic clock to sleep on: the system's in the product, a scripted one
// where the pacing rule is tested.
class Timeline {
public:
    virtual ~Timeline() = default;
    virtual std::chrono::nanoseconds Now() = 0;
    // Returns at `deadline` or, as systems do, somewhat later (or early, on a signal).
    virtual void SleepUntil(std::chrono::nanoseconds deadline) = 0;
    // Lets other threads run for a moment.
    virtual void Yield() = 0;
};

// The system's monotonic clock. Sleeps are asked for with the least timer
// slack the thread may have, so the kernel does not add its default 50 us.
class SystemTimeline final : public Timeline {
public:
    std::chrono::nanoseconds Now() override;
    void SleepUntil(std::chrono::nanoseconds deadline) override;
    void Yield() override;
};

// Real time, paced against deadlines. Each pause ends once its own duration
// has passed since it began, never earlier. Sleeping to that deadline would
// wake a little late every time, and 8,000 block pauses of 5 ms that each
// last 5.1 ms add 2% to a download; so the sleep aims early by the lateness
// the wake-ups have shown, and the last few microseconds are waited out by
// yielding. Safe to share between threads.
class SleepingPacer final : public Pacer {
public:
    SleepingPacer();                         // on the system's monotonic clock
    explicit SleepingPacer(Timeline& time);  // on another one (tests)
    SleepingPacer(const SleepingPacer&) = delete;
    SleepingPacer& operator=(const SleepingPacer&) = delete;

    void Pause(std::chrono::microseconds duration) override;
    std::chrono::nanoseconds Now() override { return time_.Now(); }
    // Returns once Now() has reached `deadline`.
    void PauseUntil(std::chrono::nanoseconds deadline);

    // How early sleeps aim at most: a wake-up that came this late once (a
    // busy machine) must not have every later pause spin for as long.
    static constexpr std::chrono::nanoseconds kMaxLead{std::chrono::microseconds(200)};

private:
    void LearnLateness(std::chrono::nanoseconds lateness);

    SystemTimeline system_;
    Timeline& time_;
    std::atomic<std::int64_t> leadNs_{0};  // how early the next sleep aims
};

// Virtual time: pauses only add up. Safe to share between the threads of a
// parallel batch.
class VirtualPacer final : public Pacer {
public:
    void Pause(std::chrono::microseconds duration) override { elapsed_ += duration.count(); }
    std::chrono::nanoseconds Now() override { return Elapsed(); }
    std::chrono::microseconds Elapsed() const { return std::chrono::microseconds(elapsed_.load()); }

private:
    std::atomic<std::int64_t> elapsed_{0};
};

class FixedClock final : public Clock {
public:
    explicit FixedClock(std::int64_t seconds) : milliseconds_(seconds * 1000) {}
    std::int64_t MillisecondsSinceEpoch() override { return milliseconds_; }
    void Set(std::int64_t seconds) { milliseconds_ = seconds * 1000; }
    void SetMilliseconds(std::int64_t milliseconds) { milliseconds_ = milliseconds; }

private:
    std::int64_t milliseconds_;
};

}  // namespace kestrane
