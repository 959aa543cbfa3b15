#include "firmware/firmware_set.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "base/file_path.h"
#include "firmware/firmware_file.h"
#include "params/parameter_file.h"

namespace kestrane {
namespace {

constexpr int kCutCharacters = 3;

bool IsContinuationByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }
bool IsLeadByte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0xC0; }

// Where the last `count` characters begin. A lead byte with up to three
// continuation bytes is one character; any other byte counts one by itself,
// so broken UTF-8 is cut predictably too.
std::size_t StartOfLastCharacters(std::string_view text, int count) {
    std::size_t position = text.size();
    for (int i = 0; i < count && position > 0; ++i) {
        const std::size_t characterEnd = position;
        std::size_t start = position - 1;
        while (start > 0 && IsContinuationByte(text[start]) && characterEnd - start < 4) --start;
        // Stray continuation bytes have no lead byte to stop at, so only the final byte is taken
        // and the rest are left for the next round.
        position = IsLeadByte(text[start]) ? start : characterEnd - 1;
    }
    return position;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

bool SameButForAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

// The file `derived` names on a file system that ignores case.
Result<std::string> FindMember(const std::string& derived) {
    namespace fs = std::filesystem;
    const fs::path path = FilePathFromUtf8(derived);
    std::error_code error;
    if (fs::exists(fs::symlink_status(path, error)) || path.filename().empty()) return derived;
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    const std::string wanted = Utf8FromFilePath(path.filename());
    std::vector<fs::path> matches;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        if (SameButForAsciiCase(Utf8FromFilePath(entry->path().filename()), wanted)) matches.push_back(entry->path());
    }
    if (matches.size() > 1) {
        std::string names;
        for (const fs::path& match : matches) names += (names.empty() ? "" : ", ") + Utf8FromFilePath(match.filename());
        return Fail(derived + " could be any of " + names + ", which differ only in case; rename all but one");
    }
    if (matches.empty()) return derived;
    // Keeps the folder as it was given: only the name changes.
    return Utf8FromFilePath(path.parent_path() / matches.front().filename());
}

bool FileOpens(const std::string& path) { return OpenRegularFile(path).Ok(); }

std::string BoxText(const std::string& path, bool found, std::string_view missingText) {
    return found ? path : std::string(missingText);
}

}  // namespace

FirmwarePaths DeriveFirmwarePaths(std::string_view chosenPath) {
    // The dot stays in the base: unit.bit is cut to "unit." and gives unit.img, unit.bit and
    // unit.ini.
    const std::string base(chosenPath.substr(0, StartOfLastCharacters(chosenPath, kCutCharacters)));
    return {base + "img", base + "bit", base + "ini"};
}

Result<FirmwarePaths> FindFirmwareSet(std::string_view chosenPath) {
    FirmwarePaths paths = DeriveFirmwarePaths(chosenPath);
    for (std::string* member : {&paths.img, &paths.bit, &paths.ini}) {
        Result<std::string> found = FindMember(*member);
        if (!found) return found.Failure();
        *member = std::move(*found);
    }
    return paths;
}

FirmwareSelection LoadFirmware(PanelState& panel, const std::string& chosenPath, ParameterSet& controls,
                               const CodePage& ansi) {
    FirmwareSelection selection;
    Result<FirmwarePaths> found = FindFirmwareSet(chosenPath);
    if (found) {
        selection.paths = std::move(*found);
    } else {
        selection.paths = DeriveFirmwarePaths(chosenPath);
        selection.setProblem = found.Failure().message;
    }
    panel.firmware.imgPath = selection.paths.img;
    panel.firmware.bitPath = selection.paths.bit;
    panel.iniPath = selection.paths.ini;

    selection.imgFound = FileOpens(selection.paths.img);
    selection.imgText = BoxText(selection.paths.img, selection.imgFound, kImgMissingText);
    selection.bitFound = FileOpens(selection.paths.bit);
    selection.bitText = BoxText(selection.paths.bit, selection.bitFound, kBitMissingText);
    selection.iniFound = FileOpens(selection.paths.ini);
    selection.iniText = BoxText(selection.paths.ini, selection.iniFound, kIniMissingText);

    bool iniUsable = false;
    if (selection.iniFound) {
        ParameterFileRead read = ReadParameterFile(selection.paths.ini, ansi);
        selection.iniProblem = std::move(read.problem);
        iniUsable = selection.iniProblem.empty();
        if (iniUsable) controls = std::move(read.values);
    }
    panel.parametersLoaded = iniUsable;
    return selection;
}

}  // namespace kestrane
