/*
 * Answers the view's questions about the line: checks a request's parameters, reads the database
 * through the line_store functions and returns a Reply with JSON or metrics text. Whatever can be
 * judged without the database is checked first; a bad request gives 400, a failed query 503. State
 * and totals are built as JSON trees, while stored records are spliced into the answer as text,
 * which is why each is checked before it goes in. Nothing is kept between calls.
 */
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
#include "line_store/line_state.h"
#include "line_store/record_query.h"
#include "line_view/metrics_text.h"
#include "station/live_view.h"
#include "station/record_file.h"
#include "station/summary_json.h"

namespace kestrane::line_view {

namespace {

using line::PgConnection;

// The reason may quote a parameter's name as the client sent it; JsonReply copes with bytes there
// that are not UTF-8.
Reply BadRequest(const std::string& why) { return JsonReply(400, {{"error", why}}); }

// Each parameter once, and only those the endpoint knows: a misspelt one
// would otherwise widen the question without a word.
std::optional<Reply> UnknownOrRepeated(const QueryParams& params, std::initializer_list<std::string_view> known) {
    for (const auto& [name, value] : params) {
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            return BadRequest("unknown parameter: " + name);
        }
        // Has to run before Param, which returns just one of several values and would hide the
        // others.
        if (params.count(name) > 1) return BadRequest("parameter given more than once: " + name);
    }
    return std::nullopt;
}

// A parameter given without a value, as in "since=", comes back as an empty string and not as
// nullopt, so it is still checked as a value.
std::optional<std::string> Param(const QueryParams& params, const std::string& name) {
    const auto found = params.find(name);
    if (found == params.end()) return std::nullopt;
    return found->second;
}

// PostgreSQL reads the time, as it does for `records --db`; what it cannot
// read is the request's fault, unless the connection is what failed.
std::optional<Reply> UnreadableTime(PgConnection& db, const std::string& name,
                                    const std::optional<std::string>& value) {
    // A missing time is no error: the question simply has no bound on that side.
    if (!value) return std::nullopt;
    Result<bool> time = line::ReadsAsTime(db, *value);
    if (!time) return DatabaseUnavailable(time.Failure().message);
    if (*time) return std::nullopt;
    return BadRequest(name + ": not a time (write it as 2026-12-16 or 2026-12-16T08:00:00Z)");
}

// The whole text must be a number that fits 64 bits: "12x", " 5", "+5" and an overflow give
// nullopt. "-5" is read as a number, so callers check the range themselves.
std::optional<std::int64_t> WholeNumber(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

std::string JsonString(std::string_view text) {
    // With the replace handler a byte that is not UTF-8 becomes the replacement character; the
    // default handler would throw.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The text goes unchanged into a larger document, so a single malformed line let through here
// would make the whole answer unreadable.
bool IsJsonObject(std::string_view text) {
    // The scanner takes a byte-order mark at the start and ends the text at
    // a NUL, neither of which may stand inside another document.
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos) return false;
    JsonObjectScanner scanner(text);
    JsonMember member;
    // The members themselves are not needed; the scan has to reach its end before Complete() is
    // asked.
    while (scanner.Next(member)) {}
    return scanner.Complete();
}

// How deep arrays and objects nest, counted without recursing.
int NestingDepth(std::string_view text) {
    // Brackets inside strings do not count: {"a":[{"b":"[["}]} has depth 3. The text must already
    // have passed IsJsonObject, so that its quotes and brackets pair up.
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped) {
                // A backslash covers exactly one character, so an escaped quote does not end the
                // string, while the quote after an escaped backslash does.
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
void AppendStoredRecord(std::string& out, const line::StoredLine& stored) {
    const std::string& text = stored.line;
    // The id stands beside the record, and exactly one of "line", "error" or "record" follows it,
    // so a reader can tell the three cases by the key.
    out += "{\"id\":" + std::to_string(stored.id) + ",";
    // This test comes first because NestingDepth counts correctly only in well-formed JSON.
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

std::string StoredRecords(const std::vector<line::StoredLine>& lines) {
    std::string out = "[";
    for (const line::StoredLine& stored : lines) {
        // A length of 1 means that only the opening bracket is there, so the first record gets no
        // comma and an empty list gives "[]".
        if (out.size() > 1) out += ",";
        AppendStoredRecord(out, stored);
    }
    return out + "]";
}

// Only the states a station's tile knows get a colour of their own.
std::string TileName(const std::string& state) {
    // Walks the enum by value, which needs its states to run from 0 without gaps and NotTaken to
    // stay last; a state added after it would show as "unknown".
    for (int value = 0; value <= static_cast<int>(station::SlotView::State::NotTaken); ++value) {
        const std::string_view name = station::SlotStateName(static_cast<station::SlotView::State>(value));
        if (name != state) continue;
        std::string tile(name);
        // Hyphens for blanks make the tile a single word; the port's "state" keeps the name as
        // stored.
        std::replace(tile.begin(), tile.end(), ' ', '-');
        return tile;
    }
    return "unknown";
}

nlohmann::json FiguresJson(const line::UnitFigures& figures) {
    // Used for the whole line and for each station, so both carry the same keys.
    return {{"units_per_hour", figures.lastHour}, {"verified", figures.verified},       {"failed", figures.failed},
            {"unplugged", figures.unplugged},     {"interrupted", figures.interrupted}, {"units", figures.units}};
}

nlohmann::json StationJson(const line::StationRow& row, const StateOptions& options) {
    nlohmann::json ports = nlohmann::json::array();
    for (const line::PortRow& port : row.ports) {
        ports.push_back({{"slot", port.slot},
                         {"state", port.state},
                         {"tile", TileName(port.state)},
                         {"step", port.step},
                         {"percent", port.percent},
                         {"serial", port.serial},
                         {"detail", port.detail}});
    }
    // Starts from the figures and adds the rest at the same level. update() overwrites a key that
    // is already there, so a new member must not reuse a figure's name.
    nlohmann::json station = FiguresJson(row.figures);
    // "gone" needs an age strictly above the limit: with a limit of 30 seconds, a heartbeat 30
    // seconds old is still present and one 31 seconds old is gone.
    station.update({{"host", row.host},
                    {"run", row.run},
                    {"heartbeat", row.heartbeat},
                    {"heartbeat_age_seconds", row.heartbeatAgeSeconds},
                    // A run that ended beats no more, and is not gone for that.
                    {"gone", !row.ended && row.heartbeatAgeSeconds > options.goneAfterSeconds},
                    {"finished", row.ended.has_value()},
                    {"ended", row.ended ? nlohmann::json(*row.ended) : nlohmann::json(nullptr)},
                    {"waiting", row.waiting},
                    {"ports", std::move(ports)}});
    return station;
}

nlohmann::json StateJson(const line::LineSnapshot& snapshot, const StateOptions& options) {
    nlohmann::json stations = nlohmann::json::array();
    for (const line::StationRow& row : snapshot.stations) stations.push_back(StationJson(row, options));
    nlohmann::json steps = nlohmann::json::array();
    for (const line::StepCount& step : snapshot.failedBySteps)
        steps.push_back({{"step", step.step}, {"count", step.count}});
    nlohmann::json failures = nlohmann::json::array();
    for (const line::FailedUnit& unit : snapshot.lastFailed) {
        // Only the error text comes from parsing the stored line. If that fails, the unit is still
        // listed with its other fields and an empty error.
        const station::ParsedRecord parsed = station::ParseRecordLine(unit.line);
        failures.push_back({{"ended", unit.ended},
                            {"host", unit.host},
                            {"slot", unit.slot},
                            {"serial", unit.serial},
                            {"step", unit.step},
                            {"error", parsed.record ? parsed.record->error : std::string()}});
    }
    return nlohmann::json{{"now", snapshot.now},
                          {"gone_after_seconds", options.goneAfterSeconds},
                          {"shift_hours", options.shiftHours},
                          {"line", FiguresJson(snapshot.line)},
                          {"stations", std::move(stations)},
                          {"failed_by_step", std::move(steps)},
                          {"last_failed", std::move(failures)}};
}

}  // namespace

// The client gets the same general sentence for every failure; the database's own message travels
// in the detail, outside the body.
Reply DatabaseUnavailable(std::string detail) {
    return JsonReply(503, {{"error", "the line's database does not answer (the view's log says why)"}},
                     std::move(detail));
}

Reply JsonReply(int status, const nlohmann::json& body, std::string detail) {
    // Compact output, with invalid UTF-8 replaced, so that odd text from a request or a stored row
    // cannot make dump() throw.
    return {status, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), std::move(detail)};
}

Reply LineState(PgConnection& db, const StateOptions& options) {
    Result<line::LineSnapshot> snapshot = line::ReadLineSnapshot(db, options.shiftHours);
    if (!snapshot) return DatabaseUnavailable(snapshot.Failure().message);
    return JsonReply(200, StateJson(*snapshot, options));
}

Reply RecordsPage(PgConnection& db, const QueryParams& params) {
    if (auto bad = UnknownOrRepeated(params, {"since", "until", "after", "limit"})) return *bad;
    const std::optional<std::string> since = Param(params, "since");
    const std::optional<std::string> until = Param(params, "until");
    const std::optional<std::string> afterText = Param(params, "after");
    const std::optional<std::string> limitText = Param(params, "limit");
    // WholeNumber gives nullopt for missing and for unreadable text alike, so absence is settled
    // here: no "after" starts from 0, and a bad one stays nullopt and is refused.
    const std::optional<std::int64_t> after = afterText ? WholeNumber(afterText) : std::int64_t{0};
    if (!after || *after < 0) return BadRequest("after: the id of the last record read, a whole number from 0");
    // The default applies only when the parameter is absent; "limit=" is refused like any other
    // text that is not a number.
    const std::optional<std::int64_t> limit = limitText ? WholeNumber(limitText) : std::int64_t{kDefaultPageSize};
    if (!limit || *limit < 1 || *limit > kLargestPageSize) {
        return BadRequest("limit: a whole number from 1 to " + std::to_string(kLargestPageSize));
    }
    // These two checks ask the database, so they wait until the numbers have passed.
    if (auto bad = UnreadableTime(db, "since", since)) return *bad;
    if (auto bad = UnreadableTime(db, "until", until)) return *bad;
    // One more than asked tells whether a page follows.
    Result<std::vector<line::StoredLine>> rows = line::RecordsAfter(db, *after, since, until, *limit + 1);
    if (!rows) return DatabaseUnavailable(rows.Failure().message);
    // With a limit of 100, 101 rows mean that more follow: the extra one is dropped and "next" is
    // the id of the 100th. Exactly 100 rows give a "next" of null.
    const bool more = static_cast<std::int64_t>(rows->size()) > *limit;
    if (more) rows->pop_back();
    // Taken after the extra row is gone, because the client sends this id back as "after", the
    // last record it has read; the dropped row's id would make the next page skip that row. The
    // limit is at least 1, so a row is left to take it from.
    const std::string next = more ? std::to_string(rows->back().id) : "null";
    return {200, "{\"records\":" + StoredRecords(*rows) + ",\"next\":" + next + "}", {}};
}

Reply SerialHistory(PgConnection& db, const std::string& serial, const QueryParams& params) {
    // The empty list of known names refuses every parameter.
    if (auto bad = UnknownOrRepeated(params, {})) return *bad;
    if (serial.empty()) return BadRequest("give the serial: /api/serial/SN");
    // Stations store serials as UTF-8, so no other serial has a history.
    if (ValidUtf8(serial) != serial) return BadRequest("the serial is not UTF-8 text");
    Result<std::vector<line::StoredLine>> rows = line::RecordsOfSerial(db, serial);
    if (!rows) return DatabaseUnavailable(rows.Failure().message);
    // Put together as text because the history is already serialised; only the serial still needs
    // quoting. A serial without records gets 200 and an empty list.
    return {200, "{\"serial\":" + JsonString(serial) + ",\"history\":" + StoredRecords(*rows) + "}", {}};
}

Reply Metrics(PgConnection& db) {
    Result<line::LineMetrics> metrics = line::ReadLineMetrics(db);
    if (!metrics) return DatabaseUnavailable(metrics.Failure().message);
    // The last member sets the content type, here that of the Prometheus text format; the JSON
    // replies in this code leave it at its default.
    return {200, MetricsText(*metrics), {}, "text/plain; version=0.0.4; charset=utf-8"};
}

Reply Totals(PgConnection& db, const QueryParams& params) {
    if (auto bad = UnknownOrRepeated(params, {"since", "until", "host"})) return *bad;
    // The host is passed on as given; only the two times are checked before the count.
    line::RecordQuery query{Param(params, "since"), Param(params, "until"), Param(params, "host"), std::nullopt};
    if (auto bad = UnreadableTime(db, "since", query.since)) return *bad;
    if (auto bad = UnreadableTime(db, "until", query.until)) return *bad;
    Result<line::CountedLine> counted = line::CountLine(db, query);
    if (!counted) return DatabaseUnavailable(counted.Failure().message);
    const line::LineTotals& totals = counted->totals;
    // The line's own summary forms the top level of the body, and each station's summary has the
    // same shape under "stations", keyed by host.
    nlohmann::json body = station::SummaryJson(totals.line);
    // Made an object at once, so that a line without stations answers {} and not null.
    nlohmann::json stations = nlohmann::json::object();
    for (const auto& [host, summary] : totals.stations) stations[host] = station::SummaryJson(summary);
    body["stations"] = std::move(stations);
    body["unreadable_records"] = counted->unreadable;
    return JsonReply(200, body);
}

}  // namespace kestrane::line_view
