#include "trace/tracing_backends.h"

#include "base/text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <span>

#include <nlohmann/json.hpp>

#include "protocol/usb_setup.h"

namespace kestrane {
namespace {

using Line = nlohmann::ordered_json;

// The time is added inside the callback, under the writer's lock, so that times and lines have the
// same order.
void Emit(TraceWriter& out, Line line) {
    out.WriteTimedLine([&line](std::int64_t elapsed) {
        line["time_us"] = elapsed;
        // Paths are not guaranteed to be UTF-8; a bad byte must not lose the line.
        return line.dump(-1, ' ', false, Line::error_handler_t::replace);
    });
}

// High byte first, so the text reads like the number: 0x12AB gives 12, then AB.
std::string Hex4(std::uint16_t value) {
    const std::array<std::uint8_t, 2> bytes{static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return HexBytes(bytes);
}

class TracingHidStream final : public HidStream {
public:
    TracingHidStream(std::unique_ptr<HidStream> inner, std::string path, TraceWriter& out)
        : inner_(std::move(inner)), path_(std::move(path)), out_(out) {}

    ~TracingHidStream() override {
        // Closed before the line is written, so the close line's time is not earlier than the
        // close itself.
        inner_.reset();
        Emit(out_, Line{{"op", "hid-close"}, {"device", path_}});
    }

    Result<void> Write(std::span<const std::uint8_t> report) override {
        Result<void> written = inner_->Write(report);
        // The data is written for a failed report too, so a replay can match the write before it
        // returns the failure.
        Line line{{"op", "hid-write"}, {"device", path_}, {"data", HexBytes(report)}};
        if (!written) line["error"] = written.Code();
        Emit(out_, line);
        return written;
    }

    HidReadResult Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
        const HidReadResult result = inner_->Read(buffer, timeout);
        Line line{{"op", "hid-read"}, {"device", path_}};
        switch (result.status) {
            case HidReadResult::Status::Data:
                // The report ID the platform strips is put back, as the echo report carries it.
                line["data"] = "00" + HexBytes(buffer.first(std::min(result.length, buffer.size())));
                break;
            case HidReadResult::Status::TimedOut:
            case HidReadResult::Status::Failed: line["error"] = result.error; break;
        }
        Emit(out_, line);
        return result;
    }

private:
    std::unique_ptr<HidStream> inner_;
    const std::string path_;
    TraceWriter& out_;
};

class TracingUsbDevice final : public UsbDevice {
public:
    TracingUsbDevice(std::unique_ptr<UsbDevice> inner, std::string device, TraceWriter& out)
        : inner_(std::move(inner)), device_(std::move(device)), out_(out) {}

    ~TracingUsbDevice() override {
        inner_.reset();
        Emit(out_, Line{{"op", "usb-close"}, {"device", device_}});
    }

    Result<std::size_t> Control(const UsbSetup& setup, std::span<std::uint8_t> data,
                                std::chrono::milliseconds timeout) override {
        Result<std::size_t> result = inner_->Control(setup, data, timeout);
        const bool toHost = IsToHost(setup);
        const std::size_t moved = toHost ? (result ? *result : 0) : setup.length;
        const UsbSetupBytes setupBytes = EncodeUsbSetup(setup);
        Line line{{"op", "usb-control"},
                  {"device", device_},
                  {"setup", HexBytes(setupBytes)},
                  {"data", HexBytes(data.first(std::min(moved, data.size())))},
                  {"ok", result.Ok()}};
        if (!result) line["error"] = result.Code();
        Emit(out_, line);
        return result;
    }

    // Locking exchanges nothing with the device, so the trace has no line for it.
    UnitLockAttempt Lock() override { return inner_->Lock(); }

private:
    std::unique_ptr<UsbDevice> inner_;
    const std::string device_;
    TraceWriter& out_;
};

}  // namespace

// A replay compares these words as text, so changing one would stop older traces from matching.
const char* TraceAccessName(HidAccess access) {
    switch (access) {
        case HidAccess::Read: return "read";
        case HidAccess::Write: return "write";
        case HidAccess::ReadWrite: return "readwrite";
    }
    return "readwrite";
}

HidEnumeration TracingHidBackend::Enumerate() {
    HidEnumeration found = inner_.Enumerate();
    std::lock_guard lock(mutex_);
    // Entries are merged by path, so a unit missing from a later list keeps what it last said.
    for (const HidDeviceInfo& device : found.devices) listed_[device.path] = device;
    return found;
}

Result<std::unique_ptr<HidStream>> TracingHidBackend::Open(const std::string& path, HidAccess access) {
    Result<std::unique_ptr<HidStream>> result = inner_.Open(path, access);
    Line line{{"op", "hid-open"}, {"device", path}, {"access", TraceAccessName(access)}, {"ok", result.Ok()}};
    if (!result) line["error"] = result.Code();
    {
        // What the unit said of itself in the list, so a replay can show it as it was.
        std::lock_guard lock(mutex_);
        // A unit opened without having been listed gets a line without these fields.
        if (auto it = listed_.find(path); it != listed_.end()) {
            line["vid"] = Hex4(it->second.vendorId);
            line["pid"] = Hex4(it->second.productId);
            line["product"] = it->second.product;
            line["serial"] = it->second.serial;
        }
    }
    Emit(out_, line);
    if (!result) return result;
    return std::make_unique<TracingHidStream>(std::move(*result), path, out_);
}

Result<std::vector<UsbPortPath>> TracingUsbBackend::EnumerateBootDevices() {
    Result<std::vector<UsbPortPath>> ports = inner_.EnumerateBootDevices();
    std::lock_guard lock(mutex_);
    // Replaced and not merged, because names are positions in this one list. A failed listing
    // empties it, so opens after it are named "-1".
    lastEnumeration_ = ports ? *ports : std::vector<UsbPortPath>{};
    return ports;
}

Result<std::unique_ptr<UsbDevice>> TracingUsbBackend::OpenBootDevice(const UsbPortPath& port) {
    Result<std::unique_ptr<UsbDevice>> device = inner_.OpenBootDevice(port);
    std::string name = "-1";  // not in the enumeration the caller took
    {
        std::lock_guard lock(mutex_);
        const auto found = std::find(lastEnumeration_.begin(), lastEnumeration_.end(), port);
        // The third port in the list is named "2".
        if (found != lastEnumeration_.end()) name = std::to_string(found - lastEnumeration_.begin());
    }
    Line line{{"op", "usb-open"}, {"device", name}, {"ok", device.Ok()}, {"port", port.Text()}};
    // As for a unit: a replay gives the same reason, and EACCES its hint.
    if (!device) line["error"] = device.Code();
    Emit(out_, line);
    if (!device) return device;
    // The name is fixed at the open, so later lines of this device keep it even if a new listing
    // moves its port.
    return std::make_unique<TracingUsbDevice>(std::move(*device), name, out_);
}

}  // namespace kestrane
