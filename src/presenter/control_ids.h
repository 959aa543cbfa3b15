#pragma once

namespace kestrane {

// Identifiers of the main dialog's controls, as its template numbers them.
// The presenter names controls by them, and so do the windows that draw the
// dialog and their tests, so every window shares one table.
enum ControlId : int {
    kNoControlId = -1,  // the "Parameters" group box has none
    kOperationLog = 1000,
    kImgPathBox = 1001,
    kBitPathBox = 1002,
    kLoadFirmwareButton = 1003,
    kDownloadFirmwareButton = 1004,
    kDeviceName1 = 1005,
    kAudioVolume = 1006,
    kBrightness = 1007,
    kContrast = 1008,
    kHue = 1009,
    kDeviceName2 = 1010,
    kDeviceName3 = 1011,
    kDeviceName4 = 1012,
    kSaturation = 1013,
    kWriteParametersButton = 1014,
    kIniPathBox = 1015,
    kProgressBar = 1016,
    kWriteI2CButton = 1017,
    kChipAddress = 1018,
    kRegisterAddress = 1019,
    kRegisterValue = 1020,
    kResetButton = 1021,
    kPhoneVolume = 1022,
    kMicVolume = 1023,
    kEraseButton = 1024,
    kDeviceList = 1025,
    kInitializeButton = 1026,
    kScanDeviceButton = 1027,
    kColourSystemList = 1028,
    kVolumeDownloadButton = 1029,
    kReadStatusButton = 1030,
    kSaveParametersButton = 12325,
    kLoadParametersButton = 12326,
    // Not in the template: the strip under the device list where the status
    // words and the hints of a scan or Initialize go. Each window places it.
    kStatusLine = -2,
};

}  // namespace kestrane
