/*
 * Vets the files a command line names and answers with the reason to refuse one, or with nothing
 * when it will do. The functions returning an optional can be called directly, while the
 * validators wrap such tests for CLI11, where an empty string means accepted. UnreadableInput is
 * the common base that turns away folders and special files; the parameter, firmware set and boot
 * image checks add tests of the content on top.
 */
#include "frontend/input_checks.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "base/file_path.h"
#include "bootload/boot_image.h"
#include "firmware/download.h"
#include "firmware/firmware_file.h"
#include "firmware/firmware_set.h"
#include "params/parameter_block.h"
#include "params/parameter_file.h"
#include "protocol/flash_layout.h"
#include "base/text.h"

namespace kestrane::frontend {

// Takes the file's status first and opens the path only if that does not show a folder or special
// file. A missing path falls through to the open, whose failure then supplies the reason.
std::optional<std::string> UnreadableInput(const std::string& path) {
    std::error_code error;
    const std::filesystem::path file = FilePathFromUtf8(path);
    const std::filesystem::file_status status = std::filesystem::status(file, error);
    if (std::filesystem::is_directory(status)) return path + " is a folder, not a file";
    // Opening a FIFO or a device to test it could block for good, or eat
    // what the real read needs.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return path + " is not a regular file";
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
}

CLI::Validator ReadableFile() {
    return CLI::Validator([](std::string& path) { return UnreadableInput(path).value_or(std::string()); }, "FILE",
                          "readable file");
}

// Three stages, each reached only when the one before found no fault: the file opens, it parses,
// its values pass the checks.
std::optional<std::string> UnusableParameters(const std::string& path, const CodePage& parameterCodePage) {
    if (auto unreadable = UnreadableInput(path)) return unreadable;
    const ParameterFileRead read = ReadParameterFile(path, parameterCodePage);
    if (!read.problem.empty()) return read.problem;
    // The stamp is not looked at here: the write takes its own.
    const ParameterCheckResult checked = CheckParameters(read.values, 0);
    if (checked.Passed()) return std::nullopt;
    std::string lines;
    for (const std::string& message : checked.messages) {
        // Several failing checks end up on one line, as in `a; b`, so breaks inside a message are
        // taken out too.
        if (!lines.empty()) lines += "; ";
        lines += WithoutLineBreaks(message);
    }
    return path + " would not pass Write Parameters: " + lines;
}

// Tests both files for emptiness before it parses the .img, so an empty .bit is reported even
// beside a sound .img. Beyond its size, the .bit is not examined.
std::optional<std::string> UnusableFirmwareFiles(const FirmwarePaths& paths) {
    for (const std::string& file : {paths.img, paths.bit}) {
        Result<OpenedFile> opened = OpenRegularFile(file);
        if (opened && opened->size == 0)
            return file +
                   " is empty; a firmware file of 0 bytes would leave the unit "
                   "without it (--no-image-check sends it all the same)";
    }
    // A set may consist of a .bit alone, so an .img that cannot be opened ends the check without
    // complaint instead of reaching the parser.
    if (!OpenRegularFile(paths.img)) return std::nullopt;
    const BootImageFile image = ReadBootImageFile(paths.img);
    if (image.result != BootResult::Success) return paths.img + ": " + std::string(BootResultText(image.result));
    const ImageAnalysis analysis = AnalyseBootImage(image.bytes);
    if (analysis.result != BootResult::Success) {
        return paths.img + " is no FX3 image the unit could start from (image-check: " +
               std::string(BootResultText(analysis.result)) + "); --no-image-check sends it all the same";
    }
    return std::nullopt;
}

CLI::Validator FirmwareSetFile() {
    return CLI::Validator(
        [](std::string& path) -> std::string {
            // A folder names no set: saying its derived names cannot be read would only puzzle.
            std::error_code error;
            if (std::filesystem::is_directory(FilePathFromUtf8(path), error)) return path + " is a folder, not a file";
            const Result<FirmwarePaths> found = FindFirmwareSet(path);
            if (!found) return found.Failure().message;
            const FirmwarePaths& paths = *found;
            // Both files must fail for a refusal here; a set with one readable file goes on.
            if (UnreadableInput(paths.img) && UnreadableInput(paths.bit)) {
                return "neither " + paths.img + " nor " + paths.bit + " can be read";
            }
            // A file the flash cannot take is unusable input, refused before any unit is touched.
            for (const auto& [file, layout] :
                 {std::pair{paths.img, kFirmwareSetLayout.img}, std::pair{paths.bit, kFirmwareSetLayout.bit}}) {
                // A file of the pair that does not open is passed over, since the other one is
                // enough. The plan is made from the size and that file's own flash address just
                // for its verdict, then dropped.
                if (Result<OpenedFile> opened = OpenRegularFile(file)) {
                    const Result<FirmwareFilePlan> planned = PlanFirmwareFile(file, opened->size, layout.flashAddress);
                    if (!planned) return planned.Failure().message;
                }
            }
            return {};
        },
        "FILE", "firmware set");
}

// Stricter about absence than UnusableFirmwareFiles: a missing file is refused here, while there a
// missing .img passes.
CLI::Validator UsableBootImage() {
    return CLI::Validator(
        [](std::string& path) -> std::string {
            if (auto unreadable = UnreadableInput(path)) return *unreadable;
            const BootImageFile file = ReadBootImageFile(path);
            if (file.result != BootResult::Success) return path + ": " + std::string(BootResultText(file.result));
            const ImageAnalysis analysis = AnalyseBootImage(file.bytes);
            if (analysis.result != BootResult::Success) {
                return path + " would not load: " + std::string(BootResultText(analysis.result));
            }
            return {};
        },
        "IMG", "boot image");
}

}  // namespace kestrane::frontend
