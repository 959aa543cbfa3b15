/*
 * Turns a fault written as text, such as write-fail:3@1, into a Fault, and a fault kind back into
 * its name. One table serves both directions and the list of known kinds in error messages.
 * ParseFault cuts the text into kind, count and unit, then checks them in that order and returns
 * the first error it meets.
 */
#include "sim/sim_fault.h"

#include <array>
#include <charconv>
#include <limits>

namespace kestrane::sim {
namespace {

struct KindEntry {
    std::string_view name;
    FaultKind kind;
};

// A new kind needs an entry here and a larger array size; without the entry it cannot be parsed
// and its name comes out as "unknown".
constexpr std::array<KindEntry, 9> kKinds{{
    {"write-fail", FaultKind::WriteFail},
    {"echo-fail", FaultKind::EchoFail},
    {"echo-timeout", FaultKind::EchoTimeout},
    {"unplug", FaultKind::Unplug},
    {"ctrl-fail", FaultKind::CtrlFail},
    {"ctrl-timeout", FaultKind::CtrlTimeout},
    {"readback-corrupt", FaultKind::ReadbackCorrupt},
    {"probe-stall", FaultKind::ProbeStall},
    {"boot-unplug", FaultKind::BootUnplug},
}};

std::string KnownKinds() {
    std::string list;
    for (const auto& entry : kKinds) {
        if (!list.empty()) list += ", ";
        list += entry.name;
    }
    return list;
}

std::optional<int> ParseNumber(std::string_view text) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be one number that fits an int: "3x", "+3" and 2147483648 give nothing.
    // A minus sign does parse, so callers check the lower bound themselves.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

std::string_view FaultKindName(FaultKind kind) {
    for (const auto& entry : kKinds) {
        if (entry.kind == kind) return entry.name;
    }
    return "unknown";
}

// These five are the kinds SimBootDevice acts on, so a new boot fault has to be added here as
// well.
bool IsBootFault(FaultKind kind) {
    return kind == FaultKind::CtrlFail || kind == FaultKind::CtrlTimeout || kind == FaultKind::ReadbackCorrupt ||
           kind == FaultKind::ProbeStall || kind == FaultKind::BootUnplug;
}

Result<Fault> ParseFault(std::string_view text) {
    // Kept before text is cut down below, so that messages can quote the full input.
    const std::string quoted = "'" + std::string(text) + "'";
    if (text.empty()) return Fail("empty fault (expected KIND:N[@UNIT], e.g. write-fail:3@1)");

    std::string_view unitText;
    bool hasUnit = false;
    // The unit comes off first, so whatever follows '@' belongs to it: "write-fail@1:3" has unit
    // text "1:3" and fails for want of a count.
    if (auto at = text.find('@'); at != std::string_view::npos) {
        unitText = text.substr(at + 1);
        text = text.substr(0, at);
        hasUnit = true;
    }
    std::string_view countText;
    // Presence is kept apart from the text, so "write-fail:" is reported as a bad count, not a
    // missing one.
    bool hasCount = false;
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        countText = text.substr(colon + 1);
        text = text.substr(0, colon);
        hasCount = true;
    }

    const KindEntry* entry = nullptr;
    for (const auto& candidate : kKinds) {
        if (candidate.name == text) entry = &candidate;
    }
    if (!entry) {
        return Fail("unknown fault kind '" + std::string(text) + "' in " + quoted + " (known: " + KnownKinds() + ")");
    }

    // Without '@' the fault belongs to unit 0.
    Fault fault{entry->kind, 0, 0};
    // For probe-stall n stays 0, which does no harm because FaultDue skips the count for it.
    if (entry->kind == FaultKind::ProbeStall) {
        if (hasCount)
            return Fail("fault probe-stall takes no count: " + quoted + " (use probe-stall or probe-stall@UNIT)");
    } else {
        if (!hasCount) {
            return Fail("fault " + quoted + " needs a count: " + std::string(entry->name) + ":N[@UNIT] with N from 1");
        }
        auto count = ParseNumber(countText);
        if (!count || *count < 1) {
            return Fail("fault count '" + std::string(countText) + "' in " + quoted +
                        " is not a whole number from 1 to " + std::to_string(std::numeric_limits<int>::max()));
        }
        fault.n = *count;
    }
    if (hasUnit) {
        auto unit = ParseNumber(unitText);
        if (!unit || *unit < 0) {
            return Fail("fault unit '" + std::string(unitText) + "' in " + quoted + " is not a unit number from 0");
        }
        fault.unit = *unit;
    }
    return fault;
}

}  // namespace kestrane::sim
