#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "station/live_view.h"
#include "station/record_file.h"
#include "station/unit_record.h"

namespace kestrane::station {

// What goes into every record besides the unit's own figures.
struct RecordHeader {
    std::string host;
    std::optional<FileRecord> bootImage;
    std::optional<FileRecord> img;
    std::optional<FileRecord> bit;
    std::optional<std::string> parametersName;
    std::optional<std::string> parametersFileSha256;
    bool forLine = false;  // the records go to the line's database too
};

struct StationResult {
    int worked = 0;
    int verified = 0;
    int notWorked = 0;  // units left held by another program when the station ended
    // Boards never worked because the station was stopping or could not
    // write its records: waiting for their turn then, or plugged in since ("port serial").
    std::vector<std::string> notTaken;
    bool recordErrors = false;
    bool AllVerified() const { return worked == verified && notWorked == 0 && !recordErrors; }
};
// Why a run did not end with every unit verified, one sentence each; none
// when it did. Both front ends say these on standard error.
std::vector<std::string> NotAllVerifiedReasons(const StationResult& result, const std::string& recordPath);

// What the line's view shows of one station now.
struct LiveState {
    std::string host;
    std::string run;
    std::vector<SlotView> ports;  // each port's tile
    StationTotals totals;
};

// Where each record goes once it is safe in the record file, and where the
// station's live state goes: the line's database. Neither call may block:
// the record file is the station's truth, and a job does not wait for
// anything else.
class LineForwarder {
public:
    virtual ~LineForwarder() = default;
    // A record's line as the file got it, and its number in its run (UnitRecord::seq).
    virtual void Forward(std::int64_t seq, std::string line) = 0;
    // Records forwarded and not yet where they go.
    virtual int Waiting() const = 0;
    // Why the records cannot go now (the database is out of reach); empty
    // while they can. A change is told as a change of Waiting is.
    virtual std::string Outage() const = 0;
    // The latest state replaces one not yet sent: only the present matters.
    virtual void ShowLive(LiveState state) = 0;
    // `changed` is called, from any thread, when records that waited have
    // gone (or more are found waiting), so the count shown is not left
    // stale; an empty one stops the calls, and none is in progress once
    // this returns.
    virtual void WatchWaiting(std::function<void()> changed) = 0;
};

// The records of one run: each begins with what the run gives all of them
// and is written whole, from any job's thread.
class RunRecords {
public:
    RunRecords(RecordWriter& writer, RecordHeader header, std::int64_t runStartMs, std::uint32_t randomPart,
               LineForwarder* forwarder = nullptr);

    // A unit's record at `slot` from `start` (UTC text), before its own figures.
    UnitRecord Begin(const std::string& slot, std::string start) const;
    const RecordHeader& Header() const { return header_; }
    std::int64_t RunStartMs() const { return runStartMs_; }
    // Records written and not yet forwarded; none without a forwarder.
    std::optional<int> Waiting() const;
    // Why the forwarded records cannot go now; empty while they can, or without a forwarder.
    std::string Outage() const;
    void WatchWaiting(std::function<void()> changed);

    // Numbers the record in the run and writes it. Each record takes a
    // number of its own, written or not, so that no other record is ever
    // known by it: the file, the database and what the station says agree.
    struct Written {
        std::string error;  // empty when the record is on disk
        std::string line;   // the record as its line, with its number
    };
    Written Write(const UnitRecord& record);
    // Hands the station's present state on, with this run's name.
    void ShowLive(std::vector<SlotView> slots, const StationTotals& totals);

private:
    RecordWriter& writer_;
    LineForwarder* const forwarder_;
    std::mutex mutex_;  // one record at a time, so their numbers run as the file's lines
    std::int64_t numbered_ = 0;
    const RecordHeader header_;
    const std::int64_t runStartMs_;
    const std::string runId_;
};

}  // namespace kestrane::station
