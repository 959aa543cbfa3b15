#pragma once

namespace kestrane {

// Asks the system to wake the calling thread, and the threads it starts from
// now on, as close to their deadlines as it can. Linux otherwise lets each
// sleep run up to 50 us long (the timer slack), which the pacer would have to
// wait out by yielding before each of its thousands of 5 ms pauses.
void RequestPreciseWakeUps();

}  // namespace kestrane
