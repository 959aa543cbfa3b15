#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "base/file_path.h"
#include "base/pacer.h"
#include "sim/sim_fault.h"
#include "sim/sim_world.h"

namespace kestrane::testing {

// The simulated units and boot-mode devices a test asks for, made on the
// test's own pacer. Nothing is kept between runs unless a state folder is
// given. A world the simulator refuses stops the test with its reason (a
// test that wants the refusal calls sim::SimWorld::Create itself).
class SimulatedHardware {
public:
    SimulatedHardware& Units(int count) {
        options_.hidUnits = count;
        return *this;
    }
    SimulatedHardware& BootDevices(int count) {
        options_.bootDevices = count;
        return *this;
    }
    SimulatedHardware& Faults(const std::vector<sim::Fault>& faults) {
        options_.faults.insert(options_.faults.end(), faults.begin(), faults.end());
        return *this;
    }
    // As --sim-fault takes them: "write-fail:3@1".
    SimulatedHardware& FaultTexts(const std::vector<std::string>& texts) {
        for (const std::string& text : texts) {
            Result<sim::Fault> fault = sim::ParseFault(text);
            if (!fault) throw std::invalid_argument(fault.Failure().message);
            options_.faults.push_back(*fault);
        }
        return *this;
    }
    SimulatedHardware& StateFolder(const std::filesystem::path& folder) {
        options_.stateDir = Utf8FromFilePath(folder);
        return *this;
    }
    // Each unit listed once per HID interface, as a composite device is.
    SimulatedHardware& HidInterfacesPerUnit(int count) {
        options_.hidInterfacesPerUnit = count;
        return *this;
    }
    SimulatedHardware& RealisticTiming(bool realistic = true) {
        options_.realisticTiming = realistic;
        return *this;
    }
    // Units leave the bus after a reset and come back a second later.
    SimulatedHardware& Reenumerating(bool reenumerate = true) {
        options_.reenumerate = reenumerate;
        return *this;
    }

    // A unit stays on the bus this long after answering a reset before it drops off.
    SimulatedHardware& DropAfterReset(std::chrono::microseconds lag) {
        options_.dropAfterReset = lag;
        return *this;
    }

    const sim::SimOptions& Options() const { return options_; }

    std::unique_ptr<sim::SimWorld> Build(Pacer& pacer) const {
        Result<std::unique_ptr<sim::SimWorld>> world = sim::SimWorld::Create(options_, pacer);
        if (!world) throw std::runtime_error("cannot make the simulated units: " + world.Failure().message);
        return std::move(*world);
    }

private:
    sim::SimOptions options_;
};

}  // namespace kestrane::testing
