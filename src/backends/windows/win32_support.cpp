/*
 * Gives the Windows backends their common handling of handles, device listings, timed I/O and unit
 * locks. A backend walks a DeviceInterfaceSet by index to get paths, opens them into
 * UniqueHandles, and passes each started transfer to FinishOverlapped, which returns only when the
 * system has let go of the buffer. LockUnitByName turns a unit's name into a lock file in a common
 * folder and leaves the locking to the platform layer. System error codes are kept as they are, so
 * callers can compare them.
 */
#include "backends/windows/win32_support.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <system_error>

#include "platform/file_lock.h"

namespace kestrane::win32 {

std::string Utf8FromWideBuffer(const wchar_t* buffer, std::size_t units) {
    if (buffer == nullptr) return {};
    std::size_t length = std::find(buffer, buffer + units, L'\0') - buffer;
    // With 64 units and no terminator, a last unit of 0xD83D is the first half of a pair, so the
    // length drops to 63. A terminated string is not shortened.
    if (length == units && length > 0 && buffer[length - 1] >= 0xD800 && buffer[length - 1] <= 0xDBFF) --length;
    return Utf8FromWide(std::wstring_view(buffer, length));
}

Error SystemFailure(DWORD code, const std::string& what) {
    return Fail(static_cast<int>(code), what + ": " + std::system_category().message(static_cast<int>(code)));
}

UniqueHandle& UniqueHandle::operator=(UniqueHandle&& other) noexcept {
    // Without this check a self-move would close the handle and then keep nothing.
    if (this != &other) {
        Reset();
        handle_ = other.Release();
    }
    return *this;
}

HANDLE UniqueHandle::Release() {
    const HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
}

void UniqueHandle::Reset() {
    // Both null and INVALID_HANDLE_VALUE count as empty, so the result of a failed CreateFileW can
    // be held and dropped without a CloseHandle.
    if (Valid()) CloseHandle(handle_);
    handle_ = nullptr;
}

DeviceInterfaceSet::DeviceInterfaceSet(const GUID& interfaceClass) : class_(interfaceClass) {
    set_ = SetupDiGetClassDevsW(&class_, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set_ == INVALID_HANDLE_VALUE) openError_ = GetLastError();
}

DeviceInterfaceSet::~DeviceInterfaceSet() {
    if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
}

DeviceInterfaceSet::Step DeviceInterfaceSet::At(DWORD index) {
    Step step;
    // A set that could not be opened looks like an empty one: the first step ends the walk, and
    // EndError gives the reason.
    if (set_ == INVALID_HANDLE_VALUE) {
        endError_ = openError_;
        return step;
    }
    SP_DEVICE_INTERFACE_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInterfaces(set_, nullptr, &class_, index, &data)) {
        endError_ = GetLastError();
        return step;
    }
    // Set in advance so that each early return below means "skip this one" and not "end of list";
    // cleared once the path is known.
    step.skipped = true;
    DWORD required = 0;
    // This call is expected to fail: without a buffer it only reports the size needed.
    SetupDiGetDeviceInterfaceDetailW(set_, &data, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return step;
    // The record is a size field and the path that follows it; a vector of
    // DWORDs keeps it aligned as the system expects.
    std::vector<DWORD> storage((required + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    // The system wants the size of the fixed structure here, not of the whole buffer, and refuses
    // the call otherwise.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    if (!SetupDiGetDeviceInterfaceDetailW(set_, &data, detail, required, nullptr, &device)) return step;
    // The path gets what follows the size field: with 104 bytes and an offset of 4, that is 50
    // units. The search for the terminator stays within them.
    const std::size_t pathUnits =
        (required - offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath)) / sizeof(wchar_t);
    std::wstring path(detail->DevicePath, std::find(detail->DevicePath, detail->DevicePath + pathUnits, L'\0'));
    if (path.empty()) return step;
    step.skipped = false;
    step.found = Interface{std::move(path), Location(device)};
    return step;
}

std::wstring DeviceInterfaceSet::Location(SP_DEVINFO_DATA& device) const {
    wchar_t buffer[1024] = {};
    // SPDRP_LOCATION_PATHS is a list of strings; the first is the port chain.
    if (SetupDiGetDeviceRegistryPropertyW(set_, &device, SPDRP_LOCATION_PATHS, nullptr, reinterpret_cast<BYTE*>(buffer),
                                          sizeof buffer - sizeof(wchar_t), nullptr)) {
        if (buffer[0] != L'\0') return buffer;
    }
    // The failed query may have left something behind, and the instance id relies on zeros after
    // it.
    std::fill(std::begin(buffer), std::end(buffer), L'\0');
    if (SetupDiGetDeviceInstanceIdW(set_, &device, buffer, static_cast<DWORD>(std::size(buffer) - 1), nullptr)) {
        return buffer;
    }
    return {};
}

DWORD WaitMilliseconds(std::chrono::milliseconds limit) {
    // INFINITE is 0xFFFFFFFF: the largest finite wait is one less.
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1));
}

OverlappedOutcome FinishOverlapped(HANDLE handle, OVERLAPPED& overlapped, DWORD startError,
                                   std::chrono::milliseconds limit) {
    if (startError != 0 && startError != ERROR_IO_PENDING) return {startError, 0};
    const DWORD wait = WaitForSingleObject(overlapped.hEvent, WaitMilliseconds(limit));
    DWORD waitError = 0;
    if (wait != WAIT_OBJECT_0) {
        waitError = wait == WAIT_TIMEOUT ? WAIT_TIMEOUT : GetLastError();
        // Cancelling is only a request. The blocking GetOverlappedResult below waits until the
        // transfer has really ended, before the caller frees the buffer and the OVERLAPPED.
        CancelIoEx(handle, &overlapped);
    }
    DWORD moved = 0;
    if (GetOverlappedResult(handle, &overlapped, &moved, TRUE)) return {0, moved};
    const DWORD error = GetLastError();
    // An abort after our own cancel is reported as its cause, such as WAIT_TIMEOUT. A transfer
    // that finished before the cancel took hold has already returned as done.
    if (waitError != 0 && error == ERROR_OPERATION_ABORTED) return {waitError, 0};
    return {error, 0};
}

namespace {

// %ProgramData%\Kestrane\locks, made on first use; empty when it cannot be made.
std::wstring SharedLockFolder() {
    wchar_t base[MAX_PATH] = {};
    const DWORD length = ::GetEnvironmentVariableW(L"ProgramData", base, MAX_PATH);
    // A length of MAX_PATH or more means the value did not fit and the buffer is not usable, so it
    // is treated like a missing variable.
    std::wstring folder = length > 0 && length < MAX_PATH ? std::wstring(base, length) : std::wstring();
    if (folder.empty()) {
        const DWORD tempLength = ::GetTempPathW(MAX_PATH, base);
        if (tempLength == 0 || tempLength >= MAX_PATH) return {};
        folder.assign(base, tempLength);
    }
    // CreateDirectoryW makes one level at a time, hence the two steps; a folder that is already
    // there is fine.
    for (const wchar_t* part : {L"\\Kestrane", L"\\locks"}) {
        folder += part;
        if (!::CreateDirectoryW(folder.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return folder;
}

// A unit's name as one file name: what a file name cannot hold becomes '_'.
std::wstring LockFileName(std::string_view unit) {
    std::wstring name = WideFromUtf8(unit);
    for (wchar_t& c : name) {
        // For example, "\\?\hid#x" becomes "____hid#x.lock". Names that differ only in replaced
        // characters share one lock file.
        if (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) c = L'_';
    }
    return name + L".lock";
}

}  // namespace

UnitLockAttempt LockUnitByName(std::string_view unit) {
    const std::wstring folder = SharedLockFolder();
    if (folder.empty()) {
        UnitLockAttempt unlockable;
        unlockable.error = EACCES;
        return unlockable;
    }
    return platform::LockFile(Utf8FromWide(folder + L"\\" + LockFileName(unit)), platform::LockTarget::CreateIfMissing);
}

}  // namespace kestrane::win32
