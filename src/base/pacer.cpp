#include "base/pacer.h"

#include <thread>

namespace kestrane {

std::int64_t SystemClock::SecondsSinceEpoch() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

void SleepingPacer::Pause(std::chrono::microseconds duration) {
    std::this_thread::sleep_for(duration);
}

}  // namespace kestrane
