#pragma once

#include <string>

#include "base/result.h"

namespace kestrane::sim {

// The error numbers simulated units fail with: those of Linux, on every
// system, so that a simulated run gives the same log texts and trace
// wherever it runs.
inline constexpr int kErrorNoEntry = 2;     // ENOENT: no unit with that path
inline constexpr int kErrorIo = 5;          // EIO: a write or read that failed
inline constexpr int kErrorBadHandle = 9;   // EBADF: a handle not open for that direction
inline constexpr int kErrorNoDevice = 19;   // ENODEV: the unit was unplugged
inline constexpr int kErrorInvalid = 22;    // EINVAL
inline constexpr int kErrorStall = 32;      // EPIPE: a stalled control transfer
inline constexpr int kErrorTimedOut = 110;  // ETIMEDOUT: an echo that never came

// "<what>: <Linux's text for code>", the same on every system for the same reason.
inline Error SimFailure(int code, const std::string& what) {
    const char* text = "Unknown error";
    switch (code) {
        case kErrorNoEntry: text = "No such file or directory"; break;
        case kErrorIo: text = "Input/output error"; break;
        case kErrorBadHandle: text = "Bad file descriptor"; break;
        case kErrorNoDevice: text = "No such device"; break;
        case kErrorInvalid: text = "Invalid argument"; break;
        case kErrorStall: text = "Broken pipe"; break;
        case kErrorTimedOut: text = "Connection timed out"; break;
        default: break;
    }
    return Fail(code, what + ": " + text);
}

}  // namespace kestrane::sim
