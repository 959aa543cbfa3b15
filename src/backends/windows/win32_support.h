#pragma once

// What the Windows backends share: handles that close themselves, the
// device interface sets of SetupAPI, overlapped I/O with a time limit, and
// text between the core's UTF-8 and the system's UTF-16.

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <setupapi.h>

#include "base/result.h"
#include "base/unit_lock.h"
#include "base/wide_text.h"

namespace kestrane::win32 {

// A string the system wrote into a buffer of `units` UTF-16 code units: up to
// the first terminator, or the whole buffer when there is none; a surrogate
// pair cut in half at the end is left out.
std::string Utf8FromWideBuffer(const wchar_t* buffer, std::size_t units);

// A failure with the system's code (GetLastError) and its text: "<what>: <text>".
Error SystemFailure(DWORD code, const std::string& what);

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { Reset(); }
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept;
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;

    HANDLE Get() const { return handle_; }
    bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
    HANDLE Release();
    void Reset();

private:
    HANDLE handle_ = nullptr;
};

// The present device interfaces of one interface class.
class DeviceInterfaceSet {
public:
    explicit DeviceInterfaceSet(const GUID& interfaceClass);
    ~DeviceInterfaceSet();
    DeviceInterfaceSet(const DeviceInterfaceSet&) = delete;
    DeviceInterfaceSet& operator=(const DeviceInterfaceSet&) = delete;

    // 0 when the set was had; the system's error otherwise.
    DWORD OpenError() const { return openError_; }

    struct Interface {
        std::wstring path;
        std::wstring location;  // the device's location path, or its instance id when it has none
    };
    // The interface at `index`; nullopt once the index runs past the last
    // one (`EndError` then holds the system's code, normally
    // ERROR_NO_MORE_ITEMS) and for an interface whose path cannot be read
    // (`skipped` set).
    struct Step {
        std::optional<Interface> found;
        bool skipped = false;
    };
    Step At(DWORD index);
    DWORD EndError() const { return endError_; }

private:
    std::wstring Location(SP_DEVINFO_DATA& device) const;

    HDEVINFO set_ = INVALID_HANDLE_VALUE;
    GUID class_;
    DWORD openError_ = 0;
    DWORD endError_ = 0;
};

// Waits for an overlapped transfer on `handle` for at most `limit`;
// `startError` is the error of the ReadFile or WriteFile that started it (0
// when it returned TRUE). When the limit runs out the transfer is cancelled
// and the cancel waited for, so the buffer is free again when this returns;
// a transfer that completed in the meantime counts as done.
struct OverlappedOutcome {
    DWORD error = 0;        // 0, WAIT_TIMEOUT when the limit ran out, or the system's error
    DWORD transferred = 0;  // bytes moved when error is 0
};
OverlappedOutcome FinishOverlapped(HANDLE handle, OVERLAPPED& overlapped, DWORD startError,
                                   std::chrono::milliseconds limit);

// Locks the unit named `unit` (a device interface path or a port path) for
// this process. The HID class driver and WinUSB do not lock device handles,
// so the lock is a byte-range lock on a file named after the unit in a folder
// every user of the workstation shares. Unlockable when that folder cannot be
// had; the unit is then worked without a lock.
UnitLockAttempt LockUnitByName(std::string_view unit);

// A time limit as the system's wait functions take it, clamped to their range.
DWORD WaitMilliseconds(std::chrono::milliseconds limit);

}  // namespace kestrane::win32
