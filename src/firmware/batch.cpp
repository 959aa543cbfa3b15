#include "firmware/batch.h"

#include "firmware/download.h"
#include "params/parameter_write.h"
#include "params/register_commands.h"

namespace kestrane {

bool VolumeDownloadMayStart(Session& session, const PanelState& panel) {
    if (session.devices.Count() == 0) {
        session.ui.ShowError("No Device has been found ");
        return false;
    }
    if (!panel.parametersLoaded) {
        AppendLogNow(session.ui, "Parameters has not been loaded\r\n");
        return false;
    }
    if (panel.firmware.imgPath.empty() || panel.firmware.bitPath.empty()) {
        session.ui.ShowError("No Firmware files has been selected to be downloaded ");
        return false;
    }
    return true;
}

UnitBatchResult RunBatchEntry(Session& session, PanelState& panel, int index, const ParameterSet& controls) {
    Operator& ui = session.ui;
    ui.ClearLog();
    ui.Repaint();
    AppendLogNow(ui, "Device #" + std::to_string(index) + " has been selected\r\n");
    session.devices.Select(index);
    ui.ShowDeviceList(session.devices.Paths(), session.devices.Selected());

    UnitBatchResult result;
    result.index = index;
    if (const std::string* path = session.devices.SelectedPath()) result.path = *path;
    // Held for all three operations, so no other program's commands come in between.
    const HeldUnit held(session.channel);
    if (held.InUse()) {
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
    if (!VolumeDownloadMayStart(session, panel)) return report;
    report.started = true;
    // Taken once: the list is not scanned again while the batch runs.
    const int count = session.devices.Count();
    bool allSucceeded = true;
    for (int i = 0; i < count; ++i) {
        report.units.push_back(RunBatchEntry(session, panel, i, controls));
        allSucceeded = allSucceeded && report.units.back().Succeeded();
    }
    report.outcome = allSucceeded ? Outcome::Succeeded : Outcome::Failed;
    return report;
}

}  // namespace kestrane
