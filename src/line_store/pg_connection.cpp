#include "line_store/pg_connection.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace kestrane::line {

namespace {

// libpq's messages end in a line break and may run over several lines.
std::string OneLine(const char* message) {
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    for (char& c : text) {
        if (c == '\n' || c == '\t') c = ' ';
    }
    return text;
}

// libpq gives a failed connection no SQLSTATE, only its text: these are the
// server's and libpq's own words for what stays so however often it is tried.
bool IsLastingRefusal(std::string_view why) {
    for (const std::string_view lasting :
         {"does not exist", "password authentication failed", "authentication failed for user", "no password supplied",
          "no pg_hba.conf entry", "definition of service"}) {
        if (why.find(lasting) != std::string_view::npos) return true;
    }
    return false;
}

PgRows RowsOf(const PGresult* result) {
    PgRows rows;
    const int columns = PQnfields(result);
    for (int column = 0; column < columns; ++column) rows.columns.emplace_back(PQfname(result, column));
    const int count = PQntuples(result);
    rows.rows.reserve(static_cast<std::size_t>(count));
    for (int row = 0; row < count; ++row) {
        auto& cells = rows.rows.emplace_back();
        for (int column = 0; column < columns; ++column) {
            if (PQgetisnull(result, row, column)) {
                cells.emplace_back(std::nullopt);
            } else {
                cells.emplace_back(std::string(PQgetvalue(result, row, column),
                                               static_cast<std::size_t>(PQgetlength(result, row, column))));
            }
        }
    }
    return rows;
}

bool IsKeyword(std::string_view word) {
    PQconninfoOption* defaults = PQconndefaults();
    bool found = false;
    for (const PQconninfoOption* option = defaults; option != nullptr && option->keyword != nullptr; ++option) {
        found = found || word == option->keyword;
    }
    PQconninfoFree(defaults);
    return found;
}

// libpq quotes the part of a connection string it could not read, which may
// be a password ("hunter%zz"): only the names of its own keywords are kept.
std::string WithoutQuotedValues(const std::string& message) {
    // What this message quotes is the name left of an "=", never a value.
    if (message.starts_with("invalid connection option")) return message;
    std::string out;
    std::size_t at = 0;
    for (;;) {
        const std::size_t open = message.find('"', at);
        const std::size_t close = open == std::string::npos ? open : message.find('"', open + 1);
        if (close == std::string::npos) {
            out += message.substr(at, open == std::string::npos ? std::string::npos : open - at);
            if (open != std::string::npos) out += "\"...";
            return out;
        }
        const std::string quoted = message.substr(open + 1, close - open - 1);
        out += message.substr(at, open + 1 - at) + (IsKeyword(quoted) ? quoted : "...") + "\"";
        at = close + 1;
    }
}

bool SetsKeyword(const std::string& conninfo, std::string_view keyword) {
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr);
    bool found = false;
    for (const PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr; ++option) {
        found = found || (keyword == option->keyword && option->val != nullptr && *option->val != '\0');
    }
    PQconninfoFree(options);
    return found;
}

}  // namespace

std::int64_t WholeNumberCell(const std::optional<std::string>& cell) {
    if (!cell || cell->empty()) return 0;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(cell->data(), cell->data() + cell->size(), value);
    return error == std::errc() && end == cell->data() + cell->size() ? value : 0;
}

Result<void> CheckConninfo(const std::string& conninfo) {
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
    if (options == nullptr) {
        const std::string why = parseError ? WithoutQuotedValues(OneLine(parseError)) : "out of memory";
        PQfreemem(parseError);
        return Fail("the database connection string cannot be read: " + why);
    }
    bool hasPassword = false;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        const std::string_view keyword = option->keyword;
        if ((keyword == "password" || keyword == "sslpassword") && option->val != nullptr && *option->val != '\0') {
            hasPassword = true;
        }
    }
    PQconninfoFree(options);
    if (hasPassword) {
        return Fail(
            "the database connection string holds a password: give it in PGPASSWORD, ~/.pgpass or a service "
            "file instead, where other users of this machine cannot read it");
    }
    return {};
}

Result<std::unique_ptr<PgConnection>> PgConnection::Open(const std::string& conninfo, PgDeadlines deadlines) {
    if (Result<void> checked = CheckConninfo(conninfo); !checked) return checked.Failure();
    // The string is expanded as a connection string (or URI) of its own, and
    // a time-out of ours added where it sets none.
    std::vector<const char*> keywords{"dbname"};
    std::vector<const char*> values{conninfo.c_str()};
    std::string seconds;
    if (deadlines.connect.count() > 0 && !SetsKeyword(conninfo, "connect_timeout")) {
        seconds = std::to_string(std::max<std::int64_t>(2, (deadlines.connect.count() + 999) / 1000));
        keywords.push_back("connect_timeout");
        values.push_back(seconds.c_str());
    }
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* connection = PQconnectdbParams(keywords.data(), values.data(), 1);
    if (connection == nullptr) return Fail("cannot connect to the database: out of memory");
    if (PQstatus(connection) != CONNECTION_OK) {
        const std::string why = OneLine(PQerrorMessage(connection));
        const bool lasting = PQconnectionNeedsPassword(connection) || IsLastingRefusal(why);
        PQfinish(connection);
        return Fail(lasting ? kLastingRefusal : 0, "cannot connect to the database: " + why);
    }
    // Notices (a table that exists already) are the tool's own business.
    PQsetNoticeProcessor(
        connection, [](void*, const char*) {}, nullptr);
    std::unique_ptr<PgConnection> opened(new PgConnection(connection, deadlines));
    if (deadlines.statement.count() > 0) {
        if (Result<void> bounded =
                opened->Run("SET statement_timeout = " + std::to_string(deadlines.statement.count()));
            !bounded) {
            return Fail("cannot connect to the database: " + bounded.Failure().message);
        }
    }
    return opened;
}

PgConnection::~PgConnection() { PQfinish(connection_); }

PgCanceller::~PgCanceller() { PQfreeCancel(handle_); }

void PgCanceller::Cancel() {
    char error[256];
    (void)PQcancel(handle_, error, sizeof error);  // a cancel that fails leaves the statement to end as it would
}

std::shared_ptr<PgCanceller> PgConnection::Canceller() {
    pg_cancel* handle = PQgetCancel(connection_);
    if (handle == nullptr) return nullptr;
    return std::make_shared<PgCanceller>(handle);
}

bool PgConnection::Broken() const { return gaveUp_ || PQstatus(connection_) != CONNECTION_OK; }

bool PgConnection::AwaitAnswer() {
    using Clock = std::chrono::steady_clock;
    const bool bounded = deadlines_.statement.count() > 0;
    // The server's own statement_timeout answers first; this is for a
    // server, or a network, that answers nothing at all.
    const Clock::time_point deadline = Clock::now() + deadlines_.statement + std::chrono::seconds(1);
    while (PQisBusy(connection_)) {
        int wait = -1;
        if (bounded) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return false;
            wait = static_cast<int>(left.count());
        }
        pollfd readable{PQsocket(connection_), POLLIN, 0};
        if (::poll(&readable, 1, wait) < 0 && errno != EINTR) return true;  // PQgetResult says what failed
        if (PQconsumeInput(connection_) == 0) return true;
    }
    return true;
}

Result<PgRows> PgConnection::Query(std::string_view sql, const PgParams& params) {
    if (gaveUp_) return Fail("the database did not answer in time (this connection was given up)");
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
    const std::string statement(sql);
    // Without values a text may hold several statements (a schema step);
    // with values it is one statement, as PostgreSQL requires.
    const int sent = values.empty() ? PQsendQuery(connection_, statement.c_str())
                                    : PQsendQueryParams(connection_, statement.c_str(), static_cast<int>(values.size()),
                                                        nullptr, values.data(), nullptr, nullptr, 0);
    if (sent == 0) return Fail("the database refused: " + OneLine(PQerrorMessage(connection_)));
    // Every result is read, so the connection is ready for the next query;
    // the rows are the last statement's, the failure the first one's.
    std::optional<std::string> failure;
    PgRows rows;
    for (;;) {
        if (!AwaitAnswer()) {
            gaveUp_ = true;
            return Fail("the database did not answer within " + std::to_string(deadlines_.statement.count()) +
                        " ms (and more than a second since): given up");
        }
        PGresult* result = PQgetResult(connection_);
        if (result == nullptr) break;
        const ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            const char* message = PQresultErrorMessage(result);
            if (!failure) failure = OneLine(message && *message ? message : PQerrorMessage(connection_));
        } else if (!failure) {
            rows = RowsOf(result);
        }
        PQclear(result);
    }
    if (!failure && PQstatus(connection_) != CONNECTION_OK) failure = OneLine(PQerrorMessage(connection_));
    if (failure) return Fail("the database refused: " + *failure);
    return rows;
}

Result<void> PgConnection::Run(std::string_view sql, const PgParams& params) {
    Result<PgRows> done = Query(sql, params);
    if (!done) return done.Failure();
    return {};
}

}  // namespace kestrane::line
