#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "gadget/configfs_gadget.h"
#include "sim/sim_fault.h"

namespace kestrane::gadget {

struct UnplugRule {
    int reports = 0;  // answered before the unit vanishes
    int unit = 0;
};

struct UnplugRuleParse {
    std::optional<UnplugRule> rule;
    std::string error;
};
// Reads `N[@UNIT]`.
UnplugRuleParse ParseUnplugRule(std::string_view text);

struct HostOptions {
    int units = 1;
    int bootDevices = 0;
    std::string stateDir;  // as the simulator's: the units keep their flash there
    std::vector<sim::Fault> faults;
    std::vector<UnplugRule> unplugRules;
    std::vector<std::string> udcs;  // empty: every controller in /sys/class/udc, in natural order
    std::string configfsRoot = kDefaultConfigfsRoot;
    std::string mountRoot = "/tmp/kestrane-gadget-ffs";
    std::string manufacturer = "Kestrane";
};

// The UDC names in /sys/class/udc, "dummy_udc.2" before "dummy_udc.10".
std::vector<std::string> ListUdcs();

// Presents the simulated units and boot-mode devices on the UDCs until
// SIGINT or SIGTERM. SIGUSR1 plugs every unplugged unit back in, SIGUSR2
// unplugs every unit. Returns the exit status; messages go to `log`.
int RunGadgets(const HostOptions& options, std::ostream& log);

}  // namespace kestrane::gadget
