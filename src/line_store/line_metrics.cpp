/*
 * Collects the monitoring figures with four queries and merges the first three by host. A station
 * appears as soon as one of those names it, so a host known only from its records keeps `live`
 * false. The first query to fail ends the read, and no partial figures are returned.
 */
#include "line_store/line_metrics.h"

namespace kestrane::line {

namespace {}  // namespace

Result<LineMetrics> ReadLineMetrics(PgConnection& db) {
    LineMetrics metrics;
    // A failed unit with a null or empty step counts under `unknown step`; other outcomes get an
    // empty step, so each forms one group per host.
    Result<PgRows> units = db.Query(
        "SELECT host, outcome, CASE WHEN outcome = 'failed' THEN coalesce(nullif(failed_step, ''), 'unknown step') "
        "ELSE '' END, count(*) FROM kestrane_records GROUP BY 1, 2, 3");
    if (!units) return units.Failure();
    for (const auto& row : units->rows) {
        metrics.stations[row[0].value_or("")].unitsByOutcomeAndStep[{row[1].value_or(""), row[2].value_or("")}] =
            WholeNumberCell(row[3]);
    }
    Result<PgRows> stations = db.Query(
        "SELECT host, waiting, floor(extract(epoch FROM now() - heartbeat))::bigint, ended IS NOT NULL "
        "FROM kestrane_stations");
    if (!stations) return stations.Failure();
    for (const auto& row : stations->rows) {
        StationMetrics& station = metrics.stations[row[0].value_or("")];
        station.live = true;
        station.waiting = WholeNumberCell(row[1]);
        station.heartbeatAgeSeconds = WholeNumberCell(row[2]);
        // The boolean arrives as text, `t` for true.
        station.finished = row[3] == std::optional<std::string>("t");
    }
    Result<PgRows> ports = db.Query("SELECT host, state, count(*) FROM kestrane_ports GROUP BY 1, 2");
    if (!ports) return ports.Failure();
    for (const auto& row : ports->rows) {
        metrics.stations[row[0].value_or("")].portsByState[row[1].value_or("")] = WholeNumberCell(row[2]);
    }
    Result<PgRows> hour = db.Query(
        "SELECT count(*) FROM kestrane_records WHERE outcome = 'verified' AND ended >= now() - interval '1 hour'");
    if (!hour) return hour.Failure();
    // A count without GROUP BY gives one row even over no records, so this cell exists.
    metrics.verifiedLastHour = WholeNumberCell(hour->rows.at(0).at(0));
    return metrics;
}

}  // namespace kestrane::line
