/*
 * Boils a list of records down to counts and a throughput figure. Summarize goes through the
 * records once: Count adds each to the tallies, and those with readable times widen the span of
 * their run. TimeRunning then merges the spans that overlap, and the verified units are set
 * against that time.
 */
#include "station/record_summary.h"

#include <algorithm>
#include <vector>

#include "station/run_figures.h"
#include "station/utc_time.h"

namespace kestrane::station {
namespace {

void Count(RecordSummary& summary, const UnitRecord& record) {
    ++summary.units;
    if (record.programmedAgain) ++summary.programmedAgain;
    switch (record.outcome) {
        // Returns where the other outcomes break, so a verified unit never reaches the notVerified
        // list below.
        case UnitOutcome::Verified: ++summary.verified; return;
        case UnitOutcome::Failed:
            ++summary.failed;
            ++summary.failedByStep[record.failedStep.empty() ? "unknown step" : record.failedStep];
            break;
        case UnitOutcome::Unplugged: ++summary.unplugged; break;
        case UnitOutcome::Interrupted: ++summary.interrupted; break;
    }
    summary.notVerified.push_back(record);
}

}  // namespace

RecordSummary Summarize(const std::vector<UnitRecord>& records) {
    RecordSummary summary;
    std::map<std::string, RunSpan> runs;
    std::optional<std::int64_t> first;
    std::optional<std::int64_t> last;
    for (const UnitRecord& record : records) {
        Count(summary, record);
        const auto start = ParseUtc(record.start);
        const auto end = ParseUtc(record.end);
        // A record with an unreadable time stays in the counts but adds nothing to the time, nor
        // to the first start and last end.
        if (!start || !end) continue;
        if (!first || *start < *first) {
            first = start;
            summary.firstStart = record.start;
        }
        if (!last || *end > *last) {
            last = end;
            summary.lastEnd = record.end;
        }
        // A record without its run's start counts from its own start.
        const std::int64_t runBegin = RunStartOf(record.run).value_or(*start);
        auto [span, added] = runs.try_emplace(record.run, RunSpan{runBegin, *end});
        if (!added) {
            span->second.begin = std::min(span->second.begin, runBegin);
            span->second.end = std::max(span->second.end, *end);
        }
    }
    std::vector<RunSpan> spans;
    for (const auto& [run, span] : runs) spans.push_back(span);
    summary.unitsPerHour = UnitsPerHour(summary.verified, TimeRunning(std::move(spans)));
    return summary;
}

// Spans 0-10, 5-20 and 30-40 give 30: the first two merge into 0-20, the third adds 10.
std::int64_t TimeRunning(std::vector<RunSpan> spans) {
    // A span ending before it begins would take time off the sum.
    std::erase_if(spans, [](const RunSpan& span) { return span.end <= span.begin; });
    std::sort(spans.begin(), spans.end(), [](const RunSpan& a, const RunSpan& b) { return a.begin < b.begin; });
    std::int64_t milliseconds = 0;
    std::optional<RunSpan> open;
    for (const RunSpan& span : spans) {
        // Sorted by begin, a span can only overlap the open one or start a new stretch.
        if (open && span.begin <= open->end) {
            open->end = std::max(open->end, span.end);
            continue;
        }
        if (open) milliseconds += open->end - open->begin;
        open = span;
    }
    if (open) milliseconds += open->end - open->begin;
    return milliseconds;
}

}  // namespace kestrane::station
