/*
 * Turns the file names of a run into one StationInputs held in memory, or into the text of the
 * first failure met. LoadStationInputs finds the set, then takes the .img, the .bit, the
 * parameters and, if named, the boot image, in that order, and stops at the first that is refused.
 * The file helpers keep the bytes they read, so checks and digests work on the same copy and no
 * file is opened again for them. Nothing here touches a unit or keeps state between calls.
 */
#include "station/station_inputs.h"

#include <iterator>

#include "bootload/boot_image.h"
#include "firmware/firmware_file.h"
#include "firmware/firmware_set.h"
#include "params/parameter_block.h"
#include "params/parameter_file.h"
#include "protocol/flash_layout.h"
#include "station/sha256.h"

namespace kestrane::station {
namespace {

// The role goes into the message for a file that cannot be opened. An empty file is no failure
// here and comes back with no bytes, so callers that mind must test for it.
Result<FirmwareFileBytes> ReadWhole(const std::string& path, std::string_view role) {
    Result<OpenedFile> opened = OpenRegularFile(path);
    if (!opened) return Fail("the set's " + std::string(role) + " cannot be used: " + opened.Failure().message);
    FirmwareFileBytes file{path, {}};
    file.bytes.assign(std::istreambuf_iterator<char>(opened->stream), std::istreambuf_iterator<char>());
    if (opened->stream.bad()) return Fail("cannot read " + path);
    return file;
}

// Read once, weighed against the flash by the size actually read.
Result<FirmwareFileBytes> ReadSetFile(const std::string& path, const SetFileLayout& layout, bool checkImage) {
    // The extension doubles as the wording for messages, both here and in ReadWhole.
    const std::string_view role = layout.extension;
    Result<FirmwareFileBytes> file = ReadWhole(path, role);
    if (!file) return file;
    // An empty .img would erase the firmware and write zeros, and one that is no FX3 image leaves the unit
    // unable to start: neither is sent.
    if (checkImage && file->bytes.empty()) return Fail("the set's " + std::string(role) + " " + path + " is empty");
    // This check does not depend on checkImage: turning the image checks off still does not let
    // through a file the plan refuses.
    const Result<FirmwareFilePlan> planned = PlanFirmwareFile(path, file->bytes.size(), layout.flashAddress);
    if (!planned) return Fail(planned.Failure().message);
    // The layout decides which file is analysed as a boot image. Other files of the set pass on
    // their size and the plan alone.
    if (checkImage && layout.startsTheUnit) {
        const ImageAnalysis analysis = AnalyseBootImage(file->bytes);
        if (analysis.result != BootResult::Success) {
            return Fail(path + " is no FX3 image the unit could start from (image-check: " +
                        std::string(BootResultText(analysis.result)) + ")");
        }
    }
    return file;
}

// Makes one line of several messages: "a\r\n" and "b" become "a; b". Each line is copied because
// its trailing line breaks are trimmed, while breaks inside a line stay. An empty line after the
// first text still adds its separator.
std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (std::string line : lines) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text;
}

// The digest identifies the file as it was on disk. It is not a digest of the block, which also
// carries the time stamp of the run.
struct CheckedParameterFile {
    ParameterBlock block{};
    std::string sha256;  // of the file's bytes
};

// Read once: the digest is of the bytes the block was made from.
Result<CheckedParameterFile> CheckedParameters(const std::string& path, std::int64_t secondsSinceEpoch,
                                               const CodePage& codePage) {
    Result<FirmwareFileBytes> file = ReadWhole(path, "parameter file");
    if (!file) return file.Failure();
    // A file of exactly the largest size is still accepted. The test comes before the text is
    // parsed.
    if (file->bytes.size() > kMaxParameterFileSize) {
        return Fail("the parameters cannot be used: " + path + " is larger than a parameter file can be");
    }
    // A view of the bytes without a copy, so `file` must stay alive and unchanged while the text
    // is read.
    const std::string_view bytes(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
    const ParameterFileRead read = ReadParameterText(bytes, path, codePage);
    if (!read.problem.empty()) return Fail("the parameters cannot be used: " + read.problem);
    const ParameterCheckResult checked = CheckParameters(read.values, secondsSinceEpoch);
    // All the messages of the check go into the error, so several bad values can be put right in
    // one go.
    if (!checked.Passed()) return Fail(path + " would not pass Write Parameters: " + Joined(checked.messages));
    return CheckedParameterFile{checked.block, Sha256Hex(file->bytes)};
}

// Reading and analysing fail with different wording, so the operator can tell a file that could
// not be read as a boot image from one that was read but would not load. Unlike the .img of the
// set, this image is analysed whatever checkImage says.
Result<FirmwareFileBytes> CheckedBootImage(const std::string& path) {
    BootImageFile file = ReadBootImageFile(path);
    if (file.result != BootResult::Success) return Fail(path + ": " + std::string(BootResultText(file.result)));
    const ImageAnalysis analysis = AnalyseBootImage(file.bytes);
    if (analysis.result != BootResult::Success) {
        return Fail(path + " would not load: " + std::string(BootResultText(analysis.result)));
    }
    return FirmwareFileBytes{path, std::move(file.bytes)};
}

}  // namespace

Result<StationInputs> LoadStationInputs(const InputNames& names, std::int64_t secondsSinceEpoch,
                                        const CodePage& parameterCodePage) {
    const Result<FirmwarePaths> found = FindFirmwareSet(names.file);
    if (!found) return found.Failure();
    const FirmwarePaths& paths = *found;
    StationInputs inputs;
    Result<FirmwareFileBytes> img = ReadSetFile(paths.img, kFirmwareSetLayout.img, names.checkImage);
    if (!img) return img.Failure();
    inputs.img = std::move(*img);
    Result<FirmwareFileBytes> bit = ReadSetFile(paths.bit, kFirmwareSetLayout.bit, names.checkImage);
    if (!bit) return bit.Failure();
    inputs.bit = std::move(*bit);
    // A parameter file named by the caller takes precedence over the one in the set. The chosen
    // name is kept in the result, so it shows which of the two was used.
    inputs.parametersName = names.params.empty() ? paths.ini : names.params;
    Result<CheckedParameterFile> parameters =
        CheckedParameters(inputs.parametersName, secondsSinceEpoch, parameterCodePage);
    if (!parameters) return parameters.Failure();
    inputs.parameters = parameters->block;
    inputs.parametersFileSha256 = parameters->sha256;
    // Without a name the optional stays empty, which differs from a boot image that was named but
    // refused: that one fails the whole load.
    if (!names.bootImage.empty()) {
        Result<FirmwareFileBytes> boot = CheckedBootImage(names.bootImage);
        if (!boot) return boot.Failure();
        inputs.bootImage = std::move(*boot);
    }
    return inputs;
}

// The digest is computed anew on every call, over all the bytes, so keep the result rather than
// asking again for each unit.
FileRecord RecordOf(const FirmwareFileBytes& file) { return {file.path, file.bytes.size(), Sha256Hex(file.bytes)}; }

}  // namespace kestrane::station
