#pragma once

#include <QRect>
#include <span>

namespace kestrane::app {

// Identifiers of the main window's controls; the tests and the message map
// refer to the controls by them, as the old dialog template did.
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
};

enum class ControlKind { PushButton, LineEdit, LogEdit, ProgressBar, ComboBox, GroupBox };

// One control of the main window. Places are in dialog units (x, y, width,
// height); a label sits to the left of its control, from labelLeft up to
// just short of the control, on the control's row.
struct ControlSpec {
    int id;
    ControlKind kind;
    const char* caption;  // push buttons and the group box; nullptr otherwise
    const char* label;    // static text beside the control; nullptr for none
    QRect place;
    bool digitsOnly = false;
    bool multiLineCaption = false;
    int labelLeft = 0;
};

// In template order, which is also the tab order.
std::span<const ControlSpec> MainWindowControls();

inline constexpr QSize kMainWindowSizeDlu{727, 270};

}  // namespace kestrane::app
