#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gadget/configfs_gadget.h"
#include "sim/sim_unit.h"

namespace kestrane::gadget {

// The unit's reports as the host stack sees them: no report IDs, so the
// host's 517-byte command report (report ID 0 first) arrives as 516 bytes.
inline constexpr std::size_t kOutputReportBytes = kCommandReportSize - kReportIdSize;
inline constexpr std::size_t kInputReportBytes = kUnitInputReportSize;

// A vendor-defined report descriptor with one 128-byte input report and one
// 516-byte output report, neither with a report ID.
std::vector<std::uint8_t> UnitReportDescriptor();

struct UnitGadgetOptions {
    std::string configfsRoot = kDefaultConfigfsRoot;
    std::string udc;
    std::string manufacturer = "Kestrane";
    // Answer this many reports, then vanish when the next one arrives,
    // leaving it unanswered (no value: never).
    std::optional<int> unplugAfter;
};

// One simulated unit presented to the host through f_hid: every output
// report the host writes goes to the unit's own command handling, and its
// echo goes back as an input report.
class HidUnitGadget {
public:
    struct Created {
        std::unique_ptr<HidUnitGadget> gadget;
        std::string error;
    };
    // Creates, binds and opens the gadget's device node.
    static Created Create(sim::SimUnit& unit, const UnitGadgetOptions& options);
    ~HidUnitGadget();
    HidUnitGadget(const HidUnitGadget&) = delete;
    HidUnitGadget& operator=(const HidUnitGadget&) = delete;

    sim::SimUnit& Unit() { return unit_; }
    const std::string& Udc() const { return options_.udc; }
    // The node to wait on; -1 while unplugged.
    int Fd() const { return fd_; }
    bool Plugged() const { return fd_ >= 0; }
    int ReportsAnswered() const { return answered_; }

    // Takes one output report from the host and answers it. Error text for
    // the gadget's own log; the host sees only an answer or none.
    std::string OnReadable();
    std::string Unplug();
    std::string Replug();

private:
    HidUnitGadget(sim::SimUnit& unit, UnitGadgetOptions options, std::unique_ptr<ConfigfsGadget> gadget)
        : unit_(unit), options_(std::move(options)), gadget_(std::move(gadget)) {}
    std::string OpenNode();
    void CloseNode();
    std::string Answer(const UnitInputReport& report);
    std::string Reenumerate();

    sim::SimUnit& unit_;
    const UnitGadgetOptions options_;
    std::unique_ptr<ConfigfsGadget> gadget_;
    int handle_ = 0;
    int fd_ = -1;
    int answered_ = 0;
    bool unplugUsed_ = false;
};

}  // namespace kestrane::gadget
