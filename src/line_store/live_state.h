#pragma once

#include "base/result.h"
#include "line_store/pg_connection.h"
#include "station/run_records.h"

namespace kestrane::line {

// Writes one station's present state in one transaction: its row, with the
// server's time as its heartbeat, and a row for each of its ports. A port
// keeps the time it last changed; ports the station no longer has go.
Result<void> StoreLiveState(PgConnection& db, const station::LiveState& state);

}  // namespace kestrane::line
