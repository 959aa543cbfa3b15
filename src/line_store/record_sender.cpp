#include "line_store/record_sender.h"

#include <map>
#include <set>
#include <vector>

#include "line_store/live_state.h"
#include "line_store/schema.h"

namespace kestrane::line {

RecordSender::RecordSender(Settings settings, std::unique_ptr<PgConnection> connection)
    : settings_(std::move(settings)),
      records_{nullptr, false},
      live_{std::move(connection), !settings_.stationName.empty()},
      recordsThread_([this] { SendRecordsUntilStopped(); }),
      liveThread_([this] { SendLiveUntilStopped(); }) {}

// The records stop first, so the live state sent last holds the count that
// is left waiting. A store waiting its turn (behind another station's, or
// on a server that hangs) is cancelled, again until the thread has seen
// the stop: the station's end never waits on the line's database.
RecordSender::~RecordSender() {
    {
        std::unique_lock lock(mutex_);
        stoppingRecords_ = true;
        changed_.notify_all();
        while (!recordsStopped_) {
            if (recordsCanceller_) recordsCanceller_->Cancel();
            changed_.wait_for(lock, std::chrono::milliseconds(100), [this] { return recordsStopped_; });
        }
    }
    recordsThread_.join();
    {
        std::lock_guard lock(mutex_);
        if (lastLive_ && !liveToSend_) liveToSend_ = lastLive_;
        stopping_ = true;
    }
    changed_.notify_all();
    liveThread_.join();
}

// The record is stored as its line has it, as the catch-up reads it from
// the file: the line's texts are valid UTF-8, where a unit's serial may not be.
void RecordSender::Forward(std::int64_t seq, std::string line) {
    station::ParsedRecord parsed = station::ParseRecordLine(line);
    if (!parsed.record) return;  // never so for a line the station made; the file keeps it all the same
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({seq, std::move(line), std::move(*parsed.record)});
    }
    changed_.notify_all();
}

void RecordSender::ShowLive(station::LiveState state) {
    {
        std::lock_guard lock(mutex_);
        liveToSend_ = std::move(state);
    }
    changed_.notify_all();
}

void RecordSender::EndRun() {
    {
        std::lock_guard lock(mutex_);
        runEnded_ = true;
        if (lastLive_ && !liveToSend_) liveToSend_ = lastLive_;
    }
    changed_.notify_all();
}

void RecordSender::WatchWaiting(std::function<void()> changed) {
    std::lock_guard lock(watchMutex_);
    waitingChanged_ = std::move(changed);
}

void RecordSender::TellWaitingChanged() {
    std::lock_guard lock(watchMutex_);
    if (waitingChanged_) waitingChanged_();
}

int RecordSender::Waiting() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(queue_.size() + backlog_.size());
}

std::string RecordSender::Problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

bool RecordSender::Drain(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const int failuresBefore = failures_;
    const auto allSent = [this] {
        return fileCompared_ && queue_.empty() && backlog_.empty() && !liveToSend_ && !sendingRecords_ && !sendingLive_;
    };
    changed_.wait_for(lock, limit, [&] { return allSent() || failures_ != failuresBefore; });
    return allSent();
}

// The records' reason first: it is why they wait.
std::string RecordSender::OutageLocked() const { return recordsOutage_.empty() ? liveOutage_ : recordsOutage_; }

std::string RecordSender::Outage() const {
    std::lock_guard lock(mutex_);
    return OutageLocked();
}

// Told when the database goes away or comes back, not at every retry.
void RecordSender::SetOutage(std::string& outage, std::string why) {
    bool changed = false;
    {
        std::lock_guard lock(mutex_);
        const bool outBefore = !OutageLocked().empty();
        outage = std::move(why);
        changed = outBefore != !OutageLocked().empty();
    }
    if (changed) TellWaitingChanged();
}

void RecordSender::Failed(Link& link, std::string& outage, const Error& error) {
    link.db.reset();
    {
        std::lock_guard lock(mutex_);
        if (&link == &records_) recordsCanceller_.reset();
        problem_ = error.message;
        ++failures_;
    }
    SetOutage(outage, error.message);
    std::unique_lock lock(mutex_);
    changed_.notify_all();
    const bool& stopped = &link == &records_ ? stoppingRecords_ : stopping_;
    changed_.wait_for(lock, settings_.retry, [&stopped] { return stopped; });
}

bool RecordSender::Connected(Link& link, std::string& outage) {
    if (link.db && !link.db->Broken()) return true;
    link.db.reset();
    Result<std::unique_ptr<PgConnection>> opened = PgConnection::Open(settings_.conninfo, kConnectWithinTenSeconds);
    if (!opened) {
        Failed(link, outage, opened.Failure());
        return false;
    }
    link.db = std::move(*opened);
    if (Result<void> schema = CheckSchema(*link.db); !schema) {
        Failed(link, outage, schema.Failure());
        return false;
    }
    // Back after an outage, the name may have been taken meanwhile: this
    // station then sends no live state that would overwrite the other's.
    if (link.claimsName) {
        Result<bool> claimed = ClaimStationName(*link.db, settings_.stationName);
        if (!claimed || !*claimed) {
            Failed(link, outage,
                   claimed
                       ? Fail("another station named " + settings_.stationName + " is connected to the line's database")
                       : claimed.Failure());
            return false;
        }
    }
    return true;
}

// What the file holds and the database does not goes first.
bool RecordSender::CatchUpFromFile() {
    Result<std::vector<LineRecord>> unsent = UnsentRecords(*records_.db, station::ReadRecordFile(settings_.recordPath));
    if (!unsent) {
        Failed(records_, recordsOutage_, unsent.Failure());
        return false;
    }
    {
        std::lock_guard lock(mutex_);
        std::set<std::pair<std::string, std::int64_t>> queued;
        for (const LineRecord& record : queue_) queued.insert({record.record.run, record.seq});
        for (LineRecord& record : *unsent) {
            if (!queued.contains({record.record.run, record.seq})) backlog_.push_back(std::move(record));
        }
        fileCompared_ = true;
        // The count the live row shows changed.
        if (lastLive_ && !liveToSend_) liveToSend_ = lastLive_;
    }
    changed_.notify_all();
    TellWaitingChanged();
    return true;
}

void RecordSender::SendRecordsUntilStopped() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (!AwaitRecords(lock)) {
                recordsStopped_ = true;
                changed_.notify_all();
                return;
            }
        }
        if (!Connected(records_, recordsOutage_)) continue;
        {
            std::lock_guard lock(mutex_);
            if (!recordsCanceller_) recordsCanceller_ = records_.db->Canceller();
        }
        bool compared = false;
        {
            std::lock_guard lock(mutex_);
            compared = fileCompared_;
        }
        if (!compared && !CatchUpFromFile()) continue;
        SendRecords();
    }
}

// Records go as soon as they come. False: stopping.
bool RecordSender::AwaitRecords(std::unique_lock<std::mutex>& lock) {
    changed_.wait(lock, [this] { return stoppingRecords_ || !queue_.empty() || !backlog_.empty() || !fileCompared_; });
    return !stoppingRecords_;
}

void RecordSender::SendLiveUntilStopped() {
    for (;;) {
        bool heartbeatDue = false;
        bool last = false;
        {
            std::unique_lock lock(mutex_);
            last = !AwaitLive(lock, heartbeatDue);
            // The last state goes once on a connection that is there, and
            // no new one is opened for it: a stop never waits on the network.
            if (last && (!liveToSend_ || !live_.db || live_.db->Broken())) return;
        }
        if (!last && !Connected(live_, liveOutage_)) continue;
        SendLive(heartbeatDue || last);
        if (last) return;
    }
}

// The live state at most every `liveEvery`, however often the station's
// ports change (a download changes them many times a second, and the line's
// view reads them once a second), and again at each heartbeat while nothing
// changes. False: stopping.
bool RecordSender::AwaitLive(std::unique_lock<std::mutex>& lock, bool& heartbeatDue) {
    for (;;) {
        if (stopping_) return false;
        const auto now = std::chrono::steady_clock::now();
        if (liveToSend_ && now >= lastLiveSent_ + settings_.liveEvery) return true;
        if (!liveToSend_ && lastLive_ && now >= lastLiveSent_ + settings_.heartbeat) {
            heartbeatDue = true;
            return true;
        }
        if (liveToSend_) {
            changed_.wait_until(lock, lastLiveSent_ + settings_.liveEvery);
        } else if (lastLive_) {
            changed_.wait_until(lock, lastLiveSent_ + settings_.heartbeat);
        } else {
            changed_.wait(lock);
        }
    }
}

bool RecordSender::SendRecords() {
    std::vector<LineRecord> batch;
    std::deque<LineRecord>* from = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Today's records first: an old backlog never holds them back.
        from = queue_.empty() ? &backlog_ : &queue_;
        if (from->empty()) return true;
        for (std::size_t i = 0; i < kRecordBatch && i < from->size(); ++i) batch.push_back((*from)[i]);
        sendingRecords_ = true;
    }
    Result<void> stored = StoreRecords(*records_.db, batch);
    // The server refused the batch and is still there: a record it will not
    // take must not hold back the others, so each goes alone.
    std::string refused;
    if (!stored && !records_.db->Broken() && StoreEachAlone(batch, refused) == batch.size()) stored = {};
    if (stored) {
        {
            std::lock_guard lock(mutex_);
            from->erase(from->begin(), from->begin() + static_cast<std::ptrdiff_t>(batch.size()));
            problem_ = refused;
            // The line's view shows how many wait: that changed too.
            if (lastLive_ && !liveToSend_) liveToSend_ = lastLive_;
        }
        SetOutage(recordsOutage_, {});
        // Told while still sending, so that whoever drains sees the count it was told.
        TellWaitingChanged();
    }
    {
        std::lock_guard lock(mutex_);
        sendingRecords_ = false;
    }
    changed_.notify_all();
    if (!stored) Failed(records_, recordsOutage_, stored.Failure());
    return static_cast<bool>(stored);
}

// How many of the batch are done with: stored, or refused on their own by a
// server that took others (said in Problem; the file keeps them, and the
// catch-up of the next start offers them again). Stops at the first that
// fails while the server is away.
std::size_t RecordSender::StoreEachAlone(const std::vector<LineRecord>& batch, std::string& refused) {
    std::size_t done = 0;
    for (const LineRecord& record : batch) {
        {
            std::lock_guard lock(mutex_);
            if (stoppingRecords_) break;  // a store cancelled by the stop is not refused
        }
        const Result<void> stored = StoreRecords(*records_.db, {record});
        if (!stored && records_.db->Broken()) break;
        if (!stored) {
            refused = "the database refused record " + std::to_string(record.seq) + " of run " + record.record.run +
                      ": " + stored.Failure().message;
        }
        ++done;
    }
    return done;
}

void RecordSender::SendLive(bool heartbeatDue) {
    station::LiveState state;
    RunPhase phase = RunPhase::Running;
    {
        std::lock_guard lock(mutex_);
        if (liveToSend_) {
            lastLive_ = std::move(*liveToSend_);
            liveToSend_.reset();
        } else if (!heartbeatDue || !lastLive_) {
            return;
        }
        state = *lastLive_;
        // The count the station last saw may be old by now.
        state.totals.waitingForDatabase = static_cast<int>(queue_.size() + backlog_.size());
        phase = runEnded_ ? RunPhase::Ended : RunPhase::Running;
        sendingLive_ = true;
    }
    const Result<void> stored = StoreLiveState(*live_.db, state, phase);
    {
        std::lock_guard lock(mutex_);
        sendingLive_ = false;
        if (stored) {
            lastLiveSent_ = std::chrono::steady_clock::now();
        } else if (!liveToSend_) {
            liveToSend_ = lastLive_;  // sent again once the database is back
        }
    }
    if (stored) SetOutage(liveOutage_, {});
    changed_.notify_all();
    if (!stored) Failed(live_, liveOutage_, stored.Failure());
}

}  // namespace kestrane::line
