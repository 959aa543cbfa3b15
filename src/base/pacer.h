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
};

// Seconds since 1970-01-01 UTC, for the parameter block's write stamp.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t SecondsSinceEpoch() = 0;
};

class SystemClock final : public Clock {
public:
    std::int64_t SecondsSinceEpoch() override;
};

class SleepingPacer final : public Pacer {
public:
    void Pause(std::chrono::microseconds duration) override;
};

// Virtual time: pauses only add up. Safe to share between the threads of a
// parallel batch.
class VirtualPacer final : public Pacer {
public:
    void Pause(std::chrono::microseconds duration) override { elapsed_ += duration.count(); }
    std::chrono::microseconds Elapsed() const { return std::chrono::microseconds(elapsed_.load()); }

private:
    std::atomic<std::int64_t> elapsed_{0};
};

class FixedClock final : public Clock {
public:
    explicit FixedClock(std::int64_t seconds) : seconds_(seconds) {}
    std::int64_t SecondsSinceEpoch() override { return seconds_; }
    void Set(std::int64_t seconds) { seconds_ = seconds; }

private:
    std::int64_t seconds_;
};

}  // namespace kestrane
