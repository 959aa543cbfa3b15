#include "win32_app/ui_thread_queue.h"

#include <condition_variable>

namespace kestrane::win32app {

void UiThreadQueue::Post(std::function<void()> work) {
    {
        const std::lock_guard lock(mutex_);
        queued_.push_back(std::move(work));
    }
    PostMessageW(window_, kWakeMessage, 0, 0);
}

void UiThreadQueue::RunAndWait(const std::function<void()>& work) {
    if (OnUiThread()) {
        work();
        return;
    }
    std::mutex doneMutex;
    std::condition_variable doneSignal;
    bool done = false;
    Post([&] {
        work();
        const std::lock_guard lock(doneMutex);
        done = true;
        doneSignal.notify_one();
    });
    std::unique_lock lock(doneMutex);
    doneSignal.wait(lock, [&] { return done; });
}

void UiThreadQueue::RunQueued() {
    // One at a time: a piece of work may run a modal loop (a failure box)
    // that comes back here for the rest.
    for (;;) {
        std::function<void()> work;
        {
            const std::lock_guard lock(mutex_);
            if (queued_.empty()) return;
            work = std::move(queued_.front());
            queued_.pop_front();
        }
        work();
    }
}

}  // namespace kestrane::win32app
