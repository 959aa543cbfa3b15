#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "cli/command_context.h"
#include "cli/command_groups.h"
#include "station/record_file.h"
#include "station/record_summary.h"

namespace kestrane::cli {
namespace {

using station::RecordSummary;
using station::UnitOutcome;
using station::UnitRecord;

std::string UnitsPerHourText(const RecordSummary& summary) {
    if (!summary.unitsPerHour) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", *summary.unitsPerHour);
    return text;
}

std::string FailedByStepText(const RecordSummary& summary) {
    std::string text;
    for (const auto& [step, count] : summary.failedByStep) {
        text += (text.empty() ? " (" : ", ") + step + ": " + std::to_string(count);
    }
    return text.empty() ? text : text + ")";
}

std::string WhatHappened(const UnitRecord& record) {
    switch (record.outcome) {
        case UnitOutcome::Failed: return "failed at " + record.failedStep + ": " + record.error;
        case UnitOutcome::Unplugged: return "unplugged during " + record.reached;
        case UnitOutcome::Interrupted: return "interrupted during " + record.reached;
        case UnitOutcome::Verified: break;
    }
    return "verified";
}

nlohmann::json UnitJson(const UnitRecord& record) {
    nlohmann::json unit = {{"start", record.start},
                           {"slot", record.slot},
                           {"serial", record.serial},
                           {"outcome", std::string(station::UnitOutcomeName(record.outcome))}};
    if (record.outcome == UnitOutcome::Failed) {
        unit["failed_step"] = record.failedStep;
        unit["error"] = record.error;
    } else {
        unit["reached"] = record.reached;
    }
    return unit;
}

void PrintSummary(CommandContext& context, const std::string& path, const RecordSummary& summary) {
    TerminalOperator& ui = context.ui;
    ui.PrintLine(path + ": " + std::to_string(summary.units) + " units" +
                 (summary.units > 0 ? ", " + summary.firstStart + " to " + summary.lastEnd : std::string()));
    ui.PrintLine("verified: " + std::to_string(summary.verified));
    ui.PrintLine("failed: " + std::to_string(summary.failed) + FailedByStepText(summary));
    ui.PrintLine("unplugged: " + std::to_string(summary.unplugged));
    ui.PrintLine("interrupted: " + std::to_string(summary.interrupted));
    ui.PrintLine("programmed again: " + std::to_string(summary.programmedAgain));
    ui.PrintLine("units per hour: " + UnitsPerHourText(summary));
    if (summary.notVerified.empty()) return;
    ui.PrintLine("not verified:");
    for (const UnitRecord& record : summary.notVerified) {
        ui.PrintLine("  " + record.start + "  slot " + record.slot + "  serial " +
                     (record.serial.empty() ? "-" : record.serial) + "  " + WhatHappened(record));
    }
}

int Records(CommandContext& context, const std::string& path) {
    const station::RecordFileContents contents = station::ReadRecordFile(path);
    if (!contents.error.empty()) return context.UsageError(contents.error);
    const RecordSummary summary = station::Summarize(contents.records);
    PrintSummary(context, path, summary);
    nlohmann::json skipped = nlohmann::json::array();
    for (const station::SkippedLine& line : contents.skipped) {
        skipped.push_back({{"line", line.lineNumber}, {"reason", line.reason}});
        context.ui.PrintLine("line " + std::to_string(line.lineNumber) + " skipped: " + line.reason);
    }
    nlohmann::json failed = nlohmann::json::object();
    for (const auto& [step, count] : summary.failedByStep) failed[step] = count;
    nlohmann::json notVerified = nlohmann::json::array();
    for (const UnitRecord& record : summary.notVerified) notVerified.push_back(UnitJson(record));
    context.result["units"] = summary.units;
    context.result["verified"] = summary.verified;
    context.result["failed"] = summary.failed;
    context.result["failed_by_step"] = failed;
    context.result["unplugged"] = summary.unplugged;
    context.result["interrupted"] = summary.interrupted;
    context.result["programmed_again"] = summary.programmedAgain;
    context.result["units_per_hour"] = summary.unitsPerHour ? nlohmann::json(*summary.unitsPerHour) : nlohmann::json();
    context.result["not_verified"] = notVerified;
    context.result["skipped_lines"] = skipped;
    return kExitDone;
}

}  // namespace

void RegisterRecordCommands(CLI::App& app, std::vector<Command>& commands) {
    auto file = std::make_shared<std::string>();
    CLI::App* records = app.add_subcommand(
        "records",
        "Totals of a station's record file: verified, failed by step, units per hour, and the units not verified");
    records->add_option("FILE", *file, "Record file written by kestrane station")->required()->check(ReadableFile());
    commands.push_back({records, [file](CommandContext& c) { return Records(c, *file); }, false});
}

}  // namespace kestrane::cli
