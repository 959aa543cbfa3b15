#pragma once

#include <optional>
#include <string>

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
// The same, up to version `upTo` only: a database as an older kestrane made it.
Result<SchemaChange> InitSchema(PgConnection& db, int upTo);

// The roles a line gives its programs, each with what it needs and no more.
struct LineRoles {
    // Adds runs and records, reads them back to know what is stored, and
    // writes the stations' live rows.
    std::optional<std::string> station;
    // Reads everything, writes nothing: the line view, reports.
    std::optional<std::string> view;
};

// Grants each role given what it needs on the line's tables. The roles
// must exist; the error for one that does not says how to make it.
Result<void> GrantRoles(PgConnection& db, const LineRoles& roles);

// What a station or a query needs before it touches the tables: exactly
// this build's version. The error says what to do.
Result<void> CheckSchema(PgConnection& db);

}  // namespace kestrane::line
