#include "backends/linux/hidapi_backend.h"

#include "backends/linux/hid_usb_device.h"
#include "base/text.h"
#include "base/unicode.h"
#include "platform/file_lock.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cwchar>
#include <memory>
#include <mutex>
#include <string_view>

#if defined(__unix__) || defined(__APPLE__)
#include <locale.h>
#endif

#include <hidapi/hidapi.h>

namespace kestrane {

namespace {

int LastErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// hidapi keeps its last error in one process-wide string that hid_init,
// hid_enumerate and hid_open_path free and replace without a lock, so two
// threads opening units at once (a parallel batch) can free it twice. The
// string is the library's, shared by every backend instance: so is this lock.
std::mutex& HidapiGlobalsLock() {
    static std::mutex lock;
    return lock;
}

Result<void> WriteFailure(int written) {
    if (written < 0) return SystemFailure(LastErrnoOr(EIO), "report write");
    return SystemFailure(EIO, "report write cut short");
}

// hidraw ends a read with EIO when the unit is pulled out during it: said as
// a write to the vanished unit says it, rather than as a bare I/O error.
HidReadResult ReadFailure(int error) {
    return HidReadResult{HidReadResult::Status::Failed, 0, error == EIO ? ENODEV : error};
}

class HidapiStream final : public HidStream {
public:
    explicit HidapiStream(hid_device* device) : device_(device) {}
    ~HidapiStream() override { hid_close(device_); }
    HidapiStream(const HidapiStream&) = delete;
    HidapiStream& operator=(const HidapiStream&) = delete;

    // hid_write fails only where write() does, which always sets errno.
    Result<void> Write(std::span<const std::uint8_t> report) override {
        const int written = hid_write(device_, report.data(), report.size());
        if (written < 0 || static_cast<std::size_t>(written) != report.size()) return WriteFailure(written);
        return {};
    }

    HidReadResult Read(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) override {
        const int milliseconds =
            static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX));
        // Cleared first: hidapi's one failure without an errno is the hang-up
        // its poll sees when the unit is pulled out during the wait.
        errno = 0;
        const int read = hid_read_timeout(device_, buffer.data(), buffer.size(), milliseconds);
        if (read < 0) return ReadFailure(LastErrnoOr(ENODEV));
        if (read == 0) return HidReadResult{HidReadResult::Status::TimedOut, 0, ETIMEDOUT};
        return HidReadResult{HidReadResult::Status::Data, static_cast<std::size_t>(read), 0};
    }

private:
    hid_device* device_;
};

}  // namespace

std::string HidStringToUtf8(const wchar_t* text, std::size_t maxUtf16Units) {
    // hidapi's wchar_t holds code points here, as on every system but Windows.
    static_assert(sizeof(wchar_t) == sizeof(char32_t));
    if (!text) return {};
    const std::wstring_view wide(text);
    return TruncateToUtf16Units(Utf32ToUtf8(std::u32string(wide.begin(), wide.end())), maxUtf16Units);
}

bool WithUtf8Ctype(const std::function<void()>& work) {
#if defined(__unix__) || defined(__APPLE__)
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (utf8) {
        const locale_t previous = uselocale(utf8);
        work();
        uselocale(previous);
        freelocale(utf8);
        return true;
    }
#endif
    work();
    return false;
}

HidapiBackend::HidapiBackend() {
    const std::lock_guard lock(HidapiGlobalsLock());
    errno = 0;
    if (hid_init() != 0) initError_ = LastErrnoOr(EIO);
}

HidEnumeration HidapiBackend::Enumerate() {
    HidEnumeration result;
    if (initError_ != 0) {
        result.osError = initError_;
        return result;
    }
    hid_device_info* list = nullptr;
    // The strings are decoded inside hid_enumerate. Vendor 0 and product 0
    // list everything; the caller filters.
    WithUtf8Ctype([&] {
        const std::lock_guard lock(HidapiGlobalsLock());
        list = hid_enumerate(0, 0);
    });
    for (const hid_device_info* info = list; info; info = info->next) {
        result.devices.push_back(HidDeviceInfo{info->path ? info->path : "", info->vendor_id, info->product_id,
                                               HidStringToUtf8(info->product_string),
                                               HidStringToUtf8(info->serial_number)});
    }
    hid_free_enumeration(list);
    return result;
}

Result<std::unique_ptr<HidStream>> HidapiBackend::Open(const std::string& path, HidAccess /*access*/) {
    if (initError_ != 0) return SystemFailure(initError_, "hidapi could not start");
    hid_device* device = nullptr;
    int error = 0;
    {
        const std::lock_guard lock(HidapiGlobalsLock());
        errno = 0;
        device = hid_open_path(path.c_str());
        // Read errno before anything else can change it: EACCES must reach the caller.
        error = LastErrnoOr(ENODEV);
    }
    if (!device) return SystemFailure(error, "cannot open " + path);
    return std::make_unique<HidapiStream>(device);
}

// The USB device, not the HID interface: each interface of a unit has a
// node of its own, and two programs must not drive one unit through two.
UnitLockAttempt HidapiBackend::LockUnit(const std::string& path) {
    const std::string device = UsbDeviceFolderOfHidraw(path);
    return platform::LockFile(device.empty() ? path : device, platform::LockTarget::Existing);
}

}  // namespace kestrane
