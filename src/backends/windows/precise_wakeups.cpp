#include "backends/precise_wakeups.h"

#include <windows.h>

#include <timeapi.h>

namespace kestrane {

// Windows wakes sleeping threads on its timer tick, 15.6 ms unless a process
// asks for finer: the pacer's 5 ms pauses would each last three times as long.
// The request holds for the whole process until it ends.
void RequestPreciseWakeUps() { timeBeginPeriod(1); }

}  // namespace kestrane
