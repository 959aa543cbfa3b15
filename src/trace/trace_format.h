#pragma once

#include <string>
#include <vector>

#include "trace/trace_decoder.h"
#include "trace/trace_reader.h"

// Decoded rows as trace-show prints them and as messages quote them.
namespace kestrane {

// "eftWriteData seq 5 sub-code 2: length 512, head 0a0b..." for messages.
std::string SummariseRow(const TraceRow& row);

// The table trace-show prints: a header and one line per row, flags on
// lines of their own beneath their row. Problems are the lines left out.
std::string FormatTraceTable(const std::vector<TraceRow>& rows, const std::vector<TraceProblem>& problems);
// One JSON object, one line.
std::string FormatTraceRowJson(const TraceRow& row);
std::string FormatTraceProblemJson(const TraceProblem& problem);

}  // namespace kestrane
