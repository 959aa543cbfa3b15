#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/pacer.h"
#include "base/timeline.h"
#include "ports/code_page.h"
#include "ports/usb_backend.h"
#include "ports/hid_backend.h"
#include "ports/hotplug.h"
#include "device/session.h"
#include "station/core_steps.h"
#include "station/record_file.h"
#include "station/station.h"

namespace kestrane::station {

// What a station run is asked for on either front end's command line.
struct StationRequest {
    std::string file;       // any file of the set
    std::string params;     // empty: the set's own .ini
    std::string bootImage;  // empty: the default one, when it is there
    std::string record = kDefaultRecordFile;
    int jobs = 0;  // 0: no limit
    bool once = false;
    double idleExitSeconds = 10;
    std::vector<std::string> expectStatus;  // WORD:MASK=VALUE rules, checked when read
    std::string recordDb;                   // the line's database (libpq CONNINFO); empty: none
    std::string stationName;                // in every record and on the line's view; empty: the computer's name
    bool noImageCheck = false;              // send an empty set file or an .img image-check refuses
};

// Why `name` cannot name a station; empty when it can.
std::string StationNameProblem(const std::string& name);
// The name the station's records and live state go under: the one asked
// for, else the computer's name.
std::string StationNameFor(const StationRequest& request);

// The boot image a run uses: the one named, else the default one in the
// current folder when it is there, else none (boot-mode units are refused).
inline constexpr const char* kDefaultBootImage = "cyfxuvc.img";
std::string ChosenBootImage(const StationRequest& request);

// Everything a station run works with, set up the one way both front ends
// share: the record file opened, the units' steps, the header of every
// record and the station itself. Every input is read and checked here,
// before the record file is opened and before any unit is touched.
class StationSetup {
public:
    struct Opened {
        std::unique_ptr<StationSetup> setup;
        std::string error;                  // for the person at the tool; nothing was touched
        std::vector<std::string> warnings;  // for the person at the tool, before the run begins
    };
    static Opened Open(const StationRequest& request, std::unique_ptr<HotplugMonitor> hotplug, HidBackend& hid,
                       UsbBackend& usb, EventTimeline& timeline, Clock& clock, const CodePage& parameterCodePage,
                       Settings core, StationObserver& observer, std::unique_ptr<LineForwarder> forwarder = nullptr);
    ~StationSetup();
    StationSetup(const StationSetup&) = delete;
    StationSetup& operator=(const StationSetup&) = delete;

    Station& Get() { return *station_; }
    const std::string& RecordPath() const { return records_->Path(); }

private:
    StationSetup() = default;

    std::unique_ptr<HotplugMonitor> hotplug_;
    std::unique_ptr<RecordWriter> records_;
    std::unique_ptr<CoreUnitSteps> steps_;
    std::unique_ptr<LineForwarder> forwarder_;  // outlives the station, which forwards to it
    std::unique_ptr<Station> station_;
};

}  // namespace kestrane::station
