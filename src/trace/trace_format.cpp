#include "trace/trace_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace kestrane {
namespace {

std::string SummaryText(const TraceRow& row) {
    std::string text = row.kind;
    if (!row.command.empty()) text += " " + row.command;
    if (!row.argument.empty()) text += " " + row.argument;
    if (!row.subCode.empty() && row.subCode != "0") text += " sub-code " + row.subCode;
    std::string fields;
    for (const TraceField& field : row.fields) fields += (fields.empty() ? "" : ", ") + field.name + " " + field.value;
    if (!fields.empty()) text += ": " + fields;
    if (!row.error.empty()) text += " [" + row.error + "]";
    return text;
}

std::string TimeText(const std::optional<std::int64_t>& microseconds) {
    if (!microseconds) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(*microseconds) / 1e6);
    return text;
}

std::string Pad(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string SummariseRow(const TraceRow& row) { return TerminalText(SummaryText(row)); }

std::string FormatTraceTable(const std::vector<TraceRow>& rows, const std::vector<TraceProblem>& problems) {
    std::size_t deviceWidth = 6;
    std::size_t commandWidth = 7;
    for (const TraceRow& row : rows) {
        deviceWidth = std::max(deviceWidth, row.device.size());
        commandWidth = std::max(commandWidth, row.command.size());
    }
    const std::size_t timeWidth = 12;
    std::string table = Pad("#", 6) + " " + Pad("time (s)", timeWidth) + " " + Pad("device", deviceWidth) + " " +
                        Pad("kind", 7) + " " + Pad("command", commandWidth) + " " + Pad("arg", 6) + " " +
                        Pad("sub", 3) + " details\n";
    for (const TraceRow& row : rows) {
        std::string details;
        for (const TraceField& field : row.fields) {
            details += (details.empty() ? "" : ", ") + field.name + " " + field.value;
        }
        if (!row.error.empty()) details += (details.empty() ? "" : "; ") + std::string("error ") + row.error;
        std::string line = Pad(std::to_string(row.exchange), 6) + " " + Pad(TimeText(row.timeMicroseconds), timeWidth) +
                           " " + Pad(row.device, deviceWidth) + " " + Pad(row.kind, 7) + " " +
                           Pad(row.command, commandWidth) + " " + Pad(row.argument, 6) + " " + Pad(row.subCode, 3) +
                           " " + details;
        line.erase(line.find_last_not_of(' ') + 1);
        table += TerminalText(line) + "\n";
        for (const std::string& flag : row.flags) table += Pad("", 6) + " !! " + TerminalText(flag) + "\n";
    }
    for (const TraceProblem& problem : problems) {
        table += Pad(std::to_string(problem.line), 6) + " (not read: " + TerminalText(problem.message) + ")\n";
    }
    return table;
}

std::string FormatTraceRowJson(const TraceRow& row) {
    nlohmann::ordered_json line{{"exchange", row.exchange}};
    if (row.timeMicroseconds) line["time_us"] = *row.timeMicroseconds;
    line["device"] = row.device;
    line["kind"] = row.kind;
    if (!row.command.empty()) line["command"] = row.command;
    if (!row.argument.empty()) line["argument"] = row.argument;
    if (!row.subCode.empty()) line["sub_code"] = row.subCode;
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    for (const TraceField& field : row.fields) fields[field.name] = field.value;
    line["fields"] = fields;
    if (!row.error.empty()) line["error"] = row.error;
    line["flags"] = row.flags;
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string FormatTraceProblemJson(const TraceProblem& problem) {
    const nlohmann::ordered_json line{{"exchange", problem.line}, {"unreadable", problem.message}};
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestrane
