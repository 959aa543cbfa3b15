/*
 * Reads stored records back through a filter done in SQL, and sums them up in memory. FetchRecords
 * parses each stored line again instead of rebuilding a record from columns; its records can then
 * go to SummarizeLine, which needs no database.
 */
#include "line_store/record_query.h"

namespace kestrane::line {

// `since` is inclusive and `until` exclusive, so 2026-12-16 to 2026-12-17 is one day. A row with
// no end time drops out once either is set, and otherwise sorts last.
Result<FetchedRecords> FetchRecords(PgConnection& db, const RecordQuery& query) {
    // Every part is a value of its own: a NULL leaves that part out.
    Result<PgRows> rows = db.Query(
        "SELECT line FROM kestrane_records "
        "WHERE ($1::timestamptz IS NULL OR ended >= $1::timestamptz) "
        "AND ($2::timestamptz IS NULL OR ended < $2::timestamptz) "
        "AND ($3::text IS NULL OR host = $3) AND ($4::text IS NULL OR serial = $4) "
        "ORDER BY ended, id",
        {query.since, query.until, query.host, query.serial});
    if (!rows) return rows.Failure();
    FetchedRecords fetched;
    fetched.records.reserve(rows->rows.size());
    for (const auto& row : rows->rows) {
        station::ParsedRecord parsed = station::ParseRecordLine(row.at(0).value_or(""));
        if (parsed.record) {
            fetched.records.push_back(std::move(*parsed.record));
        } else {
            // A line that does not parse is counted and skipped, so it does not fail the query.
            ++fetched.unreadable;
        }
    }
    return fetched;
}

LineTotals SummarizeLine(const std::vector<station::UnitRecord>& records) {
    std::map<std::string, std::vector<station::UnitRecord>> byStation;
    for (const station::UnitRecord& record : records) byStation[record.host].push_back(record);
    LineTotals totals{station::Summarize(records), {}};
    for (const auto& [host, own] : byStation) totals.stations.emplace(host, station::Summarize(own));
    return totals;
}

}  // namespace kestrane::line
