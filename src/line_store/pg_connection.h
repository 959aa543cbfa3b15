#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

struct pg_conn;
struct pg_cancel;

namespace kestrane::line {

// Rows of a query, every value as PostgreSQL's text for it; nullopt for NULL.
struct PgRows {
    std::vector<std::string> columns;
    std::vector<std::vector<std::optional<std::string>>> rows;
};

using PgParams = std::vector<std::optional<std::string>>;

// A cell that holds a whole number (a count, a bigint): 0 for NULL or for
// anything else.
std::int64_t WholeNumberCell(const std::optional<std::string>& cell);

// A connection string that cannot work whatever the server does: one libpq
// cannot read, or one that holds a password. Its message never repeats
// what the string holds beyond the names of its keywords.
Result<void> CheckConninfo(const std::string& conninfo);

// How long the database may take. Zero: as long as it takes.
struct PgDeadlines {
    // To connect, log in and be ready (libpq counts it in whole seconds, 2 at least).
    std::chrono::milliseconds connect{0};
    // For one statement: the server cancels it past this, and a server that
    // does not answer at all is given up on a second later.
    std::chrono::milliseconds statement{0};
};

// The stations' and the commands' own: a server that takes a connection
// and answers nothing must not hold a station, or its end, for good.
inline constexpr PgDeadlines kConnectWithinTenSeconds{std::chrono::seconds(10), {}};

// Asks the server, from any thread, to stop the statement one connection
// waits on: the statement then fails, and the connection stays usable. A
// statement that has not begun yet is not stopped.
class PgCanceller {
public:
    explicit PgCanceller(pg_cancel* handle) : handle_(handle) {}
    ~PgCanceller();
    PgCanceller(const PgCanceller&) = delete;
    PgCanceller& operator=(const PgCanceller&) = delete;
    void Cancel();

private:
    pg_cancel* const handle_;
};

// One connection to the line's database. Values always travel apart from
// the statement's text, so nothing a record holds can change what a
// statement does.
class PgConnection {
public:
    // CONNINFO is a libpq connection string or URI ("service=line",
    // "host=db dbname=line"). The password comes from PGPASSWORD, ~/.pgpass
    // or the service file; one written into CONNINFO is refused, since a
    // command line is seen by every user of the machine.
    // A failure waiting will not mend (no such database, role or service;
    // a password refused or missing; no entry in pg_hba.conf for this
    // client) has the code kLastingRefusal; one that may heal (the server
    // down or starting, the network out) has none.
    static constexpr int kLastingRefusal = EACCES;
    static Result<std::unique_ptr<PgConnection>> Open(const std::string& conninfo, PgDeadlines deadlines = {});
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    Result<PgRows> Query(std::string_view sql, const PgParams& params = {});
    Result<void> Run(std::string_view sql, const PgParams& params = {});
    // The connection broke (the server stopped, the network went, or it did
    // not answer in time): open a new one.
    bool Broken() const;
    // Made on the connection's own thread, used from any; none when libpq
    // cannot make one.
    std::shared_ptr<PgCanceller> Canceller();

private:
    PgConnection(pg_conn* connection, PgDeadlines deadlines) : connection_(connection), deadlines_(deadlines) {}
    // Until the answer is whole, or the deadline: false when it passed.
    bool AwaitAnswer();
    pg_conn* connection_;
    const PgDeadlines deadlines_;
    bool gaveUp_ = false;
};

// BEGIN ... COMMIT around `work`; ROLLBACK when it fails.
template <typename Work>
Result<void> InTransaction(PgConnection& db, Work&& work) {
    if (Result<void> begun = db.Run("BEGIN"); !begun) return begun;
    Result<void> done = work();
    if (!done) {
        (void)db.Run("ROLLBACK");
        return done;
    }
    return db.Run("COMMIT");
}

}  // namespace kestrane::line
