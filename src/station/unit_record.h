#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrane::station {

// How a unit's job ended.
enum class UnitOutcome { Verified, Failed, Unplugged, Interrupted };
std::string_view UnitOutcomeName(UnitOutcome outcome);

enum class StepResult { Ok, Failed, Unplugged, Interrupted };
std::string_view StepResultName(StepResult result);

// The steps of a job, in the order they run; a unit that arrives with
// firmware starts at "download".
namespace step {
inline constexpr std::string_view kBoot = "boot";                      // boot image into RAM
inline constexpr std::string_view kWaitAfterBoot = "wait-after-boot";  // the unit it became, at the same port
inline constexpr std::string_view kDownload = "download";              // firmware set and parameters
inline constexpr std::string_view kReset = "reset";
inline constexpr std::string_view kWaitAfterReset = "wait-after-reset";
inline constexpr std::string_view kStatus = "status";  // the status words, judged by the line's rules
// Not a step of the unit's own: a board pulled out before a job took it
// (its port still busy with the board before, or no job free).
inline constexpr std::string_view kWaiting = "waiting";
}  // namespace step

struct StepRecord {
    std::string step;
    StepResult result = StepResult::Ok;
    std::int64_t milliseconds = 0;
    std::string error;  // what went wrong, when not Ok
};

struct FileRecord {
    std::string name;
    std::uint64_t size = 0;
    std::string sha256;
};

// One line of the record file: one job, from the unit appearing at its slot
// to its outcome.
struct UnitRecord {
    std::string run;    // the run's id, beginning with when it began: groups the records of one run
    // Its number in the run, from 1, given once as it is written; 0 in files
    // from before records carried one (they are numbered by their place).
    std::int64_t seq = 0;
    // The run was started to send its records to the line's database
    // (--record-db): a catch-up sends only such runs, and the runs from
    // before records were numbered.
    bool forLine = false;
    std::string start;  // UTC ISO 8601 with milliseconds
    std::string end;
    std::string host;
    std::string slot;  // USB port path: bus, then the port chain (1-2.3)
    std::string serial;
    std::string product;
    bool programmedAgain = false;  // this serial was already worked in this run
    // Other ports that had a board of this serial while this one was worked:
    // two boards that answer to one serial cannot be told apart afterwards.
    std::vector<std::string> sameSerialAt;
    std::optional<FileRecord> bootImage;  // only for a unit that arrived in boot mode
    std::optional<FileRecord> img;
    std::optional<FileRecord> bit;
    std::optional<std::string> parametersName;
    std::optional<std::string> parametersSha256;  // of the 292-byte block as sent
    // Of the parameter file's bytes: unlike the block, which carries its write
    // stamp, the same for the same file in every run and on every station.
    std::optional<std::string> parametersFileSha256;
    std::vector<StepRecord> steps;
    std::optional<std::array<std::uint32_t, 2>> statusWords;  // as Read Status answered after Reset
    UnitOutcome outcome = UnitOutcome::Failed;
    std::string failedStep;  // Failed: the step that failed
    std::string error;       // Failed: its error text
    std::string reached;     // Unplugged, Interrupted: the step it was in
};

// One JSON object, no line break inside (strings are escaped).
std::string ToJsonLine(const UnitRecord& record);

struct ParsedRecord {
    std::optional<UnitRecord> record;
    std::string error;  // why the line is not a record
};
ParsedRecord ParseRecordLine(std::string_view line);

}  // namespace kestrane::station
