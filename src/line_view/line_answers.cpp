#include "line_view/line_answers.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "base/json_text.h"
#include "base/unicode.h"
#include "line_store/line_metrics.h"
#include "line_store/record_query.h"
#include "line_view/metrics_text.h"
#include "station/live_view.h"
#include "station/record_file.h"
#include "station/summary_json.h"

namespace kestrane::line_view {

namespace {

using line::PgConnection;
using line::PgRows;

Reply BadRequest(const std::string& why) { return JsonReply(400, {{"error", why}}); }


// Each parameter once, and only those the endpoint knows: a misspelt one
// would otherwise widen the question without a word.
std::optional<Reply> UnknownOrRepeated(const QueryParams& params, std::initializer_list<std::string_view> known) {
    for (const auto& [name, value] : params) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            return BadRequest("unknown parameter: " + name);
        }
        if (params.count(name) > 1) return BadRequest("parameter given more than once: " + name);
    }
    return std::nullopt;
}

std::optional<std::string> Param(const QueryParams& params, const std::string& name) {
    const auto found = params.find(name);
    if (found == params.end()) return std::nullopt;
    return found->second;
}

// PostgreSQL reads the time, as it does for `records --db`; what it cannot
// read is the request's fault, unless the connection is what failed.
std::optional<Reply> UnreadableTime(PgConnection& db, const std::string& name, const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    Result<PgRows> read = db.Query("SELECT $1::timestamptz", {*value});
    if (read) return std::nullopt;
    if (db.Broken()) return DatabaseUnavailable(read.Failure().message);
    return BadRequest(name + ": not a time (write it as 2026-12-16 or 2026-12-16T08:00:00Z)");
}

std::optional<std::int64_t> WholeNumber(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

std::int64_t Number(const std::optional<std::string>& cell) { return WholeNumber(cell).value_or(0); }
std::string Text(const std::optional<std::string>& cell) { return cell.value_or(""); }

std::string JsonString(std::string_view text) {
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool IsJsonObject(std::string_view text) {
    // The scanner takes a byte-order mark at the start and ends the text at
    // a NUL, neither of which may stand inside another document.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return false;
    JsonObjectScanner scanner(text);
    JsonMember member;
    while (scanner.Next(member)) {
    }
    return scanner.Complete();
}

// How deep arrays and objects nest, counted without recursing.
int NestingDepth(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

// A stored line as the JSON it is, put into the answer as its station wrote
// it, never parsed into a tree; a line that is not a JSON object (which no
// station writes) still reaches the reader, as text.
void AppendStoredRecord(std::string& out, const std::optional<std::string>& id, const std::optional<std::string>& line) {
    const std::string text = Text(line);
    out += "{\"id\":" + std::to_string(Number(id)) + ",";
    if (!IsJsonObject(text)) {
        out += "\"line\":" + JsonString(text) + "}";
    } else if (NestingDepth(text) > kDeepestServedRecord) {
        out += "\"error\":" +
               JsonString("the stored record nests deeper than " + std::to_string(kDeepestServedRecord) +
                          " levels, more than a station writes; it is not served") +
               "}";
    } else {
        out += "\"record\":" + text + "}";
    }
}

std::string StoredRecords(const PgRows& rows) {
    std::string out = "[";
    for (const auto& row : rows.rows) {
        if (out.size() > 1) out += ",";
        AppendStoredRecord(out, row[0], row[1]);
    }
    return out + "]";
}

constexpr const char* kUtcText = "'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'";

std::string UtcColumn(const std::string& column) {
    return "to_char(" + column + " AT TIME ZONE 'UTC', " + kUtcText + ")";
}

// Only the states a station's tile knows get a colour of their own.
std::string TileName(const std::string& state) {
    for (int value = 0; value <= static_cast<int>(station::SlotView::State::NotTaken); ++value) {
        const std::string_view name = station::SlotStateName(static_cast<station::SlotView::State>(value));
        if (name != state) continue;
        std::string tile(name);
        std::replace(tile.begin(), tile.end(), ' ', '-');
        return tile;
    }
    return "unknown";
}

struct StationFigures {
    std::int64_t lastHour = 0;
    std::int64_t verified = 0;
    std::int64_t failed = 0;
    std::int64_t units = 0;
};

nlohmann::json FiguresJson(const StationFigures& figures) {
    return {{"units_per_hour", figures.lastHour},
            {"verified", figures.verified},
            {"failed", figures.failed},
            {"units", figures.units}};
}

Result<std::map<std::string, StationFigures>> FiguresByHost(PgConnection& db, const std::string& shift) {
    Result<PgRows> rows = db.Query(
        "SELECT host, count(*) FILTER (WHERE outcome = 'verified' AND ended >= now() - interval '1 hour'), "
        "count(*) FILTER (WHERE outcome = 'verified'), count(*) FILTER (WHERE outcome = 'failed'), count(*) "
        "FROM kestrane_records WHERE ended >= now() - $1::interval GROUP BY host",
        {shift});
    if (!rows) return rows.Failure();
    std::map<std::string, StationFigures> figures;
    for (const auto& row : rows->rows) {
        figures[Text(row[0])] = {Number(row[1]), Number(row[2]), Number(row[3]), Number(row[4])};
    }
    return figures;
}

Result<nlohmann::json> PortsByHost(PgConnection& db) {
    Result<PgRows> rows = db.Query("SELECT host, slot, state, step, percent, serial, detail FROM kestrane_ports");
    if (!rows) return rows.Failure();
    std::sort(rows->rows.begin(), rows->rows.end(), [](const auto& left, const auto& right) {
        if (left[0] != right[0]) return Text(left[0]) < Text(right[0]);
        return station::PortOrderLess(Text(left[1]), Text(right[1]));
    });
    nlohmann::json ports = nlohmann::json::object();
    for (const auto& row : rows->rows) {
        const std::string state = Text(row[2]);
        ports[Text(row[0])].push_back({{"slot", Text(row[1])},
                                       {"state", state},
                                       {"tile", TileName(state)},
                                       {"step", Text(row[3])},
                                       {"percent", Number(row[4])},
                                       {"serial", Text(row[5])},
                                       {"detail", Text(row[6])}});
    }
    return ports;
}

Result<nlohmann::json> Stations(PgConnection& db, const StateOptions& options,
                                const std::map<std::string, StationFigures>& figures) {
    Result<PgRows> rows = db.Query("SELECT host, run, " + UtcColumn("heartbeat") +
                                   ", waiting, floor(extract(epoch FROM now() - heartbeat))::bigint "
                                   "FROM kestrane_stations ORDER BY host");
    if (!rows) return rows.Failure();
    Result<nlohmann::json> ports = PortsByHost(db);
    if (!ports) return ports.Failure();
    nlohmann::json stations = nlohmann::json::array();
    for (const auto& row : rows->rows) {
        const std::string host = Text(row[0]);
        const std::int64_t age = Number(row[4]);
        const auto own = figures.find(host);
        nlohmann::json station = FiguresJson(own == figures.end() ? StationFigures{} : own->second);
        station.update({{"host", host},
                        {"run", Text(row[1])},
                        {"heartbeat", Text(row[2])},
                        {"heartbeat_age_seconds", age},
                        {"gone", age > options.goneAfterSeconds},
                        {"waiting", Number(row[3])},
                        {"ports", ports->value(host, nlohmann::json::array())}});
        stations.push_back(std::move(station));
    }
    return stations;
}

Result<nlohmann::json> FailedBySteps(PgConnection& db, const std::string& shift) {
    Result<PgRows> rows = db.Query(
        "SELECT coalesce(nullif(failed_step, ''), 'unknown step'), count(*) FROM kestrane_records "
        "WHERE outcome = 'failed' AND ended >= now() - $1::interval GROUP BY 1 ORDER BY 2 DESC, 1",
        {shift});
    if (!rows) return rows.Failure();
    nlohmann::json steps = nlohmann::json::array();
    for (const auto& row : rows->rows) steps.push_back({{"step", Text(row[0])}, {"count", Number(row[1])}});
    return steps;
}

Result<nlohmann::json> LastFailures(PgConnection& db, const std::string& shift) {
    Result<PgRows> rows = db.Query("SELECT " + UtcColumn("ended") +
                                       ", host, slot, serial, failed_step, line FROM kestrane_records "
                                       "WHERE outcome = 'failed' AND ended >= now() - $1::interval "
                                       "ORDER BY ended DESC, id DESC LIMIT 10",
                                   {shift});
    if (!rows) return rows.Failure();
    nlohmann::json failures = nlohmann::json::array();
    for (const auto& row : rows->rows) {
        const station::ParsedRecord parsed = station::ParseRecordLine(Text(row[5]));
        failures.push_back({{"ended", Text(row[0])},
                            {"host", Text(row[1])},
                            {"slot", Text(row[2])},
                            {"serial", Text(row[3])},
                            {"step", Text(row[4])},
                            {"error", parsed.record ? parsed.record->error : std::string()}});
    }
    return failures;
}

Result<nlohmann::json> StateJson(PgConnection& db, const StateOptions& options) {
    const std::string shift = std::to_string(options.shiftHours) + " hours";
    Result<std::map<std::string, StationFigures>> figures = FiguresByHost(db, shift);
    if (!figures) return figures.Failure();
    Result<nlohmann::json> stations = Stations(db, options, *figures);
    if (!stations) return stations.Failure();
    Result<nlohmann::json> steps = FailedBySteps(db, shift);
    if (!steps) return steps.Failure();
    Result<nlohmann::json> failures = LastFailures(db, shift);
    if (!failures) return failures.Failure();
    Result<PgRows> now = db.Query("SELECT " + UtcColumn("now()"));
    if (!now) return now.Failure();
    StationFigures line;
    for (const auto& [host, own] : *figures) {
        line.lastHour += own.lastHour;
        line.verified += own.verified;
        line.failed += own.failed;
        line.units += own.units;
    }
    return nlohmann::json{{"now", Text(now->rows.at(0).at(0))},
                          {"gone_after_seconds", options.goneAfterSeconds},
                          {"shift_hours", options.shiftHours},
                          {"line", FiguresJson(line)},
                          {"stations", *stations},
                          {"failed_by_step", *steps},
                          {"last_failed", *failures}};
}

}  // namespace

Reply DatabaseUnavailable(std::string detail) {
    return JsonReply(503, {{"error", "the line's database does not answer (the view's log says why)"}},
                     std::move(detail));
}

Reply JsonReply(int status, const nlohmann::json& body, std::string detail) {
    return {status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), std::move(detail)};
}

Reply LineState(PgConnection& db, const StateOptions& options) {
    Result<nlohmann::json> state = StateJson(db, options);
    if (!state) return DatabaseUnavailable(state.Failure().message);
    return JsonReply(200, *state);
}

Reply RecordsPage(PgConnection& db, const QueryParams& params) {
    if (auto bad = UnknownOrRepeated(params, {"since", "until", "after", "limit"})) return *bad;
    const std::optional<std::string> since = Param(params, "since");
    const std::optional<std::string> until = Param(params, "until");
    const std::optional<std::string> afterText = Param(params, "after");
    const std::optional<std::string> limitText = Param(params, "limit");
    const std::optional<std::int64_t> after = afterText ? WholeNumber(afterText) : std::int64_t{0};
    if (!after || *after < 0) return BadRequest("after: the id of the last record read, a whole number from 0");
    const std::optional<std::int64_t> limit = limitText ? WholeNumber(limitText) : std::int64_t{kDefaultPageSize};
    if (!limit || *limit < 1 || *limit > kLargestPageSize) {
        return BadRequest("limit: a whole number from 1 to " + std::to_string(kLargestPageSize));
    }
    if (auto bad = UnreadableTime(db, "since", since)) return *bad;
    if (auto bad = UnreadableTime(db, "until", until)) return *bad;
    // One more than asked tells whether a page follows.
    Result<PgRows> rows = db.Query(
        "SELECT id, line FROM kestrane_records WHERE id > $1::bigint "
        "AND ($2::timestamptz IS NULL OR ended >= $2::timestamptz) "
        "AND ($3::timestamptz IS NULL OR ended < $3::timestamptz) ORDER BY id LIMIT $4::bigint",
        {std::to_string(*after), since, until, std::to_string(*limit + 1)});
    if (!rows) return DatabaseUnavailable(rows.Failure().message);
    const bool more = static_cast<std::int64_t>(rows->rows.size()) > *limit;
    if (more) rows->rows.pop_back();
    const std::string next = more ? std::to_string(Number(rows->rows.back()[0])) : "null";
    return {200, "{\"records\":" + StoredRecords(*rows) + ",\"next\":" + next + "}", {}};
}

Reply SerialHistory(PgConnection& db, const std::string& serial, const QueryParams& params) {
    if (auto bad = UnknownOrRepeated(params, {})) return *bad;
    if (serial.empty()) return BadRequest("give the serial: /api/serial/SN");
    // Stations store serials as UTF-8, so no other serial has a history.
    if (ValidUtf8(serial) != serial) return BadRequest("the serial is not UTF-8 text");
    Result<PgRows> rows =
        db.Query("SELECT id, line FROM kestrane_records WHERE serial = $1 ORDER BY ended, id", {serial});
    if (!rows) return DatabaseUnavailable(rows.Failure().message);
    return {200, "{\"serial\":" + JsonString(serial) + ",\"history\":" + StoredRecords(*rows) + "}", {}};
}

Reply Metrics(PgConnection& db) {
    Result<line::LineMetrics> metrics = line::ReadLineMetrics(db);
    if (!metrics) return DatabaseUnavailable(metrics.Failure().message);
    return {200, MetricsText(*metrics), {}, "text/plain; version=0.0.4; charset=utf-8"};
}

Reply Totals(PgConnection& db, const QueryParams& params) {
    if (auto bad = UnknownOrRepeated(params, {"since", "until", "host"})) return *bad;
    line::RecordQuery query{Param(params, "since"), Param(params, "until"), Param(params, "host"), std::nullopt};
    if (auto bad = UnreadableTime(db, "since", query.since)) return *bad;
    if (auto bad = UnreadableTime(db, "until", query.until)) return *bad;
    Result<line::CountedLine> counted = line::CountLine(db, query);
    if (!counted) return DatabaseUnavailable(counted.Failure().message);
    const line::LineTotals& totals = counted->totals;
    nlohmann::json body = station::SummaryJson(totals.line);
    nlohmann::json stations = nlohmann::json::object();
    for (const auto& [host, summary] : totals.stations) stations[host] = station::SummaryJson(summary);
    body["stations"] = std::move(stations);
    body["unreadable_records"] = counted->unreadable;
    return JsonReply(200, body);
}

}  // namespace kestrane::line_view
