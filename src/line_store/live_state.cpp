/*
 * Keeps the line's tables in step with what one station reports, and guards the name it reports
 * under. A store writes the station's row, then a row for each port, then deletes the port rows
 * the report no longer names, all in one transaction, so that a reader sees the old state or the
 * new one whole. Settling ended runs touches the stations' rows alone. The name is held by a lock
 * that belongs to the connection, so it has to be claimed again on each new one.
 */
#include "line_store/live_state.h"

#include <set>

namespace kestrane::line {

namespace {

Result<void> StoreStation(PgConnection& db, const station::LiveState& state, RunPhase phase) {
    // On a row that exists, `ended` goes three ways: a running phase clears it, the same run keeps
    // the time already there, and another run takes the new one. A run stored as ended at 10:00
    // and again at 10:05 stays at 10:00.
    return db.Run(
        "INSERT INTO kestrane_stations (host, run, heartbeat, waiting, totals, ended) "
        "VALUES ($1, $2, now(), $3, $4, CASE WHEN $5::boolean THEN now() END) "
        "ON CONFLICT (host) DO UPDATE SET run = EXCLUDED.run, heartbeat = EXCLUDED.heartbeat, "
        "waiting = EXCLUDED.waiting, totals = EXCLUDED.totals, "
        "ended = CASE WHEN EXCLUDED.ended IS NULL THEN NULL "
        "WHEN kestrane_stations.run = EXCLUDED.run THEN coalesce(kestrane_stations.ended, EXCLUDED.ended) "
        "ELSE EXCLUDED.ended END",
        {state.host, state.run, std::to_string(state.totals.waitingForDatabase.value_or(0)),
         station::TotalsJson(state.totals), phase == RunPhase::Ended ? "true" : "false"});
}

Result<void> StorePort(PgConnection& db, const std::string& host, const station::SlotView& slot) {
    // The WHERE skips the update when nothing differs, which is what leaves `updated` at the last
    // change. A column set here but missing from the comparison would not be written when it alone
    // changes. IS DISTINCT FROM also compares NULLs, where <> would yield NULL.
    return db.Run(
        "INSERT INTO kestrane_ports (host, slot, state, step, percent, serial, detail, updated) "
        "VALUES ($1, $2, $3, $4, $5, $6, $7, now()) "
        "ON CONFLICT (host, slot) DO UPDATE SET state = EXCLUDED.state, step = EXCLUDED.step, "
        "percent = EXCLUDED.percent, serial = EXCLUDED.serial, detail = EXCLUDED.detail, updated = EXCLUDED.updated "
        "WHERE (kestrane_ports.state, kestrane_ports.step, kestrane_ports.percent, kestrane_ports.serial, "
        "kestrane_ports.detail) IS DISTINCT FROM "
        "(EXCLUDED.state, EXCLUDED.step, EXCLUDED.percent, EXCLUDED.serial, EXCLUDED.detail)",
        {host, slot.slot, std::string(station::SlotStateName(slot.state)), slot.step, std::to_string(slot.percent),
         slot.serial, slot.detail});
}

Result<void> RemoveOtherPorts(PgConnection& db, const station::LiveState& state) {
    Result<PgRows> stored = db.Query("SELECT slot FROM kestrane_ports WHERE host = $1", {state.host});
    if (!stored) return stored.Failure();
    std::set<std::string> current;
    // A state without ports leaves this set empty, and then every stored port of the host is
    // deleted below.
    for (const station::SlotView& slot : state.ports) current.insert(slot.slot);
    for (const auto& row : stored->rows) {
        const std::string slot = row.at(0).value_or("");
        if (current.count(slot) != 0) continue;
        if (auto removed = db.Run("DELETE FROM kestrane_ports WHERE host = $1 AND slot = $2", {state.host, slot});
            !removed) {
            return removed;
        }
    }
    return {};
}

}  // namespace

Result<void> StoreLiveState(PgConnection& db, const station::LiveState& state, RunPhase phase) {
    return InTransaction(db, [&]() -> Result<void> {
        if (auto stored = StoreStation(db, state, phase); !stored) return stored;
        for (const station::SlotView& slot : state.ports) {
            if (auto stored = StorePort(db, state.host, slot); !stored) return stored;
        }
        return RemoveOtherPorts(db, state);
    });
}

Result<void> SettleEndedRuns(PgConnection& db, const std::set<std::string>& runs) {
    for (const std::string& run : runs) {
        // No transaction is opened here: when one run fails, those before it stay settled. Calling
        // again with the same runs is fine, since rows already at 0 no longer match.
        if (auto settled =
                db.Run("UPDATE kestrane_stations SET waiting = 0 WHERE run = $1 AND ended IS NOT NULL AND waiting <> 0",
                       {run});
            !settled) {
            return settled;
        }
    }
    return {};
}

// The two-key form of advisory locks, a key space of its own beside the
// record store's single key.
constexpr int kStationNameLockClass = 0x6b737461;  // "ksta"

Result<bool> ClaimStationName(PgConnection& db, const std::string& name) {
    // The "try" form answers at once instead of queueing behind the holder.
    Result<PgRows> rows = db.Query("SELECT pg_try_advisory_lock($1::integer, hashtext($2))",
                                   {std::to_string(kStationNameLockClass), name});
    if (!rows) return rows.Failure();
    // PostgreSQL's text for true is "t"; a false here is an answer, not a failure.
    return rows->rows.at(0).at(0) == std::optional<std::string>("t");
}

}  // namespace kestrane::line
