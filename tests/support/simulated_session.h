#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "device/scan.h"
#include "device/session.h"
#include "sim/sim_world.h"
#include "support/recording_operator.h"

namespace kestrane::testing {

// A command report as it must reach the unit: the given first bytes, zeros after.
inline std::vector<std::uint8_t> CommandReport(std::initializer_list<std::uint8_t> head) {
    std::vector<std::uint8_t> report(head);
    report.resize(517, 0);
    return report;
}

// Simulated units on virtual time and a session on them, scanned with unit 0
// selected and the scan's log and diagnostic line put aside.
class SimulatedSession {
public:
    explicit SimulatedSession(int units, const std::vector<std::string>& faults = {}) {
        sim::SimOptions options;
        options.hidUnits = units;
        for (const std::string& text : faults) options.faults.push_back(*sim::ParseFault(text));
        world = std::move(sim::SimWorld::Create(options, pacer).world);
        session = std::make_unique<Session>(world->Hid(), ui, pacer, clock);
        ScanDevices(*session);
        ui.log.clear();
    }

    std::vector<std::vector<std::uint8_t>> Sent() const { return world->HidUnit(0).ReceivedReports(); }

    VirtualPacer pacer;
    FixedClock clock{0};
    RecordingOperator ui;
    std::unique_ptr<sim::SimWorld> world;
    std::unique_ptr<Session> session;
};

}  // namespace kestrane::testing
