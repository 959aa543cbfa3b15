#pragma once

// trace-show's table and JSON lines as they were written before they were
// made without temporaries and without a JSON document per row: kept in the
// tests alone, as the reference the writers of today are held against.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "base/unicode.h"
#include "trace/trace_decoder.h"
#include "trace/trace_reader.h"

namespace kestrane::reference {

inline bool IsControl(std::string_view sequence, Tabs tabs) {
    const auto lead = static_cast<unsigned char>(sequence[0]);
    if (sequence.size() == 1) return (lead < 0x20 && !(lead == '\t' && tabs == Tabs::Keep)) || lead == 0x7F;
    return lead == 0xC2 && static_cast<unsigned char>(sequence[1]) <= 0x9F;  // U+0080 to U+009F
}

inline void AppendEscaped(std::string& out, std::string_view bytes) {
    for (const char c : bytes) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
        out += escaped;
    }
}

inline std::string TerminalText(std::string_view text, Tabs tabs = Tabs::Escape) {
    std::string shown;
    shown.reserve(text.size());
    while (!text.empty()) {
        const Utf8Step step = DecodeUtf8(text);
        const std::string_view sequence = text.substr(0, step.length);
        if (!step.wellFormed || IsControl(sequence, tabs)) {
            AppendEscaped(shown, sequence);
        } else {
            shown += sequence;
        }
        text.remove_prefix(sequence.size());
    }
    return shown;
}

inline std::string TimeText(const std::optional<std::int64_t>& microseconds) {
    if (!microseconds) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(*microseconds) / 1e6);
    return text;
}

inline std::string Pad(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

inline std::string FormatTraceTable(const std::vector<TraceRow>& rows, const std::vector<TraceProblem>& problems) {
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

inline std::string FormatTraceRowJson(const TraceRow& row) {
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

inline std::string FormatTraceProblemJson(const TraceProblem& problem) {
    const nlohmann::ordered_json line{{"exchange", problem.line}, {"unreadable", problem.message}};
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kestrane::reference
