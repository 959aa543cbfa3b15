#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kestrane::sim {

enum class FaultKind {
    WriteFail,
    EchoFail,
    EchoTimeout,
    Unplug,
    CtrlFail,
    CtrlTimeout,
    ReadbackCorrupt,
    ProbeStall,
    BootUnplug,
};

// One injected fault: `n` counts the unit's report writes, echo reads,
// control transfers or memory reads from 1, depending on the kind; `unit` is
// a HID unit index for the HID kinds and a boot-device index for the others.
struct Fault {
    FaultKind kind;
    int n = 0;
    int unit = 0;
};

// Reads `KIND:N[@UNIT]` (or `probe-stall[@UNIT]`, which takes no count).
Result<Fault> ParseFault(std::string_view text);

std::string_view FaultKindName(FaultKind kind);
// True for the kinds that act on a boot-mode device rather than a HID unit.
bool IsBootFault(FaultKind kind);

}  // namespace kestrane::sim
