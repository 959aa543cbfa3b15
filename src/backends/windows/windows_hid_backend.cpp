#include "backends/windows/windows_hid_backend.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "backends/windows/win32_support.h"
#include "protocol/command_report.h"

#include <cfgmgr32.h>

// mingw-w64's HID headers declare C functions without a C++ guard.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

namespace kestrane {
namespace {

using win32::UniqueHandle;

// The unit's product and serial strings come in buffers of 128 bytes.
constexpr std::size_t kStringUnits = 64;

// A unit that does not take an output report within this time has stopped
// answering; the write is cancelled rather than left to block the operation.
constexpr std::chrono::milliseconds kWriteLimit{5000};

// Sharing is left open, so opening a path does not keep other programs out; LockUnit is there for
// that. The overlapped flag means each transfer on the handle needs an OVERLAPPED. On failure the
// handle is not Valid and GetLastError has the reason.
UniqueHandle OpenPath(const std::wstring& path, DWORD access) {
    return UniqueHandle(CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr));
}

struct ReportLengths {
    std::size_t input = 0;   // report ID byte included
    std::size_t output = 0;  // report ID byte included
};

// Both lengths stay 0 when the device does not tell them; Write then pads nothing, and Read sizes
// its buffer from the caller's alone.
ReportLengths ReadReportLengths(HANDLE device) {
    ReportLengths lengths;
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!HidD_GetPreparsedData(device, &preparsed)) return lengths;
    HIDP_CAPS caps{};
    if (HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
        lengths.input = caps.InputReportByteLength;
        lengths.output = caps.OutputReportByteLength;
    }
    HidD_FreePreparsedData(preparsed);
    return lengths;
}

std::string ReadHidString(HANDLE device, decltype(&HidD_GetProductString) query) {
    wchar_t buffer[kStringUnits] = {};
    // The size is in bytes, 128 for 64 units; the conversion below counts in units.
    if (!query(device, buffer, sizeof buffer)) return {};
    return win32::Utf8FromWideBuffer(buffer, kStringUnits);
}

class WindowsHidStream final : public HidStream {
public:
    WindowsHidStream(UniqueHandle device, ReportLengths lengths)
        : device_(std::move(device)), lengths_(lengths), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

    Result<void> Write(std::span<const std::uint8_t> report) override {
        // The constructor cannot report that the event could not be made, so each transfer checks
        // for it.
        if (!event_.Valid()) return win32::SystemFailure(ERROR_NOT_ENOUGH_MEMORY, "report write");
        // The class driver takes only whole reports of the length the device
        // declares; a shorter one is padded with zeros, as the report is cleared before it is built.
        std::vector<std::uint8_t> whole(report.begin(), report.end());
        // With a declared length of 65, a report of 10 bytes gets 55 zeros. A longer report is
        // passed on as it is, for the driver to judge.
        if (whole.size() < lengths_.output) whole.resize(lengths_.output, 0);
        OVERLAPPED overlapped = Fresh();
        // No byte count is asked for here, because the transfer may still be running; the count
        // comes from FinishOverlapped.
        const BOOL done =
            WriteFile(device_.Get(), whole.data(), static_cast<DWORD>(whole.size()), nullptr, &overlapped);
        const win32::OverlappedOutcome outcome =
            win32::FinishOverlapped(device_.Get(), overlapped, done ? 0 : GetLastError(), kWriteLimit);
        if (outcome.error != 0) return win32::SystemFailure(outcome.error, "report write");
        // Compared with the padded size, since that is what was handed to the driver.
        if (outcome.transferred != whole.size())
            return win32::SystemFailure(ERROR_WRITE_FAULT, "report write cut short");
        return {};
    }

    HidReadResult Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
        if (!event_.Valid()) return {HidReadResult::Status::Failed, 0, static_cast<int>(ERROR_NOT_ENOUGH_MEMORY)};
        // The system puts the report ID byte before the input report; the core wants the report alone.
        std::vector<std::uint8_t> withId(std::max(lengths_.input, buffer.size() + kReportIdSize), 0);
        OVERLAPPED overlapped = Fresh();
        const BOOL done =
            ReadFile(device_.Get(), withId.data(), static_cast<DWORD>(withId.size()), nullptr, &overlapped);
        const win32::OverlappedOutcome outcome =
            win32::FinishOverlapped(device_.Get(), overlapped, done ? 0 : GetLastError(), timeout);
        if (outcome.error == WAIT_TIMEOUT) return {HidReadResult::Status::TimedOut, 0, static_cast<int>(WAIT_TIMEOUT)};
        if (outcome.error != 0) return {HidReadResult::Status::Failed, 0, static_cast<int>(outcome.error)};
        const std::span<const std::uint8_t> received =
            WithoutReportId(std::span(withId).first(std::min<std::size_t>(outcome.transferred, withId.size())));
        const std::size_t report = std::min(received.size(), buffer.size());
        std::copy_n(received.begin(), report, buffer.begin());
        return {HidReadResult::Status::Data, report, 0};
    }

private:
    // Each transfer starts from a cleared record, because the system keeps the status of the last
    // one in it. The event needs no reset: starting a transfer does that.
    OVERLAPPED Fresh() const {
        OVERLAPPED overlapped{};
        overlapped.hEvent = event_.Get();
        return overlapped;
    }

    UniqueHandle device_;
    ReportLengths lengths_;
    UniqueHandle event_;
};

}  // namespace

HidEnumeration WindowsHidBackend::Enumerate() {
    HidEnumeration result;
    GUID hidClass{};
    HidD_GetHidGuid(&hidClass);
    win32::DeviceInterfaceSet set(hidClass);
    for (DWORD index = 0;; ++index) {
        const win32::DeviceInterfaceSet::Step step = set.At(index);
        // Must come before the test of found, which is empty in both cases; otherwise one
        // unreadable interface would end the listing early.
        if (step.skipped) continue;
        if (!step.found) break;
        const UniqueHandle device = OpenPath(step.found->path, GENERIC_READ | GENERIC_WRITE);
        // Devices that refuse to be opened for reading and writing, as the system's own keyboards
        // and mice do, are left out without an error.
        if (!device.Valid()) continue;
        HIDD_ATTRIBUTES attributes{};
        attributes.Size = sizeof attributes;
        if (!HidD_GetAttributes(device.Get(), &attributes)) continue;
        result.devices.push_back(HidDeviceInfo{win32::Utf8FromWide(step.found->path), attributes.VendorID,
                                               attributes.ProductID,
                                               ReadHidString(device.Get(), &HidD_GetProductString),
                                               ReadHidString(device.Get(), &HidD_GetSerialNumberString)});
    }
    // After a full listing this is normally ERROR_NO_MORE_ITEMS, so a value other than 0 does not
    // by itself mean failure.
    result.osError = static_cast<int>(set.EndError());
    return result;
}

Result<std::unique_ptr<HidStream>> WindowsHidBackend::Open(const std::string& path, HidAccess access) {
    const DWORD rights = access == HidAccess::Read    ? GENERIC_READ
                         : access == HidAccess::Write ? GENERIC_WRITE
                                                      : GENERIC_READ | GENERIC_WRITE;
    UniqueHandle device = OpenPath(win32::WideFromUtf8(path), rights);
    // The code has to be read before another system call replaces it.
    if (!device.Valid()) return win32::SystemFailure(GetLastError(), "cannot open " + path);
    const ReportLengths lengths = ReadReportLengths(device.Get());
    return std::make_unique<WindowsHidStream>(std::move(device), lengths);
}

std::string UsbDeviceInChain(const std::vector<std::string>& instanceIdsUpward) {
    for (const std::string& id : instanceIdsUpward) {
        std::string upper = id;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
        if (upper.rfind("USB\\", 0) == 0 && upper.find("&MI_") == std::string::npos) return id;
    }
    return {};
}

namespace {

// The instance ids from the interface's device up through its parents.
std::vector<std::string> InstanceChainOf(const std::string& interfacePath) {
    // Stays empty when the interface cannot be looked up, which makes LockUnit fall back to the
    // path.
    std::vector<std::string> chain;
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) return chain;
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    const std::wstring path = win32::WideFromUtf8(interfacePath);
    // The detail call has no buffer and so returns FALSE even when it works; what counts is that
    // it fills in the device, which DevInst shows.
    if (SetupDiOpenDeviceInterfaceW(set, path.c_str(), 0, &interfaceData) &&
        SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, nullptr, &device) == FALSE &&
        device.DevInst != 0) {
        DEVINST node = device.DevInst;
        // The climb normally ends at the root, where there is no parent; the limit of 16 bounds it
        // in any case. Ids read before a failure are kept.
        for (int depth = 0; depth < 16; ++depth) {
            wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
            if (CM_Get_Device_IDW(node, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) break;
            chain.push_back(win32::Utf8FromWideBuffer(id, MAX_DEVICE_ID_LEN));
            DEVINST parent = 0;
            if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) break;
            node = parent;
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return chain;
}

}  // namespace

// The lock is named after the USB device; an interface whose device cannot
// be found out is locked by its own path, as before.
UnitLockAttempt WindowsHidBackend::LockUnit(const std::string& path) {
    // Two HID interfaces of one unit have different paths but the same USB device above them, so
    // they end up at one lock file.
    const std::string device = UsbDeviceInChain(InstanceChainOf(path));
    return win32::LockUnitByName(device.empty() ? path : device);
}

}  // namespace kestrane
