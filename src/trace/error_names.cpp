#include "trace/error_names.h"

namespace kestrane {
namespace {

struct ErrnoEntry {
    int value;
    const char* name;
};

// A trace keeps the error numbers its backend gave: Linux's errno values (the
// simulator gives those on every system) or, from the Windows backends, the
// system's error codes. The names are fixed numbers, not this host's errno
// macros, so a trace reads the same wherever it is shown. Below 134 a number
// is read as Linux's; the Windows codes named are those above that range.
constexpr ErrnoEntry kErrnoNames[] = {
    {1, "EPERM"},
    {2, "ENOENT"},
    {4, "EINTR"},
    {5, "EIO"},
    {6, "ENXIO"},
    {9, "EBADF"},
    {11, "EAGAIN"},
    {12, "ENOMEM"},
    {13, "EACCES"},
    {16, "EBUSY"},
    {19, "ENODEV"},
    {22, "EINVAL"},
    {28, "ENOSPC"},
    {32, "EPIPE"},
    {38, "ENOSYS"},
    {71, "EPROTO"},
    {75, "EOVERFLOW"},
    {104, "ECONNRESET"},
    {108, "ESHUTDOWN"},
    {110, "ETIMEDOUT"},
    {125, "ECANCELED"},
    {258, "WAIT_TIMEOUT"},
    {995, "ERROR_OPERATION_ABORTED"},
    {1167, "ERROR_DEVICE_NOT_CONNECTED"},
};

}  // namespace

std::string ErrnoSymbol(int error) {
    for (const ErrnoEntry& entry : kErrnoNames) {
        if (entry.value == error) return entry.name;
    }
    return {};
}

std::string ErrnoName(int error) {
    const std::string symbol = ErrnoSymbol(error);
    if (symbol.empty()) return "error " + std::to_string(error);
    return symbol + " (" + std::to_string(error) + ")";
}

bool IsRecordedTimeOut(int error) {
    constexpr int kLinuxTimedOut = 110;
    constexpr int kWindowsWaitTimeout = 258;
    return error == kLinuxTimedOut || error == kWindowsWaitTimeout;
}

}  // namespace kestrane
