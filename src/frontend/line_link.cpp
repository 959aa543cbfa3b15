/*
 * Ties a station run to the line's database at its start and gives unsent records a last chance at
 * its end. ConnectLine either sets `error` and makes no sender, or returns a sender, with a
 * warning and no connection if the server is out of reach. After the run, FinishLine joins
 * DrainLine and RecordsLeft, which can also be called apart.
 */
#include "frontend/line_link.h"

#include <chrono>
#include <thread>

#include "line_store/live_state.h"
#include "line_store/schema.h"

namespace kestrane::frontend {

using namespace std::chrono_literals;

namespace {

// A station killed a moment ago holds its name until the server has seen its
// connection close: a station started again in its place waits that long.
Result<bool> ClaimNameSoon(line::PgConnection& db, const std::string& name) {
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        Result<bool> claimed = line::ClaimStationName(db, name);
        // A database error ends the loop at once; only a name still held is tried again. The
        // deadline is tested after the attempt, so at least one is made, and the last `false` goes
        // back to the caller.
        if (!claimed || *claimed || std::chrono::steady_clock::now() >= giveUp) return claimed;
        std::this_thread::sleep_for(200ms);
    }
}

}  // namespace

LineLink ConnectLine(const std::string& conninfo, const std::string& recordPath, const std::string& stationName) {
    LineLink link;
    if (Result<void> usable = line::CheckConninfo(conninfo); !usable) {
        link.error = usable.Failure().message;
        return link;
    }
    Result<std::unique_ptr<line::PgConnection>> db = line::PgConnection::Open(conninfo, line::kConnectWithinTenSeconds);
    // Stays null when the database cannot be reached, and the sender then starts without a
    // connection.
    std::unique_ptr<line::PgConnection> claimed;
    if (!db && db.Failure().code == line::PgConnection::kLastingRefusal) {
        // A typo in the connection string must not cost a shift's records.
        link.error = db.Failure().message;
        return link;
    }
    if (!db) {
        link.warnings.push_back(db.Failure().message + "; records are kept in " + recordPath +
                                " and sent when the database can be reached");
    } else if (Result<void> schema = line::CheckSchema(**db); !schema) {
        link.error = schema.Failure().message;
        return link;
    } else if (Result<bool> name = ClaimNameSoon(**db, stationName); !name) {
        link.error = name.Failure().message;
        return link;
    } else if (!*name) {
        // Two stations of one name would overwrite each other's live state.
        link.error = "another station named " + stationName +
                     " is running on this line now: give each station a name of its own with --station-name";
        return link;
    } else {
        // The name is held by the connection that claimed it, so this very connection goes on to
        // the sender; closing it here would give the name up.
        claimed = std::move(*db);
    }
    line::RecordSender::Settings settings{conninfo, recordPath};
    settings.stationName = stationName;
    link.sender = std::make_unique<line::RecordSender>(std::move(settings), std::move(claimed));
    return link;
}

bool DrainLine(line::RecordSender& sender) {
    sender.EndRun();
    return sender.Drain(10s);
}

std::vector<std::string> FinishLine(line::RecordSender& sender, const std::string& recordPath) {
    if (DrainLine(sender)) return {};
    return RecordsLeft(sender, recordPath);
}

std::vector<std::string> RecordsLeft(const line::RecordSender& sender, const std::string& recordPath) {
    const int waiting = sender.Waiting();
    if (waiting == 0) return {};
    const std::string problem = sender.Problem();
    // With 3 waiting and the problem `timeout` this begins `3 records wait for the line's database
    // (timeout)`; with 1 and no problem, `1 record waits for the line's database`.
    return {std::to_string(waiting) + (waiting == 1 ? " record waits" : " records wait") + " for the line's database" +
            (problem.empty() ? "" : " (" + problem + ")") +
            "; once it answers, send them with `kestrane records-db send " + recordPath +
            " --db CONNINFO`, or start a station with --record-db on the same record file"};
}

}  // namespace kestrane::frontend
