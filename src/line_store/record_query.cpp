/*
 * Answers questions about the stored records, either with the records themselves or with totals
 * over them. Both ways share one WHERE clause and its four values, so the same query selects by
 * the same rules. The totals are built in an order that matters: the grouped counts first, then
 * the runs' times, whose hourly rate needs the verified count, then the listed units, each taken
 * off the number left out. A line that cannot be parsed is counted and passed over, and does not
 * fail the call.
 */
#include "line_store/record_query.h"

#include <algorithm>
#include <utility>

#include "station/run_figures.h"
#include "station/utc_time.h"

namespace kestrane::line {

namespace {

// Every part is a value of its own ($1 to $4): a NULL leaves that part out.
constexpr const char* kWhere =
    " WHERE ($1::timestamptz IS NULL OR ended >= $1::timestamptz) "
    "AND ($2::timestamptz IS NULL OR ended < $2::timestamptz) "
    "AND ($3::text IS NULL OR host = $3) AND ($4::text IS NULL OR serial = $4)";

// The order is that of $1 to $4 in `kWhere`. A part that is not set travels as NULL, which
// switches its condition off.
PgParams ParamsOf(const RecordQuery& query) { return {query.since, query.until, query.host, query.serial}; }

// Takes one group of the grouped count, so it adds to what is there. Three units failed at one
// step, one of them programmed again, add 3 to `units`, `failed` and that step, and 1 to
// `programmedAgain`.
void AddCount(station::RecordSummary& summary, const std::string& outcome, const std::string& step, int count,
              int again) {
    summary.units += count;
    summary.programmedAgain += again;
    if (outcome == "verified") {
        summary.verified += count;
        return;
    }
    // Every unit not verified starts as left out; CountLine takes one off for each it lists. An
    // outcome none of the branches below knows still counts here and in `units`.
    summary.notVerifiedLeftOut += count;
    if (outcome == "failed") {
        summary.failed += count;
        summary.failedByStep[step] += count;
    } else if (outcome == "unplugged") {
        summary.unplugged += count;
    } else if (outcome == "interrupted") {
        summary.interrupted += count;
    }
}

// What the runs' times make of a summary: its first start, last end and
// the verified units over the time at least one run was going.
void AddTimes(station::RecordSummary& summary, const std::vector<std::pair<station::RunSpan, std::int64_t>>& runs) {
    std::vector<station::RunSpan> spans;
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> last;
    for (const auto& [span, firstStart] : runs) {
        spans.push_back(span);
        // The first start is that of a unit, not the span's begin, which may be the earlier start
        // of the run itself.
        if (!first || firstStart < *first) first = firstStart;
        if (!last || span.end > *last) last = span.end;
    }
    if (first) summary.firstStart = station::FormatUtc(*first);
    if (last) summary.lastEnd = station::FormatUtc(*last);
    // Reads `verified`, so the counts must be complete before this is called.
    summary.unitsPerHour = station::UnitsPerHour(summary.verified, station::TimeRunning(std::move(spans)));
}

}  // namespace

Result<CountedLine> CountLine(PgConnection& db, const RecordQuery& query, std::size_t listed) {
    CountedLine counted;
    LineTotals& totals = counted.totals;
    // The station writes the flag exactly so; inside a string its quotes
    // would be escaped, so no serial can look like it.
    Result<PgRows> counts =
        db.Query(std::string("SELECT host, outcome, coalesce(nullif(failed_step, ''), 'unknown step'), count(*), "
                             "count(*) FILTER (WHERE line LIKE '%\"programmed_again\":true%') FROM kestrane_records") +
                     kWhere + " GROUP BY 1, 2, 3",
                 ParamsOf(query));
    if (!counts) return counts.Failure();
    for (const auto& row : counts->rows) {
        const std::string outcome = row[1].value_or("");
        const std::string step = row[2].value_or("");
        const int count = static_cast<int>(WholeNumberCell(row[3]));
        const int again = static_cast<int>(WholeNumberCell(row[4]));
        // Each group goes in twice, to the line and to its station, whose summary is created by
        // its first group.
        AddCount(totals.line, outcome, step, count, again);
        AddCount(totals.stations[row[0].value_or("")], outcome, step, count, again);
    }
    // `kWhere` puts each OR in parentheses, so conditions can be appended with AND. Records
    // lacking either time are left out here, though they were counted above. The times are whole
    // milliseconds since the epoch, rounded down.
    Result<PgRows> runs =
        db.Query(std::string("SELECT host, run, floor(extract(epoch FROM min(started)) * 1000)::bigint, "
                             "floor(extract(epoch FROM max(ended)) * 1000)::bigint FROM kestrane_records") +
                     kWhere + " AND started IS NOT NULL AND ended IS NOT NULL GROUP BY 1, 2",
                 ParamsOf(query));
    if (!runs) return runs.Failure();
    std::vector<std::pair<station::RunSpan, std::int64_t>> lineRuns;
    std::map<std::string, std::vector<std::pair<station::RunSpan, std::int64_t>>> stationRuns;
    for (const auto& row : runs->rows) {
        const std::int64_t firstStart = WholeNumberCell(row[2]);
        // A run's records without its start in its name count from the first of them.
        const std::int64_t begin = station::RunStartOf(row[1].value_or("")).value_or(firstStart);
        // The smaller of the two keeps a span from beginning after its own first unit. With 1000
        // from the run's name, a first start of 5000 and an end of 9000, the span is 1000 to 9000;
        // with 6000 from the name it begins at 5000.
        const std::pair run{station::RunSpan{std::min(begin, firstStart), WholeNumberCell(row[3])}, firstStart};
        lineRuns.push_back(run);
        stationRuns[row[0].value_or("")].push_back(run);
    }
    AddTimes(totals.line, lineRuns);
    // A station without a timed run gets an empty list here, and its first start and last end stay
    // unset.
    for (auto& [host, summary] : totals.stations) AddTimes(summary, stationRuns[host]);
    PgParams params = ParamsOf(query);
    params.push_back(std::to_string(listed));
    // The `id` settles the order of units that ended at the same time, so the limit cuts at a
    // definite place.
    Result<PgRows> notVerified = db.Query(std::string("SELECT line FROM kestrane_records") + kWhere +
                                              " AND outcome <> 'verified' ORDER BY ended, id LIMIT $5::bigint",
                                          params);
    if (!notVerified) return notVerified.Failure();
    for (const auto& row : notVerified->rows) {
        station::ParsedRecord parsed = station::ParseRecordLine(row.at(0).value_or(""));
        if (!parsed.record) {
            // An unreadable line stays in `notVerifiedLeftOut`, as nothing is taken off for it. Of
            // 1200 units not verified, with 1000 listed and 3 of those unreadable, 997 are kept
            // and 203 remain left out.
            ++counted.unreadable;
            continue;
        }
        station::RecordSummary& own = totals.stations[parsed.record->host];
        // The line and the station each keep a copy of the record, and each count drops by one
        // with it.
        for (station::RecordSummary* summary : {&totals.line, &own}) {
            summary->notVerified.push_back(*parsed.record);
            --summary->notVerifiedLeftOut;
        }
    }
    return counted;
}

Result<FetchedRecords> FetchRecords(PgConnection& db, const RecordQuery& query) {
    // There is no limit: all matching lines are held in memory at once.
    Result<PgRows> rows =
        db.Query(std::string("SELECT line FROM kestrane_records") + kWhere + " ORDER BY ended, id", ParamsOf(query));
    if (!rows) return rows.Failure();
    FetchedRecords fetched;
    fetched.records.reserve(rows->rows.size());
    for (const auto& row : rows->rows) {
        station::ParsedRecord parsed = station::ParseRecordLine(row.at(0).value_or(""));
        if (parsed.record) {
            fetched.records.push_back(std::move(*parsed.record));
        } else {
            // The records kept and this count together make up the rows read, so a caller can tell
            // that some are absent.
            ++fetched.unreadable;
        }
    }
    return fetched;
}

}  // namespace kestrane::line
