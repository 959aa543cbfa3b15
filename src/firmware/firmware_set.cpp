#include "firmware/firmware_set.h"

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
        position = IsLeadByte(text[start]) ? start : characterEnd - 1;
    }
    return position;
}

bool FileOpens(const std::string& path) { return OpenRegularFile(path).Ok(); }

std::string BoxText(const std::string& path, bool found, std::string_view missingText) {
    return found ? path : std::string(missingText);
}

}  // namespace

FirmwarePaths DeriveFirmwarePaths(std::string_view chosenPath) {
    const std::string base(chosenPath.substr(0, StartOfLastCharacters(chosenPath, kCutCharacters)));
    return {base + "img", base + "bit", base + "ini"};
}

FirmwareSelection LoadFirmware(PanelState& panel, const std::string& chosenPath, ParameterSet& controls,
                               const CodePage& ansi) {
    FirmwareSelection selection;
    selection.paths = DeriveFirmwarePaths(chosenPath);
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
