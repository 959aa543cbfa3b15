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
// state goes the same way, the latest only, and again at every heartbeat
// while nothing changes, so the line's view can tell a quiet station from
// one that is gone.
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
    // first the sender uses; none: it connects itself.
    explicit RecordSender(Settings settings, std::unique_ptr<PgConnection> connection = nullptr);
    ~RecordSender() override;
    RecordSender(const RecordSender&) = delete;
    RecordSender& operator=(const RecordSender&) = delete;

    void Forward(std::int64_t seq, std::string line) override;
    void ShowLive(station::LiveState state) override;
    void WatchWaiting(std::function<void()> changed) override;

    // Records not yet stored: waiting here, or in the file and not yet compared.
    int Waiting() const override;
    // Why the last attempt failed; empty once the database took the records.
    std::string Problem() const;
    std::string Outage() const override;
    // Waits until nothing waits (records or the live state), until an
    // attempt to send failed, or until `limit` passed. True when all was sent.
    bool Drain(std::chrono::milliseconds limit);

private:
    void Send();
    bool Connected();
    bool CatchUpFromFile();
    bool AwaitWork(std::unique_lock<std::mutex>& lock, bool& heartbeatDue);
    bool SendRecords();
    std::size_t StoreEachAlone(const std::vector<LineRecord>& batch, std::string& refused);
    void SendLive(bool heartbeatDue);
    void Failed(const Error& error);
    void TellWaitingChanged();
    void Reached();

    const Settings settings_;
    std::unique_ptr<PgConnection> db_;  // the sending thread's alone
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<LineRecord> queue_;  // this run's records, sent first
    std::deque<LineRecord>
        backlog_;  // the file's records the database lacked at start, sent when none of this run's waits
    std::optional<station::LiveState> live_;      // not yet sent
    std::optional<station::LiveState> lastLive_;  // sent again at each heartbeat; the sending thread's alone
    std::chrono::steady_clock::time_point lastLiveSent_;
    bool fileCompared_ = false;
    bool sending_ = false;
    bool stopping_ = false;
    std::string problem_;
    std::string outage_;  // set by a failed attempt, cleared by one that went through
    int failures_ = 0;
    std::mutex watchMutex_;  // held while `waitingChanged_` is called
    std::function<void()> waitingChanged_;
    std::thread thread_;
};

}  // namespace kestrane::line
