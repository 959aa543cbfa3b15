/*
 * Makes, numbers and hands on the records of one run. Begin fills in what the run knows, the
 * caller adds the unit's figures, and Write numbers the record, appends it to the file and then
 * forwards the same line. Without a forwarder, the file alone is written.
 */
#include "station/run_records.h"

#include <utility>

#include "station/run_figures.h"

namespace kestrane::station {

// Tests the same conditions as StationResult::AllVerified, so the two must change together. With 5
// worked and 3 verified, the first reason starts "2 of 5".
std::vector<std::string> NotAllVerifiedReasons(const StationResult& result, const std::string& recordPath) {
    std::vector<std::string> reasons;
    if (result.verified < result.worked) {
        reasons.push_back(std::to_string(result.worked - result.verified) + " of " + std::to_string(result.worked) +
                          " units worked were not verified (see " + recordPath + ")");
    }
    if (result.notWorked > 0) {
        reasons.push_back(std::to_string(result.notWorked) + " units were held by another program and not worked");
    }
    if (result.recordErrors) reasons.push_back("not every unit could be written to " + recordPath);
    return reasons;
}

// The id takes its host from header_, the parameter being moved from by then, so header_ must stay
// declared before runId_.
RunRecords::RunRecords(RecordWriter& writer, RecordHeader header, std::int64_t runStartMs, std::uint32_t randomPart,
                       LineForwarder* forwarder)
    : writer_(writer),
      forwarder_(forwarder),
      header_(std::move(header)),
      runStartMs_(runStartMs),
      runId_(MakeRunId(runStartMs, header_.host, randomPart)) {}

UnitRecord RunRecords::Begin(const std::string& slot, std::string start) const {
    UnitRecord record;
    record.run = runId_;
    record.forLine = header_.forLine;
    record.start = std::move(start);
    record.host = header_.host;
    record.slot = slot;
    record.img = header_.img;
    record.bit = header_.bit;
    record.parametersName = header_.parametersName;
    record.parametersFileSha256 = header_.parametersFileSha256;
    return record;
}

// None rather than zero, which tells a station without a database from one with nothing waiting.
std::optional<int> RunRecords::Waiting() const {
    if (!forwarder_) return std::nullopt;
    return forwarder_->Waiting();
}

std::string RunRecords::Outage() const { return forwarder_ ? forwarder_->Outage() : std::string(); }

void RunRecords::WatchWaiting(std::function<void()> changed) {
    if (forwarder_) forwarder_->WatchWaiting(std::move(changed));
}

void RunRecords::ShowLive(std::vector<SlotView> slots, const StationTotals& totals) {
    if (forwarder_) forwarder_->ShowLive({header_.host, runId_, std::move(slots), totals});
}

RunRecords::Written RunRecords::Write(const UnitRecord& record) {
    // Held until the line is forwarded, so the forwarder gets the lines in number order too.
    std::lock_guard lock(mutex_);
    UnitRecord numbered = record;
    numbered.seq = ++numbered_;
    // One line for both, so the database gets the very bytes the file got.
    Written written{{}, ToJsonLine(numbered)};
    written.error = writer_.AppendLine(written.line);
    // A line the file did not take is not forwarded, but still goes back to the caller with the
    // error.
    if (written.error.empty() && forwarder_) forwarder_->Forward(numbered.seq, written.line);
    return written;
}

}  // namespace kestrane::station
