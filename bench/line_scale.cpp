/*
 * Starts a private PostgreSQL server, fills it with generated records in one INSERT, then times
 * the view's queries and a child process against that same data. Setup runs in strict order
 * (server, connection, schema, runs, records, ANALYZE), and a failure there ends the measurement
 * with no figures. The queries made in this process share one connection and are timed by their
 * median, while the child is handed the server's connection string. Targets are stored beside the
 * values but not compared here.
 */
#include "line_scale.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "child_process.h"
#include "line_store/pg_connection.h"
#include "line_store/schema.h"
#include "line_view/line_answers.h"
#include "support/private_postgres.h"

namespace kestrane::bench {

namespace {

using Clock = std::chrono::steady_clock;

// The second field of statm is the resident size in pages. The factor 4096 takes a page as 4 KiB,
// so 25600 pages give 100 MiB.
double ResidentMiB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * 4096 / (1024 * 1024);
}

template <typename Work>
double MedianMilliseconds(int rounds, Work&& work) {
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        const Clock::time_point start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // With 5 rounds this is index 2, the true middle; with 10 it is index 5, the slower of the two
    // middle times, not their mean. At least one round is needed, or there is no element to read.
    return times[times.size() / 2];
}

// Records as a station writes them: a line of its JSON with the fields the
// database keeps beside it; 2% failed at one of three steps, 1% unplugged;
// stored in the order they ended, as stations store them.
std::string FillStatement(int records, double recentShare) {
    // The newest `recent` records are the highest n. With 1000 records and a share of 0.1, n =
    // 1000 ends now and n = 901 ends 7.92 hours ago; n = 900 ends exactly 8 hours ago, and lower n
    // spread back over the 365 days before that. The max(1, ...) divisors keep the SQL from
    // dividing by zero when the share is 0 or 1.
    const int recent = static_cast<int>(records * recentShare);
    // Outcomes follow from n, so each fill has the same mix. n % 50 = 7 and n % 100 = 13 never
    // meet, which keeps the 2% and the 1% apart. SQL arrays count from 1, hence n % 3 + 1: record
    // 7 failed at 'download bit'. Other outcomes get a null failed_step.
    return "INSERT INTO kestrane_records (run, seq, line, serial, host, slot, outcome, failed_step, reached, started, "
           "ended, img_sha256, bit_sha256) "
           "SELECT 'run-' || (n % 50), n, "
           "json_build_object('run', 'run-' || (n % 50), 'host', 'line-' || (n % 50), 'slot', '1-' || (n % 16 + 1), "
           "'serial', 'SN' || n, 'product', 'FX3 Capture Unit', 'outcome', o, 'failed_step', fs, 'reached', '', "
           "'error', CASE WHEN o = 'failed' THEN 'mismatch at 0x100' ELSE '' END, 'programmed_again', n % 97 = 0, "
           "'start', to_char(e - interval '40 seconds', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
           "'end', to_char(e, 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'), "
           "'img', json_build_object('name', 'camera.img', 'sha256', repeat('ab', 32)), "
           "'bit', json_build_object('name', 'camera.bit', 'sha256', repeat('cd', 32)), "
           "'parameters_sha256', repeat('ef', 32), 'status', json_build_object('word0', '0x00000012', "
           "'word1', '0x00000000'), 'steps', json_build_array('open', 'erase', 'download img', 'download bit', "
           "'write parameters', 'reset', 'wait-after-reset', 'status', 'verify'))::text, "
           "'SN' || n, 'line-' || (n % 50), '1-' || (n % 16 + 1), o, fs, '', e - interval '40 seconds', e, "
           "repeat('ab', 32), repeat('cd', 32) "
           "FROM (SELECT n, CASE WHEN n % 50 = 7 THEN 'failed' WHEN n % 100 = 13 THEN 'unplugged' ELSE 'verified' "
           "END AS o, CASE WHEN n % 50 = 7 THEN (ARRAY['verify', 'download bit', 'status'])[n % 3 + 1] END AS fs, "
           "CASE WHEN n > " +
           std::to_string(records - recent) + " THEN now() - ((" + std::to_string(records) +
           " - n)::double precision / " + std::to_string(std::max(1, recent)) +
           ") * interval '8 hours' ELSE now() - interval '8 hours' - ((" + std::to_string(records - recent) +
           " - n)::double precision / " + std::to_string(std::max(1, records - recent)) +
           ") * interval '365 days' END AS e FROM generate_series(1, " + std::to_string(records) + ") AS n) AS made";
}

}  // namespace

// `error` is written only when setup fails, and the list is then empty. Once the fill is done, a
// child that fails shows up as NAN in its figures instead.
std::vector<LineScaleFigure> MeasureLineAtScale(int records, double recentShare, const std::string& cli,
                                                const std::string& peakRss, std::string& error) {
    std::vector<LineScaleFigure> figures;
    ::setenv("PGPASSWORD", testing::PrivatePostgres::kPassword, 1);
    // Declared before the connection, so that on return the connection is destroyed first, while
    // the server object still exists.
    testing::PrivatePostgres server;
    if (!server.Error().empty()) {
        error = server.Error();
        return figures;
    }
    Result<std::unique_ptr<line::PgConnection>> db = line::PgConnection::Open(server.Conninfo());
    if (!db) {
        error = db.Failure().message;
        return figures;
    }
    line::PgConnection& connection = **db;
    // Runs 0 to 49 are the names n % 50 gives in FillStatement. Each later step runs only if the
    // one before it succeeded, so `filled` keeps the first failure.
    Result<void> filled = line::InitSchema(connection).Ok()
                              ? connection.Run(
                                    "INSERT INTO kestrane_runs (run, host) SELECT 'run-' || n, 'line-' || n "
                                    "FROM generate_series(0, 49) AS n")
                              : Result<void>(Fail("the schema could not be made"));
    if (filled) filled = connection.Run(FillStatement(records, recentShare));
    // Gives the planner statistics on the freshly loaded rows before anything is timed.
    if (filled) filled = connection.Run("ANALYZE");
    if (!filled) {
        error = filled.Failure().message;
        return figures;
    }
    const std::string size = std::to_string(records / 1000) + "k";
    const std::string at = " (" + size + " records, " + std::to_string(static_cast<int>(records * recentShare / 1000)) +
                           "k in the last 8 h)";
    line_view::StateOptions state;
    figures.push_back({"12. line: /state, a poll of the page",
                       MedianMilliseconds(5, [&] { line_view::LineState(connection, state); }), "ms", 50,
                       "median of 5" + at});
    // Read after the /state rounds, so memory they left is already counted and only growth during
    // the ten totals shows. The difference can be negative if memory goes back to the system.
    const double before = ResidentMiB();
    const double totals = MedianMilliseconds(10, [&] { line_view::Totals(connection, {}); });
    figures.push_back({"12. line: /api/totals over everything", totals, "ms", 1000, "median of 10" + at});
    figures.push_back(
        {"12. line: memory ten totals leave", ResidentMiB() - before, "MiB", 50, "the bench's own resident memory"});
    // Worked out once, outside the timed work, so every round asks for the same page and the clock
    // query is not measured. The time comes from the server, whose now() also dated the records.
    const std::string lastHour = [&] {
        Result<line::PgRows> now =
            connection.Query("SELECT to_char(now() - interval '1 hour', 'YYYY-MM-DD\"T\"HH24:MI:SS')");
        return now ? now->rows.at(0).at(0).value_or("") + "Z" : std::string();
    }();
    figures.push_back({"12. line: first page of the last hour",
                       MedianMilliseconds(5,
                                          [&] {
                                              line_view::RecordsPage(connection, {{"since", lastHour}});
                                          }),
                       "ms", 20, "median of 5, 100 records" + at});
    const ChildRun run = RunChild({peakRss, cli, "records", "--db", server.Conninfo()});
    // The wrapper prints its mark after the program has ended, so the last match is the right one
    // even if the records contain the same text. 13 is the length of the searched text;
    // "peak-rss-kib 51200" gives 50 MiB.
    const std::size_t mark = run.output.rfind("peak-rss-kib ");
    const double peakMiB = mark == std::string::npos ? NAN : std::stod(run.output.substr(mark + 13)) / 1024;
    const double seconds = run.exitStatus == 0 ? static_cast<double>(run.wall.count()) / 1e6 : NAN;
    figures.push_back({"12. line: records --db over everything", seconds, "s", 2, "" + at.substr(1)});
    figures.push_back({"12. line: records --db peak memory", peakMiB, "MiB", 100, "the whole program"});
    return figures;
}

}  // namespace kestrane::bench
