#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "device/scan.h"
#include "device/session.h"
#include "sim/sim_world.h"
#include "support/recording_sink.h"
#include "support/simulated_hardware.h"

namespace kestrane::testing {

// A command report as it must reach the unit: the given first bytes, zeros after.
inline std::vector<std::uint8_t> CommandReport(std::initializer_list<std::uint8_t> head) {
    std::vector<std::uint8_t> report(head);
    report.resize(517, 0);
    return report;
}

// Simulated units on virtual time and a session on them with unit 0
// selected: scanned (the scan's log and diagnostic line put aside), or only
// listed, as a scan would list them, with no report sent yet.
class SimulatedSession {
public:
    enum class Listing { Scanned, Listed };

    explicit SimulatedSession(const SimulatedHardware& hardware, Listing listing = Listing::Scanned,
                              std::int64_t clockSeconds = 0)
        : clock(clockSeconds), world(hardware.Build(pacer)) {
        session = std::make_unique<Session>(world->Hid(), ui, pacer, clock);
        if (listing == Listing::Scanned) {
            ScanDevices(*session);
            ui.log.clear();
            return;
        }
        const int units = world->HidUnitCount();
        for (int i = 0; i < units; ++i) session->devices.Add(sim::SimUnitPath(i));
        if (units > 0) session->devices.Select(0);
    }
    explicit SimulatedSession(int units, const std::vector<std::string>& faults = {})
        : SimulatedSession(SimulatedHardware().Units(units).FaultTexts(faults)) {}

    // What unit `unit` received, every report in order.
    std::vector<std::vector<std::uint8_t>> Sent(int unit = 0) const { return world->HidUnit(unit).ReceivedReports(); }

    VirtualPacer pacer;
    FixedClock clock;
    RecordingSink ui;
    std::unique_ptr<sim::SimWorld> world;
    std::unique_ptr<Session> session;
};

}  // namespace kestrane::testing
