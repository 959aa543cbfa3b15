// The line view against a real PostgreSQL server of the test's own: the JSON
// API and its paging, the token, and the page itself as headless Chromium
// draws it from a line of known stations, ports and records.
#include <signal.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "cli/cli_runner.h"
#include "line_store/pg_connection.h"
#include "line_store/record_store.h"
#include "line_store/schema.h"
#include "line_view/line_server.h"
#include "station/run_figures.h"
#include "station/utc_time.h"
#include "support/killed_child.h"
#include "support/line_database_test.h"
#include "support/scratch_folder.h"

namespace kestrane::testing {
namespace {

using line::PgConnection;
using nlohmann::json;

// Holds just letters, digits, hyphens and an underscore, so the tests can paste it into a query
// string, a header or a cookie without escaping. The token that does need care in an address has a
// test of its own, TheDocumentedTokenSignsInABrowserOverHttpAndHttps.
constexpr const char* kToken = "line-view-token_0123456789";
// Both the script element and the image's error handler would set the page title to "ran", so one
// look at the title tells whether either was executed. The closing ampersand and quotes are there
// for the escaping of plain text.
constexpr const char* kHostileSerial = R"(<script>document.title="ran"</script><img src=x onerror="document.title='ran'">&'")";

// Wall clock rather than steady clock: these values become the start and end times of records,
// which the database and the view compare with the time of day.
std::int64_t NowMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Filled by position in brace lists, so the order of the fields is part of every call: {"bench-1",
// "1-3", "SN-F1", Failed, 3, "download img", "timeout"} sets minutesAgo to 3 and then the step and
// the error. Left short, a list means a unit verified five minutes ago.
struct Unit {
    std::string host;
    std::string slot;
    std::string serial;
    station::UnitOutcome outcome = station::UnitOutcome::Verified;
    int minutesAgo = 5;  // when it ended
    std::string failedStep = {};
    std::string error = {};
};

class LineViewTest : public LineTablesTest {
protected:
    LineViewTest() : LineTablesTest("view_") {}

    // The records, each run of a host numbered from 1, as its station would.
    void Store(const std::vector<Unit>& units) {
        // The last number given out in each run. The map lives for one call, so a later Store
        // numbers from 1 again.
        std::map<std::string, std::int64_t> seqs;
        std::vector<line::LineRecord> records;
        // Read once for the whole call: the run id is made from it and the host, so all units of
        // one host in this call fall into the same run, and their ages are measured from the same
        // instant.
        const std::int64_t now = NowMilliseconds();
        for (const Unit& unit : units) {
            station::UnitRecord record;
            record.run = station::MakeRunId(now - 12 * 3600 * 1000, unit.host, 7);
            // With minutesAgo 5 the unit ends 300,000 ms before now and starts 330,000 ms before
            // it, so each unit took 30 seconds.
            record.end = station::FormatUtc(now - std::int64_t{unit.minutesAgo} * 60 * 1000);
            record.start = station::FormatUtc(now - std::int64_t{unit.minutesAgo} * 60 * 1000 - 30000);
            record.host = unit.host;
            record.slot = unit.slot;
            record.serial = unit.serial;
            record.outcome = unit.outcome;
            record.failedStep = unit.failedStep;
            record.error = unit.error;
            // A new map entry starts at 0 and is raised before use, hence the first record of a
            // run gets 1. The JSON line is made from the finished record, so every field has to be
            // set above this point.
            records.push_back({++seqs[record.run], station::ToJsonLine(record), record});
        }
        // Uses the fixture's own connection, so nothing else may use db_ while a Store runs on
        // another thread. A failed ASSERT here leaves only this helper: the test is marked as
        // failed, but its body goes on.
        ASSERT_TRUE(line::StoreRecords(*db_, records));
    }

    // Puts in a station whose age is worked out by the database's own now(), not by the test's
    // clock. Its run is called 'run-' plus the host, which is not the run id that Store makes, so
    // the row and the stored records have just the host in common.
    void Station(const std::string& host, int heartbeatSecondsAgo, int waiting) {
        ASSERT_TRUE(db_->Run("INSERT INTO kestrane_stations (host, run, heartbeat, waiting) "
                             "VALUES ($1, 'run-' || $1, now() - make_interval(secs => $2::int), $3::int)",
                             {host, std::to_string(heartbeatSecondsAgo), std::to_string(waiting)}));
    }

    // Has to come after Station for the same host: an UPDATE that matches no row succeeds as well,
    // and the station would go on counting as running.
    void RunEnded(const std::string& host, int secondsAgo) {
        ASSERT_TRUE(
            db_->Run("UPDATE kestrane_stations SET ended = now() - make_interval(secs => $2::int) WHERE host = $1",
                     {host, std::to_string(secondsAgo)}));
    }

    // The serial comes before the step and the percent here, but after them in the statement, so
    // the value list below puts them in column order. Ports without progress pass -1 as percent;
    // 40 with the step "download img" is drawn as "download img 40%".
    void Port(const std::string& host, const std::string& slot, const std::string& state,
              const std::string& serial = "", const std::string& step = "", int percent = -1,
              const std::string& detail = "") {
        ASSERT_TRUE(db_->Run("INSERT INTO kestrane_ports (host, slot, state, step, percent, serial, detail, updated) "
                             "VALUES ($1, $2, $3, $4, $5::int, $6, $7, now())",
                             {host, slot, state, step, std::to_string(percent), serial, detail}));
    }

    // Three stations, one of them silent for five minutes; every tile state.
    void KnownLine() {
        using station::UnitOutcome;
        // Heartbeats of 2 and 1 seconds are fresh, while 300 seconds makes bench-3 gone. The three
        // records that wait on bench-2 are a second, separate reason for a station to need
        // someone.
        Station("bench-1", 2, 0);
        Station("bench-2", 1, 3);
        Station("bench-3", 300, 0);
        Port("bench-1", "1-1", "verified", "SN-A1");
        Port("bench-1", "1-2", "working", "SN-A2", "download img", 40);
        Port("bench-1", "1-3", "failed", "SN-F1", "", -1, "verify: mismatch");
        // Tells an order by number from an order by text: as text, 1-10 would come before 1-2,
        // whereas the state must list it after 1-3.
        Port("bench-1", "1-10", "empty");
        Port("bench-2", "2-1", "waiting");
        Port("bench-2", "2-2", "unplugged", "SN-U1");
        Port("bench-2", "2-3", "busy", "", "", -1, "held by another program");
        Port("bench-2", "2-4", "interrupted", "SN-I1");
        // The state is stored with a space, but the tile name the view gives for it is
        // "not-taken", since it becomes part of a CSS class.
        Port("bench-3", "3-1", "not taken");
        Port("bench-3", "3-2", "verified", "SN-C1");
        std::vector<Unit> units;
        // Five units verified five minutes ago count both for the last hour and for the last eight
        // hours.
        for (int i = 0; i < 5; ++i) units.push_back({"bench-1", "1-1", "SN-A" + std::to_string(10 + i)});
        units.push_back({"bench-1", "1-3", "SN-F1", UnitOutcome::Failed, 3, "download img", "timeout"});
        for (int i = 0; i < 3; ++i) units.push_back({"bench-2", "2-1", "SN-B" + std::to_string(i)});
        // Three hours old: outside the last hour but inside the last eight. That is why bench-2
        // shows 3 units per hour and yet 5 verified.
        for (int i = 0; i < 2; ++i) units.push_back({"bench-2", "2-1", "SN-B" + std::to_string(10 + i), UnitOutcome::Verified, 180});
        // The four failures ended 3, 20, 40 and 50 minutes ago, all at different times, so the
        // order of the latest failures is fixed. All fall within the last hour, which shows that
        // the hourly figure leaves failed units out.
        units.push_back({"bench-2", "2-2", "SN-F2", UnitOutcome::Failed, 20, "verify", "mismatch at 0x100"});
        units.push_back({"bench-2", "2-3", "SN-F3", UnitOutcome::Failed, 40, "verify", "mismatch at 0x200"});
        units.push_back({"bench-3", "3-1", "SN-F4", UnitOutcome::Failed, 50, "verify", "mismatch at 0x300"});
        // Ten hours old, so /state and the page leave it out, while /api/totals without a start
        // time counts it: 10 verified there, 11 here.
        units.push_back({"bench-3", "3-2", "SN-OLD", UnitOutcome::Verified, 600});  // before the shift
        Store(units);
    }

    // Starts a view on loopback inside the test process. Port 0 lets the system choose a free
    // port, which the caller then asks for with Port(). On failure the reason is recorded and null
    // returned, because a fatal ASSERT can't be used in a function that returns a value; callers
    // therefore check the pointer before they use it.
    std::unique_ptr<line_view::LineServer> Serve(std::optional<std::string> token = std::nullopt) {
        line_view::ServerOptions options;
        options.conninfo = Conninfo();
        options.listen = {"127.0.0.1", 0};
        options.token = std::move(token);
        Result<std::unique_ptr<line_view::LineServer>> started = line_view::LineServer::Start(options);
        if (!started) ADD_FAILURE() << started.Failure().message;
        return started ? std::move(*started) : nullptr;
    }

};

// Gives a JSON null when no answer came, and a discarded value, not an exception, when the body
// isn't JSON. Neither is an object, so callers that test is_object() or contains() first fail with
// a readable message.
json Body(const httplib::Result& answer) {
    EXPECT_TRUE(answer) << httplib::to_string(answer.error());
    if (!answer) return json();
    return json::parse(answer->body, nullptr, false);
}

TEST_F(LineViewTest, StateGivesTheLineStationsTilesAndFailures) {
    KnownLine();
    std::unique_ptr<line_view::LineServer> view = Serve();
    ASSERT_TRUE(view);
    httplib::Client client("127.0.0.1", view->Port());
    const json state = Body(client.Get("/state"));
    ASSERT_TRUE(state.is_object()) << state;
    // Units per hour is 5 from bench-1 plus 3 from bench-2; verified adds the two older ones of
    // bench-2 to make 10, and with 4 failed that gives 14 units. Ports in the states unplugged and
    // interrupted exist, but both counts stay 0: these figures come from the records, not from the
    // tiles.
    EXPECT_EQ(state["line"], json({{"units_per_hour", 8},
                                   {"verified", 10},
                                   {"failed", 4},
                                   {"unplugged", 0},
                                   {"interrupted", 0},
                                   {"units", 14}}));
    ASSERT_EQ(state["stations"].size(), 3u);
    const json& first = state["stations"][0];
    EXPECT_EQ(first["host"], "bench-1");
    EXPECT_EQ(first["units_per_hour"], 5);
    EXPECT_FALSE(first["gone"]);
    EXPECT_EQ(state["stations"][1]["waiting"], 3);
    EXPECT_TRUE(state["stations"][2]["gone"]);
    std::vector<std::string> slots;
    for (const json& port : first["ports"]) slots.push_back(port["slot"]);
    EXPECT_EQ(slots, (std::vector<std::string>{"1-1", "1-2", "1-3", "1-10"}));
    EXPECT_EQ(state["stations"][2]["ports"][0]["tile"], "not-taken");
    // Ordered by count, highest first: three failures in verify, then one in the download. It is
    // an array and not an object because an object could not carry that order.
    EXPECT_EQ(state["failed_by_step"],
              json::parse(R"([{"step":"verify","count":3},{"step":"download img","count":1}])"));
    ASSERT_EQ(state["last_failed"].size(), 4u);
    // Newest first: SN-F1 failed 3 minutes ago, and the last entry is the failure on bench-3 from
    // 50 minutes ago.
    EXPECT_EQ(state["last_failed"][0]["serial"], "SN-F1");
    EXPECT_EQ(state["last_failed"][0]["error"], "timeout");
    EXPECT_EQ(state["last_failed"][3]["host"], "bench-3");
}

// A station whose run ended beats no more: it finished, it is not gone,
// whatever the age of its last heartbeat; what it left waiting shows.
TEST_F(LineViewTest, StateTellsAStationThatFinishedFromOneThatIsGone) {
    // The same heartbeat age as "silent" below, so the end of the run is the one thing that can
    // keep this station from being reported as gone.
    Station("ended-waiting", 300, 4);
    RunEnded("ended-waiting", 290);
    Station("ended-now", 1, 0);
    RunEnded("ended-now", 1);
    Station("silent", 300, 2);
    Station("running", 1, 0);
    std::unique_ptr<line_view::LineServer> view = Serve();
    ASSERT_TRUE(view);
    httplib::Client client("127.0.0.1", view->Port());
    const json state = Body(client.Get("/state"));
    ASSERT_TRUE(state.is_object()) << state;
    // Finished, gone and waiting by host, which keeps the comparison free of the order in which
    // the stations are listed.
    std::map<std::string, std::tuple<bool, bool, std::int64_t>> found;
    for (const json& station : state["stations"]) {
        found[station["host"]] = {station["finished"], station["gone"], station["waiting"]};
        // Holds in both directions: a finished station has a time at which it ended, and one that
        // isn't finished has none.
        EXPECT_EQ(station["ended"].is_string(), station["finished"].get<bool>()) << station;
    }
    EXPECT_EQ(found, (std::map<std::string, std::tuple<bool, bool, std::int64_t>>{
                         {"ended-waiting", {true, false, 4}},
                         {"ended-now", {true, false, 0}},
                         {"silent", {false, true, 2}},
                         {"running", {false, false, 0}}}));
}

TEST_F(LineViewTest, EveryAnswerCarriesTheBrowserSafetyHeaders) {
    std::unique_ptr<line_view::LineServer> view = Serve();
    ASSERT_TRUE(view);
    httplib::Client client("127.0.0.1", view->Port());
    // Covers the page, the script, both kinds of JSON answer, a refused parameter and an unknown
    // path, since error answers are easily built on a way that leaves the headers out.
    for (const char* path : {"/", "/line-view.js", "/state", "/api/records", "/api/records?limit=0", "/nowhere"}) {
        httplib::Result answer = client.Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->get_header_value("X-Content-Type-Options"), "nosniff") << path;
        // With this policy a browser runs scripts loaded from the view's own address and refuses
        // inline ones, which is a second barrier behind the escaping that the hostile serial test
        // looks at.
        EXPECT_NE(answer->get_header_value("Content-Security-Policy").find("script-src 'self'"), std::string::npos);
    }
    // The page runs no script of its own text: the script is a resource.
    httplib::Result page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_NE(page->body.find(R"(<script src="/line-view.js" defer></script>)"), std::string::npos);
    EXPECT_EQ(client.Get("/line-view.js")->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    // Read-only: nothing answers a write.
    httplib::Result post = client.Post("/api/records", "{}", "application/json");
    ASSERT_TRUE(post);
    // Any refusal will do; the test does not tie the server to one particular status.
    EXPECT_GE(post->status, 400);
}

TEST_F(LineViewTest, PagingReturnsEveryRecordOnceWhateverThePageSize) {
    std::vector<Unit> units;
    // Unit i ended 100 - i minutes ago, from 100 minutes for unit 0 to 78 for unit 22, spread over
    // three hosts and so over three runs. Each serial occurs once, which lets the serials stand
    // for the records below.
    for (int i = 0; i < 23; ++i) units.push_back({"bench-" + std::to_string(i % 3), "1-1", "SN" + std::to_string(i), station::UnitOutcome::Verified, 100 - i});
    Store(units);
    std::unique_ptr<line_view::LineServer> view = Serve();
    ASSERT_TRUE(view);
    httplib::Client client("127.0.0.1", view->Port());
    // The page sizes cover one record per page, uneven last pages (5 and 7), a single page that is
    // exactly full (23) and the largest limit the server takes (1000). In the filtered case unit 5
    // ended 95 minutes before the clock reading in Store; the bound comes from a later reading and
    // so lies just after that end, which leaves 22 - 6 + 1 = 17 units.
    for (const auto& [limit, filter, expected] : std::vector<std::tuple<int, std::string, int>>{
             {1, "", 23}, {5, "", 23}, {7, "", 23}, {23, "", 23}, {1000, "", 23},
             // Ended in the last 95 minutes: units 6 to 22.
             {4, "&since=" + httplib::detail::encode_query_param(station::FormatUtc(NowMilliseconds() - 95 * 60000)), 17},
         }) {
        // A multiset keeps repeats, so its size counts the records delivered, while the set of ids
        // notices the moment one is delivered twice.
        std::multiset<std::string> serials;
        std::set<std::int64_t> ids;
        std::string after = "0";
        int pages = 0;
        for (;;) {
            const json page = Body(client.Get("/api/records?limit=" + std::to_string(limit) + "&after=" + after + filter));
            ASSERT_TRUE(page.contains("records")) << page;
            ASSERT_LE(page["records"].size(), static_cast<std::size_t>(limit));
            for (const json& entry : page["records"]) {
                EXPECT_TRUE(ids.insert(entry["id"].get<std::int64_t>()).second);
                serials.insert(entry["record"]["serial"].get<std::string>());
            }
            ++pages;
            // One record per page needs 23 pages, the most of all the cases, so 30 is never
            // reached by a cursor that advances. Without the bound, one that stands still would
            // loop forever.
            ASSERT_LE(pages, 30) << "the cursor does not move on";
            // A null "next" is how the server marks the last page; otherwise it is the cursor to
            // send as "after".
            if (page["next"].is_null()) break;
            after = std::to_string(page["next"].get<std::int64_t>());
        }
        EXPECT_EQ(serials.size(), static_cast<std::size_t>(expected)) << limit << filter;
        EXPECT_EQ(std::set<std::string>(serials.begin(), serials.end()).size(), serials.size());
        // Rounded up: 23 records at 5 per page give 27 / 5 = 5 pages, and 17 at 4 give 20 / 4 = 5.
        // For 23 at 23 the result is 1, so a page that is exactly full must already say that
        // nothing follows, without an empty page after it.
        EXPECT_EQ(pages, std::max(1, (expected + limit - 1) / limit)) << limit;
    }
}

// Two stations store at once, the one with the smaller id committing last:
// a reader paging by id in between must not step over it.
TEST_F(LineViewTest, PagingNeverStepsOverARecordThatCommitsLater) {
    // A connection of its own, because its transaction stays open while the other store runs on
    // db_.
    std::unique_ptr<PgConnection> slow = Connect(Conninfo());
    ASSERT_TRUE(slow);
    station::UnitRecord first;
    first.run = station::MakeRunId(NowMilliseconds(), "bench-1", 1);
    first.start = first.end = station::FormatUtc(NowMilliseconds());
    first.host = "bench-1";
    first.slot = "1-1";
    first.serial = "SN-SLOW";
    // Written out by hand instead of through StoreRecords, so that the transaction can be left
    // open. The advisory lock taken below belongs to the transaction and is held until the COMMIT
    // further down.
    ASSERT_TRUE(slow->Run("BEGIN"));
    // As a store does: its turn on the line first, then its rows.
    ASSERT_TRUE(slow->Run("SELECT pg_advisory_xact_lock($1::bigint)", {std::to_string(line::kStoreLockKey)}));
    ASSERT_TRUE(slow->Run("INSERT INTO kestrane_runs (run, host) VALUES ($1, 'bench-1')", {first.run}));
    ASSERT_TRUE(slow->Run("INSERT INTO kestrane_records (run, seq, line, serial, host, slot, outcome, ended) "
                          "VALUES ($1, 1, $2, 'SN-SLOW', 'bench-1', '1-1', 'verified', now())",
                          {first.run, station::ToJsonLine(first)}));

    // Written by the storing thread and read by the loop below, hence atomic. It is set even when
    // Store fails, because a failed ASSERT returns from Store alone, so the loop does not wait in
    // vain.
    std::atomic<bool> stored{false};
    std::thread fast([&] {
        Store({{"bench-2", "2-1", "SN-FAST"}});
        stored = true;
    });
    // Until the second store has either finished or is waiting for its turn.
    std::unique_ptr<PgConnection> watch = Connect(Conninfo());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        // Counts the sessions on the server that are blocked on an advisory lock. The number
        // arrives as text in a value that may be null, so it is compared with an optional "0".
        // Seeing either a waiting session or a finished store makes the order of events certain
        // without a fixed sleep.
        Result<line::PgRows> waiting = watch->Query(
            "SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND wait_event = 'advisory'");
        ASSERT_TRUE(waiting);
        if (stored || waiting->rows.at(0).at(0) != std::optional<std::string>("0")) break;
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        std::this_thread::yield();
    }

    std::unique_ptr<line_view::LineServer> view = Serve();
    ASSERT_TRUE(view);
    httplib::Client client("127.0.0.1", view->Port());
    std::set<std::string> seen;
    std::string after = "0";
    // Reads to the last page and keeps its place in `after` from one call to the next. The place
    // is taken from the id of each entry and not from "next", which is null on the last page and
    // would lose it.
    const auto readOn = [&] {
        for (json page = Body(client.Get("/api/records?after=" + after));; page = Body(client.Get("/api/records?after=" + after))) {
            for (const json& entry : page["records"]) {
                seen.insert(entry["record"]["serial"].get<std::string>());
                after = std::to_string(entry["id"].get<std::int64_t>());
            }
            if (page["next"].is_null()) break;
        }
    };
    // Reads while SN-SLOW is still uncommitted. Were SN-FAST visible now with its higher id,
    // `after` would move past the id of SN-SLOW, and the second reading could never return it.
    readOn();
    // Ends the transaction and with it the lock, so the waiting store can go ahead. The join then
    // makes sure its rows are in before the second reading.
    ASSERT_TRUE(slow->Run("COMMIT"));
    fast.join();
    readOn();
    EXPECT_EQ(seen, (std::set<std::string>{"SN-SLOW", "SN-FAST"}));
}

TEST_F(LineViewTest, BadParametersGetA400WithTheReason) {
    std::unique_ptr<line_view::LineServer> view = Serve();
    ASSERT_TRUE(view);
    httplib::Client client("127.0.0.1", view->Port());
    // Each path is paired with a piece of text its error must contain, so that the caller learns
    // which parameter was wrong. 0 and 1001 lie just outside the accepted limits, the encoded text
    // holds a quote and a semicolon, and the last two show that a parameter known to one route is
    // still refused by another.
    for (const auto& [path, reason] : std::vector<std::pair<std::string, std::string>>{
             {"/api/records?limit=0", "limit"},
             {"/api/records?limit=1001", "limit"},
             {"/api/records?limit=ten", "limit"},
             {"/api/records?after=-1", "after"},
             {"/api/records?after=1.5", "after"},
             {"/api/records?after=", "after"},
             {"/api/records?since=yesterday%27%3B%20DROP%20TABLE%20kestrane_records", "since"},
             {"/api/records?until=2026-13-45", "until"},
             {"/api/records?limt=10", "unknown parameter: limt"},
             {"/api/records?after=1&after=2", "more than once: after"},
             {"/api/totals?since=soon", "since"},
             {"/api/totals?serial=SN1", "unknown parameter"},
             {"/api/serial/SN1?limit=3", "unknown parameter"},
         }) {
        httplib::Result answer = client.Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 400) << path;
        const json body = json::parse(answer->body, nullptr, false);
        ASSERT_TRUE(body.contains("error")) << path << ": " << answer->body;
        EXPECT_NE(body["error"].get<std::string>().find(reason), std::string::npos) << path << ": " << body;
    }
    // The table is still there.
    EXPECT_EQ(Body(client.Get("/api/records"))["records"], json::array());
}

TEST_F(LineViewTest, SerialHistoryAndTotalsAnswerAsTheRecordsCommandDoes) {
    KnownLine();
    // The same serial on another port, one minute ago and so after its failure of three minutes
    // ago. The history has to list the failure first and the success second.
    Store({{"bench-1", "1-2", "SN-F1", station::UnitOutcome::Verified, 1}});
    std::unique_ptr<line_view::LineServer> view = Serve();
    ASSERT_TRUE(view);
    httplib::Client client("127.0.0.1", view->Port());
    const json history = Body(client.Get("/api/serial/SN-F1"));
    ASSERT_EQ(history["history"].size(), 2u) << history;
    EXPECT_EQ(history["history"][0]["record"]["outcome"], "failed");
    EXPECT_EQ(history["history"][1]["record"]["outcome"], "verified");
    // An unknown serial is no error: the answer is an empty history.
    EXPECT_EQ(Body(client.Get("/api/serial/nobody"))["history"], json::array());

    const json totals = Body(client.Get("/api/totals?host=bench-2"));
    // Runs the command line tool against the same database with the same filter, so the two ways
    // to the totals are compared with each other and not just with fixed numbers.
    const CliRun cli = RunCli({"--json", "records", "--db", Conninfo(), "--host", "bench-2"}, server_->Folder());
    ASSERT_EQ(cli.exitCode, 0) << cli.err;
    const json fromCli = json::parse(cli.out, nullptr, false);
    for (const char* key : {"units", "verified", "failed", "failed_by_step", "units_per_hour", "stations"}) {
        EXPECT_EQ(totals[key], fromCli[key]) << key;
    }
    // Three recent and two three-hour-old units of bench-2. The steps come as an object from step
    // to count here, unlike the sorted array in /state.
    EXPECT_EQ(totals["verified"], 5);
    EXPECT_EQ(totals["failed_by_step"], json({{"verify", 2}}));
}

TEST_F(LineViewTest, WithATokenOnlyRequestsThatCarryItAreServed) {
    std::unique_ptr<line_view::LineServer> view = Serve(kToken);
    ASSERT_TRUE(view);
    // This client neither follows redirects by default nor keeps cookies, so the 303 itself can be
    // examined and each case below sends exactly the headers it lists.
    httplib::Client client("127.0.0.1", view->Port());
    const std::string bearer = std::string("Bearer ") + kToken;

    // A browser's first visit: the cookie gets a session of its own, and
    // the token leaves the address.
    httplib::Result first = client.Get(std::string("/api/records?limit=5&token=") + kToken);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 303);
    // The token is dropped from the address while the other parameter survives, so the browser
    // ends up where it was asked to go.
    EXPECT_EQ(first->get_header_value("Location"), "/api/records?limit=5");
    const std::string setCookie = first->get_header_value("Set-Cookie");
    EXPECT_EQ(setCookie.find(kToken), std::string::npos) << setCookie;
    ASSERT_TRUE(setCookie.starts_with("kestrane_line_view=")) << setCookie;
    EXPECT_TRUE(setCookie.ends_with("; Path=/; Max-Age=43200; HttpOnly; SameSite=Strict")) << setCookie;
    // Name and value without the attributes, cut at the first semicolon, which is just the form a
    // Cookie header needs.
    const std::string session = setCookie.substr(0, setCookie.find(';'));

    std::set<std::string> refusals;
    struct Case {
        std::string path;
        httplib::Headers headers;
        int status;
    };
    // Wrong token, right token with one character more, right token under the wrong scheme, wrong
    // session, the token used as a session, and a session with one character more: all must get
    // 401. The last case puts another cookie in front, so the session has to be found by name and
    // not by position.
    for (const Case& c : std::vector<Case>{
             {"/api/records", {}, 401},
             {"/", {}, 401},
             {"/line-view.js", {}, 401},
             {"/state", {}, 401},
             {"/api/records", {{"Authorization", "Bearer wrong"}}, 401},
             {"/api/records", {{"Authorization", bearer + "x"}}, 401},
             {"/api/records", {{"Authorization", std::string("Basic ") + kToken}}, 401},
             {"/api/records", {{"Cookie", "kestrane_line_view=wrong"}}, 401},
             // The token itself is no session.
             {"/api/records", {{"Cookie", std::string("kestrane_line_view=") + kToken}}, 401},
             {"/api/records", {{"Cookie", session + "0"}}, 401},
             {"/api/records?token=wrong", {}, 401},
             {"/api/records", {{"Authorization", bearer}}, 200},
             {"/api/totals", {{"Authorization", bearer}}, 200},
             {"/state", {{"Cookie", session}}, 200},
             {"/", {{"Cookie", "other=1; " + session}}, 200},
         }) {
        httplib::Result answer = client.Get(c.path, c.headers);
        ASSERT_TRUE(answer) << c.path;
        EXPECT_EQ(answer->status, c.status) << c.path << " " << (c.headers.empty() ? "" : c.headers.begin()->second);
        // A set of bodies: if two refusals differed in wording, its size would rise above 1 and
        // the answer would reveal which part was wrong.
        if (answer->status == 401) refusals.insert(answer->body);
        EXPECT_EQ(answer->body.find(kToken), std::string::npos);
    }
    // The same answer whatever was wrong.
    EXPECT_EQ(refusals.size(), 1u);
}

TEST_F(LineViewTest, ADatabaseWithoutTheTablesIsRefusedAtStart) {
    std::unique_ptr<PgConnection> admin = Connect(server_->Conninfo());
    // An empty database next to the test's own. Its connection string is made by adding "_bare" to
    // Conninfo(), which works because that string ends with the database name.
    ASSERT_TRUE(admin->Run("CREATE DATABASE " + database_ + "_bare"));
    line_view::ServerOptions options;
    options.conninfo = Conninfo() + "_bare";
    options.listen = {"127.0.0.1", 0};
    Result<std::unique_ptr<line_view::LineServer>> started = line_view::LineServer::Start(options);
    ASSERT_FALSE(started);
    // The message has to name the command that creates the tables, so that whoever starts the view
    // knows what to do next.
    EXPECT_NE(started.Failure().message.find("records-db init"), std::string::npos);
}

TEST_F(LineViewTest, AnotherAddressThanLoopbackNeedsATokenFile) {
    ScratchFolder folder;
    // The wildcard address of IPv4, that of IPv6, and one particular address that isn't loopback.
    // All are turned down with exit code 2 for want of a token, which the message must say by
    // naming the option.
    for (const char* listen : {"0.0.0.0:0", "[::]:0", "192.0.2.1:8470"}) {
        const CliRun run = RunCli({"line-view", "--db", Conninfo(), "--listen", listen}, folder.Path());
        EXPECT_EQ(run.exitCode, 2) << listen << run.err;
        EXPECT_NE(run.err.find("--token-file"), std::string::npos) << run.err;
    }
    // The stream is a temporary, closed at the end of the statement, so the newline is on disk
    // before the command reads the file. A file with nothing but a line end counts as holding no
    // token.
    std::ofstream(folder / "empty-token") << "\n";
    const CliRun empty = RunCli({"line-view", "--db", Conninfo(), "--listen", "0.0.0.0:0", "--token-file",
                                 (folder / "empty-token").string()},
                                folder.Path());
    EXPECT_EQ(empty.exitCode, 2);
    EXPECT_NE(empty.err.find("holds no token"), std::string::npos) << empty.err;
    // A password in the connection string is refused on the command line, and the message about it
    // must not repeat the password.
    const CliRun password =
        RunCli({"line-view", "--db", Conninfo() + " password=secret"}, folder.Path());
    EXPECT_EQ(password.exitCode, 2);
    EXPECT_EQ(password.err.find("secret"), std::string::npos) << password.err;
}

TEST_F(LineViewTest, TheCommandServesUntilItIsStoppedAndSaysWhere) {
    KnownLine();
    ScratchFolder folder;
    std::string address;
    json totals;
    bool stopped = false;
    const int status = RunChildReading(
        folder.Path(), {KESTRANE_CLI_PATH, "line-view", "--db", Conninfo(), "--listen", "127.0.0.1:0"},
        [&](std::string_view line, pid_t child) {
            const std::string prefix = "the line view is at http://127.0.0.1:";
            // Lines other than the announcement are passed over, and after the first match
            // everything is, so the child gets one signal.
            if (stopped || !line.starts_with(prefix)) return;
            address = std::string(line);
            // stoi stops at the first character that isn't a digit, so whatever follows the port
            // in the line does no harm.
            httplib::Client client("127.0.0.1", std::stoi(std::string(line.substr(prefix.size()))));
            // Has to be asked before the signal is sent, while the child is still serving.
            totals = Body(client.Get("/api/totals"));
            ::kill(child, SIGTERM);
            stopped = true;
        });
    // Being told to stop by SIGTERM is a normal end for the command, so it reports success.
    EXPECT_EQ(status, 0);
    EXPECT_NE(address, "") << "it never said where it listens";
    EXPECT_EQ(totals["verified"], 11);
    EXPECT_EQ(totals["stations"].size(), 3u);
}

// When the database restarts under a running view, the next request is
// answered on a new connection.
TEST_F(LineViewTest, TheViewAnswersAgainOnceTheDatabaseIsBack) {
    KnownLine();
    std::unique_ptr<line_view::LineServer> view = Serve();
    ASSERT_TRUE(view);
    httplib::Client client("127.0.0.1", view->Port());
    ASSERT_EQ(Body(client.Get("/api/totals"))["verified"], 11);
    // The fixture's own connection would not outlive the restart. From here on Store, Station and
    // Port can't be used, which is why the known line is stored at the start.
    db_.reset();
    ASSERT_TRUE(server_->Stop());
    httplib::Result down = client.Get("/api/totals");
    ASSERT_TRUE(down);
    // The view itself goes on answering while its database is down, and says why it has no data.
    EXPECT_EQ(down->status, 503);
    EXPECT_NE(down->body.find("database does not answer"), std::string::npos) << down->body;
    ASSERT_TRUE(server_->Start());
    // The very first request after the restart must succeed: there is no retry here, so the view
    // has to notice its dead connection and replace it within that request.
    EXPECT_EQ(Body(client.Get("/api/totals"))["verified"], 11);
    EXPECT_EQ(Body(client.Get("/state"))["stations"].size(), 3u);
}

// ---- The page as a browser draws it ----

std::optional<std::filesystem::path> Chromium() {
    for (const char* path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
        if (std::filesystem::exists(path)) return std::filesystem::path(path);
    }
    return std::nullopt;
}

// What headless Chromium makes of URL after the page's script has had a few
// seconds of the browser's virtual time; with `screenshot`, a picture too.
std::string Rendered(const std::string& url, const std::filesystem::path& profile,
                     const std::optional<std::filesystem::path>& screenshot = std::nullopt,
                     const std::string& flags = "", const std::string& windowSize = "1400,900") {
    // Paths and the address are quoted for the shell, since an address may hold characters the
    // shell would act on. `flags` goes in as it is, so it must be plain options.
    std::string command = ShellQuote(Chromium()->string()) +
                          " --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                          "--disable-background-networking --disable-component-update --disable-sync "
                          "--virtual-time-budget=4000 " +
                          flags + " --user-data-dir=" + ShellQuote(profile.string());
    // A picture and a DOM dump are two separate modes; windowSize matters just for the picture.
    command += screenshot ? " --hide-scrollbars --window-size=" + windowSize + " --screenshot=" +
                                ShellQuote(screenshot->string())
                          : std::string(" --dump-dom");
    command += " " + ShellQuote(url) + " 2>/dev/null";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

class LineViewBrowserTest : public LineViewTest {
protected:
    // The skip returns before the inherited SetUp, so no database is prepared on a machine without
    // a browser, and the test body is not run.
    void SetUp() override {
        if (!Chromium()) GTEST_SKIP() << "chromium is not installed (scripts/deps installs it)";
        LineViewTest::SetUp();
    }
    // A fresh folder for each test, so no session cookie carries over from another one. Some tests
    // also keep their token, certificate or pictures in it.
    ScratchFolder profile_;
};

TEST_F(LineViewBrowserTest, ThePageShowsTheLineAsTheDatabaseHasIt) {
    KnownLine();
    std::unique_ptr<line_view::LineServer> view = Serve();
    ASSERT_TRUE(view);
    const std::string dom = Rendered("http://127.0.0.1:" + std::to_string(view->Port()) + "/", profile_.Path());
    ASSERT_NE(dom.find("as of "), std::string::npos) << dom;
    // The same figures as in the /state test. The line names neither unplugged nor interrupted
    // units, because counts of zero are left out of the text.
    EXPECT_NE(dom.find("8 units in the last hour · 10 verified, 4 failed of 14 units in the last 8 hours"),
              std::string::npos)
        << dom;
    // bench-1 to bench-3 in order. The two older units of bench-2 appear in its 5 verified but not
    // in its 3 per hour, and bench-3 has 0 verified because its one success is ten hours old.
    for (const char* figures : {"5 units/h · 5 verified · 1 failed", "3 units/h · 5 verified · 2 failed · 3 records waiting",
                                "0 units/h · 0 verified · 1 failed"}) {
        EXPECT_NE(dom.find(figures), std::string::npos) << figures;
    }
    // Matched as literal text, with class names and attributes in this order, so a change to the
    // page's markup has to be followed here. The details element has no "open" attribute: the
    // station starts folded.
    EXPECT_NE(dom.find(R"(<section class="station gone needs-someone" data-host="bench-3"><details class="detail">)"
                       R"(<summary class="summary"><span class="name"><span class="host">bench-3</span></span>)"),
              std::string::npos);
    EXPECT_NE(dom.find(R"(<section class="station needs-someone" data-host="bench-1">)"), std::string::npos);
    // Those that need someone, at the top and first among the stations.
    EXPECT_NE(dom.find(R"(<h2 id="attention-title">3 stations need someone</h2>)"), std::string::npos) << dom;
    EXPECT_NE(dom.find(R"(<li class="attention-item"><span class="host">bench-1</span>)"
                       R"(<span class="trouble">failed at port 1-3</span></li>)"),
              std::string::npos);
    EXPECT_NE(dom.find(R"(<span class="trouble">3 records waiting for the database</span>)"), std::string::npos);
    // Compares positions in the text, and so the order on the page: attention first, then
    // failures, then stations. A missing left-hand piece gives npos, the largest value, and fails
    // the check.
    EXPECT_LT(dom.find("attention-title"), dom.find("failed-by-step"));
    EXPECT_LT(dom.find("failed-by-step"), dom.find(R"(id="stations")"));
    EXPECT_NE(dom.find(R"(<span class="cell tile-working" title="port 1-2: working SN-A2"></span>)"), std::string::npos);
    EXPECT_NE(dom.find("gone: no heartbeat for"), std::string::npos);
    // One port for each state in KnownLine, so every kind of tile is seen with its own class.
    for (const auto& [tile, slot] : std::vector<std::pair<std::string, std::string>>{
             {"verified", "1-1"}, {"working", "1-2"}, {"failed", "1-3"}, {"empty", "1-10"}, {"waiting", "2-1"},
             {"unplugged", "2-2"}, {"busy", "2-3"}, {"interrupted", "2-4"}, {"not-taken", "3-1"}}) {
        EXPECT_NE(dom.find("<div class=\"tile tile-" + tile + "\"><div class=\"slot\">port " + slot + "</div>"),
                  std::string::npos)
            << tile << " " << slot;
    }
    EXPECT_NE(dom.find("working: download img 40%"), std::string::npos);
    EXPECT_NE(dom.find(R"(class="step">verify</text><rect )"), std::string::npos);
    EXPECT_NE(dom.find(R"(class="count">3</text>)"), std::string::npos);
    EXPECT_NE(dom.find("<td>bench-1</td><td>1-3</td><td>SN-F1</td><td>download img</td><td>timeout</td>"),
              std::string::npos);
}

// A station that finished is drawn as finished, not gone; one that left
// records waiting still needs someone to send them.
TEST_F(LineViewBrowserTest, AStationThatFinishedShowsFinishedAndWhatItLeftWaiting) {
    Station("bench-1", 300, 4);
    RunEnded("bench-1", 290);
    Station("bench-2", 300, 0);
    RunEnded("bench-2", 290);
    // The database ages the heartbeat up to the moment the page asks, which
    // on a busy machine is seconds later.
    const auto silentFrom = std::chrono::steady_clock::now();
    Station("bench-3", 300, 0);
    for (const char* host : {"bench-1", "bench-2", "bench-3"}) Port(host, "1-1", "verified", "SN-1");
    std::unique_ptr<line_view::LineServer> view = Serve();
    ASSERT_TRUE(view);
    const std::string dom = Rendered("http://127.0.0.1:" + std::to_string(view->Port()) + "/", profile_.Path());
    // Rounded up to whole seconds and read after the page is drawn, which makes it an upper bound:
    // if this took 6.2 seconds, the page may show from 300 to 307.
    const auto silentFor = std::chrono::ceil<std::chrono::seconds>(std::chrono::steady_clock::now() - silentFrom);
    ASSERT_NE(dom.find("as of "), std::string::npos) << dom;
    EXPECT_NE(dom.find(R"(<section class="station finished needs-someone" data-host="bench-1">)"), std::string::npos)
        << dom;
    EXPECT_NE(dom.find(R"(<li class="attention-item"><span class="host">bench-1</span>)"
                       R"(<span class="trouble">finished with 4 records waiting for the database</span></li>)"),
              std::string::npos)
        << dom;
    EXPECT_NE(dom.find(R"(<section class="station finished" data-host="bench-2">)"), std::string::npos) << dom;
    EXPECT_NE(dom.find(R"(<span class="host">bench-2</span><span class="run-state">finished</span>)"),
              std::string::npos);
    EXPECT_NE(dom.find("with 4 records still waiting for the database; the tiles are as it left them"),
              std::string::npos);
    EXPECT_NE(dom.find(R"(<section class="station gone needs-someone" data-host="bench-3">)"), std::string::npos);
    // bench-1 for its four waiting records and bench-3 because it is gone. bench-2 finished with
    // nothing left to send, so it isn't counted.
    EXPECT_NE(dom.find(R"(<h2 id="attention-title">2 stations need someone</h2>)"), std::string::npos);
    // The text of one station from its data-host attribute to the end of its section. The class
    // attribute stands before that point and is not included; the checks above cover it. A host
    // that isn't on the page gives an empty string, in which "gone" can't be found either, so
    // those checks are also what proves that the panels exist.
    const auto panelOf = [&dom](const std::string& host) {
        const std::size_t from = dom.find("data-host=\"" + host + "\"");
        return from == std::string::npos ? std::string() : dom.substr(from, dom.find("</section>", from) - from);
    };
    for (const char* host : {"bench-1", "bench-2"}) {
        EXPECT_EQ(panelOf(host).find("gone"), std::string::npos) << panelOf(host);
    }
    const std::string gone = panelOf("bench-3");
    const std::string goneNote = R"(<p class="gone-note">gone: no heartbeat for )";
    const std::size_t age = gone.find(goneNote);
    ASSERT_NE(age, std::string::npos) << gone;
    std::size_t digits = 0;
    // `digits` receives the number of characters stol used, which tells where the text after the
    // number begins. The nine characters compared below are exactly " s (last ".
    const long seconds = std::stol(gone.substr(age + goneNote.size()), &digits);
    EXPECT_GE(seconds, 300) << gone;
    EXPECT_LE(seconds, 300 + silentFor.count()) << gone;
    EXPECT_EQ(gone.substr(age + goneNote.size() + digits, 9), " s (last ") << gone;
}

// A station whose boards were pulled out shows them beside verified and
// failed, not as a station that did nothing.
TEST_F(LineViewBrowserTest, UnpluggedAndInterruptedUnitsShowBesideVerifiedAndFailed) {
    using station::UnitOutcome;
    Station("bench-1", 1, 0);
    std::vector<Unit> units;
    for (int i = 0; i < 4; ++i) units.push_back({"bench-1", "1-1", "SN-V" + std::to_string(i)});
    // All ten units ended five minutes ago, yet the hourly figure must stay at 4: units pulled out
    // or interrupted are shown in the totals but don't count as output.
    for (int i = 0; i < 5; ++i) units.push_back({"bench-1", "1-2", "SN-U" + std::to_string(i), UnitOutcome::Unplugged});
    units.push_back({"bench-1", "1-3", "SN-I", UnitOutcome::Interrupted});
    Store(units);
    std::unique_ptr<line_view::LineServer> view = Serve();
    ASSERT_TRUE(view);
    const std::string dom = Rendered("http://127.0.0.1:" + std::to_string(view->Port()) + "/", profile_.Path());
    EXPECT_NE(dom.find("4 units/h · 4 verified · 0 failed · 5 unplugged · 1 interrupted"), std::string::npos) << dom;
    EXPECT_NE(dom.find("4 verified, 0 failed, 5 unplugged, 1 interrupted of 10 units"), std::string::npos) << dom;
}

TEST_F(LineViewBrowserTest, AHostileSerialShowsAsTextAndRunsNothing) {
    Station("bench-1", 0, 0);
    // The same text goes into the serial and the detail of the port and, below, into the serial
    // and the error of the record, so both the tile and the table of failures have to show it.
    Port("bench-1", "1-1", "failed", kHostileSerial, "", -1, kHostileSerial);
    Store({{"bench-1", "1-1", kHostileSerial, station::UnitOutcome::Failed, 1, "verify", kHostileSerial}});
    std::unique_ptr<line_view::LineServer> view = Serve();
    ASSERT_TRUE(view);
    const std::string dom = Rendered("http://127.0.0.1:" + std::to_string(view->Port()) + "/", profile_.Path());
    ASSERT_NE(dom.find("as of "), std::string::npos) << dom;
    // How the browser writes a text node back as HTML: angle brackets and ampersands are escaped,
    // quotes are left alone. Finding this form proves that the serial became text and not
    // elements.
    const std::string asText =
        R"(&lt;script&gt;document.title="ran"&lt;/script&gt;&lt;img src=x onerror="document.title='ran'"&gt;&amp;'")";
    EXPECT_NE(dom.find(R"(<div class="serial">)" + asText + "</div>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<td>" + asText + "</td>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<title>Kestrane line view</title>"), std::string::npos);
    EXPECT_EQ(dom.find("ran</title>"), std::string::npos);
    EXPECT_EQ(dom.find("<img"), std::string::npos);
    // The page's own script tag has a src attribute and so doesn't match; a bare one could come
    // just from the serial.
    EXPECT_EQ(dom.find("<script>"), std::string::npos);
}

TEST_F(LineViewBrowserTest, ABrowserGetsInWithTheTokenOnceAndNotWithout) {
    KnownLine();
    std::unique_ptr<line_view::LineServer> view = Serve(kToken);
    ASSERT_TRUE(view);
    const std::string root = "http://127.0.0.1:" + std::to_string(view->Port()) + "/";
    // The three visits share one profile, so the two refused ones have to come first: the cookie
    // from the successful visit would stay in the folder and could let a later one in.
    const std::string refused = Rendered(root, profile_.Path());
    EXPECT_NE(refused.find("a valid token is needed"), std::string::npos) << refused;
    EXPECT_EQ(refused.find("bench-1"), std::string::npos);
    const std::string wrong = Rendered(root + "?token=wrong", profile_.Path());
    EXPECT_NE(wrong.find("a valid token is needed"), std::string::npos) << wrong;
    // The cookie carries the token for the page, its script and its /state.
    const std::string dom = Rendered(root + "?token=" + kToken, profile_.Path());
    EXPECT_NE(dom.find(R"(data-host="bench-1")"), std::string::npos) << dom;
    EXPECT_EQ(dom.find(kToken), std::string::npos);
}

// The token as docs/line-view.md makes it: base64, so often with + / and
// a closing =, pasted into the address bar as it is.
TEST_F(LineViewBrowserTest, TheDocumentedTokenSignsInABrowserOverHttpAndHttps) {
    KnownLine();
    const std::filesystem::path file = profile_.Path() / "line-view.token";
    // 32 bytes give 44 characters of base64 with one "=" at the end, followed by a line end. Since
    // the bytes are random, "+" and "/" turn up in many runs but not in each.
    const std::string recipe = "head -c 32 /dev/urandom | base64 > " + ShellQuote(file.string()) + " && chmod 600 " +
                               ShellQuote(file.string());
    ASSERT_EQ(std::system(recipe.c_str()), 0);
    Result<std::string> token = line_view::ReadToken(file);
    ASSERT_TRUE(token) << token.Failure().message;
    // Reading must drop the line end but keep the padding, which belongs to the token.
    ASSERT_TRUE(token->ends_with("=")) << *token;
    const std::string certificate = (profile_.Path() / "cert.pem").string();
    const std::string key = (profile_.Path() / "key.pem").string();
    // A certificate signed by itself, made out for the loopback address; the browser is told to
    // accept it by the flag in the https pass.
    ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -addext "
                           "subjectAltName=IP:127.0.0.1 -keyout " +
                           ShellQuote(key) + " -out " + ShellQuote(certificate) + " >/dev/null 2>&1")
                              .c_str()),
              0);
    // Each pass starts a server of its own and uses its own profile folder. Browsers do not
    // separate cookies by port, so a shared folder would carry the first pass's cookie into the
    // second.
    for (const bool tls : {false, true}) {
        line_view::ServerOptions options;
        options.conninfo = Conninfo();
        options.listen = {"127.0.0.1", 0};
        options.token = *token;
        if (tls) options.tls = line_view::TlsFiles{certificate, key};
        Result<std::unique_ptr<line_view::LineServer>> view = line_view::LineServer::Start(options);
        ASSERT_TRUE(view) << view.Failure().message;
        const std::string root =
            std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string((*view)->Port()) + "/";
        // The token goes into the address unescaped, as a person would paste it. A "+" in a query
        // is often read as a space, and the server still has to recognise the token.
        const std::string dom = Rendered(root + "?token=" + *token, profile_.Path() / (tls ? "https" : "http"),
                                         std::nullopt, tls ? "--ignore-certificate-errors" : "");
        EXPECT_NE(dom.find(R"(data-host="bench-1")"), std::string::npos) << tls << dom;
        EXPECT_EQ(dom.find(*token), std::string::npos);
    }
}

// A line of 50 stations of 16 ports each, as docs/station.md plans it, on
// a 1920x1080 wall display: what needs someone and the failures at the top,
// each station a strip of its ports.
TEST_F(LineViewBrowserTest, FiftyStationsFitAWallDisplay) {
    using station::UnitOutcome;
    // Chosen by (station + port) % 8, so neighbouring stations show the pattern shifted by one
    // port.
    const char* states[] = {"working", "working", "verified", "working", "waiting", "verified", "working", "empty"};
    std::vector<Unit> units;
    for (int station = 1; station <= 50; ++station) {
        char host[16];
        // Two digits with a leading zero, so the order by text is also the order by number.
        std::snprintf(host, sizeof host, "line-%02d", station);
        // Stations 17 and 38 have been silent for 400 seconds and are gone; station 23 is alive
        // but has 42 records waiting. The others have nothing wrong at this level.
        Station(host, station == 17 || station == 38 ? 400 : 1, station == 23 ? 42 : 0);
        for (int port = 1; port <= 16; ++port) {
            const std::string slot = "1-" + std::to_string(port);
            // Scatters a few failures over the 800 ports: station 8, port 5 gives 8 * 7 + 5 = 61
            // and fails, while its neighbours do not.
            const bool failed = (station * 7 + port) % 61 == 0;
            Port(host, slot, failed ? "failed" : states[(station + port) % 8], "SN" + std::to_string(station * 100 + port),
                 failed ? "" : "download bit", failed ? -1 : (station * port) % 100, failed ? "verify: mismatch" : "");
        }
        // Twelve units on each of 50 stations make the 600 of the last hour. The failures on every
        // ninth station and the unplugged units on every thirteenth don't add to it.
        for (int unit = 0; unit < 12; ++unit) units.push_back({host, "1-1", "V" + std::to_string(station * 100 + unit)});
        if (station % 9 == 0) units.push_back({host, "1-2", "F" + std::to_string(station), UnitOutcome::Failed, 4, "verify", "mismatch"});
        if (station % 13 == 0) units.push_back({host, "1-3", "U" + std::to_string(station), UnitOutcome::Unplugged, 6});
    }
    Store(units);
    std::unique_ptr<line_view::LineServer> view = Serve();
    ASSERT_TRUE(view);
    const std::string root = "http://127.0.0.1:" + std::to_string(view->Port()) + "/";
    const std::string dom = Rendered(root, profile_.Path() / "dom");
    EXPECT_NE(dom.find("600 units in the last hour"), std::string::npos) << dom.substr(0, 2000);
    std::size_t strips = 0;
    // Counts the strips by searching on from one character past the last match; there must be one
    // for each station.
    for (std::size_t at = dom.find(R"(<div class="strip">)"); at != std::string::npos;
         at = dom.find(R"(<div class="strip">)", at + 1)) {
        ++strips;
    }
    EXPECT_EQ(strips, 50u);
    // The two gone and the one waiting for the database are named at the top.
    for (const char* host : {"line-17", "line-38", "line-23"}) {
        // An entry missing from the list gives npos, which is not less than anything, so this
        // checks presence as well as place.
        EXPECT_LT(dom.find(std::string(R"(<li class="attention-item"><span class="host">)") + host), dom.find("failed-by-step"))
            << host;
    }
    const std::filesystem::path picture = profile_.Path() / "wall.png";
    // Called for the file it writes; the returned text is not needed. It has a profile folder
    // apart from the one used for the DOM.
    Rendered(root, profile_.Path() / "wall", picture, "", "1920,1080");
    ASSERT_TRUE(std::filesystem::exists(picture));
    // For the documentation's picture: KESTRANE_LINE_VIEW_WALL_SCREENSHOT=FILE.
    if (const char* keep = std::getenv("KESTRANE_LINE_VIEW_WALL_SCREENSHOT")) {
        std::filesystem::copy_file(picture, keep, std::filesystem::copy_options::overwrite_existing);
    }
}

TEST_F(LineViewBrowserTest, TheViewCanBePhotographed) {
    KnownLine();
    std::unique_ptr<line_view::LineServer> view = Serve();
    ASSERT_TRUE(view);
    const std::filesystem::path picture = profile_.Path() / "line-view.png";
    Rendered("http://127.0.0.1:" + std::to_string(view->Port()) + "/", profile_.Path() / "profile", picture);
    ASSERT_TRUE(std::filesystem::exists(picture));
    std::ifstream in(picture, std::ios::binary);
    // Sized before reading, because read() fills existing characters and doesn't make the string
    // grow. Eight bytes is the length of the PNG signature, and the file is opened as binary so
    // that its line-end bytes arrive unchanged.
    std::string signature(8, '\0');
    in.read(signature.data(), 8);
    EXPECT_EQ(signature, "\x89PNG\r\n\x1a\n");
    // A correct signature would also be found on a picture of an empty page, so the size asks for
    // some content as well.
    EXPECT_GT(std::filesystem::file_size(picture), 20000u);
    // For the documentation's picture: KESTRANE_LINE_VIEW_SCREENSHOT=FILE.
    if (const char* keep = std::getenv("KESTRANE_LINE_VIEW_SCREENSHOT")) {
        std::filesystem::copy_file(picture, keep, std::filesystem::copy_options::overwrite_existing);
    }
}

}  // namespace
}  // namespace kestrane::testing
