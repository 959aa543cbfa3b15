#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "line_store/pg_connection.h"

namespace kestrane::line {

// The questions the line view asks of the line's tables, answered as plain
// values: only this file knows where the answers lie.

struct UnitFigures {
    std::int64_t lastHour = 0;  // verified in the last hour
    std::int64_t verified = 0;  // the rest over the shift
    std::int64_t failed = 0;
    std::int64_t unplugged = 0;
    std::int64_t interrupted = 0;
    std::int64_t units = 0;
};

struct PortRow {
    std::string slot;
    std::string state;
    std::string step;
    std::int64_t percent = -1;
    std::string serial;
    std::string detail;
};

struct StationRow {
    std::string host;
    std::string run;
    std::string heartbeat;  // UTC, ISO 8601
    std::int64_t heartbeatAgeSeconds = 0;
    std::int64_t waiting = 0;
    std::optional<std::string> ended;  // UTC, ISO 8601: when its run ended; none while it runs
    UnitFigures figures;
    std::vector<PortRow> ports;  // in the station's port order
};

struct StepCount {
    std::string step;
    std::int64_t count = 0;
};

struct FailedUnit {
    std::string ended;  // UTC, ISO 8601
    std::string host;
    std::string slot;
    std::string serial;
    std::string step;
    std::string line;  // the record as stored
};

// The line as the database has it now, the figures over the last
// `shiftHours`: each station with a live row, in host order.
struct LineSnapshot {
    std::string now;  // the database's, UTC
    UnitFigures line;
    std::vector<StationRow> stations;
    std::vector<StepCount> failedBySteps;  // most first
    std::vector<FailedUnit> lastFailed;    // the latest first, at most `failuresListed`
};
Result<LineSnapshot> ReadLineSnapshot(PgConnection& db, int shiftHours, int failuresListed = 10);

struct StoredLine {
    std::int64_t id = 0;
    std::string line;
};

// The records that ended in [since, until), by id after `after`, at most `limit`.
Result<std::vector<StoredLine>> RecordsAfter(PgConnection& db, std::int64_t after,
                                             const std::optional<std::string>& since,
                                             const std::optional<std::string>& until, std::int64_t limit);

// Every record of one serial, in the order they ended.
Result<std::vector<StoredLine>> RecordsOfSerial(PgConnection& db, const std::string& serial);

// Whether PostgreSQL reads `text` as a time; a failure is the connection's.
Result<bool> ReadsAsTime(PgConnection& db, const std::string& text);

}  // namespace kestrane::line
