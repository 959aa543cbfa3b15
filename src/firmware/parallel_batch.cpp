#include "firmware/parallel_batch.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace kestrane {
namespace {

struct UnitRun {
    UnitBatchResult result;
    PanelState panel;  // the unit's own copy, with the block it wrote
};

UnitRun RunOnOwnSession(const Session& shared, const PanelState& panel, int index, const ParameterSet& controls,
                        const UnitSinkFactory& makeSink) {
    const std::string& path = shared.devices.Paths()[static_cast<std::size_t>(index)];
    std::unique_ptr<EventSink> events = makeSink(index, path);
    const std::unique_ptr<Session> unit = shared.ForUnit(*events);
    UnitRun run{{}, panel};
    run.result = RunBatchEntry(*unit, run.panel, index, controls);
    return run;
}

}  // namespace

BatchReport ParallelBatch(Session& session, PanelState& panel, const ParameterSet& controls, int jobs,
                          const UnitSinkFactory& makeSink) {
    if (jobs <= 1) return VolumeDownload(session, panel, controls);

    BatchReport report;
    report.outcome = VolumeDownloadMayStart(session, panel);
    if (!report.outcome.Ok()) return report;
    report.started = true;
    const int count = session.devices.Count();
    std::vector<UnitRun> runs(static_cast<std::size_t>(count));

    // Units are handed out in list order to whichever worker is free.
    std::atomic<int> next{0};
    auto work = [&] {
        for (int i = next++; i < count; i = next++) {
            runs[static_cast<std::size_t>(i)] = RunOnOwnSession(session, panel, i, controls, makeSink);
        }
    };
    {
        std::vector<std::jthread> workers;
        const int threads = std::min(jobs, count);
        for (int t = 0; t < threads; ++t) workers.emplace_back(work);
    }

    // As after Volume Download, the last entry stays selected and the panel
    // holds the parameter block last written.
    for (UnitRun& run : runs) {
        report.outcome.Add(run.result.All());
        report.units.push_back(std::move(run.result));
    }
    panel = runs.back().panel;
    session.devices.Select(count - 1);
    session.events.Notify(DeviceListShown{session.devices.Paths(), session.devices.Selected()});
    return report;
}

}  // namespace kestrane
