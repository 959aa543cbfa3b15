#include "firmware/batch.h"

#include "firmware/download.h"
#include "params/parameter_write.h"
#include "unit_commands/unit_commands.h"

namespace kestrane {

Outcome UnitBatchResult::All() const {
    Outcome all = refusal;
    all.Add(firmware);
    all.Add(parameters);
    all.Add(reset);
    return all;
}

Outcome VolumeDownloadMayStart(Session& session, const PanelState& panel) {
    Outcome refusal;
    if (session.devices.Count() == 0) {
        ShowFailure(session, refusal, Fail("No Device has been found "));
    } else if (!panel.parametersLoaded) {
        LogFailure(session, refusal, "Parameters has not been loaded\r\n");
    } else if (panel.firmware.imgPath.empty() || panel.firmware.bitPath.empty()) {
        ShowFailure(session, refusal, Fail("No Firmware files has been selected to be downloaded "));
    }
    return refusal;
}

UnitBatchResult RunBatchEntry(Session& session, PanelState& panel, int index, const ParameterSet& controls) {
    EventSink& events = session.events;
    events.Notify(LogCleared{});
    AppendLog(events, "Device #" + std::to_string(index) + " has been selected\r\n");
    session.devices.Select(index);
    events.Notify(DeviceListShown{session.devices.Paths(), session.devices.Selected()});

    UnitBatchResult result;
    result.index = index;
    if (const std::string* path = session.devices.SelectedPath()) result.path = *path;
    // Held for all three operations, so no other program's commands come in between.
    const HeldUnit held(session.channel);
    if (!Succeeded(session, result.refusal, held.Hold())) {
        result.busy = true;
        return result;
    }
    result.firmware = DownloadFirmware(session, panel, controls);
    result.parameters = WriteParameters(session, panel, controls);
    result.reset = Reset(session);
    return result;
}

BatchReport VolumeDownload(Session& session, PanelState& panel, const ParameterSet& controls) {
    BatchReport report;
    report.outcome = VolumeDownloadMayStart(session, panel);
    if (!report.outcome.Ok()) return report;
    report.started = true;
    // Taken once: the list is not scanned again while the batch runs.
    const int count = session.devices.Count();
    for (int i = 0; i < count; ++i) {
        report.units.push_back(RunBatchEntry(session, panel, i, controls));
        report.outcome.Add(report.units.back().All());
    }
    return report;
}

}  // namespace kestrane
