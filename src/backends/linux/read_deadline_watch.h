#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrane {

class Timeline;

// Ends a blocking read that has waited out its time-out by signalling the
// thread blocked in it, so the read fails with EINTR. A read with a time-out
// of its own costs a poll() before every read: one system call of the three
// in each command's exchange. Here a read costs nothing beyond itself, not
// even a look at the clock: the watcher starts each read's time-out when it
// first sees the read, so a read is given up on between one and two ticks
// after its time-out.
//
// One watcher thread serves every reader of the watch. It runs from the
// first reader on and ticks only while some reader exists: every eighth of
// the shortest time-out a reader was last given, between `finestTick` and
// kCoarsestTick, so a 10 s time-out costs ten wake-ups a second.
class ReadDeadlineWatch {
public:
    static constexpr std::chrono::milliseconds kCoarsestTick{100};

    // `time` is the watcher's clock; the watch must not outlive it.
    explicit ReadDeadlineWatch(Timeline& time, std::chrono::milliseconds finestTick = std::chrono::milliseconds(1));
    ~ReadDeadlineWatch();
    ReadDeadlineWatch(const ReadDeadlineWatch&) = delete;
    ReadDeadlineWatch& operator=(const ReadDeadlineWatch&) = delete;

    // One place on the watch for one blocking read at a time.
    class Reader {
    public:
        explicit Reader(ReadDeadlineWatch& watch);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        // False when the system would not start the watcher thread: a read
        // would then wait for ever, and must not be made.
        bool Watched() const { return watched_; }

        // From now until Disarm, the calling thread is signalled once it
        // has waited `timeout`. Arm, Resume and Disarm are written here, so
        // that each exchange runs them among its own code.
        void Arm(std::chrono::milliseconds timeout) {
            thread_ = ::pthread_self();
            timeoutMs_.store(timeout.count(), std::memory_order_relaxed);
            reads_.fetch_add(1, std::memory_order_relaxed);
            state_.store(kReading, std::memory_order_release);
        }
        // Goes on with the last Arm's wait, its time-out still running: for
        // a read that something else's signal cut short.
        void Resume() { state_.store(kReading, std::memory_order_release); }
        // True when the time-out ran out and the thread was signalled. Any
        // such signal has reached the thread when this returns, so no later
        // system call of the thread is cut short by it.
        bool Disarm() {
            int state = kReading;
            if (state_.compare_exchange_strong(state, kIdle, std::memory_order_acq_rel)) return false;
            return DisarmSignalled();
        }

    private:
        friend class ReadDeadlineWatch;
        enum State : int { kIdle, kReading, kSignalling, kSignalled };
        void SignalIfDue(std::chrono::nanoseconds now);
        [[gnu::cold, gnu::noinline]] bool DisarmSignalled();

        ReadDeadlineWatch& watch_;
        const bool watched_;
        std::atomic<int> state_{kIdle};
        std::atomic<std::uint64_t> reads_{0};  // Arms so far
        std::atomic<std::int64_t> timeoutMs_{kCoarsestTick.count() * 8};
        pthread_t thread_{};
        // The watcher's own, under its lock: the read it last saw, and when
        // that read's time-out ends.
        std::uint64_t seenRead_ = 0;
        std::chrono::nanoseconds due_{0};
    };

private:
    bool Add(Reader& reader);  // false when there is no watcher to add it to
    void Remove(Reader& reader);
    bool StartWatcher();  // with mutex_ held
    void Watch();
    std::chrono::milliseconds Tick() const;  // with mutex_ held

    Timeline& time_;
    const std::chrono::milliseconds finestTick_;
    const int signal_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Reader*> readers_;
    bool stopping_ = false;
    std::optional<pthread_t> watcher_;  // started with the first reader
};

}  // namespace kestrane
