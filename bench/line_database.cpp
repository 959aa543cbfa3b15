/*
 * Starts a private PostgreSQL server, creates the tables and measures how fast records get stored
 * in it. The constructor goes from server to connection to schema, stopping at the first failure
 * and keeping its text, so Error() has to be empty before a rate is asked for. SendRecords pushes
 * the records through a sender of its own and times them until the sender has drained.
 */
#include "line_database.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

#include "line_store/pg_connection.h"
#include "line_store/record_sender.h"
#include "line_store/schema.h"
#include "station/unit_record.h"
#include "support/private_postgres.h"
#include "support/scratch_folder.h"

namespace kestrane::bench {

LineDatabase::LineDatabase() {
    ::setenv("PGPASSWORD", testing::PrivatePostgres::kPassword, 1);
    server_ = std::make_unique<testing::PrivatePostgres>();
    if (!server_->Error().empty()) {
        error_ = server_->Error();
        return;
    }
    Result<std::unique_ptr<line::PgConnection>> db = line::PgConnection::Open(Conninfo());
    if (!db) {
        error_ = db.Failure().message;
        return;
    }
    if (Result<line::SchemaChange> made = line::InitSchema(**db); !made) error_ = made.Failure().message;
}

LineDatabase::~LineDatabase() = default;

std::string LineDatabase::Conninfo() const { return server_->Conninfo(); }

double LineDatabase::SendRecords(int count) {
    testing::ScratchFolder folder;
    station::UnitRecord record;
    // Sequence numbers start again at 1 in each call, so the counter in the run's name keeps the
    // records of two calls apart.
    record.run = "20261216T080000Z-bench-" + std::to_string(++sends_);
    record.host = "bench";
    record.slot = "1-1";
    record.start = "2026-12-16T08:00:00.000Z";
    record.end = "2026-12-16T08:00:20.000Z";
    record.outcome = station::UnitOutcome::Verified;
    const auto start = std::chrono::steady_clock::now();
    // The clock is already running, so the sender's start counts towards the rate.
    line::RecordSender sender({Conninfo(), (folder.Path() / "none.jsonl").string()});
    for (int seq = 1; seq <= count; ++seq) {
        record.serial = "SN" + std::to_string(seq);
        sender.Forward(seq, station::ToJsonLine(record));
    }
    if (!sender.Drain(std::chrono::minutes(5))) return NAN;
    return count / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace kestrane::bench
