#pragma once

#include <string>

#include "protocol/values.h"

namespace kestrane {

// The paths of the firmware file set chosen by Load Firmware.
struct FirmwareFileSet {
    std::string imgPath;
    std::string bitPath;
};

// What the window's controls hold between operations, beside the texts of the
// parameter edits (ParameterSet): Load parameters and Load Firmware fill it;
// Write Parameters, Download Firmware and Volume Download read it. A value, so
// each unit of a parallel batch works on a copy of its own.
struct PanelState {
    ParameterBlock parameterBlock{};  // the block last filled by Write Parameters
    bool parametersLoaded = false;
    std::string iniPath;
    FirmwareFileSet firmware;
};

}  // namespace kestrane
