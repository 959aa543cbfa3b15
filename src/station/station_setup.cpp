#include "station/station_setup.h"

#include <unistd.h>

#include <filesystem>

#include "base/file_path.h"
#include "firmware/firmware_set.h"
#include "station/sha256.h"

namespace kestrane::station {
namespace {

std::optional<FileRecord> FileEntry(const std::string& path) {
    const FileDigestResult digest = DigestFile(path);
    if (!digest.digest) return std::nullopt;
    return FileRecord{path, digest.digest->size, digest.digest->sha256};
}

std::string HostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

bool IsRegularFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(FilePathFromUtf8(path), error);
}

RecordHeader HeaderFor(const StationRequest& request, const std::string& bootImage) {
    const FirmwarePaths paths = DeriveFirmwarePaths(request.file);
    RecordHeader header;
    header.host = HostName();
    header.img = FileEntry(paths.img);
    header.bit = FileEntry(paths.bit);
    if (!bootImage.empty()) header.bootImage = FileEntry(bootImage);
    const std::string& parameters = request.params.empty() ? paths.ini : request.params;
    if (IsRegularFile(parameters)) header.parametersName = parameters;
    return header;
}

StationSettings SettingsFor(const StationRequest& request) {
    StationSettings settings;
    if (request.jobs > 0) settings.jobs = request.jobs;
    settings.once = request.once;
    settings.idleExit =
        std::chrono::duration_cast<EventTimeline::Duration>(std::chrono::duration<double>(request.idleExitSeconds));
    return settings;
}

}  // namespace

std::string ChosenBootImage(const StationRequest& request) {
    if (!request.bootImage.empty()) return request.bootImage;
    return IsRegularFile(kDefaultBootImage) ? kDefaultBootImage : "";
}

StationSetup::Opened StationSetup::Open(const StationRequest& request, std::unique_ptr<HotplugMonitor> hotplug,
                                        HidBackend& hid, UsbBackend& usb, EventTimeline& timeline, Clock& clock,
                                        Settings core, StationObserver& observer) {
    RecordWriter::Opened records = RecordWriter::Open(request.record);
    if (!records.writer) return {nullptr, records.error, {}};
    std::unique_ptr<StationSetup> setup(new StationSetup());
    Opened opened;
    if (records.writer->FoundCutLine()) {
        opened.warning = request.record +
                         " ended in a line cut short (a crash?); it is kept, and the next record "
                         "starts on a line of its own";
    }
    const std::string bootImage = ChosenBootImage(request);
    setup->hotplug_ = std::move(hotplug);
    setup->records_ = std::move(records.writer);
    setup->steps_ = std::make_unique<CoreUnitSteps>(hid, usb, timeline, clock, core,
                                                    StationInputs{request.file, request.params, bootImage});
    setup->station_ = std::make_unique<Station>(*setup->hotplug_, *setup->steps_, timeline, clock, *setup->records_,
                                                HeaderFor(request, bootImage), SettingsFor(request), observer);
    opened.setup = std::move(setup);
    return opened;
}

StationSetup::~StationSetup() = default;

}  // namespace kestrane::station
