#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "params/panel_state.h"
#include "params/parameter_set.h"
#include "ports/code_page.h"

namespace kestrane {

// The Load Firmware file dialog: filter pairs (shown text|pattern|...) and the
// extension added to a name typed without one.
inline constexpr std::string_view kFirmwareDialogFilter =
    "img files(*.img)|*.img|bit files(*.bit)|*.bit|ini files(*.ini)|*.ini|";
inline constexpr std::string_view kFirmwareDefaultExtension = "IMG";

// Texts shown in place of a path whose file could not be opened.
inline constexpr std::string_view kImgMissingText = " img file not exist !!";
inline constexpr std::string_view kBitMissingText = " bit file not exist !!";
inline constexpr std::string_view kIniMissingText = " ini file not exist !!";

// The three paths of a firmware file set, derived from any one of its names.
struct FirmwarePaths {
    std::string img;
    std::string bit;
    std::string ini;
};

// Cuts the last three characters (Unicode code points, so no character is
// ever split) and appends "img", "bit" and "ini". A chosen path of three
// characters or fewer leaves an empty base.
FirmwarePaths DeriveFirmwarePaths(std::string_view chosenPath);

// The files of the set as a case-insensitive file system (a Windows share)
// finds them: a derived name that is not there stands for the one file of
// its folder whose name differs from it only in the case of its ASCII
// letters (CAM.IMG for CAM.img). Fails, naming the files, when several do.
// A name that is missing either way stays as derived.
Result<FirmwarePaths> FindFirmwareSet(std::string_view chosenPath);

// What Load Firmware shows: the texts of the three path boxes and which
// files could be opened.
struct FirmwareSelection {
    FirmwarePaths paths;
    std::string imgText;
    std::string bitText;
    std::string iniText;
    bool imgFound = false;
    bool bitFound = false;
    bool iniFound = false;
    // Why the set's files could not be told apart (two names that differ only
    // in case); the paths are then the derived ones.
    std::string setProblem;
    // Why the .ini that opened cannot be used (no [Parameters] section, text
    // in no encoding it can be read in, ...): its values were not loaded.
    std::string iniProblem;
};

// Load Firmware, after the file dialog was confirmed: stores the three paths
// (found as FindFirmwareSet finds them) in the panel whether or not the files exist, reads the .ini file (when it
// opens and can be used) into the controls and sets the parameters-loaded
// flag by it. An .ini that opens but cannot be used is treated as a missing
// one, its problem given in the selection: nothing is written from it.
FirmwareSelection LoadFirmware(PanelState& panel, const std::string& chosenPath, ParameterSet& controls,
                               const CodePage& ansi);

}  // namespace kestrane
