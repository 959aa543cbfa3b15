/*
 * Turns a station request into a station ready to run, or into an error text saying why it cannot
 * be. Open checks the status rules, the station's name, the inputs and the record file in that
 * order, and the first problem ends it with a null setup. What is not fatal comes back as warnings
 * beside the finished setup. The setup owns the parts the station is given references to, so they
 * are stored in it before the station is built.
 */
#include "station/station_setup.h"

#include <unistd.h>

#include <filesystem>

#include "base/file_path.h"
#include "station/station_inputs.h"

namespace kestrane::station {
namespace {

std::string HostName() {
    // The call is given one byte less than the buffer, so the last byte stays zero and a name cut
    // at 255 bytes still ends.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

// The error_code form answers false for a path that is missing or cannot be examined, where the
// other form may throw.
bool IsRegularFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(FilePathFromUtf8(path), error);
}

RecordHeader HeaderFor(const StationInputs& inputs, const StationRequest& request) {
    RecordHeader header;
    header.host = StationNameFor(request);
    header.img = RecordOf(inputs.img);
    header.bit = RecordOf(inputs.bit);
    if (inputs.bootImage) header.bootImage = RecordOf(*inputs.bootImage);
    header.parametersName = inputs.parametersName;
    header.parametersFileSha256 = inputs.parametersFileSha256;
    return header;
}

StationSettings SettingsFor(const StationRequest& request) {
    StationSettings settings;
    if (request.jobs > 0) settings.jobs = request.jobs;
    settings.once = request.once;
    for (const std::string& text : request.expectStatus) {
        // Open has already refused a request with a rule that does not parse, so none is dropped
        // here.
        if (Result<StatusRule> rule = ParseStatusRule(text)) settings.statusRules.push_back(*rule);
    }
    // Goes through seconds as a double so that a fraction counts: 2.5 stays two and a half
    // seconds.
    settings.idleExit =
        std::chrono::duration_cast<EventTimeline::Duration>(std::chrono::duration<double>(request.idleExitSeconds));
    return settings;
}

}  // namespace

std::string StationNameProblem(const std::string& name) {
    constexpr std::size_t kLongest = 64;
    if (name.empty()) return "the station's name is empty";
    if (name.size() > kLongest) return "the station's name is longer than " + std::to_string(kLongest) + " bytes";
    for (const char c : name) {
        // Where char is signed, bytes from 0x80 up are negative: without the cast 0xC3, which
        // begins some UTF-8 letters, would be -61, below 0x20, and the name refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "the station's name holds a control character";
    }
    return {};
}

std::string ChosenBootImage(const StationRequest& request) {
    if (!request.bootImage.empty()) return request.bootImage;
    return IsRegularFile(kDefaultBootImage) ? kDefaultBootImage : "";
}

std::string StationNameFor(const StationRequest& request) {
    return request.stationName.empty() ? HostName() : request.stationName;
}

StationSetup::Opened StationSetup::Open(const StationRequest& request, std::unique_ptr<HotplugMonitor> hotplug,
                                        HidBackend& hid, UsbBackend& usb, EventTimeline& timeline, Clock& clock,
                                        const CodePage& parameterCodePage, Settings core, StationObserver& observer,
                                        std::unique_ptr<LineForwarder> forwarder) {
    for (const std::string& text : request.expectStatus) {
        if (Result<StatusRule> rule = ParseStatusRule(text); !rule) return {nullptr, rule.Failure().message, {}};
    }
    // An empty name asks for the computer's name, so it must not reach StationNameProblem, which
    // refuses it.
    if (!request.stationName.empty()) {
        if (std::string problem = StationNameProblem(request.stationName); !problem.empty())
            return {nullptr, problem, {}};
    }
    const std::string bootImage = ChosenBootImage(request);
    Result<StationInputs> inputs = LoadStationInputs({request.file, request.params, bootImage, !request.noImageCheck},
                                                     clock.SecondsSinceEpoch(), parameterCodePage);
    if (!inputs) return {nullptr, inputs.Failure().message, {}};
    RecordWriter::Opened records = RecordWriter::Open(request.record);
    if (!records.writer) return {nullptr, records.error, {}};
    std::unique_ptr<StationSetup> setup(new StationSetup());
    Opened opened;
    if (records.writer->FoundCutLine()) {
        opened.warnings.push_back(request.record +
                                  " ended in a line cut short (a crash?); it is kept, and the next record "
                                  "starts on a line of its own");
    }
    if (!inputs->bootImage) {
        opened.warnings.push_back("no boot image (--boot-image, or " + std::string(kDefaultBootImage) +
                                  " in the current folder): boards in boot mode will be refused");
    }
    // Built while the inputs still hold their values: they are moved into the steps below.
    RecordHeader header = HeaderFor(*inputs, request);
    header.forLine = forwarder != nullptr;
    setup->hotplug_ = std::move(hotplug);
    setup->records_ = std::move(records.writer);
    setup->steps_ = std::make_unique<CoreUnitSteps>(hid, usb, timeline, clock, core, std::move(*inputs));
    // The forwarder goes in as a plain pointer, null when there is none. Moving its owner into the
    // setup afterwards leaves the object where it is, so the pointer stays good.
    setup->station_ = std::make_unique<Station>(*setup->hotplug_, *setup->steps_, timeline, clock, *setup->records_,
                                                std::move(header), SettingsFor(request), observer, forwarder.get());
    setup->forwarder_ = std::move(forwarder);
    opened.setup = std::move(setup);
    return opened;
}

StationSetup::~StationSetup() = default;

}  // namespace kestrane::station
