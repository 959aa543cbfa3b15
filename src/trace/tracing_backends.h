#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ports/usb_backend.h"
#include "ports/hid_backend.h"
#include "trace/trace_writer.h"

namespace kestrane {

// How a trace line writes an access mode, for the writer and for the replay
// that matches it. A setup stage is written as protocol's EncodeUsbSetup puts it.
const char* TraceAccessName(HidAccess access);

// Records every open, report and close of the wrapped backend, whether it
// talks to hardware or to the simulator. The streams it hands out must not
// outlive the writer.
class TracingHidBackend : public HidBackend {
public:
    TracingHidBackend(HidBackend& inner, TraceWriter& out) : inner_(inner), out_(out) {}

    HidEnumeration Enumerate() override;
    Result<std::unique_ptr<HidStream>> Open(const std::string& path, HidAccess access) override;
    // Locking exchanges nothing with the unit, so the trace has no line for it.
    UnitLockAttempt LockUnit(const std::string& path) override { return inner_.LockUnit(path); }

private:
    HidBackend& inner_;
    TraceWriter& out_;
    std::mutex mutex_;
    std::map<std::string, HidDeviceInfo> listed_;  // the last enumeration's entry of each path
};

// Records every open, control transfer and close of the wrapped backend. A
// device is named by its index in the enumeration its caller took, and by
// its port.
class TracingUsbBackend : public UsbBackend {
public:
    TracingUsbBackend(UsbBackend& inner, TraceWriter& out) : inner_(inner), out_(out) {}

    Result<std::vector<UsbPortPath>> EnumerateBootDevices() override;
    Result<std::unique_ptr<UsbDevice>> OpenBootDevice(const UsbPortPath& port) override;

private:
    UsbBackend& inner_;
    TraceWriter& out_;
    std::mutex mutex_;
    std::vector<UsbPortPath> lastEnumeration_;
};

}  // namespace kestrane
