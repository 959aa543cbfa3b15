#include "line_store/record_sender.h"

#include <map>
#include <set>
#include <vector>

#include "line_store/live_state.h"
#include "line_store/schema.h"

namespace kestrane::line {

RecordSender::RecordSender(Settings settings, std::unique_ptr<PgConnection> connection)
    : settings_(std::move(settings)), db_(std::move(connection)), thread_([this] { Send(); }) {}

RecordSender::~RecordSender() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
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
        live_ = std::move(state);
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
    const auto allSent = [this] { return fileCompared_ && queue_.empty() && backlog_.empty() && !live_ && !sending_; };
    changed_.wait_for(lock, limit, [&] { return allSent() || failures_ != failuresBefore; });
    return allSent();
}

std::string RecordSender::Outage() const {
    std::lock_guard lock(mutex_);
    return outage_;
}

void RecordSender::Failed(const Error& error) {
    db_.reset();
    bool wentOut = false;
    {
        std::lock_guard lock(mutex_);
        wentOut = outage_.empty();
        problem_ = error.message;
        outage_ = error.message;
        ++failures_;
    }
    if (wentOut) TellWaitingChanged();
    std::unique_lock lock(mutex_);
    changed_.notify_all();
    changed_.wait_for(lock, settings_.retry, [this] { return stopping_; });
}

// Something went through: the database is back, if it was away.
void RecordSender::Reached() {
    bool cameBack = false;
    {
        std::lock_guard lock(mutex_);
        cameBack = !outage_.empty();
        outage_.clear();
    }
    if (cameBack) TellWaitingChanged();
}

bool RecordSender::Connected() {
    if (db_ && !db_->Broken()) return true;
    db_.reset();
    Result<std::unique_ptr<PgConnection>> opened = PgConnection::Open(settings_.conninfo);
    if (!opened) {
        Failed(opened.Failure());
        return false;
    }
    db_ = std::move(*opened);
    if (Result<void> schema = CheckSchema(*db_); !schema) {
        Failed(schema.Failure());
        return false;
    }
    // Back after an outage, the name may have been taken meanwhile: this
    // station then sends nothing that would overwrite the other's.
    if (!settings_.stationName.empty()) {
        Result<bool> claimed = ClaimStationName(*db_, settings_.stationName);
        if (!claimed || !*claimed) {
            Failed(claimed
                       ? Fail("another station named " + settings_.stationName + " is connected to the line's database")
                       : claimed.Failure());
            return false;
        }
    }
    return true;
}

// What the file holds and the database does not goes first.
bool RecordSender::CatchUpFromFile() {
    Result<std::vector<LineRecord>> unsent = UnsentRecords(*db_, station::ReadRecordFile(settings_.recordPath));
    if (!unsent) {
        Failed(unsent.Failure());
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
    }
    TellWaitingChanged();
    return true;
}

void RecordSender::Send() {
    for (;;) {
        bool heartbeatDue = false;
        {
            std::unique_lock lock(mutex_);
            if (!AwaitWork(lock, heartbeatDue)) return;
        }
        if (!Connected()) continue;
        bool compared = false;
        {
            std::lock_guard lock(mutex_);
            compared = fileCompared_;
        }
        if (!compared && !CatchUpFromFile()) continue;
        // One batch, then the live state: a long catch-up does not hold the
        // line's view back.
        if (!SendRecords()) continue;
        SendLive(heartbeatDue);
    }
}

// Records go as soon as they come; the live state at most every
// `liveEvery`, however often the station's ports change (a download changes
// them many times a second, and the line's view reads them once a second),
// and again at each heartbeat while nothing changes. False: stopping.
bool RecordSender::AwaitWork(std::unique_lock<std::mutex>& lock, bool& heartbeatDue) {
    for (;;) {
        if (stopping_) return false;
        if (!queue_.empty() || !backlog_.empty() || !fileCompared_) return true;
        const auto now = std::chrono::steady_clock::now();
        if (live_ && now >= lastLiveSent_ + settings_.liveEvery) return true;
        if (!live_ && lastLive_ && now >= lastLiveSent_ + settings_.heartbeat) {
            heartbeatDue = true;
            return true;
        }
        if (live_) {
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
        sending_ = true;
    }
    Result<void> stored = StoreRecords(*db_, batch);
    // The server refused the batch and is still there: a record it will not
    // take must not hold back the others, so each goes alone.
    std::string refused;
    if (!stored && !db_->Broken() && StoreEachAlone(batch, refused) == batch.size()) stored = {};
    if (stored) {
        {
            std::lock_guard lock(mutex_);
            from->erase(from->begin(), from->begin() + static_cast<std::ptrdiff_t>(batch.size()));
            problem_ = refused;
            outage_.clear();
            // The line's view shows how many wait: that changed too.
            if (lastLive_ && !live_) live_ = lastLive_;
        }
        // Told while still sending, so that whoever drains sees the count it was told.
        TellWaitingChanged();
    }
    {
        std::lock_guard lock(mutex_);
        sending_ = false;
    }
    changed_.notify_all();
    if (!stored) Failed(stored.Failure());
    return static_cast<bool>(stored);
}

// How many of the batch are done with: stored, or refused on their own by a
// server that took others (said in Problem; the file keeps them, and the
// catch-up of the next start offers them again). Stops at the first that
// fails while the server is away.
std::size_t RecordSender::StoreEachAlone(const std::vector<LineRecord>& batch, std::string& refused) {
    std::size_t done = 0;
    for (const LineRecord& record : batch) {
        const Result<void> stored = StoreRecords(*db_, {record});
        if (!stored && db_->Broken()) break;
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
    {
        std::lock_guard lock(mutex_);
        if (live_ && std::chrono::steady_clock::now() < lastLiveSent_ + settings_.liveEvery) return;
        if (live_) {
            lastLive_ = std::move(*live_);
            live_.reset();
        } else if (!heartbeatDue || !lastLive_) {
            return;
        }
        state = *lastLive_;
        // The count the station last saw may be old by now.
        state.totals.waitingForDatabase = static_cast<int>(queue_.size() + backlog_.size());
        sending_ = true;
    }
    const Result<void> stored = StoreLiveState(*db_, state);
    {
        std::lock_guard lock(mutex_);
        sending_ = false;
        if (stored) {
            lastLiveSent_ = std::chrono::steady_clock::now();
        } else if (!live_) {
            live_ = lastLive_;  // sent again once the database is back
        }
    }
    if (stored) Reached();
    changed_.notify_all();
    if (!stored) Failed(stored.Failure());
}

}  // namespace kestrane::line
