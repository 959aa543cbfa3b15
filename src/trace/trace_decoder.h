#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/trace_reader.h"

namespace kestrane {

struct TraceField {
    std::string name;
    std::string value;  // as the table shows it: strings in quotes
    // For a string of the unit's or the block's: the string itself, which
    // the JSON rows carry without the table's quotes.
    std::optional<std::string> text = std::nullopt;
};

// One exchange of a trace as a person reads it.
struct TraceRow {
    std::size_t exchange = 0;  // the trace line
    std::optional<std::int64_t> timeMicroseconds;
    std::string device;
    // open, close, command, echo (units); open, close, probe, write,
    // read, entry, control (boot mode)
    std::string kind;
    std::string command;   // catalogue name of a command, or of the one an echo answers
    std::string argument;  // "seq N" or "0xF0" (commands only)
    std::string subCode;   // commands only
    std::vector<TraceField> fields;
    std::string error;               // "ETIMEDOUT (110)"; empty when the exchange succeeded
    std::vector<std::string> flags;  // what breaks the protocol here
};

// One exchange on its own, without what came before it.
TraceRow DecodeRecord(const TraceRecord& record);

// The rows of a whole trace, with what only the order shows: which command
// an echo answers (and Read Status's words), read-backs compared with their
// writes, and the protocol breaks.
std::vector<TraceRow> DecodeTrace(const std::vector<TraceRecord>& records);

}  // namespace kestrane
