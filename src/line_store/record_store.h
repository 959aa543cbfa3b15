#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/result.h"
#include "line_store/pg_connection.h"
#include "station/record_file.h"
#include "station/unit_record.h"

namespace kestrane::line {

// A record as the station wrote it into its file, and its place in its run:
// (run, seq) names it on the whole line.
struct LineRecord {
    std::int64_t seq = 0;
    std::string line;  // the JSON exactly as written, without the line break
    station::UnitRecord record;
};

// Records go in transactions of at most this many, so a long catch-up
// neither holds one huge transaction nor pays one round trip a record.
constexpr std::size_t kRecordBatch = 200;

// The advisory lock every store holds until it commits.
constexpr std::int64_t kStoreLockKey = 0x6b657374'72656373;  // "kestrecs"

// Stores the records in one transaction, one store at a time on the line. One already stored (sent again
// after a lost answer or a restart) is left as it is: each is stored once.
Result<void> StoreRecords(PgConnection& db, const std::vector<LineRecord>& records);

// The numbers (seq) of the records of `run` the database holds.
Result<std::set<std::int64_t>> StoredNumbers(PgConnection& db, const std::string& run);

// The records of the file the database does not hold, in the file's order:
// compared by name (run and number), never by count, so one record missing
// and another there twice never pass for a run complete. Only runs started
// with --record-db count, and those from before records carried a number
// (which cannot say).
Result<std::vector<LineRecord>> UnsentRecords(PgConnection& db, const station::RecordFileContents& file);

// Each run's records in a record file, under the number each line carries;
// a line from before records carried one is numbered by its place, from 1
// in the order its run's lines were written.
std::vector<LineRecord> NumberedByRun(const station::RecordFileContents& file);

}  // namespace kestrane::line
