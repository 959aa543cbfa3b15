/*
 * Reads the line's current state and its stored records from the database. ReadLineSnapshot loads
 * the shift's units once and derives two views from them: figures by host, summed again for the
 * whole line, and failures by step. It joins the figures with stations and ports, then adds the
 * latest failures and the server's time; the first query to fail ends it. RecordsAfter and
 * RecordsOfSerial return stored lines instead, and ReadsAsTime tests a text as a time.
 */
#include "line_store/line_state.h"

#include <algorithm>
#include <map>

#include "station/live_view.h"

namespace kestrane::line {

namespace {

// Null and empty text come out alike, so use the cell itself where the difference matters.
std::string Text(const std::optional<std::string>& cell) { return cell.value_or(""); }

// The server does the formatting, in UTC whatever the session's time zone, and fractions of a
// second are dropped. `column` goes into the SQL as it stands, so it must be a name or expression
// written in the code.
std::string UtcColumn(const std::string& column) {
    return "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";
}

// The units of the shift, by host, outcome and failed step: the hours the
// shift holds whole from the hourly counts, and the records of the hour it
// began in, which it holds only in part. Times of the hourly counts are UTC.
constexpr const char* kShiftUnits =
    "WITH since AS (SELECT now() - $1::interval AS moment), "
    "first_hour AS (SELECT date_trunc('hour', moment AT TIME ZONE 'UTC') AS hour, moment FROM since) "
    "SELECT host, outcome, step, sum(units) FROM ("
    "SELECT host, outcome, step, units FROM kestrane_hourly, first_hour WHERE kestrane_hourly.hour > first_hour.hour "
    "UNION ALL SELECT host, outcome, coalesce(failed_step, ''), 1 FROM kestrane_records, first_hour "
    "WHERE ended >= first_hour.moment AND ended < (first_hour.hour + interval '1 hour') AT TIME ZONE 'UTC'"
    ") AS shift GROUP BY 1, 2, 3";

// Units that share host, outcome and step. A host usually has several such groups, which the
// functions below add up.
struct ShiftUnits {
    std::string host;
    std::string outcome;
    std::string step;
    std::int64_t units = 0;
};

Result<std::vector<ShiftUnits>> UnitsOfTheShift(PgConnection& db, const std::string& shift) {
    // For 8 hours read at 14:20 the shift began at 06:20: the hourly counts serve from 07:00 on,
    // and the single records serve 06:20 up to 07:00, so no unit is counted twice.
    Result<PgRows> rows = db.Query(kShiftUnits, {shift});
    if (!rows) return rows.Failure();
    std::vector<ShiftUnits> units;
    for (const auto& row : rows->rows) {
        units.push_back({Text(row[0]), Text(row[1]), Text(row[2]), WholeNumberCell(row[3])});
    }
    return units;
}

// An outcome other than the four named here still counts in `units`. The last hour is queried
// apart from the shift's groups, and a host found only there gets an entry too.
Result<std::map<std::string, UnitFigures>> FiguresByHost(PgConnection& db, const std::vector<ShiftUnits>& shift) {
    std::map<std::string, UnitFigures> figures;
    for (const ShiftUnits& units : shift) {
        UnitFigures& own = figures[units.host];
        own.units += units.units;
        if (units.outcome == "verified") own.verified += units.units;
        if (units.outcome == "failed") own.failed += units.units;
        if (units.outcome == "unplugged") own.unplugged += units.units;
        if (units.outcome == "interrupted") own.interrupted += units.units;
    }
    Result<PgRows> lastHour = db.Query(
        "SELECT host, count(*) FROM kestrane_records WHERE outcome = 'verified' AND ended >= now() - interval '1 hour' "
        "GROUP BY host");
    if (!lastHour) return lastHour.Failure();
    for (const auto& row : lastHour->rows) figures[Text(row[0])].lastHour = WholeNumberCell(row[1]);
    return figures;
}

Result<std::map<std::string, std::vector<PortRow>>> PortsByHost(PgConnection& db) {
    Result<PgRows> rows = db.Query("SELECT host, slot, state, step, percent, serial, detail FROM kestrane_ports");
    if (!rows) return rows.Failure();
    std::map<std::string, std::vector<PortRow>> ports;
    for (const auto& row : rows->rows) {
        ports[Text(row[0])].push_back(
            {Text(row[1]), Text(row[2]), Text(row[3]), WholeNumberCell(row[4]), Text(row[5]), Text(row[6])});
    }
    for (auto& [host, own] : ports) {
        // The query asks for no order, so the rows are put into the station view's own port order
        // here.
        std::sort(own.begin(), own.end(), [](const PortRow& left, const PortRow& right) {
            return station::PortOrderLess(left.slot, right.slot);
        });
    }
    return ports;
}

// Lists the hosts that have a row in kestrane_stations. A host with records but no such row is
// left out of the list, though its units still count in the line's totals.
Result<std::vector<StationRow>> Stations(PgConnection& db, const std::map<std::string, UnitFigures>& figures) {
    Result<PgRows> rows = db.Query("SELECT host, run, " + UtcColumn("heartbeat") +
                                   ", waiting, floor(extract(epoch FROM now() - heartbeat))::bigint, " +
                                   UtcColumn("ended") + " FROM kestrane_stations ORDER BY host");
    if (!rows) return rows.Failure();
    Result<std::map<std::string, std::vector<PortRow>>> ports = PortsByHost(db);
    if (!ports) return ports.Failure();
    std::vector<StationRow> stations;
    for (const auto& row : rows->rows) {
        // The cells are not taken in the query's order: the heartbeat's age, cell 4, goes before
        // the waiting count, cell 3. `ended` is passed on as an optional, so a null stays distinct
        // from a time.
        StationRow station{
            Text(row[0]), Text(row[1]), Text(row[2]), WholeNumberCell(row[4]), WholeNumberCell(row[3]), row[5], {}, {}};
        // A host without units in the shift or the last hour has no entry and keeps the empty
        // figures from above.
        if (const auto own = figures.find(station.host); own != figures.end()) station.figures = own->second;
        if (auto own = ports->find(station.host); own != ports->end()) station.ports = std::move(own->second);
        stations.push_back(std::move(station));
    }
    return stations;
}

// Adds up the failures over all hosts; those without a step go under `unknown step`, the same
// label ReadLineMetrics uses.
std::vector<StepCount> FailedBySteps(const std::vector<ShiftUnits>& shift) {
    std::map<std::string, std::int64_t> byStep;
    for (const ShiftUnits& units : shift) {
        if (units.outcome == "failed") byStep[units.step.empty() ? "unknown step" : units.step] += units.units;
    }
    std::vector<StepCount> steps;
    // The map yields the steps by name, and the stable sort relies on that: erase 2, verify 5,
    // write 2 becomes verify 5, erase 2, write 2.
    for (const auto& [step, count] : byStep) steps.push_back({step, count});
    // The most first; steps of as many in the order of their names.
    std::stable_sort(steps.begin(), steps.end(), [](const StepCount& a, const StepCount& b) { return a.count > b.count; });
    return steps;
}

Result<std::vector<FailedUnit>> LastFailed(PgConnection& db, const std::string& shift, int listed) {
    // The id settles the order of units that ended at the same moment, so the limit cuts at a
    // definite place. Parameters are passed as text, hence the casts.
    Result<PgRows> rows = db.Query("SELECT " + UtcColumn("ended") +
                                       ", host, slot, serial, failed_step, line FROM kestrane_records "
                                       "WHERE outcome = 'failed' AND ended >= now() - $1::interval "
                                       "ORDER BY ended DESC, id DESC LIMIT $2::bigint",
                                   {shift, std::to_string(listed)});
    if (!rows) return rows.Failure();
    std::vector<FailedUnit> failed;
    for (const auto& row : rows->rows) {
        failed.push_back({Text(row[0]), Text(row[1]), Text(row[2]), Text(row[3]), Text(row[4]), Text(row[5])});
    }
    return failed;
}

// Expects the id in the first cell and the line in the second, as both callers select them.
std::vector<StoredLine> StoredLines(const PgRows& rows) {
    std::vector<StoredLine> lines;
    lines.reserve(rows.rows.size());
    for (const auto& row : rows.rows) lines.push_back({WholeNumberCell(row[0]), Text(row[1])});
    return lines;
}

}  // namespace

Result<LineSnapshot> ReadLineSnapshot(PgConnection& db, int shiftHours, int failuresListed) {
    // 8 becomes `8 hours`, which the queries cast to an interval.
    const std::string shift = std::to_string(shiftHours) + " hours";
    LineSnapshot snapshot;
    Result<std::vector<ShiftUnits>> units = UnitsOfTheShift(db, shift);
    if (!units) return units.Failure();
    Result<std::map<std::string, UnitFigures>> figures = FiguresByHost(db, *units);
    if (!figures) return figures.Failure();
    // The line's totals are summed from the hosts' figures, so the two agree within one snapshot.
    for (const auto& [host, own] : *figures) {
        snapshot.line.lastHour += own.lastHour;
        snapshot.line.verified += own.verified;
        snapshot.line.failed += own.failed;
        snapshot.line.unplugged += own.unplugged;
        snapshot.line.interrupted += own.interrupted;
        snapshot.line.units += own.units;
    }
    Result<std::vector<StationRow>> stations = Stations(db, *figures);
    if (!stations) return stations.Failure();
    snapshot.stations = std::move(*stations);
    snapshot.failedBySteps = FailedBySteps(*units);
    Result<std::vector<FailedUnit>> failed = LastFailed(db, shift, failuresListed);
    if (!failed) return failed.Failure();
    snapshot.lastFailed = std::move(*failed);
    // The server's clock also measures the shift and the heartbeats' ages, so a reader can set
    // these times against it instead of its own clock.
    Result<PgRows> now = db.Query("SELECT " + UtcColumn("now()"));
    if (!now) return now.Failure();
    snapshot.now = Text(now->rows.at(0).at(0));
    return snapshot;
}

// Gives at most `limit` records with ids above `after`, in the order of their ids; passing the
// last id received as the next `after` fetches the following page. `since` is inclusive and
// `until` exclusive, so adjoining ranges share no record, and a bound left out does not restrict.
Result<std::vector<StoredLine>> RecordsAfter(PgConnection& db, std::int64_t after,
                                             const std::optional<std::string>& since,
                                             const std::optional<std::string>& until, std::int64_t limit) {
    // The ids the range spans first, from the index on the end: walked by id
    // alone, a recent range's first page would pass every older record.
    // Records commit in the order of their ids, so one that commits later
    // lies above the range's last id and is in the next answer's bounds.
    // min(id + 0): over the bare column the planner takes the first id by
    // the primary key and filters on the end, which is that same walk.
    Result<PgRows> bounds = db.Query(
        "SELECT min(id + 0), max(id + 0) FROM kestrane_records "
        "WHERE ($1::timestamptz IS NULL OR ended >= $1::timestamptz) "
        "AND ($2::timestamptz IS NULL OR ended < $2::timestamptz)",
        {since, until});
    if (!bounds) return bounds.Failure();
    const std::optional<std::string>& lowest = bounds->rows.at(0).at(0);
    const std::optional<std::string>& highest = bounds->rows.at(0).at(1);
    // Over no rows min and max are null: nothing lies in the range, which is an empty answer and
    // not a failure.
    if (!lowest || !highest) return std::vector<StoredLine>{};
    // The id bounds only narrow the walk. Between ids 5 and 9 of a range, record 7 may have ended
    // outside it, so the conditions on the time are needed again.
    Result<PgRows> rows = db.Query(
        "SELECT id, line FROM kestrane_records WHERE id > $1::bigint AND id >= $2::bigint AND id <= $3::bigint "
        "AND ($4::timestamptz IS NULL OR ended >= $4::timestamptz) "
        "AND ($5::timestamptz IS NULL OR ended < $5::timestamptz) ORDER BY id LIMIT $6::bigint",
        {std::to_string(after), lowest, highest, since, until, std::to_string(limit)});
    if (!rows) return rows.Failure();
    return StoredLines(*rows);
}

// Oldest first, with the id deciding between equal ends. There is no limit, so a serial's whole
// history is returned.
Result<std::vector<StoredLine>> RecordsOfSerial(PgConnection& db, const std::string& serial) {
    Result<PgRows> rows =
        db.Query("SELECT id, line FROM kestrane_records WHERE serial = $1 ORDER BY ended, id", {serial});
    if (!rows) return rows.Failure();
    return StoredLines(*rows);
}

// Lets the server parse the text, so this accepts what the casts in RecordsAfter accept.
Result<bool> ReadsAsTime(PgConnection& db, const std::string& text) {
    Result<PgRows> read = db.Query("SELECT $1::timestamptz", {text});
    if (read) return true;
    // A failed query means one of two things: on a broken connection nothing was learned about the
    // text, so the failure is passed on; otherwise the server answered and the text counts as no
    // time.
    if (db.Broken()) return read.Failure();
    return false;
}

}  // namespace kestrane::line
