#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "line_store/pg_connection.h"
#include "line_store/record_store.h"
#include "station/run_records.h"

namespace kestrane::line {

// Sends the station's records to the line's database from a thread of its
// own, after each is safe in the record file. While the database cannot be
// reached the records wait here and the station goes on; on the way back,
// and at every start, what the record file holds that the database does not
// is sent too, so a record lost in between (a crash, a kill) still arrives.
// Each record is stored once however often it is sent. The station's live
// state goes on a connection and thread of its own, the latest only, and
// again at every heartbeat while nothing changes, so the line's view can
// tell a quiet station from one that is gone: records waiting to be stored
// behind other stations' never hold the heartbeat back. One sender serves
// one run.
class RecordSender : public station::LineForwarder {
public:
    struct Settings {
        std::string conninfo;
        std::string recordPath;  // read at start for records not yet in the database
        std::chrono::milliseconds retry{2000};
        std::chrono::milliseconds heartbeat{5000};
        std::chrono::milliseconds liveEvery{500};
        // Empty: the live state goes unclaimed (a test's sender, a catch-up).
        std::string stationName{};
    };
    // `connection`: one already open (with the station's name claimed), the
    // first the live state goes on; none: it connects itself. The records
    // always go on a connection of their own.
    explicit RecordSender(Settings settings, std::unique_ptr<PgConnection> connection = nullptr);
    ~RecordSender() override;
    RecordSender(const RecordSender&) = delete;
    RecordSender& operator=(const RecordSender&) = delete;

    void Forward(std::int64_t seq, std::string line) override;
    void ShowLive(station::LiveState state) override;
    void WatchWaiting(std::function<void()> changed) override;
    // The run ended: its live row says so from now on, with the records
    // still waiting, so the line's view shows it finished and not gone.
    void EndRun();

    // Records not yet stored: waiting here, or in the file and not yet compared.
    int Waiting() const override;
    // Why the last attempt failed; empty once the database took the records.
    std::string Problem() const;
    std::string Outage() const override;
    // Waits until nothing waits (records or the live state), until an
    // attempt to send either failed, or until `limit` passed. True when all was sent.
    bool Drain(std::chrono::milliseconds limit);

private:
    // One of the sender's two ways to the database, each its own thread's alone.
    struct Link {
        std::unique_ptr<PgConnection> db;
        bool claimsName = false;  // the live state's: the name guards the station's live row
    };

    void SendRecordsUntilStopped();
    void SendLiveUntilStopped();
    bool Connected(Link& link, std::string& outage);
    bool CatchUpFromFile();
    bool AwaitRecords(std::unique_lock<std::mutex>& lock);
    bool AwaitLive(std::unique_lock<std::mutex>& lock, bool& heartbeatDue);
    bool SendRecords();
    std::size_t StoreEachAlone(const std::vector<LineRecord>& batch, std::string& refused);
    void SendLive(bool heartbeatDue);
    void Failed(Link& link, std::string& outage, const Error& error);
    void SetOutage(std::string& outage, std::string why);
    std::string OutageLocked() const;
    void TellWaitingChanged();

    const Settings settings_;
    Link records_;
    Link live_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<LineRecord> queue_;  // this run's records, sent first
    std::deque<LineRecord>
        backlog_;  // the file's records the database lacked at start, sent when none of this run's waits
    std::optional<station::LiveState> liveToSend_;  // not yet sent
    std::optional<station::LiveState> lastLive_;    // sent again at each heartbeat
    std::chrono::steady_clock::time_point lastLiveSent_;
    bool runEnded_ = false;
    bool fileCompared_ = false;
    bool sendingRecords_ = false;
    bool sendingLive_ = false;
    bool stoppingRecords_ = false;
    bool stopping_ = false;
    std::string problem_;
    // Set by a failed attempt, cleared by one that went through, one for each way.
    std::string recordsOutage_;
    std::string liveOutage_;
    int failures_ = 0;
    std::mutex watchMutex_;  // held while `waitingChanged_` is called
    std::function<void()> waitingChanged_;
    std::shared_ptr<PgCanceller> recordsCanceller_;  // of the records' connection now
    bool recordsStopped_ = false;
    std::thread recordsThread_;
    std::thread liveThread_;
};

}  // namespace kestrane::line
