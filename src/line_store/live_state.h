#pragma once

#include <set>
#include <string>

#include "base/result.h"
#include "line_store/pg_connection.h"
#include "station/run_records.h"

namespace kestrane::line {

// Whether the station's run goes on, or ended and leaves its last state.
enum class RunPhase { Running, Ended };

// Writes one station's present state in one transaction: its row, with the
// server's time as its heartbeat, and a row for each of its ports. A port
// keeps the time it last changed; ports the station no longer has go. A run
// that ended keeps the time it was first said so.
Result<void> StoreLiveState(PgConnection& db, const station::LiveState& state, RunPhase phase);

// Once every record of `runs` is stored, a station whose run among them
// ended has nothing left waiting: its row says so. A station still running
// keeps its own count, which its sender renews.
Result<void> SettleEndedRuns(PgConnection& db, const std::set<std::string>& runs);

// Takes the station's name on the line for as long as this connection
// lasts: false when another station's connection holds it now. The server
// lets go of it with the connection, also of a station killed or cut off,
// so a station started again after a crash takes its name back.
Result<bool> ClaimStationName(PgConnection& db, const std::string& name);

}  // namespace kestrane::line
