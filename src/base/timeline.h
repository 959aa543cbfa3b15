#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/pacer.h"

namespace kestrane {

// Time for work that waits on several things at once (the production
// station: units arriving, jobs on worker threads, a stop request). Real
// time in the product; virtual time in tests, where it moves only while
// every thread that takes part waits, so a run is the same every time and
// no test sleeps.
class EventTimeline : public Pacer {
public:
    using Duration = std::chrono::microseconds;
    static constexpr Duration kForever = Duration::max();

    // Time since the timeline began.
    virtual Duration Time() = 0;
    std::chrono::nanoseconds Now() override { return Time(); }
    // Waits until `deadline`, or until Wake(); a Wake() that came while
    // nobody waited ends the next wait at once. Meant for one waiting thread.
    virtual void WaitUntil(Duration deadline) = 0;
    virtual void Wake() = 0;
    // Runs `action` once the time reaches `when`, on a thread of the timeline.
    virtual void At(Duration when, std::function<void()> action) = 0;
    // A thread that pauses or waits on the timeline, other than the one that
    // made it, joins before it starts and leaves when it is done.
    virtual void Join() = 0;
    virtual void Leave() = 0;
};

// Joins for the life of one worker thread.
class EventTimelineMember {
public:
    explicit EventTimelineMember(EventTimeline& timeline) : timeline_(timeline) {}
    ~EventTimelineMember() { timeline_.Leave(); }
    EventTimelineMember(const EventTimelineMember&) = delete;
    EventTimelineMember& operator=(const EventTimelineMember&) = delete;

private:
    EventTimeline& timeline_;
};

class RealEventTimeline final : public EventTimeline {
public:
    RealEventTimeline();
    ~RealEventTimeline() override;

    void Pause(Duration duration) override;
    Duration Time() override;
    void WaitUntil(Duration deadline) override;
    void Wake() override;
    void At(Duration when, std::function<void()> action) override;
    void Join() override {}
    void Leave() override {}

private:
    void RunActions(std::stop_token stop);

    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool wakePending_ = false;
    std::multimap<Duration, std::function<void()>> actions_;
    std::jthread actionThread_;  // started with the first action
};

// Discrete-event time: the creating thread and every joined thread count as
// running until they pause or wait; when none runs, time jumps to the
// earliest wake-up or scheduled action.
class VirtualEventTimeline final : public EventTimeline {
public:
    VirtualEventTimeline() = default;

    void Pause(Duration duration) override;
    Duration Time() override;
    void WaitUntil(Duration deadline) override;
    void Wake() override;
    void At(Duration when, std::function<void()> action) override;
    void Join() override;
    void Leave() override;

private:
    struct Sleeper {
        Duration until;
        bool wakeable = false;
        bool released = false;
    };
    void Sleep(Duration until, bool wakeable);
    void Release(Sleeper& sleeper);
    void AdvanceLocked(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable released_;
    Duration now_{0};
    int running_ = 1;
    bool wakePending_ = false;
    bool advancing_ = false;
    std::vector<Sleeper*> sleepers_;
    std::multimap<Duration, std::function<void()>> actions_;
};

}  // namespace kestrane
