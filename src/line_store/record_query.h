#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "line_store/pg_connection.h"
#include "station/record_summary.h"
#include "station/unit_record.h"

namespace kestrane::line {

// Which of the line's records a question is about; each part that is set
// narrows it. Times are as PostgreSQL reads them ("2026-12-16",
// "2026-12-16T08:00:00Z"), and compared with each unit's end.
struct RecordQuery {
    std::optional<std::string> since;
    std::optional<std::string> until;
    std::optional<std::string> host;
    std::optional<std::string> serial;
};

struct FetchedRecords {
    std::vector<station::UnitRecord> records;  // in the order they ended
    int unreadable = 0;                        // stored lines this build cannot read (a newer station's)
};
Result<FetchedRecords> FetchRecords(PgConnection& db, const RecordQuery& query);

// The line's totals, and each station's (by host name).
struct LineTotals {
    station::RecordSummary line;
    std::map<std::string, station::RecordSummary> stations;
};

// The line's totals as the database counts them, whatever the number of
// records: the counts and the runs' times come grouped from the server,
// and of the units not verified only the first `listed` (by end) are read,
// the rest counted in `notVerifiedLeftOut`.
constexpr std::size_t kListedNotVerified = 1000;
struct CountedLine {
    LineTotals totals;
    int unreadable = 0;  // listed lines this build cannot read (a newer station's)
};
Result<CountedLine> CountLine(PgConnection& db, const RecordQuery& query, std::size_t listed = kListedNotVerified);

}  // namespace kestrane::line
