/*
 * Holds the fixed layout of the main dialog as one constant table and works out where the label
 * beside a control goes. A window walks the rows from MainWindowControls, creates a control for
 * each, and calls LabelPlace for the rows that carry a label. Nothing here changes at run time, so
 * the position of a row in the table is the only order to look after.
 */
#include "presenter/control_table.h"

#include <array>

namespace kestrane {
namespace {

using K = ControlKind;

// Labels of the parameter group start a little inside its frame (x 410);
// those of the picture settings start right of the volume edits.
constexpr int kGroupLabelLeft = 415;
// The volume edits end at x 522 + 41 = 563, so labels starting at 567 clear them by 4 units.
constexpr int kPictureLabelLeft = 567;

// Rows are filled by position: after the place come digitsOnly, multiLineCaption and labelLeft, so
// a row with a label must spell out both flags to reach labelLeft. Keep the 34 in step with the
// rows: too many do not compile, but too few leave blank rows with id 0 at the end.
const std::array<ControlSpec, 34> kControls{{
    {kWriteParametersButton, K::PushButton, "Write Parameters", nullptr, {558, 217, 67, 16}, false, true},
    {kOperationLog, K::LogEdit, nullptr, nullptr, {10, 11, 317, 161}},
    {kImgPathBox, K::LineEdit, nullptr, nullptr, {9, 198, 318, 14}},
    {kLoadFirmwareButton, K::PushButton, "Load Firmware", nullptr, {339, 217, 57, 15}},
    {kDownloadFirmwareButton, K::PushButton, "Download Firmware", nullptr, {557, 239, 69, 16}},
    {kDeviceName1,
     K::LineEdit,
     nullptr,
     "Device #1  (max length 32)",
     {522, 21, 181, 14},
     false,
     false,
     kGroupLabelLeft},
    {kAudioVolume, K::LineEdit, nullptr, "Audio volume  ( 0 ~   7  )", {522, 86, 41, 14}, true, false, kGroupLabelLeft},
    {kBrightness,
     K::LineEdit,
     nullptr,
     "Brightness( -127 ~ +127 )",
     {657, 86, 47, 14},
     false,
     false,
     kPictureLabelLeft},
    {kContrast,
     K::LineEdit,
     nullptr,
     "Contrast         ( 0 ~ 255 )",
     {657, 102, 47, 14},
     false,
     false,
     kPictureLabelLeft},
    {kHue, K::LineEdit, nullptr, "Hue         ( -127 ~ +127 )", {657, 117, 47, 14}, false, false, kPictureLabelLeft},
    {kDeviceName2,
     K::LineEdit,
     nullptr,
     "Device #2  (max length 32)",
     {522, 37, 181, 14},
     false,
     false,
     kGroupLabelLeft},
    {kDeviceName3,
     K::LineEdit,
     nullptr,
     "Device #3  (max length 32)",
     {522, 53, 181, 14},
     false,
     false,
     kGroupLabelLeft},
    {kDeviceName4,
     K::LineEdit,
     nullptr,
     "Device #4  (max length 32)",
     {522, 69, 181, 14},
     false,
     false,
     kGroupLabelLeft},
    {kNoControlId, K::GroupBox, "Parameters", nullptr, {410, 10, 307, 204}},
    // "Satuation" as the units' own tools spell it: technicians and their
    // scripts know the label so, and the parameter file's key is the same.
    {kSaturation,
     K::LineEdit,
     nullptr,
     "Satuation        ( 0 ~ 255 )",
     {657, 133, 47, 14},
     false,
     false,
     kPictureLabelLeft},
    {kSaveParametersButton, K::PushButton, "Save parameters", nullptr, {484, 217, 65, 16}},
    {kLoadParametersButton, K::PushButton, "Load parameters", nullptr, {410, 217, 65, 16}},
    {kIniPathBox, K::LineEdit, nullptr, nullptr, {421, 196, 282, 14}},
    {kProgressBar, K::ProgressBar, nullptr, nullptr, {9, 178, 318, 14}},
    {kBitPathBox, K::LineEdit, nullptr, nullptr, {9, 220, 318, 14}},
    {kWriteI2CButton, K::PushButton, "Write I2C", nullptr, {341, 66, 51, 16}},
    {kChipAddress, K::LineEdit, nullptr, nullptr, {342, 12, 49, 12}, true},
    {kRegisterAddress, K::LineEdit, nullptr, nullptr, {342, 30, 49, 12}, true},
    {kRegisterValue, K::LineEdit, nullptr, nullptr, {342, 48, 50, 12}, true},
    {kResetButton, K::PushButton, "Reset", nullptr, {409, 239, 66, 16}},
    {kPhoneVolume,
     K::LineEdit,
     nullptr,
     "Phone volume ( 1 ~   128 )",
     {522, 102, 41, 14},
     true,
     false,
     kGroupLabelLeft},
    {kMicVolume,
     K::LineEdit,
     nullptr,
     "Mic volume      ( 0 ~   255 )",
     {522, 117, 41, 14},
     true,
     false,
     kGroupLabelLeft},
    {kDeviceList, K::ComboBox, nullptr, nullptr, {9, 240, 387, 30}},
    {kInitializeButton, K::PushButton, "Initialize", nullptr, {341, 114, 50, 16}},
    {kScanDeviceButton, K::PushButton, "Scan device", nullptr, {341, 134, 50, 16}},
    {kEraseButton, K::PushButton, "Erase", nullptr, {483, 239, 66, 16}},
    {kVolumeDownloadButton, K::PushButton, "Volume Download", nullptr, {631, 218, 71, 37}},
    {kColourSystemList, K::ComboBox, nullptr, "Color system", {485, 135, 77, 30}, false, false, kGroupLabelLeft},
    {kReadStatusButton, K::PushButton, "Read Status", nullptr, {342, 89, 51, 16}},
}};

}  // namespace

// The span points into the constant table, so it stays valid for as long as the program runs and
// callers need no copy.
std::span<const ControlSpec> MainWindowControls() { return kControls; }

// Meant for rows with a label only. A row without one has labelLeft 0, and the result would be a
// strip from the dialog's left edge that belongs to nothing.
DluRect LabelPlace(const ControlSpec& spec) {
    // A closed list is as tall as an edit.
    const int height = spec.kind == ControlKind::ComboBox ? 14 : spec.place.height;
    // Device #1 gives x 415 and width 522 - 3 - 415 = 104. The colour-system list gives width 485
    // - 3 - 415 = 67, with height 14 instead of its 30.
    return {spec.labelLeft, spec.place.y, spec.place.x - kLabelGapDlu - spec.labelLeft, height};
}

}  // namespace kestrane
