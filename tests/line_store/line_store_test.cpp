// The line's record store against a real PostgreSQL server of the test's own:
// the schema and its versions, the errors a technician meets setting it up,
// and records that arrive exactly once whatever happens to the server or to
// the station on the way.
#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "line_store/pg_connection.h"
#include "station/run_records.h"
#include "line_store/record_sender.h"
#include "line_store/record_store.h"
#include "line_store/schema.h"
#include "station/record_file.h"
#include "support/killed_child.h"
#include "support/line_database_test.h"
#include "support/scratch_folder.h"
#include "support/test_files.h"
#include "bootload/boot_image_builder.h"

namespace kestrane::testing {
namespace {

using namespace std::chrono_literals;
using line::PgConnection;

// Adds the two steps that the tests share: making the tables, and reading back the keys of the
// stored records with a count for each, so that a missing record and a doubled one can be told
// apart.
class LineStoreTest : public LineDatabaseTest {
protected:
    LineStoreTest() : LineDatabaseTest("line_") {}

    // Returns the connection that made the tables. A test that needs only the tables may drop it,
    // which closes the connection; the tables stay.
    std::unique_ptr<PgConnection> InitialisedDatabase() {
        std::unique_ptr<PgConnection> db = Connect(Conninfo());
        if (db) {
            EXPECT_TRUE(line::InitSchema(*db));
        }
        return db;
    }

    // Every stored record's (run, seq), and how often each is there.
    std::map<std::pair<std::string, std::string>, int> Stored() {
        // Opens a connection of its own, so it also works after a server restart has broken the
        // one a test holds.
        std::unique_ptr<PgConnection> db = Connect(Conninfo());
        std::map<std::pair<std::string, std::string>, int> stored;
        Result<line::PgRows> rows = db->Query("SELECT run, seq FROM kestrane_records");
        EXPECT_TRUE(rows);
        if (rows) {
            // A new key starts at zero, so a record stored twice shows as 2. The sequence number
            // is kept as the text the server returns, which is why FileKeys turns its numbers into
            // text too.
            for (const auto& row : rows->rows) ++stored[{*row[0], *row[1]}];
        }
        return stored;
    }
};

// Only the run and the serial vary. The sequence number and the mark for the line are left at
// their defaults, and tests that depend on them set them afterwards.
station::UnitRecord Record(const std::string& run, const std::string& serial) {
    station::UnitRecord record;
    record.run = run;
    record.start = "2026-12-16T10:00:00.000Z";
    record.end = "2026-12-16T10:00:20.000Z";
    record.host = "line-pc";
    record.slot = "1-2";
    record.serial = serial;
    record.outcome = station::UnitOutcome::Verified;
    return record;
}

// Both ends are included: from 4 to 6 sends SN4, SN5 and SN6. The same run and number give the
// same line each time, so calling this again with numbers already sent imitates a repeat.
void ForwardRecords(line::RecordSender& sender, const std::string& run, int from, int to) {
    for (int seq = from; seq <= to; ++seq) {
        const station::UnitRecord record = Record(run, "SN" + std::to_string(seq));
        sender.Forward(seq, station::ToJsonLine(record));
    }
}

// Walks one database through its states: no tables, tables just made, tables already there, and
// tables of a later version. The first check must name the command that makes them, since that is
// the cure.
TEST_F(LineStoreTest, SchemaIsMadeThenKeptAndANewerOneIsRefused) {
    std::unique_ptr<PgConnection> db = Connect(Conninfo());
    const Result<void> bare = line::CheckSchema(*db);
    ASSERT_FALSE(bare);
    EXPECT_NE(bare.Failure().message.find("records-db init"), std::string::npos) << bare.Failure().message;

    const Result<line::SchemaChange> made = line::InitSchema(*db);
    ASSERT_TRUE(made) << made.Failure().message;
    EXPECT_EQ(made->from, 0);
    EXPECT_EQ(made->to, line::KnownSchemaVersion());
    const Result<line::SchemaChange> again = line::InitSchema(*db);
    ASSERT_TRUE(again);
    // Equal versions mean that the second call found nothing to change.
    EXPECT_EQ(again->from, again->to);
    EXPECT_TRUE(line::CheckSchema(*db));

    // Raises the version beyond what this program knows, as if a later program had changed the
    // tables. Both making and checking must then refuse.
    ASSERT_TRUE(db->Run("UPDATE kestrane_schema SET version = 99"));
    const Result<line::SchemaChange> newerInit = line::InitSchema(*db);
    const Result<void> newerCheck = line::CheckSchema(*db);
    ASSERT_FALSE(newerInit);
    ASSERT_FALSE(newerCheck);
    for (const std::string& message : {newerInit.Failure().message, newerCheck.Failure().message}) {
        EXPECT_NE(message.find("newer than this kestrane knows"), std::string::npos) << message;
    }
    // A refusal alone is not enough: InitSchema could have written its own version before failing,
    // so the stored value is read back.
    Result<line::PgRows> version = db->Query("SELECT version FROM kestrane_schema");
    ASSERT_TRUE(version);
    EXPECT_EQ(version->rows.at(0).at(0), std::optional<std::string>("99")) << "a newer schema must be left as it is";
}

TEST_F(LineStoreTest, ConnectionProblemsSayWhatIsWrongAndNeverShowAPassword) {
    struct Case {
        std::string conninfo;
        const char* password;
        std::string says;
    };
    const std::string folder = server_->Folder().string();
    // The first case has the right password in the environment and is refused only because the
    // connection string holds one as well. The others reach a wrong password, a socket folder that
    // does not exist, a missing database and a string that cannot be parsed.
    const std::vector<Case> cases{
        {Conninfo() + " password=hunter22", PrivatePostgres::kPassword, "holds a password"},
        {Conninfo(), "not-the-password", "password authentication failed"},
        {"host=" + folder + "/nowhere user=kestrane", PrivatePostgres::kPassword, "cannot connect to the database"},
        {"host=" + folder + " user=kestrane dbname=no_such_line", PrivatePostgres::kPassword, "no_such_line"},
        {"=bad", PrivatePostgres::kPassword, "cannot be read"},
    };
    for (const Case& c : cases) {
        ::setenv("PGPASSWORD", c.password, 1);
        // PGPASSWORD is read while connecting, so it is changed just around this call. It is put
        // back before the assertions, because a failed ASSERT leaves the test at once and later
        // tests need the right value.
        const Result<std::unique_ptr<PgConnection>> db = PgConnection::Open(c.conninfo);
        ::setenv("PGPASSWORD", PrivatePostgres::kPassword, 1);
        ASSERT_FALSE(db) << c.conninfo;
        const std::string& message = db.Failure().message;
        EXPECT_NE(message.find(c.says), std::string::npos) << c.conninfo << ": " << message;
        // Both secrets are looked for in each message, whichever of them the case used.
        for (const char* secret : {"hunter22", c.password}) {
            EXPECT_EQ(message.find(secret), std::string::npos) << "shows a password: " << message;
        }
    }
}

TEST_F(LineStoreTest, EveryRecordArrivesOnceThoughTheServerStopsAndStartsAgain) {
    InitialisedDatabase();
    ScratchFolder files;
    // Nothing writes records.jsonl in this test, so the records reach the sender through Forward
    // alone, and it has to keep them itself while the server is away.
    line::RecordSender sender({Conninfo(), files.File("records.jsonl"), 20ms});
    // What a live view would show last: the count as the sender last told it.
    std::atomic<int> lastToldWaiting{-1};
    sender.WatchWaiting([&] { lastToldWaiting = sender.Waiting(); });
    ForwardRecords(sender, "run-a", 1, 3);
    ASSERT_TRUE(sender.Drain(60s)) << sender.Problem();

    ASSERT_TRUE(server_->Stop());
    ForwardRecords(sender, "run-a", 4, 6);
    // Drain reports success only once nothing waits, so it must fail while the server is down.
    EXPECT_FALSE(sender.Drain(60s));
    // Records 1 to 3 were stored before the stop and no longer count; 4 to 6 are what waits.
    EXPECT_EQ(sender.Waiting(), 3);
    EXPECT_NE(sender.Problem(), "");

    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(sender.Drain(60s)) << sender.Problem();
    // The value began at -1, so a zero can only have come from the watcher being called.
    EXPECT_EQ(lastToldWaiting, 0);
    // Sent again (an answer lost on the way): still stored once.
    ForwardRecords(sender, "run-a", 5, 6);
    ASSERT_TRUE(sender.Drain(60s)) << sender.Problem();
    const auto stored = Stored();
    // Eight records were forwarded, 1 to 3, 4 to 6 and then 5 and 6 again, but they carry six
    // different keys.
    ASSERT_EQ(stored.size(), 6u);
    for (const auto& [key, count] : stored) EXPECT_EQ(count, 1) << key.first << " " << key.second;
    EXPECT_EQ(sender.Problem(), "");
}

// A serial that is not UTF-8 (a replayed trace, a unit's own bytes) is
// stored as the record file has it; a record the server refuses for a
// reason of its own holds back none of the others.
TEST_F(LineStoreTest, ARecordTheDatabaseCannotTakeAsItCameHoldsBackNoOther) {
    std::unique_ptr<PgConnection> db = InitialisedDatabase();
    // A constraint added by the test gives the server a reason to refuse one record while the
    // connection and the other records are in order.
    ASSERT_TRUE(db->Run("ALTER TABLE kestrane_records ADD CONSTRAINT test_refuses CHECK (serial <> 'REFUSED')"));
    ScratchFolder files;
    line::RecordSender sender({Conninfo(), files.File("records.jsonl"), 20ms});
    const station::UnitRecord notUtf8 = Record("run-u", "SN\xff\xfe<1>");
    const std::string notUtf8Line = station::ToJsonLine(notUtf8);
    sender.Forward(1, notUtf8Line);
    const station::UnitRecord refused = Record("run-u", "REFUSED");
    sender.Forward(2, station::ToJsonLine(refused));
    ForwardRecords(sender, "run-u", 3, 4);
    // Draining succeeds although record 2 is not stored: a refused record is given up, not kept
    // waiting, and is named in Problem instead.
    ASSERT_TRUE(sender.Drain(60s)) << sender.Problem();
    EXPECT_NE(sender.Problem().find("refused record 2 of run run-u"), std::string::npos) << sender.Problem();
    Result<line::PgRows> rows = db->Query("SELECT seq, serial, line FROM kestrane_records ORDER BY seq");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rows.size(), 3u);
    EXPECT_EQ(rows->rows[0][0], "1");
    // The expected serial is what a reader gets back from the JSON line, not the raw bytes given
    // to Record, so that the database and the record file agree on the same unit.
    EXPECT_EQ(rows->rows[0][1], station::ParseRecordLine(notUtf8Line).record->serial);
    EXPECT_EQ(rows->rows[0][2], notUtf8Line);
    EXPECT_EQ(rows->rows[1][1], "SN3");
    EXPECT_EQ(rows->rows[2][1], "SN4");
}

// A file's history holds runs never meant for the line (a training run
// without --record-db): they stay out. What is meant for it is sent, and
// this run's own records go before an old backlog.
TEST_F(LineStoreTest, ACatchUpSendsOnlyRunsMeantForTheLineAndNeverAheadOfTodaysRecords) {
    std::unique_ptr<PgConnection> db = InitialisedDatabase();
    ScratchFolder files;
    {
        // The inner block closes the writer before the sender is given the same file.
        station::RecordWriter::Opened writer = station::RecordWriter::Open(files.File("records.jsonl"));
        ASSERT_TRUE(writer.writer) << writer.error;
        // Its run is a start time and it has no sequence number. Such a record carries no mark
        // either way and is still sent.
        station::UnitRecord old = Record("2026-12-01T08:00:00.000Z", "OLD");  // before records were numbered
        ASSERT_EQ(writer.writer->Append(old), "");
        // Has a number but no mark for the line, and that combination is what keeps it out.
        station::UnitRecord training = Record("run-training", "TRAIN");
        training.seq = 1;
        ASSERT_EQ(writer.writer->Append(training), "");
        // The backlog is long so that there is a clear difference between a record stored in its
        // midst and one stored after its end.
        for (int seq = 1; seq <= 2000; ++seq) {
            station::UnitRecord backlog = Record("run-backlog", "SN" + std::to_string(seq));
            backlog.seq = seq;
            backlog.forLine = true;
            ASSERT_EQ(writer.writer->Append(backlog), "");
        }
    }
    line::RecordSender sender({Conninfo(), files.File("records.jsonl"), 20ms});
    station::UnitRecord today = Record("run-today", "TODAY");
    today.seq = 1;
    today.forLine = true;
    // Given to the sender directly and not written to the file, as the catch-up would otherwise
    // find it there too.
    sender.Forward(1, station::ToJsonLine(today));
    ASSERT_TRUE(sender.Drain(120s)) << sender.Problem();
    // For each record outside the backlog, asks whether its id is below the highest backlog id,
    // that is, whether it was stored before the backlog was through. Booleans come back as the
    // text "t" or "f".
    Result<line::PgRows> rows = db->Query(
        "SELECT serial, id < (SELECT max(id) FROM kestrane_records WHERE run = 'run-backlog') FROM kestrane_records "
        "WHERE run <> 'run-backlog'");
    ASSERT_TRUE(rows);
    std::map<std::string, std::string> others;
    for (const auto& row : rows->rows) others[*row[0]] = *row[1];
    // TODAY with "t" shows that it did not queue behind the 2000 records. The comparison of whole
    // maps also fails if TRAIN turns up.
    EXPECT_EQ(others, (std::map<std::string, std::string>{{"OLD", "t"}, {"TODAY", "t"}}));
    Result<line::PgRows> backlog = db->Query("SELECT count(*) FROM kestrane_records WHERE run = 'run-backlog'");
    ASSERT_TRUE(backlog);
    EXPECT_EQ(backlog->rows.at(0).at(0), "2000");
}

TEST_F(LineStoreTest, WhatTheRecordFileHoldsAndTheDatabaseDoesNotIsSentAtStartAsWritten) {
    std::unique_ptr<PgConnection> db = InitialisedDatabase();
    ScratchFolder files;
    {
        station::RecordWriter::Opened writer = station::RecordWriter::Open(files.File("records.jsonl"));
        ASSERT_TRUE(writer.writer) << writer.error;
        for (int unit = 1; unit <= 4; ++unit)
            ASSERT_EQ(writer.writer->Append(Record("run-b", "SN" + std::to_string(unit))), "");
        ASSERT_EQ(writer.writer->Append(Record("run-c", "SN9")), "");
    }
    // The first two of run-b and all of run-c went before the station stopped.
    const station::RecordFileContents file = station::ReadRecordFile(files.File("records.jsonl"));
    std::vector<line::LineRecord> numbered = line::NumberedByRun(file);
    ASSERT_EQ(numbered.size(), 5u);
    // Entries follow the order of the file, so index 4 is the one record of run-c. Left for the
    // sender to find are SN3 and SN4 of run-b, at 2 and 3.
    ASSERT_TRUE(line::StoreRecords(*db, {numbered[0], numbered[1], numbered[4]}));

    line::RecordSender sender({Conninfo(), files.File("records.jsonl"), 20ms});
    ASSERT_TRUE(sender.Drain(60s)) << sender.Problem();
    Result<line::PgRows> rows = db->Query("SELECT line FROM kestrane_records ORDER BY run, seq");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->rows.size(), 5u);
    std::vector<std::string> lines;
    for (const auto& row : rows->rows) lines.push_back(*row[0]);
    // Sorting by run and number gives back the order of the file, because run-b was written before
    // run-c. Whole lines are compared, so a record that was parsed and written anew with any
    // difference would fail.
    EXPECT_EQ(lines, file.lines);
}

// Fills in the step only for a working port and the detail only for a failed one, so the other
// states leave those columns empty. A percent of -1 is the default for a port with no progress
// given.
station::SlotView Port(const std::string& slot, station::SlotView::State state, std::string serial, int percent = -1) {
    station::SlotView view;
    view.slot = slot;
    view.state = state;
    view.serial = std::move(serial);
    view.percent = percent;
    if (state == station::SlotView::State::Working) view.step = "download";
    if (state == station::SlotView::State::Failed) view.detail = "download: the unit did not answer";
    return view;
}

// The host is fixed to "east", which Ports, StationColumn and StationRowComesTo look for.
station::LiveState Live(std::vector<station::SlotView> slots, int verified) {
    station::LiveState state{"east", "run-1", std::move(slots), {}};
    state.totals.verified = verified;
    return state;
}

// Each port as "slot state step percent serial detail".
std::vector<std::string> Ports(PgConnection& db) {
    // An empty column still leaves its separator: a failed port with no step reads "1-2 failed
    // -1", with two spaces, and a port with no detail ends in a space. A NULL in any column would
    // make the whole text NULL, and reading the row relies on there being none.
    Result<line::PgRows> rows = db.Query(
        "SELECT slot || ' ' || state || ' ' || step || ' ' || percent || ' ' || serial || ' ' || detail "
        "FROM kestrane_ports WHERE host = 'east' ORDER BY slot");
    EXPECT_TRUE(rows);
    std::vector<std::string> ports;
    if (rows) {
        for (const auto& row : rows->rows) ports.push_back(*row[0]);
    }
    return ports;
}

// The column goes into the SQL as it stands. A missing row and a NULL value come back as different
// texts, so a test can expect "NULL" and not be satisfied by a station that was never stored.
std::string StationColumn(PgConnection& db, const std::string& column) {
    Result<line::PgRows> rows = db.Query("SELECT " + column + " FROM kestrane_stations WHERE host = 'east'");
    if (!rows || rows->rows.size() != 1) return "(no station row)";
    return rows->rows[0][0].value_or("NULL");
}

TEST_F(LineStoreTest, TheStationsLiveStateIsItsLatestAndComesBackAfterAnOutage) {
    using State = station::SlotView::State;
    std::unique_ptr<PgConnection> db = InitialisedDatabase();
    ScratchFolder files;
    line::RecordSender sender({Conninfo(), files.File("records.jsonl"), 20ms, 20ms});
    sender.ShowLive(Live({Port("1-1", State::Working, "SN1", 40), Port("1-2", State::Failed, "<SN&2>")}, 3));
    ASSERT_TRUE(sender.Drain(60s)) << sender.Problem();
    EXPECT_EQ(Ports(*db), (std::vector<std::string>{"1-1 working download 40 SN1 ",
                                                    "1-2 failed  -1 <SN&2> download: the unit did not answer"}));
    EXPECT_EQ(StationColumn(*db, "run"), "run-1");
    EXPECT_EQ(nlohmann::json::parse(StationColumn(*db, "totals")).at("verified"), 3);

    // Nothing changes, and still the heartbeat goes on: the station is there.
    const std::string firstBeat = StationColumn(*db, "heartbeat");
    bool beat = false;
    // The loop does not sleep; each turn is a round trip to the server. It ends at the first later
    // heartbeat or after a minute.
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         !beat && std::chrono::steady_clock::now() < until;) {
        Result<line::PgRows> later =
            db->Query("SELECT heartbeat > $1::timestamptz FROM kestrane_stations WHERE host = 'east'", {firstBeat});
        beat = later && later->rows.at(0).at(0) == "t";
    }
    EXPECT_TRUE(beat);

    // While the server is away the station changes twice: the latest arrives,
    // and the port it no longer has goes.
    ASSERT_TRUE(server_->Stop());
    // This state lists port 1-2 as empty and the next one does not list it at all. After the
    // restart neither that empty port nor the failed 1-2 stored earlier may be left.
    sender.ShowLive(Live({Port("1-1", State::Verified, "SN1", 100), Port("1-2", State::Empty, "")}, 4));
    sender.ShowLive(Live({Port("1-1", State::Verified, "SN1", 100)}, 4));
    EXPECT_FALSE(sender.Drain(60s));
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(sender.Drain(60s)) << sender.Problem();
    // Stopping the server ended the old connection, so the checks need a new one.
    db = Connect(Conninfo());
    EXPECT_EQ(Ports(*db), (std::vector<std::string>{"1-1 verified  100 SN1 "}));
    EXPECT_EQ(nlohmann::json::parse(StationColumn(*db, "totals")).at("verified"), 4);
}

// Waits, on the server's own clock, until `condition` holds of the station's
// row; false after a minute (a loaded machine included).
bool StationRowComesTo(PgConnection& db, const std::string& condition, const line::PgParams& params = {}) {
    // The condition is placed in the SELECT as SQL. A failed query, a missing row, false and NULL
    // all count as "not yet" and are tried again until the time is up.
    for (const auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
        Result<line::PgRows> rows =
            db.Query("SELECT " + condition + " FROM kestrane_stations WHERE host = 'east'", params);
        if (rows && !rows->rows.empty() && rows->rows[0][0] == "t") return true;
    }
    return false;
}

// Another store holding the line's store lock, as a station busy storing a
// long batch over a slow link does, until the test lets go.
class StoreLockHeld {
public:
    // An advisory lock belongs to the session that took it, so this object keeps its connection
    // for as long as the lock is to be held. The key is the one that storing uses; with another
    // key nothing would be held back.
    explicit StoreLockHeld(std::unique_ptr<PgConnection> db) : db_(std::move(db)) {
        EXPECT_TRUE(db_->Run("SELECT pg_advisory_lock($1::bigint)", {std::to_string(line::kStoreLockKey)}));
    }
    // May be called more than once: the connection is dropped here, so the call from the
    // destructor does nothing after an explicit release.
    void Release() {
        if (db_) {
            EXPECT_TRUE(db_->Run("SELECT pg_advisory_unlock($1::bigint)", {std::to_string(line::kStoreLockKey)}));
        }
        db_.reset();
    }
    ~StoreLockHeld() { Release(); }

private:
    std::unique_ptr<PgConnection> db_;
};

// While another session holds the store lock the five records must wait, yet the station's row has
// to appear, count them and go on beating. After the release the same sender stores them all.
TEST_F(LineStoreTest, RecordsHeldBackFromTheDatabaseNeverHoldBackTheHeartbeat) {
    using State = station::SlotView::State;
    std::unique_ptr<PgConnection> db = InitialisedDatabase();
    ScratchFolder files;
    // Made before the lock, so that it is let go first whatever fails.
    line::RecordSender sender({Conninfo(), files.File("records.jsonl"), 20ms, 20ms});
    StoreLockHeld otherStore(Connect(Conninfo()));
    ForwardRecords(sender, "run-1", 1, 5);
    sender.ShowLive(Live({Port("1-1", State::Verified, "SN5", 100)}, 5));
    // The station shows up, and beats, while none of its records is stored.
    ASSERT_TRUE(StationRowComesTo(*db, "waiting = 5"));
    const std::string firstBeat = StationColumn(*db, "heartbeat");
    EXPECT_TRUE(StationRowComesTo(*db, "heartbeat > $1::timestamptz", {firstBeat}));
    // Checked after the second heartbeat, which shows that the beats did not come along with
    // stored records.
    EXPECT_TRUE(Stored().empty());
    EXPECT_EQ(sender.Waiting(), 5);

    otherStore.Release();
    // The lock has to be free by now, or the records could not get their turn and this would fail.
    ASSERT_TRUE(sender.Drain(60s)) << sender.Problem();
    EXPECT_EQ(Stored().size(), 5u);
    EXPECT_EQ(StationColumn(*db, "waiting"), "0");
}

// The run's end is said in its row at once, with what still waits, and the
// time it ended stays as the count goes down; the next run starts afresh.
TEST_F(LineStoreTest, ARunThatEndsSaysSoInItsLiveRowWithTheRecordsStillWaiting) {
    using State = station::SlotView::State;
    std::unique_ptr<PgConnection> db = InitialisedDatabase();
    ScratchFolder files;
    {
        // The block ends the first sender before the next run starts on the same file and the same
        // station row.
        line::RecordSender sender({Conninfo(), files.File("records.jsonl"), 20ms, 20ms});
        StoreLockHeld otherStore(Connect(Conninfo()));
        ForwardRecords(sender, "run-1", 1, 3);
        sender.ShowLive(Live({Port("1-1", State::Verified, "SN3", 100)}, 3));
        // Waits until the row shows all three before the run is ended, so that the later checks
        // start from a known count.
        ASSERT_TRUE(StationRowComesTo(*db, "waiting = 3"));
        EXPECT_EQ(StationColumn(*db, "ended"), "NULL");
        sender.EndRun();
        // Both conditions are asked of the row in one query, so the end must be visible while the
        // three records still wait and not only after they are gone.
        ASSERT_TRUE(StationRowComesTo(*db, "ended IS NOT NULL AND waiting = 3"));
        const std::string ended = StationColumn(*db, "ended");
        otherStore.Release();
        ASSERT_TRUE(sender.Drain(60s)) << sender.Problem();
        EXPECT_EQ(StationColumn(*db, "waiting"), "0");
        // The row was written again as the count fell from 3 to 0; an end time taken anew at each
        // write would differ from the one read before.
        EXPECT_EQ(StationColumn(*db, "ended"), ended);
        EXPECT_EQ(Ports(*db), (std::vector<std::string>{"1-1 verified  100 SN3 "}));
    }
    line::RecordSender next({Conninfo(), files.File("records.jsonl"), 20ms, 20ms});
    station::LiveState again = Live({Port("1-1", State::Empty, "")}, 0);
    again.run = "run-2";
    next.ShowLive(again);
    ASSERT_TRUE(next.Drain(60s)) << next.Problem();
    EXPECT_EQ(StationColumn(*db, "run"), "run-2");
    // The station row is the same one, so the end of run-1 must be cleared when run-2 takes it
    // over.
    EXPECT_EQ(StationColumn(*db, "ended"), "NULL");
}

// ---- the station command with --record-db ----

class StationIntoDatabase : public LineStoreTest {
protected:
    // The station is given line.img alone, so the bit and ini files lie beside it under the same
    // base name.
    void SetUp() override {
        LineStoreTest::SetUp();
        WriteBytes(folder_ / "line.img", testing::FirmwareImageOfSize(3000, 1));
        WriteBytes(folder_ / "line.bit", Pattern(5000, 2));
        WriteBytes(folder_ / "line.ini", "[Parameters]\nPhone Volumn=64\nDevice #1=Line camera\n");
    }

    // Other tests count on this order. The unit folder is at index 3 and the record file at index
    // 10, where one test replaces them, and the connection string comes last so that back() can
    // exchange it.
    std::vector<std::string> Station(int units, const std::string& name) const {
        return {"--simulate", std::to_string(units), "--sim-dir", name + "-units", "station",       "line.img",
                "--once",     "--idle-exit",         "1",         "--record",      name + ".jsonl", "--station-name",
                name,         "--record-db",         Conninfo()};
    }

    // Names the file's records as the sender does, by run and by number within the run, so the
    // result can be compared directly with the keys in the database.
    std::set<std::pair<std::string, std::string>> FileKeys(const std::string& name) const {
        std::set<std::pair<std::string, std::string>> keys;
        for (const line::LineRecord& record :
             line::NumberedByRun(station::ReadRecordFile(folder_.File(name + ".jsonl")))) {
            keys.insert({record.record.run, std::to_string(record.seq)});
        }
        return keys;
    }

    ScratchFolder folder_;
};

TEST_F(StationIntoDatabase, TwoStationsAtOnceStoreEveryRecordOnce) {
    InitialisedDatabase();
    const std::string first = "cd " + ShellQuote(folder_.Path().string()) + " && " + ShellQuote(KESTRANE_CLI_PATH);
    std::string command = first;
    for (const std::string& argument : Station(3, "east")) command += " " + ShellQuote(argument);
    command += " >/dev/null 2>&1 & ";
    command += first;
    for (const std::string& argument : Station(4, "west")) command += " " + ShellQuote(argument);
    command += " >/dev/null 2>&1; wait";
    // The first station runs in the background and the second in the foreground, so they overlap.
    // A plain wait returns zero whatever the stations returned; the records compared below are the
    // proof that both did their work.
    ASSERT_EQ(std::system(command.c_str()), 0);

    std::set<std::pair<std::string, std::string>> expected = FileKeys("east");
    const auto west = FileKeys("west");
    expected.insert(west.begin(), west.end());
    // Three units of east and four of west. Fixing the total keeps two equally short sets from
    // passing as equal.
    ASSERT_EQ(expected.size(), 7u);
    std::set<std::pair<std::string, std::string>> stored;
    for (const auto& [key, count] : Stored()) {
        EXPECT_EQ(count, 1);
        stored.insert(key);
    }
    EXPECT_EQ(stored, expected);
}

TEST_F(StationIntoDatabase, AStationKilledWhileSendingSendsTheRestWhenStartedAgain) {
    InitialisedDatabase();
    // Killed part way: some records are in the file and not in the database.
    std::vector<std::string> arguments = Station(6, "line");
    arguments.insert(arguments.begin(), KESTRANE_CLI_PATH);
    // Each unit's record is written by the time the station tells of its end.
    int ended = 0;
    // The answer is true only at the third unit's end: the count goes up just for matching lines,
    // and a later fourth would no longer equal 3.
    const int killed = RunChildKilledAt(folder_.Path(), arguments, [&](std::string_view line) {
        return line.find(": ended: ") != std::string_view::npos && ++ended == 3;
    });
    EXPECT_EQ(killed, -SIGKILL);
    // With no units there is nothing to program, so this run only sends what the file still holds.
    const CliRun again = RunCli(Station(0, "line"), folder_.Path());
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const auto expected = FileKeys("line");
    // Had the first run recorded nothing, the comparison of two empty sets would pass and prove
    // nothing.
    ASSERT_FALSE(expected.empty());
    std::set<std::pair<std::string, std::string>> stored;
    for (const auto& [key, count] : Stored()) {
        EXPECT_EQ(count, 1);
        stored.insert(key);
    }
    EXPECT_EQ(stored, expected);
}

// Three stations of a line while the server goes away and comes back: the
// server stops once each station has stored a unit, and starts again once
// every unit has ended, so what ended in between waited; the stations are
// then stopped as an operator stops them, with Ctrl-C.
TEST_F(StationIntoDatabase, ThreeStationsThroughAServerRestartStoreEveryRecordOnce) {
    InitialisedDatabase();
    const std::map<std::string, int> units = {{"east", 4}, {"west", 3}, {"north", 5}};
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, int> ended;
    std::map<std::string, pid_t> pids;
    std::vector<std::thread> stations;
    for (const auto& [name, count] : units) {
        std::vector<std::string> arguments = Station(count, name);
        // Without --once the station does not stop by itself as the other tests want it to, so it
        // is there to live through the restart and to be stopped by a signal.
        arguments.erase(std::find(arguments.begin(), arguments.end(), "--once"));
        // The program path must come first as it is the command to run, and the timing option
        // belongs before the word "station", while --jobs goes after it.
        arguments.insert(arguments.begin(), {KESTRANE_CLI_PATH, "--realistic-timing"});
        arguments.insert(arguments.end(), {"--jobs", "1"});
        // The name and the arguments are copied into the thread because both end with this turn of
        // the loop. The maps are shared by reference and are touched only under the mutex.
        stations.emplace_back([&, name = name, arguments] {
            const int status = RunChildReading(folder_.Path(), arguments, [&](std::string_view line, pid_t child) {
                std::lock_guard lock(mutex);
                pids[name] = child;
                if (line.find(": ended: ") != std::string_view::npos) ++ended[name];
                changed.notify_all();
            });
            EXPECT_EQ(status, 0) << name;
        });
    }
    // Looking up a station that has not reported yet adds it with zero, so this changes the map
    // and has to run with the mutex held. The condition variable sees to that, as it calls the
    // predicate under the lock.
    const auto each = [&](auto enough) {
        return std::all_of(units.begin(), units.end(),
                           [&](const auto& station) { return enough(ended[station.first], station.second); });
    };
    {
        std::unique_lock lock(mutex);
        // These steps use EXPECT, not ASSERT: leaving the test early would destroy threads that
        // are still joinable, and that ends the whole program.
        EXPECT_TRUE(changed.wait_for(lock, 5min, [&] { return each([](int done, int) { return done >= 1; }); }));
    }
    EXPECT_TRUE(server_->Stop());
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 5min, [&] { return each([](int done, int all) { return done >= all; }); }));
    }
    EXPECT_TRUE(server_->Start());
    {
        std::lock_guard lock(mutex);
        // A normal end is expected in answer to the signal, as each thread checks its station for
        // status 0.
        for (const auto& [name, pid] : pids) ::kill(pid, SIGINT);
    }
    for (std::thread& station : stations) station.join();

    std::set<std::pair<std::string, std::string>> expected;
    for (const auto& [name, count] : units) {
        const auto keys = FileKeys(name);
        // Every station's file must hold exactly its own units, 4, 3 and 5, or twelve together,
        // before the sum is compared with the database.
        EXPECT_EQ(keys.size(), static_cast<std::size_t>(count)) << name;
        expected.insert(keys.begin(), keys.end());
    }
    std::set<std::pair<std::string, std::string>> stored;
    for (const auto& [key, count] : Stored()) {
        EXPECT_EQ(count, 1);
        stored.insert(key);
    }
    EXPECT_EQ(stored, expected);
}

// The disk takes a record's line and then fails to flush it: the station
// says the record was not written, so the file must not keep it, and no
// other record may take its name in the database, on this run or the next.
TEST_F(StationIntoDatabase, AFailedFlushOfTheRecordFileLosesNoRecordAndStoresNoneTwice) {
    InitialisedDatabase();
    // The preloaded library makes the chosen flush of line.jsonl fail. Address sanitizer wants its
    // runtime loaded first and would stop the program because of the preload, so that check is
    // turned off; options already in the environment are kept in front.
    std::string command = "cd " + ShellQuote(folder_.Path().string()) +
                          " && env LD_PRELOAD=" + ShellQuote(KESTRANE_FAILING_FSYNC_PATH) +
                          " KESTRANE_FAIL_FSYNC_OF=/line.jsonl KESTRANE_FAIL_FSYNC_AT=2"
                          " ASAN_OPTIONS=" +
                          ShellQuote(std::string(std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "") +
                                     ":verify_asan_link_order=0") +
                          " " + ShellQuote(KESTRANE_CLI_PATH);
    // All three at once: the ones in progress at the failure are finished and recorded.
    for (const std::string& argument : Station(3, "line")) command += " " + ShellQuote(argument);
    command += " >/dev/null 2>" + ShellQuote((folder_ / "err.txt").string());
    const int status = std::system(command.c_str());
    const std::string err = ReadBytes(folder_ / "err.txt");
    // Tells an orderly exit from an end by a signal, for which the exit status below would have no
    // meaning.
    ASSERT_TRUE(WIFEXITED(status)) << err;
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    const std::string said = "record not written: ";
    const auto at = err.find(said);
    ASSERT_NE(at, std::string::npos) << err;
    // Takes the rest of the line after the 20 characters of the message. With the message at 100
    // and the line's end at 150, the text starts at 120 and is 30 long.
    const std::string notWritten = err.substr(at + said.size(), err.find('\n', at) - at - said.size());
    const station::RecordFileContents file = station::ReadRecordFile(folder_.File("line.jsonl"));
    EXPECT_TRUE(file.skipped.empty());
    // Three units ran and one record was reported as not written, so two remain.
    ASSERT_EQ(file.records.size(), 2u);
    EXPECT_EQ(std::count(file.lines.begin(), file.lines.end(), notWritten), 0) << notWritten;

    // The second run reads the file afresh and numbers what it finds, which is where a gap left by
    // the lost record could lead to a key being used again.
    const CliRun again = RunCli(Station(0, "line"), folder_.Path());
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // The database holds each line of the file under the name it has there, once.
    std::map<std::pair<std::string, std::string>, std::string> inFile;
    for (const line::LineRecord& record : line::NumberedByRun(station::ReadRecordFile(folder_.File("line.jsonl")))) {
        inFile[{record.record.run, std::to_string(record.seq)}] = record.line;
    }
    std::unique_ptr<PgConnection> db = Connect(Conninfo());
    Result<line::PgRows> rows = db->Query("SELECT run, seq, line FROM kestrane_records");
    ASSERT_TRUE(rows);
    std::map<std::pair<std::string, std::string>, std::string> stored;
    for (const auto& row : rows->rows) stored[{*row[0], *row[1]}] = *row[2];
    // Comparing the lines and not just the keys catches a different record stored under a key that
    // the file gives to another.
    EXPECT_EQ(stored, inFile);
}

// A second station started under a name in use on the line would overwrite
// the first's live row: it is refused before it touches a unit. Once the
// first has gone, even killed, the name is free again.
TEST_F(StationIntoDatabase, ASecondStationOfTheSameNameIsRefusedWhileTheFirstRuns) {
    InitialisedDatabase();
    std::vector<std::string> first = Station(1, "east");
    first.erase(std::find(first.begin(), first.end(), "--once"));
    first.insert(first.begin(), KESTRANE_CLI_PATH);
    std::optional<CliRun> second;
    const int status = RunChildReading(folder_.Path(), first, [&](std::string_view line, pid_t child) {
        // The second station is started once only, at the first unit's end; later output finds it
        // set and returns.
        if (second || line.find(": ended: ") == std::string_view::npos) return;
        std::vector<std::string> arguments = Station(1, "east");
        // Gives the second station its own units and its own record file, so the name is the one
        // thing it shares with the first and the only cause for a refusal.
        arguments.at(3) = "east-other-units";
        arguments.at(10) = "east-other.jsonl";
        // Runs inside the callback, before the kill, so the first station is still alive while the
        // second tries to start.
        second = RunCli(arguments, folder_.Path());
        ::kill(child, SIGKILL);
    });
    EXPECT_EQ(status, -SIGKILL);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->exitCode, 2) << second->err;
    EXPECT_NE(second->err.find("another station named east is running"), std::string::npos) << second->err;
    // The missing file shows that the refusal came before any recording began.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "east-other.jsonl"));

    // The killed station had no chance to give up its name, so this succeeds only if the name is
    // freed by the loss of its connection or process.
    const CliRun again = RunCli(Station(1, "east"), folder_.Path());
    EXPECT_EQ(again.exitCode, 0) << again.err;
}

// A mistake in the connection that waiting will not mend stops the station
// before any unit is touched; only a server out of reach is an outage.
TEST_F(StationIntoDatabase, AConnectionTheServerRefusesForGoodIsRefusedAtStart) {
    const std::string folder = server_->Folder().string();
    // The service file is valid and holds a service called line, so asking for nosuch fails
    // because of the name and not for want of a file.
    WriteBytes(folder_ / "services.conf", "[line]\nhost=" + folder + "\nuser=" + PrivatePostgres::kUser + "\n");
    const struct {
        const char* what;
        std::string conninfo;
        const char* password;
        const char* says;
    } cases[] = {
        {"no such database", "host=" + folder + " user=" + PrivatePostgres::kUser + " dbname=doesnotexist",
         PrivatePostgres::kPassword, "doesnotexist"},
        {"no such role", "host=" + folder + " user=nosuchuser dbname=postgres", PrivatePostgres::kPassword,
         "nosuchuser"},
        {"a wrong password", Conninfo(), "not-the-password", "password authentication failed"},
        {"no such service", "service=nosuch", PrivatePostgres::kPassword, "nosuch"},
        {"tables never made", Conninfo(), PrivatePostgres::kPassword, "records-db init"},
    };
    // No case makes the tables first, which the last one depends on. The others fail earlier,
    // while connecting.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> arguments = Station(2, "line");
        arguments.back() = c.conninfo;
        // The password and the service file are set through env for the station alone, so this
        // process keeps its own working settings.
        const std::string command = "cd " + ShellQuote(folder_.Path().string()) +
                                    " && env PGPASSWORD=" + ShellQuote(c.password) +
                                    " PGSERVICEFILE=" + ShellQuote((folder_ / "services.conf").string());
        std::string line = command + " " + ShellQuote(KESTRANE_CLI_PATH);
        for (const std::string& argument : arguments) line += " " + ShellQuote(argument);
        line += " >/dev/null 2>" + ShellQuote((folder_ / "err.txt").string());
        const int status = std::system(line.c_str());
        const std::string err = ReadBytes(folder_ / "err.txt");
        ASSERT_TRUE(WIFEXITED(status)) << err;
        // Exit status 2 means that the station refused to start; an outage, by contrast, ends in 1
        // after the units are done.
        EXPECT_EQ(WEXITSTATUS(status), 2) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        EXPECT_FALSE(std::filesystem::exists(folder_ / "line.jsonl"));
    }
}

// Out of reach, the database is an outage: the station records to its
// file, ends saying what waits (exit 1: the line does not have them), and
// the records are sent later without programming anything.
TEST_F(StationIntoDatabase, AnUnreachableDatabaseLeavesTheStationRecordingToItsFile) {
    std::vector<std::string> arguments = Station(2, "line");
    // A host that is a path names the folder of a Unix socket. This folder does not exist, which
    // looks like a server out of reach and not like a wrong setting.
    arguments.back() = "host=" + (folder_.Path() / "nowhere").string() + " user=kestrane";
    const CliRun run = RunCli(arguments, folder_.Path());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("cannot connect to the database"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("2 records wait"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("kestrane records-db send line.jsonl --db CONNINFO"), std::string::npos) << run.err;
    EXPECT_EQ(FileKeys("line").size(), 2u);

    // The row the station's live state left, had only its records been held
    // back; and a station of another file, still running.
    std::unique_ptr<PgConnection> db = InitialisedDatabase();
    const std::string fileRun = FileKeys("line").begin()->first;
    // Both rows have records waiting, but only the first bears the run found in line.jsonl.
    // Sending that file must bring its count from 2 to 0 and leave the 5 of the other station
    // alone.
    ASSERT_TRUE(
        db->Run("INSERT INTO kestrane_stations (host, run, heartbeat, waiting, ended) VALUES "
                "('line', $1, now(), 2, now()), ('other', 'run-other', now(), 5, NULL)",
                {fileRun}));
    const CliRun sent = RunCli({"records-db", "send", "line.jsonl", "--db", Conninfo()}, folder_.Path());
    EXPECT_EQ(sent.exitCode, 0) << sent.err;
    EXPECT_NE(sent.out.find("sent 2 records of line.jsonl to the line's database; 0 were there already"),
              std::string::npos)
        << sent.out;
    std::set<std::pair<std::string, std::string>> stored;
    for (const auto& [key, count] : Stored()) stored.insert(key);
    EXPECT_EQ(stored, FileKeys("line"));
    Result<line::PgRows> waiting = db->Query("SELECT host || ' ' || waiting FROM kestrane_stations ORDER BY host");
    ASSERT_TRUE(waiting);
    ASSERT_EQ(waiting->rows.size(), 2u);
    EXPECT_EQ(waiting->rows[0][0], "line 0");
    EXPECT_EQ(waiting->rows[1][0], "other 5");
    // Sending the same file again must add nothing: both records are recognised by their keys and
    // counted as there already.
    const CliRun again = RunCli({"records-db", "send", "line.jsonl", "--db", Conninfo()}, folder_.Path());
    EXPECT_NE(again.out.find("sent 0 records of line.jsonl to the line's database; 2 were there already"),
              std::string::npos)
        << again.out;
}

// A station that ends while its records cannot get their turn (another
// store holds the line's lock, as a hung one would) ends all the same, and
// its live row says it finished, with what it left waiting.
TEST_F(StationIntoDatabase, AStationEndingWhileItsStoreWaitsEndsAndLeavesItsRunFinished) {
    std::unique_ptr<PgConnection> db = InitialisedDatabase();
    // Held until the test ends, so the station cannot be helped by a release: RunCli returns only
    // if the station stops waiting on its own.
    StoreLockHeld otherStore(Connect(Conninfo()));
    const CliRun run = RunCli(Station(2, "line"), folder_.Path());
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("2 records wait for the line's database"), std::string::npos) << run.err;
    Result<line::PgRows> row =
        db->Query("SELECT waiting, ended IS NOT NULL FROM kestrane_stations WHERE host = 'line'");
    ASSERT_TRUE(row);
    ASSERT_EQ(row->rows.size(), 1u);
    // The live row is written although the records could not be: it counts both and has an end
    // time, while the records table stays empty.
    EXPECT_EQ(row->rows[0][0], "2");
    EXPECT_EQ(row->rows[0][1], "t");
    EXPECT_TRUE(Stored().empty());
}

TEST_F(StationIntoDatabase, ASchemaNewerThanTheToolIsRefusedBeforeAnyUnitIsTouched) {
    std::unique_ptr<PgConnection> db = InitialisedDatabase();
    // Only the version is raised and the tables themselves are as before, so the station has to go
    // by the number and not by whether its queries would work.
    ASSERT_TRUE(db->Run("UPDATE kestrane_schema SET version = 99"));
    const CliRun run = RunCli(Station(2, "line"), folder_.Path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find("newer than this kestrane knows"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(folder_ / "line.jsonl"));
}

// With exceptions turned off, output that is not JSON gives a discarded value here; the failure
// then shows where a caller looks up a key.
nlohmann::json JsonOf(const CliRun& run) {
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return nlohmann::json::parse(run.out, nullptr, false);
}

TEST_F(StationIntoDatabase, TheLineTotalsAreTheSumOfItsStationsFilesAndASerialShowsItsWholeHistory) {
    InitialisedDatabase();
    std::string command;
    // Three stations with 2, 3 and 1 units run at the same time, which gives the total of 6
    // asserted further down.
    for (const auto& [name, units] : {std::pair{"east", 2}, {"west", 3}, {"north", 1}}) {
        std::vector<std::string> arguments = Station(units, name);
        // One unit of the west station fails its download.
        if (std::string(name) == "west") arguments.insert(arguments.begin(), {"--sim-fault", "write-fail:5@1"});
        // Each background command runs in a shell of its own, so the change of folder does not
        // carry over and is repeated for each station.
        command += "cd " + ShellQuote(folder_.Path().string()) + " && " + ShellQuote(KESTRANE_CLI_PATH);
        for (const std::string& argument : arguments) command += " " + ShellQuote(argument);
        command += " >/dev/null 2>&1 & ";
    }
    command += "wait";
    ASSERT_EQ(std::system(command.c_str()), 0);

    nlohmann::json sum = {{"units", 0}, {"verified", 0}, {"failed", 0}, {"unplugged", 0}};
    for (const char* name : {"east", "west", "north"}) {
        const nlohmann::json file = JsonOf(RunCli({"--json", "records", std::string(name) + ".jsonl"}, folder_.Path()));
        // Adds up just the four keys the sum began with and ignores whatever else a file's report
        // contains.
        for (auto& [key, value] : sum.items()) value = value.get<int>() + file.at(key).get<int>();
    }
    // Fixing the units and the one failure first makes sure that the comparison with the line's
    // totals covers a failed unit as well as good ones.
    ASSERT_EQ(sum["units"], 6);
    ASSERT_EQ(sum["failed"], 1);
    const nlohmann::json line = JsonOf(RunCli({"--json", "records", "--db", Conninfo()}, folder_.Path()));
    for (const auto& [key, value] : sum.items()) EXPECT_EQ(line.at(key), value) << key;
    EXPECT_EQ(line.at("failed_by_step").at("download"), 1);
    ASSERT_EQ(line.at("stations").size(), 3u);

    // Each station's last live state: its totals as its file has them, and a
    // port for each of its units, each with the serial it worked.
    std::unique_ptr<PgConnection> db = Connect(Conninfo());
    Result<line::PgRows> stations =
        db->Query("SELECT host, run, totals, ended IS NOT NULL FROM kestrane_stations ORDER BY host");
    ASSERT_TRUE(stations);
    ASSERT_EQ(stations->rows.size(), 3u);
    for (const auto& row : stations->rows) {
        const station::RecordFileContents file = station::ReadRecordFile(folder_.File(*row[0] + ".jsonl"));
        ASSERT_FALSE(file.records.empty());
        EXPECT_EQ(*row[1], file.records.front().run);
        const nlohmann::json totals = nlohmann::json::parse(*row[2]);
        // The tool itself counts the file, so the live row is measured against what a user would
        // be told of the same records.
        const nlohmann::json fromFile = JsonOf(RunCli({"--json", "records", *row[0] + ".jsonl"}, folder_.Path()));
        EXPECT_EQ(totals.at("verified"), fromFile.at("verified")) << *row[0];
        EXPECT_EQ(totals.at("failed"), fromFile.at("failed")) << *row[0];
        EXPECT_EQ(totals.at("waiting_for_database"), 0) << *row[0];
        EXPECT_EQ(row[3], "t") << *row[0] << ": its run ended, and its row says so";
        Result<line::PgRows> ports =
            db->Query("SELECT slot, state, serial FROM kestrane_ports WHERE host = $1 ORDER BY slot", {*row[0]});
        ASSERT_TRUE(ports);
        // Multisets keep repeated serials, so equality also means as many ports as records, and
        // the order of the ports does not matter.
        std::multiset<std::string> portSerials;
        std::multiset<std::string> fileSerials;
        for (const auto& port : ports->rows) portSerials.insert(*port[2]);
        for (const station::UnitRecord& record : file.records) fileSerials.insert(record.serial);
        EXPECT_EQ(portSerials, fileSerials) << *row[0];
    }

    // The simulated units of every station count their serials from SIM00.
    const nlohmann::json history =
        JsonOf(RunCli({"--json", "records", "--db", Conninfo(), "--serial", "SIM00"}, folder_.Path()));
    // One unit of each of the three stations has this serial, so its history has three entries,
    // one per station.
    EXPECT_EQ(history.at("history").size(), 3u);
    for (const auto& unit : history.at("history")) EXPECT_EQ(unit.at("img").at("name"), "line.img");

    // A time in the far future is valid and simply matches nothing: zero units and a normal exit.
    // A time that cannot be read is an error and is quoted back.
    const nlohmann::json future =
        JsonOf(RunCli({"--json", "records", "--db", Conninfo(), "--since", "2999-01-01"}, folder_.Path()));
    EXPECT_EQ(future.at("units"), 0);
    const CliRun badTime = RunCli({"records", "--db", Conninfo(), "--since", "yesterday-ish"}, folder_.Path());
    EXPECT_EQ(badTime.exitCode, 1);
    EXPECT_NE(badTime.err.find("yesterday-ish"), std::string::npos) << badTime.err;
}

TEST_F(StationIntoDatabase, AStationNameThatCannotNameAStationIsRefused) {
    // An empty name, one with a terminal escape in it and one of 65 letters. Only the value after
    // --station-name is changed, so the record file would still be east.jsonl, and its absence
    // shows that the station did not start.
    for (const std::string& name : {std::string(), std::string("east\x1b[2J"), std::string(65, 'e')}) {
        std::vector<std::string> arguments = Station(1, "east");
        *(std::find(arguments.begin(), arguments.end(), "--station-name") + 1) = name;
        const CliRun run = RunCli(arguments, folder_.Path());
        EXPECT_EQ(run.exitCode, 2) << name;
        EXPECT_NE(run.err.find("station's name"), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(folder_ / "east.jsonl"));
    }
}

TEST_F(StationIntoDatabase, InitMakesTheTablesAndSaysSo) {
    const CliRun made = RunCli({"records-db", "init", Conninfo()}, folder_.Path());
    EXPECT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.out.find("made (schema version " + std::to_string(line::KnownSchemaVersion()) + ")"),
              std::string::npos)
        << made.out;
    // The second call finds the tables in place and must say so instead of claiming to have made
    // them.
    const CliRun kept = RunCli({"records-db", "init", Conninfo()}, folder_.Path());
    EXPECT_NE(kept.out.find("up to date"), std::string::npos) << kept.out;
    const CliRun password = RunCli({"records-db", "init", Conninfo() + " password=hunter22"}, folder_.Path());
    EXPECT_EQ(password.exitCode, 2);
    // Both streams are searched together, as the password must not come back in the normal output
    // or in the error.
    EXPECT_EQ((password.out + password.err).find("hunter22"), std::string::npos);
}

}  // namespace
}  // namespace kestrane::testing
