#include "trace/trace_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "base/json_text.h"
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

void AppendPadded(std::string& out, std::string_view text, std::size_t width) {
    out += text;
    if (text.size() < width) out.append(width - text.size(), ' ');
}

std::string Pad(std::string_view text, std::size_t width) {
    std::string padded;
    AppendPadded(padded, text, width);
    return padded;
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
    // One line at a time in one buffer: a trace has thousands of rows.
    std::string line;
    for (const TraceRow& row : rows) {
        line.clear();
        const auto column = [&line](std::string_view text, std::size_t width) {
            AppendPadded(line, text, width);
            line += ' ';
        };
        column(std::to_string(row.exchange), 6);
        column(TimeText(row.timeMicroseconds), timeWidth);
        column(row.device, deviceWidth);
        column(row.kind, 7);
        column(row.command, commandWidth);
        column(row.argument, 6);
        column(row.subCode, 3);
        bool first = true;
        for (const TraceField& field : row.fields) {
            line += first ? "" : ", ";
            line += field.name;
            line += ' ';
            line += field.value;
            first = false;
        }
        if (!row.error.empty()) {
            line += first ? "error " : "; error ";
            line += row.error;
        }
        line.erase(line.find_last_not_of(' ') + 1);
        AppendTerminalText(table, line);
        table += '\n';
        for (const std::string& flag : row.flags) {
            AppendPadded(table, "", 6);
            table += " !! ";
            AppendTerminalText(table, flag);
            table += '\n';
        }
    }
    for (const TraceProblem& problem : problems) {
        AppendPadded(table, std::to_string(problem.line), 6);
        table += " (not read: ";
        AppendTerminalText(table, problem.message);
        table += ")\n";
    }
    return table;
}

// Written as the ordered JSON object it was once built as, byte for byte: the
// members in this order, a field name given twice in its first place with its
// last value.
std::string FormatTraceRowJson(const TraceRow& row) {
    std::string line = "{\"exchange\":" + std::to_string(row.exchange);
    if (row.timeMicroseconds) line += ",\"time_us\":" + std::to_string(*row.timeMicroseconds);
    const auto member = [&line](std::string_view name, std::string_view text) {
        line += ",\"";
        line += name;
        line += "\":";
        AppendJsonString(line, text);
    };
    member("device", row.device);
    member("kind", row.kind);
    if (!row.command.empty()) member("command", row.command);
    if (!row.argument.empty()) member("argument", row.argument);
    if (!row.subCode.empty()) member("sub_code", row.subCode);
    line += ",\"fields\":{";
    const auto& fields = row.fields;
    bool first = true;
    for (auto field = fields.begin(); field != fields.end(); ++field) {
        const auto named = [&field](const TraceField& other) { return other.name == field->name; };
        if (std::any_of(fields.begin(), field, named)) continue;
        const auto last = std::find_if(fields.rbegin(), fields.rend(), named);
        line += first ? "" : ",";
        AppendJsonString(line, field->name);
        line += ':';
        AppendJsonString(line, last->text.value_or(last->value));
        first = false;
    }
    line += '}';
    if (!row.error.empty()) member("error", row.error);
    line += ",\"flags\":[";
    for (std::size_t i = 0; i < row.flags.size(); ++i) {
        line += i == 0 ? "" : ",";
        AppendJsonString(line, row.flags[i]);
    }
    line += "]}";
    return line;
}

std::string FormatTraceProblemJson(const TraceProblem& problem) {
    std::string line = "{\"exchange\":" + std::to_string(problem.line) + ",\"unreadable\":";
    AppendJsonString(line, problem.message);
    return line + "}";
}

}  // namespace kestrane
