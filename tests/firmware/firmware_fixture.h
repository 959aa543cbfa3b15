#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/pacer.h"
#include "device/session.h"
#include "params/panel_state.h"
#include "params/parameter_set.h"
#include "sim/sim_world.h"
#include "support/recording_sink.h"
#include "support/scratch_folder.h"
#include "support/simulated_session.h"
#include "support/test_files.h"

namespace kestrane::testing {

using Report = std::vector<std::uint8_t>;

// Byte 0 comes before the argument, so these offsets start at 1; at() throws on a report that is
// too short.
inline std::uint8_t Argument(const Report& r) { return r.at(1); }
inline std::uint8_t Code(const Report& r) { return r.at(2); }
inline std::uint8_t SubCode(const Report& r) { return r.at(3); }

// Simulated units, each one's session and recorder; every unit listed, a
// parameter file loaded.
class SimulatedUnits : public SimulatedSession {
public:
    explicit SimulatedUnits(int units, const std::vector<sim::Fault>& faults = {},
                            const std::filesystem::path& stateDir = {})
        : SimulatedSession(SimulatedHardware().Units(units).Faults(faults).StateFolder(stateDir), Listing::Listed,
                           1'765'000'000) {
        // A test of loading must clear this first, or a true flag would prove nothing.
        panel.parametersLoaded = true;
    }

    std::vector<std::uint8_t> Flash(int unit, std::uint32_t address, std::size_t length) {
        return world->HidUnit(unit).FlashRange(address, length);
    }

    PanelState panel;
    // Every edit empty but the phone volume, at the lowest its label allows: every check passes.
    ParameterSet controls = [] {
        ParameterSet passing;
        passing.phoneVolume = "1";
        return passing;
    }();
};

}  // namespace kestrane::testing
