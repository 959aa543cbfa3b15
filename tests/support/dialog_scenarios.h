#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "bootload/boot_image_builder.h"
#include "presenter/control_ids.h"

namespace kestrane::testing {

// One thing the person does in the main dialog, by control identifier, so
// any window's test program can replay it on its own controls.
struct DialogStep {
    enum class Kind {
        Type,    // the edit `control` gets `text`
        Click,   // the button `control` is clicked
        Select,  // the person chooses entry `index` of the list `control`
        Answer,  // the next file dialog is answered with the scenario folder's file `text`
    };
    Kind kind;
    int control = kNoControlId;
    std::string text;
    int index = -1;
};

inline DialogStep Type(int control, std::string text) { return {DialogStep::Kind::Type, control, std::move(text)}; }
inline DialogStep Click(int control) { return {DialogStep::Kind::Click, control, {}}; }
inline DialogStep Select(int control, int index) { return {DialogStep::Kind::Select, control, {}, index}; }
inline DialogStep Answer(std::string file) { return {DialogStep::Kind::Answer, kNoControlId, std::move(file)}; }

struct ScenarioFile {
    std::string name;
    std::string bytes;
};

// A scenario on simulated units: the files it finds in its folder, what the
// person does once the dialog has started, and the log the operations write
// meanwhile (line breaks as written; the scenario folder's path as "<dir>"),
// and the boxes in the order they came. Quiet operations (Reset, I2C, Read
// Status) leave the log as it was, and their scenarios say so.
struct DialogScenario {
    const char* name;
    int units = 1;
    int bootDevices = 0;
    std::vector<ScenarioFile> files;
    std::vector<DialogStep> steps;
    std::string log;
    std::vector<std::string> boxes;
};

// A boot image the simulated boot loaders accept.
inline std::string BootImageForScenarios() {
    const std::vector<std::uint8_t> image = FirmwareShapedImage();
    return {image.begin(), image.end()};
}

// Names the scenario in a failing test's message.
inline void PrintTo(const DialogScenario& scenario, std::ostream* out) { *out << scenario.name; }

// A firmware file set as Load Firmware finds it: image, bitstream, and the
// parameter file beside them.
inline std::vector<ScenarioFile> FirmwareSetFiles(const std::string& base) {
    return {
        {base + ".img", std::string(1500, '\x5A')},
        {base + ".bit", std::string(700, '\x3C')},
        {base + ".ini",
         "[Parameters]\r\nDevice #1=Cam\r\nAudio Volumn=3\r\nPhone Volumn=64\r\nMic Volumn=100\r\n"
         "Color System=2\r\nBrightness=0\r\nContrast=128\r\nHue=0\r\nSatuation=128\r\n"},
    };
}

// Whether a step empties the log (Scan device, and Volume Download before
// each unit), so that what the scan at the start wrote is gone.
inline bool ClearsTheLog(const DialogScenario& scenario) {
    for (const DialogStep& step : scenario.steps) {
        if (step.kind == DialogStep::Kind::Click &&
            (step.control == kScanDeviceButton || step.control == kVolumeDownloadButton)) {
            return true;
        }
    }
    return false;
}

// The main scenarios, each from a freshly started dialog.
inline const std::vector<DialogScenario>& DialogScenarios() {
    static const std::vector<DialogScenario> scenarios{
        {"ScanFindsTwoUnits", 2, 0, {}, {Click(kScanDeviceButton)},
         "FX3 Capture Unit (simulated) << SIM00 >> Connected\r\n"
         "FX3 Capture Unit (simulated) << SIM01 >> Connected\r\n",
         {}},
        {"SelectTheSecondUnit", 2, 0, {}, {Select(kDeviceList, 1)}, "\n\rDevice #1 has been selected \n\r", {}},
        {"SaveThenLoadParameters", 1, 0, {},
         {Type(kDeviceName1, "Cam"), Type(kAudioVolume, "5"), Answer("saved.ini"), Click(kSaveParametersButton),
          Type(kDeviceName1, "Other"), Answer("saved.ini"), Click(kLoadParametersButton)},
         "", {}},
        {"WriteParametersBeforeLoading", 1, 0, {}, {Click(kWriteParametersButton)},
         "Parameters has not been loaded\r\n", {}},
        {"WriteParametersOutOfRange", 1, 0, FirmwareSetFiles("demo"),
         {Answer("demo.ini"), Click(kLoadParametersButton), Type(kAudioVolume, "9"), Click(kWriteParametersButton)},
         "Audio volume can not bigger than 7 \r\n", {}},
        {"LoadAndDownloadFirmware", 1, 0, FirmwareSetFiles("demo"),
         {Answer("demo.img"), Click(kLoadFirmwareButton), Click(kDownloadFirmwareButton)},
         "\n\rErasing blocks .....\n\r\n\rDownlaoding <dir>/demo.img .....\n\r\n\rEnd of firmware download \n\r"
         "\n\rErasing blocks .....\n\r\n\rDownlaoding <dir>/demo.bit .....\n\r\n\rEnd of firmware download \n\r"
         "\n\rParameter write to device success ... ... \n\r",
         {}},
        // The log is cleared for each unit: the second unit's part stays.
        {"VolumeDownloadOverTwoUnits", 2, 0, FirmwareSetFiles("demo"),
         {Answer("demo.img"), Click(kLoadFirmwareButton), Click(kVolumeDownloadButton)},
         "Device #1 has been selected\r\n"
         "\n\rErasing blocks .....\n\r\n\rDownlaoding <dir>/demo.img .....\n\r\n\rEnd of firmware download \n\r"
         "\n\rErasing blocks .....\n\r\n\rDownlaoding <dir>/demo.bit .....\n\r\n\rEnd of firmware download \n\r"
         "\n\rParameter write to device success ... ... \n\r\n\rParameter write to device success ... ... \n\r",
         {}},
        {"Erase", 1, 0, {}, {Click(kEraseButton)}, "\n\rErasing blocks .....\n\r\n\rEnd of erasing .....\n\r", {}},
        {"EraseWithoutUnits", 0, 0, {}, {Click(kEraseButton)}, "\n\rErasing failed .....\n\r", {"No device found"}},
        {"WriteI2C", 1, 0, {},
         {Type(kChipAddress, "66"), Type(kRegisterAddress, "16"), Type(kRegisterValue, "255"), Click(kWriteI2CButton)},
         "", {}},
        {"WriteI2COutOfRange", 1, 0, {},
         {Type(kChipAddress, "256"), Type(kRegisterAddress, "1"), Type(kRegisterValue, "1"), Click(kWriteI2CButton)},
         "", {"Chip Address can not be bigger than 255"}},
        {"Reset", 1, 0, {}, {Click(kResetButton)}, "", {}},
        {"ReadStatus", 1, 0, {}, {Click(kReadStatusButton)}, "", {}},
        {"InitializeTwoBootModeUnits", 0, 2, {{"cyfxuvc.img", BootImageForScenarios()}}, {Click(kInitializeButton)},
         "\n\rFound 2 devices\n\r", {}},
    };
    return scenarios;
}

}  // namespace kestrane::testing
