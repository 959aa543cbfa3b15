#pragma once

#include "base/result.h"
#include "line_store/pg_connection.h"

namespace kestrane::line {

// The schema version this build writes and reads.
int KnownSchemaVersion();

struct SchemaChange {
    int from = 0;
    int to = 0;
};

// Creates the line's tables, or brings them up to this build's version, one
// step at a time, each in a transaction of its own; two inits at once wait
// for each other. A database whose schema is newer than this build is left
// as it is and refused.
Result<SchemaChange> InitSchema(PgConnection& db);

// What a station or a query needs before it touches the tables: exactly
// this build's version. The error says what to do.
Result<void> CheckSchema(PgConnection& db);

}  // namespace kestrane::line
