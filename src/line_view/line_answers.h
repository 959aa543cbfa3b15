#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "line_store/pg_connection.h"

namespace kestrane::line_view {

// What the view answers a request with: a status and a JSON body. A
// request's own fault is a 400 with the reason; the database's a 503 that
// names no host, port or user: what the database said goes to `detail`,
// for the view's own log.
struct Reply {
    int status = 200;
    std::string body;  // JSON text, unless `type` says otherwise
    std::string detail;
    std::string type = "application/json";
};

// A document as a reply's body. Text that is not UTF-8 (a parameter's name
// as a client sent it) is replaced, never a reason to fail.
Reply JsonReply(int status, const nlohmann::json& body, std::string detail = {});

// A 503 that says only that the database does not answer; `detail`, what
// it said, is for the log.
Reply DatabaseUnavailable(std::string detail);

// A stored record deeper than this is reported in its place, not served:
// a client's parser would have to recurse as deep to read it.
constexpr int kDeepestServedRecord = 64;

// A request's query parameters, each name as often as it was given.
using QueryParams = std::multimap<std::string, std::string>;

// What the page draws, as of the database's now.
struct StateOptions {
    int goneAfterSeconds = 60;  // a station whose heartbeat is older is marked gone
    int shiftHours = 8;         // totals, failures by step and the last failures cover this much
};
Reply LineState(line::PgConnection& db, const StateOptions& options);

// The records that ended in [since, until), by id from `after` on, at most
// `limit` of them, each as its station stored it; `next` is the `after` of
// the following page, null on the last one.
constexpr int kDefaultPageSize = 100;
constexpr int kLargestPageSize = 1000;
Reply RecordsPage(line::PgConnection& db, const QueryParams& params);

// Every time one serial was worked on the line, in the order they ended.
Reply SerialHistory(line::PgConnection& db, const std::string& serial, const QueryParams& params);

// The line's figures for Prometheus (/metrics).
Reply Metrics(line::PgConnection& db);

// The line's totals and each station's, as `kestrane records --db --json`.
Reply Totals(line::PgConnection& db, const QueryParams& params);

}  // namespace kestrane::line_view
