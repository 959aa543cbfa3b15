#include "gadget/hid_unit_gadget.h"

#include "protocol/command_codes.h"
#include "protocol/command_report.h"
#include "protocol/usb_ids.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kestrane::gadget {
namespace {

constexpr auto kNodeWait = std::chrono::seconds(3);
constexpr int kAnswerWaitMs = 1000;
// After a reset's answer: long enough for the host to have taken it, and
// how long the unit is off the bus before it enumerates again.
constexpr auto kAnswerTaken = std::chrono::milliseconds(30);
constexpr auto kOffTheBus = std::chrono::milliseconds(50);

std::string Bytes(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string FunctionName(int unitIndex) { return "hid.unit" + std::to_string(unitIndex); }

}  // namespace

std::vector<std::uint8_t> UnitReportDescriptor() {
    const auto low = [](std::size_t n) { return static_cast<std::uint8_t>(n & 0xFF); };
    const auto high = [](std::size_t n) { return static_cast<std::uint8_t>(n >> 8); };
    // One descriptor item per line, as HID tools print them.
    // clang-format off
    return {
        0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
        0x09, 0x01,        // Usage 1
        0xA1, 0x01,        // Collection (Application)
        0x15, 0x00,        //   Logical Minimum 0
        0x26, 0xFF, 0x00,  //   Logical Maximum 255
        0x75, 0x08,        //   Report Size 8
        0x09, 0x02,        //   Usage 2
        0x96, low(kInputReportBytes), high(kInputReportBytes),    //   Report Count
        0x81, 0x02,        //   Input (Data, Variable, Absolute)
        0x09, 0x03,        //   Usage 3
        0x96, low(kOutputReportBytes), high(kOutputReportBytes),  //   Report Count
        0x91, 0x02,        //   Output (Data, Variable, Absolute)
        0xC0,              // End Collection
    };
    // clang-format on
}

HidUnitGadget::Created HidUnitGadget::Create(sim::SimUnit& unit, const UnitGadgetOptions& options) {
    const GadgetIdentity identity{kUnitVendorId, kUnitProductIdA, options.manufacturer, unit.Product(),
                                  unit.Serial()};
    const FunctionSpec function{FunctionName(unit.Index()),
                                {{"protocol", "0"},
                                 {"subclass", "0"},
                                 {"report_length", std::to_string(kOutputReportBytes)},
                                 {"report_desc", Bytes(UnitReportDescriptor())}}};
    // Named after the controller it binds to, which no other gadget holds,
    // so that several gadget programs can share the machine.
    auto made = ConfigfsGadget::Create(options.configfsRoot, "kestrane-unit-" + options.udc, identity, function);
    if (!made.gadget) return {nullptr, made.error};

    std::unique_ptr<HidUnitGadget> gadget(new HidUnitGadget(unit, options, std::move(made.gadget)));
    const Result<int> handle = unit.OpenHandle(HidAccess::ReadWrite);
    if (!handle)
        return {nullptr, "unit " + std::to_string(unit.Index()) + " cannot be opened: " + handle.Failure().message};
    gadget->handle_ = *handle;
    if (auto error = gadget->Replug(); !error.empty()) return {nullptr, error};
    return {std::move(gadget), {}};
}

HidUnitGadget::~HidUnitGadget() {
    CloseNode();
    if (handle_ != 0) unit_.CloseHandle(handle_);
}

std::string HidUnitGadget::Replug() {
    if (Plugged()) return {};
    if (auto error = gadget_->Bind(options_.udc); !error.empty()) return error;
    return OpenNode();
}

std::string HidUnitGadget::Unplug() {
    // The node may go with the binding, so it is closed first.
    CloseNode();
    return gadget_->Unbind();
}

std::string HidUnitGadget::OpenNode() {
    std::string dev;
    if (auto error = ReadWholeFile(gadget_->FunctionPath() + "/dev", dev); !error.empty()) return error;
    const auto colon = dev.find(':');
    if (colon == std::string::npos) return "unexpected device number '" + dev + "' of " + gadget_->FunctionPath();
    const std::string node = "/dev/hidg" + std::to_string(std::atoi(dev.c_str() + colon + 1));
    const auto deadline = std::chrono::steady_clock::now() + kNodeWait;
    for (;;) {
        fd_ = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd_ >= 0) return {};
        const int error = errno;
        if (error != ENOENT || std::chrono::steady_clock::now() > deadline) {
            return "cannot open '" + node + "': " + std::strerror(error);
        }
        // devtmpfs may publish the node a moment after the bind returns.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void HidUnitGadget::CloseNode() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string HidUnitGadget::OnReadable() {
    // One read is one output report; a larger buffer shows a report of the wrong length.
    std::array<std::uint8_t, 1 + 2 * kOutputReportBytes> report{};
    const ssize_t got = ::read(fd_, report.data() + 1, report.size() - 1);
    if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) return {};
        return std::string("read from the gadget node failed: ") + std::strerror(errno);
    }
    if (got == 0) return {};

    if (options_.unplugAfter && !unplugUsed_ && answered_ >= *options_.unplugAfter) {
        unplugUsed_ = true;
        return Unplug();
    }
    // The host stack strips report ID 0; the unit's model takes the report as the host built it.
    const std::span<const std::uint8_t> whole(report.data(), static_cast<std::size_t>(got) + 1);
    const Result<void> written = unit_.WriteReport(handle_, whole);
    if (written.Code() == ENODEV) return Unplug();  // an injected unplug fault
    if (!written) return {};                        // the unit drops the report: the host waits for an echo in vain

    UnitInputReport answer{};
    const HidReadResult echo = unit_.ReadReport(handle_, answer, std::chrono::milliseconds(0));
    if (echo.status != HidReadResult::Status::Data) return {};
    if (auto error = Answer(answer); !error.empty()) return error;
    const std::optional<CommandHeader> header = DecodeHeader(whole);
    if (header && header->code == static_cast<std::uint8_t>(CommandCode::eftReset)) return Reenumerate();
    return {};
}

// A unit that takes eftReset starts again: it leaves the bus a moment after
// its answer, which the host has polled by then, and comes back.
std::string HidUnitGadget::Reenumerate() {
    std::this_thread::sleep_for(kAnswerTaken);
    if (auto error = Unplug(); !error.empty()) return error;
    std::this_thread::sleep_for(kOffTheBus);
    return Replug();
}

std::string HidUnitGadget::Answer(const UnitInputReport& report) {
    for (;;) {
        const ssize_t written = ::write(fd_, report.data(), report.size());
        if (written == static_cast<ssize_t>(report.size())) {
            ++answered_;
            return {};
        }
        if (written >= 0) return "short write of an input report";
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return std::string("write to the gadget node failed: ") + std::strerror(errno);
        // The previous answer is still queued: the host has not polled it yet.
        pollfd waiting{fd_, POLLOUT, 0};
        if (::poll(&waiting, 1, kAnswerWaitMs) <= 0)
            return "the host took no input report for a second; answer dropped";
    }
}

}  // namespace kestrane::gadget
