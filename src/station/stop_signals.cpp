#include "station/stop_signals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace kestrane::station {
namespace {

sigset_t StopSignalSet() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

}  // namespace

StopSignals::StopSignals() {
    const sigset_t signals = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &signals, &previous_);
    descriptor_ = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
}

StopSignals::~StopSignals() {
    if (descriptor_ >= 0) {
        // What came in since the last Take would otherwise be delivered, and
        // end the program, once the mask is restored.
        while (Take()) {}
        ::close(descriptor_);
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void StopSignals::BlockInThisThread() {
    const sigset_t signals = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

bool StopSignals::Take() {
    signalfd_siginfo info{};
    return descriptor_ >= 0 && ::read(descriptor_, &info, sizeof info) == static_cast<ssize_t>(sizeof info);
}

}  // namespace kestrane::station
