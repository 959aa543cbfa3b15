#include "base/timeline.h"

#include <algorithm>

namespace kestrane {

RealEventTimeline::RealEventTimeline() : start_(std::chrono::steady_clock::now()) {}

RealEventTimeline::~RealEventTimeline() {
    if (actionThread_.joinable()) {
        // The thread member is declared last, so its destructor joins before the mutex and the map
        // go away. Actions not yet begun are dropped.
        actionThread_.request_stop();
        changed_.notify_all();
    }
}

void RealEventTimeline::Pause(Duration duration) { std::this_thread::sleep_for(duration); }

EventTimeline::Duration RealEventTimeline::Time() {
    return std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - start_);
}

void RealEventTimeline::WaitUntil(Duration deadline) {
    std::unique_lock lock(mutex_);
    const auto woken = [this] { return wakePending_; };
    // Adding kForever to start_ would overflow the clock's arithmetic, so that wait has no
    // deadline.
    if (deadline == kForever) {
        changed_.wait(lock, woken);
    } else {
        changed_.wait_until(lock, start_ + deadline, woken);
    }
    wakePending_ = false;
}

void RealEventTimeline::Wake() {
    {
        std::lock_guard lock(mutex_);
        wakePending_ = true;
    }
    changed_.notify_all();
}

void RealEventTimeline::At(Duration when, std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        actions_.emplace(when, std::move(action));
        if (!actionThread_.joinable()) {
            actionThread_ = std::jthread([this](std::stop_token stop) { RunActions(stop); });
        }
    }
    changed_.notify_all();
}

void RealEventTimeline::RunActions(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (!stop.stop_requested()) {
        if (actions_.empty()) {
            changed_.wait(lock, stop, [this] { return !actions_.empty(); });
            continue;
        }
        const Duration due = actions_.begin()->first;
        if (Time() < due) {
            // An action added meanwhile may be due sooner than the one waited for.
            changed_.wait_until(lock, stop, start_ + due,
                                [this, due] { return actions_.empty() || actions_.begin()->first < due; });
            continue;
        }
        std::function<void()> action = std::move(actions_.begin()->second);
        actions_.erase(actions_.begin());
        lock.unlock();
        action();
        lock.lock();
    }
}

void VirtualEventTimeline::Pause(Duration duration) {
    Duration until;
    {
        std::lock_guard lock(mutex_);
        // The caller still counts as running, so time cannot move between this and Sleep().
        until = now_ + duration;
    }
    Sleep(until, false);
}

EventTimeline::Duration VirtualEventTimeline::Time() {
    std::lock_guard lock(mutex_);
    return now_;
}

void VirtualEventTimeline::WaitUntil(Duration deadline) { Sleep(deadline, true); }

void VirtualEventTimeline::Sleep(Duration until, bool wakeable) {
    std::unique_lock lock(mutex_);
    if (wakeable && wakePending_) {
        wakePending_ = false;
        return;
    }
    // Lives on this thread's stack; Release() takes its pointer out of sleepers_ before the wait
    // below can end.
    Sleeper self{until, wakeable};
    sleepers_.push_back(&self);
    --running_;
    // This thread may have been the last one running, and then moves the time itself; if that
    // reaches `until`, the wait below returns at once.
    AdvanceLocked(lock);
    released_.wait(lock, [&self] { return self.released; });
}

void VirtualEventTimeline::Release(Sleeper& sleeper) {
    sleeper.released = true;
    // Counted here, not when the thread really wakes; otherwise time could jump again before it
    // ran.
    ++running_;
    sleepers_.erase(std::find(sleepers_.begin(), sleepers_.end(), &sleeper));
}

void VirtualEventTimeline::Wake() {
    std::unique_lock lock(mutex_);
    auto waiting = std::find_if(sleepers_.begin(), sleepers_.end(), [](const Sleeper* s) { return s->wakeable; });
    if (waiting == sleepers_.end()) {
        wakePending_ = true;
        return;
    }
    Release(**waiting);
    released_.notify_all();
}

void VirtualEventTimeline::At(Duration when, std::function<void()> action) {
    std::unique_lock lock(mutex_);
    actions_.emplace(std::max(when, now_), std::move(action));
    // Nobody may be running to take the time there (a timeline that only waits).
    AdvanceLocked(lock);
}

void VirtualEventTimeline::Join() {
    std::lock_guard lock(mutex_);
    ++running_;
}

void VirtualEventTimeline::Leave() {
    std::unique_lock lock(mutex_);
    --running_;
    AdvanceLocked(lock);
}

void VirtualEventTimeline::AdvanceLocked(std::unique_lock<std::mutex>& lock) {
    // An action may pause, wait or schedule more; the outer call carries on.
    if (advancing_) return;
    advancing_ = true;
    // With an action at 30 and sleepers at 50 and 80, time goes to 30, runs the action, then goes
    // to 50 and stops there, as the released sleeper makes running_ 1.
    while (running_ == 0) {
        Duration next = kForever;
        for (const Sleeper* sleeper : sleepers_) next = std::min(next, sleeper->until);
        if (!actions_.empty()) next = std::min(next, actions_.begin()->first);
        // Everyone waits for a Wake() from outside the timeline.
        if (next == kForever) break;
        now_ = std::max(now_, next);
        while (!actions_.empty() && actions_.begin()->first <= now_) {
            std::function<void()> action = std::move(actions_.begin()->second);
            actions_.erase(actions_.begin());
            lock.unlock();
            action();
            lock.lock();
        }
        // Walks a copy because Release() erases from sleepers_.
        for (Sleeper* sleeper : std::vector<Sleeper*>(sleepers_)) {
            if (sleeper->until <= now_) Release(*sleeper);
        }
    }
    advancing_ = false;
    released_.notify_all();
}

}  // namespace kestrane
