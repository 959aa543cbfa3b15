/*
 * Boils a list of records down to counts, the time they cover and a throughput. Summarize makes
 * one pass, in which Count tallies each record and the record's times widen the span of its run.
 * The spans are added up only after the pass, so records of different runs may be mixed in any
 * order.
 */
#include "station/record_summary.h"

#include <algorithm>

#include "station/run_figures.h"
#include "station/utc_time.h"

namespace kestrane::station {
namespace {

struct RunSpan {
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

void Count(RecordSummary& summary, const UnitRecord& record) {
    ++summary.units;
    if (record.programmedAgain) ++summary.programmedAgain;
    switch (record.outcome) {
        case UnitOutcome::Verified: ++summary.verified; return;
        case UnitOutcome::Failed:
            ++summary.failed;
            ++summary.failedByStep[record.failedStep.empty() ? "unknown step" : record.failedStep];
            break;
        case UnitOutcome::Unplugged: ++summary.unplugged; break;
        case UnitOutcome::Interrupted: ++summary.interrupted; break;
    }
    // Verified has returned by now; the other outcomes are kept whole.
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
        // Without both times a record still has its place in the counts, but widens no span.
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
    std::int64_t milliseconds = 0;
    // Gaps between runs do not count. Runs of 20 and 10 minutes give 1,800,000 ms, so 2 verified
    // units make 4 per hour. A span that ends before it begins adds nothing.
    for (const auto& [run, span] : runs) milliseconds += std::max<std::int64_t>(0, span.end - span.begin);
    summary.unitsPerHour = UnitsPerHour(summary.verified, milliseconds);
    return summary;
}

}  // namespace kestrane::station
