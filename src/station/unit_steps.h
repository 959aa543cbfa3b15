#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ports/hotplug.h"
#include "station/unit_record.h"

namespace kestrane::station {

// How one step on one device ended.
struct StepOutcome {
    enum class End {
        Ok,
        Failed,
        Busy,  // another program holds the unit: nothing was sent
        Gone,  // the device is no longer there (pulled out)
    };
    End end = End::Failed;
    std::string error;  // for the person at the line, when not ok

    bool Ok() const { return end == End::Ok; }
};

struct DownloadOutcome {
    StepOutcome step;
    std::optional<std::string> parametersSha256;  // of the parameter block as sent
};

struct StatusOutcome {
    StepOutcome step;
    std::uint32_t word0 = 0;
    std::uint32_t word1 = 0;
};

// What a job reports while a step runs.
struct StepProgress {
    std::function<void(int percent)> percent;
};

// The work a station does on one device, step by step. One object serves
// every job; each call works on the device it is given and on state of its
// own, and may run on several threads at once. Abort() makes every step in
// progress, and every later one, end at once without touching a unit again.
class UnitSteps {
public:
    virtual ~UnitSteps() = default;
    virtual StepOutcome BootIntoRam(const AttachedDevice& bootDevice, const StepProgress& progress) = 0;
    virtual DownloadOutcome Download(const AttachedDevice& unit, const StepProgress& progress) = 0;
    virtual StepOutcome Reset(const AttachedDevice& unit) = 0;
    virtual StatusOutcome ReadStatus(const AttachedDevice& unit) = 0;
    virtual void Abort() = 0;
};

}  // namespace kestrane::station
