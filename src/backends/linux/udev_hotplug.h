#pragma once

#include <memory>
#include <string>

#include "ports/hotplug.h"

namespace kestrane {

// Units coming and going through libudev's monitor on the hidraw and usb
// subsystems: units by their hidraw node, boot-mode devices by their USB
// device, both placed by the port path of the USB device they belong to.
// Where udevd runs it takes udevd's events, after the rules (and with them
// the seat's permissions) were applied; where none runs (a container, a
// test machine) it takes the kernel's own.
class UdevHotplugMonitor final : public HotplugMonitor {
public:
    UdevHotplugMonitor();
    ~UdevHotplugMonitor() override;

    Result<std::vector<AttachedDevice>> Start(std::function<void()> onEvents) override;
    std::vector<HotplugEvent> TakeEvents() override;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrane
