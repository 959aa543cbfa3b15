#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "ports/hid_backend.h"

namespace kestrane {

// HID interfaces through hidapi (hidraw on Linux). Every interface is
// listed, whatever its IDs: choosing the units is the caller's business.
class HidapiBackend : public HidBackend {
public:
    HidapiBackend();
    // hid_exit is not called: it would tear down what another instance still uses.
    ~HidapiBackend() override = default;

    // 0 once hidapi started; otherwise the errno-style reason it did not.
    int InitError() const { return initError_; }

    HidEnumeration Enumerate() override;
    // Any access opens the path read-write (hidapi has no other mode). Note
    // that hidraw gives each input report to every handle open on the device.
    Result<std::unique_ptr<HidStream>> Open(const std::string& path, HidAccess access) override;
    // Locks the device node itself (hidraw paths are /dev/hidrawN), which
    // every program allowed to open the unit may do, without root.
    UnitLockAttempt LockUnit(const std::string& path) override;

private:
    int initError_ = 0;
};

// hidapi turns the kernel's UTF-8 strings into wchar_t with mbstowcs, which
// follows the calling thread's locale: under the "C" locale a program starts
// in, every string with a character beyond ASCII comes back empty. Runs
// `work` with the calling thread (only) decoding UTF-8; false when the system
// has no UTF-8 locale, and `work` then runs in the locale as it is.
bool WithUtf8Ctype(const std::function<void()>& work);

// The product and serial strings as the unit's 128-byte buffers hold them:
// at most 64 UTF-16 code units, converted to UTF-8. Stops at a terminator.
inline constexpr std::size_t kHidStringUnits = 64;
std::string HidStringToUtf8(const wchar_t* text, std::size_t maxUtf16Units = kHidStringUnits);

}  // namespace kestrane
