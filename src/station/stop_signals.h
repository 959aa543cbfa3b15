#pragma once

#include <csignal>

namespace kestrane::station {

// Ctrl-C and SIGTERM as stop requests read from a descriptor, by a thread of
// ours or an event loop, so that nothing runs in a signal handler. The
// signals are blocked in the thread that makes it and so in every thread it
// starts afterwards; a program whose other threads start earlier (a window's
// toolkit) blocks them first with BlockInThisThread().
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    static void BlockInThisThread();

    // Readable while a stop signal is pending; -1 when none could be opened.
    int Descriptor() const { return descriptor_; }
    // Takes one pending stop signal; false when there was none.
    bool Take();

private:
    sigset_t previous_{};
    int descriptor_ = -1;
};

}  // namespace kestrane::station
