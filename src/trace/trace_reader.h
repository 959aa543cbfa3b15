#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane {

enum class TraceOp { HidOpen, HidWrite, HidRead, HidClose, UsbOpen, UsbControl, UsbClose };

std::string_view TraceOpName(TraceOp op);

// One line of a trace, as `--trace` writes it. Fields a line does not carry
// keep their defaults.
struct TraceRecord {
    std::size_t line = 0;  // from 1; the exchange number shown to people
    TraceOp op = TraceOp::HidOpen;
    std::string device;
    std::optional<std::int64_t> timeMicroseconds;  // absent in traces of older versions
    std::string access;                            // hid-open: read, write or readwrite
    bool ok = true;                                // false for a failed open or transfer
    std::optional<int> error;                      // the system's error number
    std::vector<std::uint8_t> data;                // report, echo or data stage
    std::array<std::uint8_t, 8> setup{};           // usb-control, as on the wire
    // hid-open, when the tool had listed the unit (newer traces).
    std::optional<std::uint16_t> vendorId;
    std::optional<std::uint16_t> productId;
    std::optional<std::string> product;
    std::optional<std::string> serial;
    // usb-open, in newer traces: where the device is plugged in ("1-2.4").
    std::optional<std::string> port;
};

// A line that could not be used, and why.
struct TraceProblem {
    std::size_t line = 0;
    std::string message;
};

struct TraceContents {
    std::vector<TraceRecord> records;
    std::vector<TraceProblem> problems;  // lines left out of `records`
    std::string error;                   // the file itself could not be read
};

// Reads a trace line by line. A line that is not a trace line (bad JSON, an
// unknown op, odd or bad hex, a wrong type) is reported and left out; the
// lines around it still count. Blank lines are skipped.
TraceContents ParseTrace(std::string_view text);
TraceContents ReadTraceFile(const std::string& path);

// Longer lines are not traces; the longest real one (a 2048-byte control
// transfer) is under 5 KiB.
inline constexpr std::size_t kMaxTraceLineLength = 64 * 1024;

}  // namespace kestrane
