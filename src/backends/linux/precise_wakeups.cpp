#include "backends/precise_wakeups.h"

#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace kestrane {

void RequestPreciseWakeUps() {
#if defined(__linux__)
    // 1 ns: the least slack there is (0 would mean "back to the default").
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
#endif
}

}  // namespace kestrane
