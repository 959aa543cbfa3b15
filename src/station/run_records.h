#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "station/record_file.h"
#include "station/unit_record.h"

namespace kestrane::station {

// What goes into every record besides the unit's own figures.
struct RecordHeader {
    std::string host;
    std::optional<FileRecord> bootImage;
    std::optional<FileRecord> img;
    std::optional<FileRecord> bit;
    std::optional<std::string> parametersName;
};

struct StationResult {
    int worked = 0;
    int verified = 0;
    int notWorked = 0;  // units left held by another program when the station ended
    // Boards waiting, or plugged in, after the first stop: "port serial".
    std::vector<std::string> notTaken;
    bool recordErrors = false;
    bool AllVerified() const { return worked == verified && notWorked == 0 && !recordErrors; }
};
// Why a run did not end with every unit verified, one sentence each; none
// when it did. Both front ends say these on standard error.
std::vector<std::string> NotAllVerifiedReasons(const StationResult& result, const std::string& recordPath);

// The records of one run: each begins with what the run gives all of them
// and is written whole, from any job's thread.
class RunRecords {
public:
    RunRecords(RecordWriter& writer, RecordHeader header, std::int64_t runStartMs, std::uint32_t randomPart);

    // A unit's record at `slot` from `start` (UTC text), before its own figures.
    UnitRecord Begin(const std::string& slot, std::string start) const;
    const RecordHeader& Header() const { return header_; }
    std::int64_t RunStartMs() const { return runStartMs_; }

    // Empty when written; otherwise why not.
    std::string Write(const UnitRecord& record) { return writer_.Append(record); }

private:
    RecordWriter& writer_;
    const RecordHeader header_;
    const std::int64_t runStartMs_;
    const std::string runId_;
};

}  // namespace kestrane::station
