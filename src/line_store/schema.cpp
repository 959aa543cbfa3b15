#include "line_store/schema.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kestrane::line {

namespace {

// Each step takes the schema from its index to the next version. A step is
// never changed once released: a new one goes at the end.
constexpr std::array<std::string_view, 3> kSteps{
    R"sql(
CREATE TABLE kestrane_runs (
    run text PRIMARY KEY,
    host text NOT NULL,
    started timestamptz
);
CREATE TABLE kestrane_records (
    id bigserial PRIMARY KEY,
    run text NOT NULL REFERENCES kestrane_runs (run),
    seq bigint NOT NULL,
    line text NOT NULL,
    serial text NOT NULL,
    host text NOT NULL,
    slot text NOT NULL,
    outcome text NOT NULL,
    failed_step text,
    reached text,
    started timestamptz,
    ended timestamptz,
    boot_image_sha256 text,
    img_sha256 text,
    bit_sha256 text,
    stored timestamptz NOT NULL DEFAULT now(),
    UNIQUE (run, seq)
);
CREATE INDEX kestrane_records_serial ON kestrane_records (serial);
CREATE INDEX kestrane_records_ended ON kestrane_records (ended);
CREATE INDEX kestrane_records_host_ended ON kestrane_records (host, ended);
CREATE TABLE kestrane_stations (
    host text PRIMARY KEY,
    run text,
    heartbeat timestamptz NOT NULL,
    waiting integer NOT NULL DEFAULT 0,
    totals text
);
CREATE TABLE kestrane_ports (
    host text NOT NULL,
    slot text NOT NULL,
    state text NOT NULL,
    step text NOT NULL DEFAULT '',
    percent integer NOT NULL DEFAULT -1,
    serial text NOT NULL DEFAULT '',
    detail text NOT NULL DEFAULT '',
    updated timestamptz NOT NULL,
    PRIMARY KEY (host, slot)
);
)sql",
    // What the view's /state asks each second of a shift's records, answered
    // from the indexes alone: the figures by station and outcome, and the
    // failures by step and the last of them; and the ids a time range of
    // the API spans.
    // And the units of each hour (UTC) by station, outcome and failed step,
    // counted as records go in, whoever inserts them: a shift's figures add
    // up eight rows a station, not its 400,000 records. Records removed by
    // hand are not taken out of it.
    R"sql(
CREATE INDEX kestrane_records_ended_figures ON kestrane_records (ended) INCLUDE (id, host, outcome);
CREATE INDEX kestrane_records_ended_failed ON kestrane_records (ended) INCLUDE (failed_step)
    WHERE outcome = 'failed';
CREATE TABLE kestrane_hourly (
    hour timestamp NOT NULL,
    host text NOT NULL,
    outcome text NOT NULL,
    step text NOT NULL,
    units bigint NOT NULL,
    PRIMARY KEY (hour, host, outcome, step)
);
INSERT INTO kestrane_hourly (hour, host, outcome, step, units)
    SELECT date_trunc('hour', ended AT TIME ZONE 'UTC'), host, outcome, coalesce(failed_step, ''), count(*)
    FROM kestrane_records WHERE ended IS NOT NULL GROUP BY 1, 2, 3, 4;
CREATE FUNCTION kestrane_count_hourly() RETURNS trigger LANGUAGE plpgsql AS $body$
BEGIN
    INSERT INTO kestrane_hourly (hour, host, outcome, step, units)
        SELECT date_trunc('hour', ended AT TIME ZONE 'UTC'), host, outcome, coalesce(failed_step, ''), count(*)
        FROM inserted WHERE ended IS NOT NULL GROUP BY 1, 2, 3, 4
        ON CONFLICT (hour, host, outcome, step) DO UPDATE SET units = kestrane_hourly.units + EXCLUDED.units;
    RETURN NULL;
END
$body$;
CREATE TRIGGER kestrane_records_hourly AFTER INSERT ON kestrane_records
    REFERENCING NEW TABLE AS inserted FOR EACH STATEMENT EXECUTE FUNCTION kestrane_count_hourly();
)sql",
    // When a station's run ended, so the view tells a station that finished
    // from one that stopped beating; NULL while it runs.
    R"sql(
ALTER TABLE kestrane_stations ADD COLUMN ended timestamptz;
)sql",
};

// Takes no lock itself: InitSchema calls it under its table lock, CheckSchema without one.
Result<int> VersionLocked(PgConnection& db) {
    Result<PgRows> rows = db.Query("SELECT version FROM kestrane_schema");
    if (!rows) return rows.Failure();
    // A table just created has no row yet; that counts as version 0, before the first step.
    if (rows->rows.empty() || !rows->rows[0][0]) return 0;
    try {
        return std::stoi(*rows->rows[0][0]);
    } catch (const std::exception&) {
        return Fail("the database's schema version is unreadable: " + *rows->rows[0][0]);
    }
}

Error NewerThanKnown(int version) {
    return Fail("the database's schema is version " + std::to_string(version) + ", newer than this kestrane knows (" +
                std::to_string(KnownSchemaVersion()) + "): use a newer kestrane on this line");
}

}  // namespace

// Adding a step to the end of kSteps raises this by one, with no second number to keep up.
int KnownSchemaVersion() { return static_cast<int>(kSteps.size()); }

Result<SchemaChange> InitSchema(PgConnection& db) { return InitSchema(db, KnownSchemaVersion()); }

Result<SchemaChange> InitSchema(PgConnection& db, int upTo) {
    const int target = std::clamp(upTo, 0, KnownSchemaVersion());
    if (auto made = db.Run("CREATE TABLE IF NOT EXISTS kestrane_schema (version integer NOT NULL)"); !made) {
        return made.Failure();
    }
    std::optional<int> first;
    for (;;) {
        int reached = 0;
        bool stepped = false;
        // One step per transaction: a step that fails leaves the ones before it in place.
        Result<void> done = InTransaction(db, [&]() -> Result<void> {
            // The lock holds back a second init until this step has committed.
            if (auto locked = db.Run("LOCK TABLE kestrane_schema IN EXCLUSIVE MODE"); !locked) return locked;
            Result<int> version = VersionLocked(db);
            if (!version) return version.Failure();
            if (*version > KnownSchemaVersion()) return NewerThanKnown(*version);
            if (!first) first = *version;
            reached = *version;
            if (*version >= target) return {};
            if (auto applied = db.Run(kSteps[static_cast<std::size_t>(*version)]); !applied) return applied;
            if (auto cleared = db.Run("DELETE FROM kestrane_schema"); !cleared) return cleared;
            reached = *version + 1;
            stepped = true;
            return db.Run("INSERT INTO kestrane_schema (version) VALUES ($1)", {std::to_string(reached)});
        });
        if (!done) return done.Failure();
        if (!stepped) return SchemaChange{*first, reached};
    }
}

namespace {

constexpr std::array<std::string_view, 5> kStationGrants{
    "GRANT SELECT ON kestrane_schema TO %I",
    "GRANT SELECT, INSERT ON kestrane_runs, kestrane_records TO %I",
    // The hourly counts go up with each record it stores (the trigger runs as the station).
    "GRANT SELECT, INSERT, UPDATE ON kestrane_hourly TO %I",
    "GRANT USAGE ON SEQUENCE kestrane_records_id_seq TO %I",
    "GRANT SELECT, INSERT, UPDATE, DELETE ON kestrane_stations, kestrane_ports TO %I",
};
constexpr std::array<std::string_view, 1> kViewGrants{
    "GRANT SELECT ON kestrane_schema, kestrane_runs, kestrane_records, kestrane_stations, kestrane_ports, "
    "kestrane_hourly TO %I",
};

// The role's name goes into each statement through format's %I, quoted as
// an identifier by the server: no name can change what the grant does.
template <std::size_t N>
Result<void> Grant(PgConnection& db, const std::string& role, const std::array<std::string_view, N>& grants) {
    Result<PgRows> known = db.Query("SELECT 1 FROM pg_roles WHERE rolname = $1", {role});
    if (!known) return known.Failure();
    if (known->rows.empty()) {
        return Fail("there is no role \"" + role + "\": make it first as the database's owner, in psql: CREATE ROLE " +
                    role + " LOGIN; then \\password " + role);
    }
    for (const std::string_view grant : grants) {
        Result<PgRows> statement = db.Query("SELECT format($1, $2::text)", {std::string(grant), role});
        if (!statement) return statement.Failure();
        if (auto granted = db.Run(*statement->rows.at(0).at(0)); !granted) return granted;
    }
    return {};
}

}  // namespace

Result<void> GrantRoles(PgConnection& db, const LineRoles& roles) {
    return InTransaction(db, [&]() -> Result<void> {
        if (roles.station) {
            if (auto granted = Grant(db, *roles.station, kStationGrants); !granted) return granted;
        }
        if (roles.view) return Grant(db, *roles.view, kViewGrants);
        return {};
    });
}

// InitSchema's EXCLUSIVE lock still lets plain reads through, so this does not wait for a running
// init; it sees the last committed version.
Result<void> CheckSchema(PgConnection& db) {
    // to_regclass gives NULL for a missing table where a SELECT from it would fail, so the error
    // can name the cure. This must come before the version is read.
    Result<PgRows> present = db.Query("SELECT to_regclass('kestrane_schema') IS NOT NULL");
    if (!present) return present.Failure();
    if (present->rows.empty() || present->rows[0][0] != std::optional<std::string>("t")) {
        return Fail("the database has no kestrane tables: run `kestrane records-db init` on it first");
    }
    Result<int> version = VersionLocked(db);
    if (!version) return version.Failure();
    if (*version > KnownSchemaVersion()) return NewerThanKnown(*version);
    if (*version < KnownSchemaVersion()) {
        return Fail("the database's schema is version " + std::to_string(*version) + ", older than this kestrane's (" +
                    std::to_string(KnownSchemaVersion()) + "): run `kestrane records-db init` on it to upgrade it");
    }
    return {};
}

}  // namespace kestrane::line
