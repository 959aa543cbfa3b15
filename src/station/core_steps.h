#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "base/pacer.h"
#include "ports/usb_backend.h"
#include "ports/hid_backend.h"
#include "device/session.h"
#include "station/station_inputs.h"
#include "station/unit_steps.h"

namespace kestrane {
class VendorUsbDevice;
}

namespace kestrane::station {

// The station's steps done by the core's own operations, each on a state
// of its own for the one unit, so jobs on several units run side by side.
class CoreUnitSteps final : public UnitSteps {
public:
    CoreUnitSteps(HidBackend& hid, UsbBackend& usb, Pacer& pacer, Clock& clock, Settings settings,
                  StationInputs inputs);
    ~CoreUnitSteps() override;

    StepOutcome BootIntoRam(const AttachedDevice& bootDevice, const StepProgress& progress) override;
    DownloadOutcome Download(const AttachedDevice& unit, const StepProgress& progress) override;
    StepOutcome Reset(const AttachedDevice& unit) override;
    StatusOutcome ReadStatus(const AttachedDevice& unit) override;
    void Abort() override;

private:
    class AbortableHid;

    StepOutcome Boot(VendorUsbDevice& vendor, const UsbPortPath& port, const std::string& slot);
    // A session on this one unit only, whose events go to `events`.
    std::unique_ptr<Session> SessionFor(EventSink& events, const AttachedDevice& unit) const;

    std::atomic<bool> aborted_{false};
    std::unique_ptr<AbortableHid> hid_;
    UsbBackend& usb_;
    // What every unit's session is made from (ForUnit); it works no unit itself.
    std::unique_ptr<EventSink> silent_;
    std::unique_ptr<Session> sessions_;
    // The one copy every job sends from.
    const StationInputs inputs_;
    const std::string parametersSha256_;
};

}  // namespace kestrane::station
