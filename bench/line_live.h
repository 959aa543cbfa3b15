#pragma once

#include <string>

namespace kestrane::bench {

// Twenty stations storing at once into one server of the bench's own, each
// through a local proxy that holds every byte back `delayMs` each way, as a
// factory network does: the records stored a second by the whole line, and
// the oldest any station's heartbeat got meanwhile.
struct LineUnderLoad {
    double recordsPerSecond = 0;
    double oldestHeartbeatSeconds = 0;
    std::string error;
};
LineUnderLoad MeasureStationsStoringAtOnce(int stations, int recordsEach, int delayMs);

}  // namespace kestrane::bench
