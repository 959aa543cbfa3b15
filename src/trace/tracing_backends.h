#pragma once

#include <memory>
#include <string>

#include "bootload/usb_backend.h"
#include "device/hid_backend.h"
#include "trace/trace_writer.h"

namespace kestrane {

// Records every open, report and close of the wrapped backend, whether it
// talks to hardware or to the simulator. The streams it hands out must not
// outlive the writer.
class TracingHidBackend : public HidBackend {
public:
    TracingHidBackend(HidBackend& inner, TraceWriter& out) : inner_(inner), out_(out) {}

    HidEnumeration Enumerate() override { return inner_.Enumerate(); }
    HidOpenResult Open(const std::string& path, HidAccess access) override;

private:
    HidBackend& inner_;
    TraceWriter& out_;
};

// Records every open, control transfer and close of the wrapped backend.
class TracingUsbBackend : public UsbBackend {
public:
    TracingUsbBackend(UsbBackend& inner, TraceWriter& out) : inner_(inner), out_(out) {}

    int CountBootDevices() override { return inner_.CountBootDevices(); }
    std::unique_ptr<UsbDevice> OpenBootDevice(int index) override;

private:
    UsbBackend& inner_;
    TraceWriter& out_;
};

}  // namespace kestrane
