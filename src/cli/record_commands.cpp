#include <CLI/CLI.hpp>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include "cli/command_context.h"
#include "cli/command_groups.h"
#include "line_store/pg_connection.h"
#include "line_store/record_query.h"
#include "line_store/schema.h"
#include "station/record_file.h"
#include "station/record_summary.h"
#include "station/summary_json.h"

namespace kestrane::cli {
namespace {

using station::RecordSummary;
using station::SummaryJson;
using station::UnitJson;
using station::UnitOutcome;
using station::UnitRecord;

// A missing rate prints as "-", which keeps it apart from a real rate of 0.0.
std::string UnitsPerHourText(const RecordSummary& summary) {
    if (!summary.unitsPerHour) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", *summary.unitsPerHour);
    return text;
}

// Two failures at step A and one at step B give " (A: 2, B: 1)". The opening bracket comes with
// the first entry and the closing one only if there was an entry, so no failures add nothing to
// the line.
std::string FailedByStepText(const RecordSummary& summary) {
    std::string text;
    for (const auto& [step, count] : summary.failedByStep) {
        text += (text.empty() ? " (" : ", ") + step + ": " + std::to_string(count);
    }
    return text.empty() ? text : text + ")";
}

// Unplugged and interrupted units name the step they had reached; a failed one names the step that
// failed and its error. Verified leaves the switch for the return below it.
std::string WhatHappened(const UnitRecord& record) {
    switch (record.outcome) {
        case UnitOutcome::Failed: return "failed at " + record.failedStep + ": " + record.error;
        case UnitOutcome::Unplugged: return "unplugged during " + record.reached;
        case UnitOutcome::Interrupted: return "interrupted during " + record.reached;
        case UnitOutcome::Verified: break;
    }
    return "verified";
}

enum class Stations { Unnamed, Named };

void PrintSummary(CommandContext& context, const std::string& what, const RecordSummary& summary,
                  Stations stations = Stations::Unnamed) {
    TerminalSink& terminal = context.terminal;
    terminal.PrintLine(what + ": " + std::to_string(summary.units) + " units" +
                       (summary.units > 0 ? ", " + summary.firstStart + " to " + summary.lastEnd : std::string()));
    terminal.PrintLine("verified: " + std::to_string(summary.verified));
    terminal.PrintLine("failed: " + std::to_string(summary.failed) + FailedByStepText(summary));
    terminal.PrintLine("unplugged: " + std::to_string(summary.unplugged));
    terminal.PrintLine("interrupted: " + std::to_string(summary.interrupted));
    terminal.PrintLine("programmed again: " + std::to_string(summary.programmedAgain));
    terminal.PrintLine("units per hour: " + UnitsPerHourText(summary));
    if (summary.notVerified.empty()) return;
    terminal.PrintLine("not verified:");
    for (const UnitRecord& record : summary.notVerified) {
        const std::string station = stations == Stations::Named ? "  station " + record.host : std::string();
        terminal.PrintLine("  " + record.start + station + "  slot " + record.slot + "  serial " +
                           (record.serial.empty() ? "-" : record.serial) + "  " + WhatHappened(record));
    }
    if (summary.notVerifiedLeftOut > 0) {
        terminal.PrintLine("  and " + std::to_string(summary.notVerifiedLeftOut) +
                           " more not listed (narrow it with --since, --until or --host)");
    }
}

int Records(CommandContext& context, const std::string& path) {
    const station::RecordFileContents contents = station::ReadRecordFile(path);
    // A file that cannot be read as a whole ends the command here, before anything is printed.
    // Single lines that were skipped do not: they are listed after the summary and the command
    // still succeeds.
    if (!contents.error.empty()) return context.UsageError(contents.error);
    const RecordSummary summary = station::Summarize(contents.records);
    PrintSummary(context, path, summary);
    nlohmann::json skipped = nlohmann::json::array();
    for (const station::SkippedLine& line : contents.skipped) {
        skipped.push_back({{"line", line.lineNumber}, {"reason", line.reason}});
        context.terminal.PrintLine("line " + std::to_string(line.lineNumber) + " skipped: " + line.reason);
    }
    // update merges the summary's keys into the top level of the result, beside whatever is
    // already there, instead of nesting them.
    context.result.update(SummaryJson(summary));
    context.result["skipped_lines"] = skipped;
    return kExitDone;
}

// What the options ask of the database. The parser writes straight into these fields, so the
// object must outlive registration; the callback shares ownership of it.
struct LineQuestion {
    std::string conninfo;
    line::RecordQuery query;
};

nlohmann::json HistoryJson(const UnitRecord& record) {
    nlohmann::json unit = UnitJson(record);
    unit["end"] = record.end;
    unit["host"] = record.host;
    // Only the first entry spells out std::pair: the list's element type is deduced from it and
    // the other two convert to it, so the three file fields must share one type. A file the record
    // does not have gets no key at all, not a null.
    for (const auto& [name, file] : {std::pair{"img", record.img}, {"bit", record.bit}, {"boot_image", record.bootImage}}) {
        if (file) unit[name] = {{"name", file->name}, {"sha256", file->sha256}};
    }
    return unit;
}

// Returns an empty string for a missing file, so PrintHistory can append all three kinds without
// asking. The hash is cut to its first 12 characters for reading; HistoryJson gives it in full.
std::string FileText(const char* kind, const std::optional<station::FileRecord>& file) {
    if (!file) return "";
    return std::string("  ") + kind + " " + file->name + " (sha256 " + file->sha256.substr(0, 12) + ")";
}

// Each time the serial was worked, anywhere on the line: where, when, with
// which files, and what came of it.
void PrintHistory(CommandContext& context, const std::string& serial, const std::vector<UnitRecord>& records) {
    context.terminal.PrintLine("serial " + serial + ": worked " + std::to_string(records.size()) +
                         (records.size() == 1 ? " time" : " times"));
    // Starts as an array, so a serial with no records gives [] in the result and "worked 0 times"
    // on the terminal.
    nlohmann::json history = nlohmann::json::array();
    for (const UnitRecord& record : records) {
        context.terminal.PrintLine("  " + record.start + " to " + record.end + "  " + record.host + " port " + record.slot +
                             "  " + WhatHappened(record) + FileText("img", record.img) + FileText("bit", record.bit) +
                             FileText("boot image", record.bootImage));
        history.push_back(HistoryJson(record));
    }
    context.result["history"] = history;
}

void NoteUnreadable(CommandContext& context, int unreadable) {
    if (unreadable > 0) {
        context.terminal.PrintLine(std::to_string(unreadable) +
                                   " stored records cannot be read by this kestrane (written by a newer one?) and are "
                                   "left out of the list");
    }
    context.result["unreadable_records"] = unreadable;
}

// The line's totals, then each station's, from the records in the database.
int LineRecords(CommandContext& context, const LineQuestion& question) {
    if (Result<void> usable = line::CheckConninfo(question.conninfo); !usable) {
        return context.UsageError(usable.Failure().message);
    }
    Result<std::unique_ptr<line::PgConnection>> db = line::PgConnection::Open(question.conninfo, line::kConnectWithinTenSeconds);
    Result<void> schema = db ? line::CheckSchema(**db) : Result<void>(db.Failure());
    if (!schema) {
        context.Refuse(schema.Failure().message);
        return kExitFailed;
    }
    if (question.query.serial) {
        Result<line::FetchedRecords> fetched = line::FetchRecords(**db, question.query);
        if (!fetched) {
            context.Refuse(fetched.Failure().message);
            return kExitFailed;
        }
        NoteUnreadable(context, fetched->unreadable);
        PrintHistory(context, *question.query.serial, fetched->records);
        return kExitDone;
    }
    Result<line::CountedLine> counted = line::CountLine(**db, question.query);
    if (!counted) {
        context.Refuse(counted.Failure().message);
        return kExitFailed;
    }
    NoteUnreadable(context, counted->unreadable);
    const line::LineTotals& totals = counted->totals;
    PrintSummary(context, "line", totals.line, Stations::Named);
    context.result.update(SummaryJson(totals.line));
    nlohmann::json stations = nlohmann::json::object();
    for (const auto& [host, summary] : totals.stations) {
        context.terminal.PrintLine("");
        PrintSummary(context, "station " + host, summary);
        stations[host] = SummaryJson(summary);
    }
    context.result["stations"] = stations;
    return kExitDone;
}

}  // namespace

void RegisterRecordCommands(CLI::App& app, std::vector<Command>& commands) {
    auto file = std::make_shared<std::string>();
    auto question = std::make_shared<LineQuestion>();
    CLI::App* records = app.add_subcommand(
        "records",
        "Totals of a station's record file, or with --db of the whole line and each station: verified, failed by "
        "step, units per hour, and the units not verified; with --serial one unit's history");
    // Kept so that --db can exclude it: one run reads either a file or the database.
    CLI::Option* fileOption =
        records->add_option("FILE", *file, "Record file written by kestrane station")->check(ReadableFile());
    CLI::Option* db = records->add_option("--db", question->conninfo,
                                          "The line's PostgreSQL database (libpq connection string or service)")
                          ->option_text("CONNINFO")
                          ->excludes(fileOption);
    line::RecordQuery& query = question->query;
    // Each tuple holds a pointer into the shared question, so add_option binds to the real field
    // and not to a copy. An option not given leaves its field empty, which is how LineRecords
    // tells whether a serial was asked for. As above, the first tuple sets the type for the rest.
    for (auto [name, value, valueName, help] :
         {std::tuple{"--since", &query.since, "TIME", "Units that ended at or after TIME (\"2026-12-16\", ISO 8601)"},
          {"--until", &query.until, "TIME", "Units that ended before TIME"},
          {"--host", &query.host, "HOST", "Units worked at this station (its host name)"},
          {"--serial", &query.serial, "SN", "Every time this serial was worked, anywhere on the line"}}) {
        // These filters apply to the database query alone, so giving one without --db is refused
        // by the parser.
        records->add_option(name, *value, help)->option_text(valueName)->needs(db);
    }
    commands.push_back({records,
                        [file, question](CommandContext& c) {
                            // Neither FILE nor --db is marked as required, because either one will
                            // do; that one of them was given is checked here. An empty connection
                            // string counts as not given.
                            if (!question->conninfo.empty()) return LineRecords(c, *question);
                            if (file->empty()) return c.UsageError("records: give a record FILE, or --db CONNINFO");
                            return Records(c, *file);
                        },
                        false});
}

}  // namespace kestrane::cli
