#include "backends/linux/read_deadline_watch.h"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>

#include "base/pacer.h"

namespace kestrane {
namespace {

// The handler does nothing: its one effect is that a read it lands in
// returns EINTR. Without SA_RESTART, so the kernel does not resume the read.
void EndBlockingRead(int /*signal*/) {}

int InstallDeadlineSignal() {
    // The first real-time signal the C library leaves free: no system
    // default and no other library's meaning rides on it.
    const int signal = SIGRTMIN;
    struct sigaction action {};
    action.sa_handler = EndBlockingRead;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    ::sigaction(signal, &action, nullptr);
    return signal;
}

// Takes every instance of the signal sent to this thread that is still
// pending; returns at once when there is none (each was handled already).
// The watcher signals a signalled reader again at each tick, and a
// real-time signal the thread keeps blocked meanwhile queues each time.
void TakePendingSignal(int signal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    const timespec none{};
    while (::sigtimedwait(&set, nullptr, &none) >= 0 || errno == EINTR) {}
}

// The watcher needs a few frames of stack, not the 8 MiB a thread gets by
// default: a mapping that large is one the kernel's huge-page scanner then
// keeps visiting while units are programmed.
constexpr std::size_t kWatcherStack = 256 * 1024;

}  // namespace

ReadDeadlineWatch::ReadDeadlineWatch(Timeline& time, std::chrono::milliseconds finestTick)
    : time_(time), finestTick_(finestTick), signal_(InstallDeadlineSignal()) {}

ReadDeadlineWatch::~ReadDeadlineWatch() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (watcher_) ::pthread_join(*watcher_, nullptr);
}

bool ReadDeadlineWatch::Add(Reader& reader) {
    const std::lock_guard lock(mutex_);
    if (!watcher_ && !StartWatcher()) return false;
    readers_.push_back(&reader);
    changed_.notify_all();
    return true;
}

bool ReadDeadlineWatch::StartWatcher() {
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, std::max<std::size_t>(kWatcherStack, PTHREAD_STACK_MIN));
    // Started with every signal blocked, so that none meant for the program
    // (a Ctrl-C the station takes through a signalfd) is delivered to it.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    pthread_t thread;
    const auto run = [](void* watch) -> void* {
        static_cast<ReadDeadlineWatch*>(watch)->Watch();
        return nullptr;
    };
    if (::pthread_create(&thread, &attributes, run, this) == 0) watcher_ = thread;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attributes);
    return watcher_.has_value();
}

void ReadDeadlineWatch::Remove(Reader& reader) {
    const std::lock_guard lock(mutex_);
    readers_.erase(std::remove(readers_.begin(), readers_.end(), &reader), readers_.end());
}

std::chrono::milliseconds ReadDeadlineWatch::Tick() const {
    std::int64_t shortest = kCoarsestTick.count() * 8;
    for (const Reader* reader : readers_)
        shortest = std::min(shortest, reader->timeoutMs_.load(std::memory_order_relaxed));
    return std::clamp(std::chrono::milliseconds(shortest / 8), finestTick_, kCoarsestTick);
}

void ReadDeadlineWatch::Watch() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (readers_.empty()) {
            changed_.wait(lock, [this] { return stopping_ || !readers_.empty(); });
            continue;
        }
        const std::chrono::nanoseconds now = time_.Now();
        for (Reader* reader : readers_) reader->SignalIfDue(now);
        changed_.wait_for(lock, Tick(), [this] { return stopping_; });
    }
}

ReadDeadlineWatch::Reader::Reader(ReadDeadlineWatch& watch) : watch_(watch), watched_(watch_.Add(*this)) {}

ReadDeadlineWatch::Reader::~Reader() {
    if (watched_) watch_.Remove(*this);
}

// Also signals a reader signalled before: a signal that came between Arm
// and the read itself was spent before the read began to block.
void ReadDeadlineWatch::Reader::SignalIfDue(std::chrono::nanoseconds now) {
    int state = state_.load(std::memory_order_acquire);
    if (state != kReading && state != kSignalled) return;
    const std::uint64_t read = reads_.load(std::memory_order_relaxed);
    if (read != seenRead_) {
        seenRead_ = read;
        due_ = now + std::chrono::milliseconds(timeoutMs_.load(std::memory_order_relaxed));
    }
    if (now < due_) return;
    if (!state_.compare_exchange_strong(state, kSignalling, std::memory_order_acq_rel)) return;
    ::pthread_kill(thread_, watch_.signal_);
    state_.store(kSignalled, std::memory_order_release);
}

// The watcher has signalled the thread, or is about to.
bool ReadDeadlineWatch::Reader::DisarmSignalled() {
    int state = state_.load(std::memory_order_acquire);
    while (state == kSignalling || !state_.compare_exchange_weak(state, kIdle, std::memory_order_acq_rel)) {
        // The watcher is inside pthread_kill: the signal is on its way.
        if (state == kSignalling) {
            ::sched_yield();
            state = state_.load(std::memory_order_acquire);
        }
    }
    if (state != kSignalled) return false;
    TakePendingSignal(watch_.signal_);
    return true;
}

}  // namespace kestrane
