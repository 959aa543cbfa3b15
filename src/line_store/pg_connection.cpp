#include "line_store/pg_connection.h"

#include <libpq-fe.h>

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

}  // namespace

Result<void> CheckConninfo(const std::string& conninfo) {
    char* parseError = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &parseError);
    if (options == nullptr) {
        const std::string why = parseError ? OneLine(parseError) : "out of memory";
        PQfreemem(parseError);
        return Fail("the database connection string cannot be read: " + why);
    }
    bool hasPassword = false;
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        if (std::string_view(option->keyword) == "password" && option->val != nullptr && *option->val != '\0') {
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

Result<std::unique_ptr<PgConnection>> PgConnection::Open(const std::string& conninfo) {
    if (Result<void> checked = CheckConninfo(conninfo); !checked) return checked.Failure();
    PGconn* connection = PQconnectdb(conninfo.c_str());
    if (connection == nullptr) return Fail("cannot connect to the database: out of memory");
    if (PQstatus(connection) != CONNECTION_OK) {
        const std::string why = OneLine(PQerrorMessage(connection));
        const bool lasting = PQconnectionNeedsPassword(connection) || IsLastingRefusal(why);
        PQfinish(connection);
        return Fail(lasting ? kLastingRefusal : 0, "cannot connect to the database: " + why);
    }
    // Notices (a table that exists already) are the tool's own business.
    PQsetNoticeProcessor(connection, [](void*, const char*) {}, nullptr);
    return std::unique_ptr<PgConnection>(new PgConnection(connection));
}

PgConnection::~PgConnection() { PQfinish(connection_); }

bool PgConnection::Broken() const { return PQstatus(connection_) != CONNECTION_OK; }

Result<PgRows> PgConnection::Query(std::string_view sql, const PgParams& params) {
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
    const std::string statement(sql);
    // Without values a text may hold several statements (a schema step);
    // with values it is one statement, as PostgreSQL requires.
    PGresult* result = values.empty() ? PQexec(connection_, statement.c_str())
                                      : PQexecParams(connection_, statement.c_str(), static_cast<int>(values.size()),
                                                     nullptr, values.data(), nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const char* message = result ? PQresultErrorMessage(result) : PQerrorMessage(connection_);
        std::string why = OneLine(message && *message ? message : PQerrorMessage(connection_));
        PQclear(result);
        return Fail("the database refused: " + why);
    }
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
    PQclear(result);
    return rows;
}

Result<void> PgConnection::Run(std::string_view sql, const PgParams& params) {
    Result<PgRows> done = Query(sql, params);
    if (!done) return done.Failure();
    return {};
}

}  // namespace kestrane::line
