#pragma once

#include <cstdint>
#include <istream>
#include <span>
#include <vector>
#include <optional>
#include <string>

#include "base/outcome.h"
#include "base/result.h"
#include "device/session.h"
#include "firmware/firmware_plan.h"
#include "params/panel_state.h"
#include "params/parameter_set.h"

namespace kestrane {

// Writes one file into flash in its own flash sequence: erase, flash address,
// 512-byte data blocks, the image header when asked, flash end. Opens and
// closes the command channel and the file. The outcome names the file
// downloaded, or what failed and why; a file that does not open is skipped.
Outcome DownloadFirmwareFile(Session& session, const std::string& path, std::uint32_t flashAddress,
                             bool sendImageHeader);

// The flash sequence of DownloadFirmwareFile on a file the caller opened,
// with the command channel already open (the caller closes both): the one
// sending loop of files and of bytes in memory. `size` is the file's size;
// `path` names it in messages.
Outcome DownloadFirmwareData(Session& session, std::istream& file, std::uint64_t size, const std::string& path,
                             std::uint32_t flashAddress, bool sendImageHeader);

// Download Firmware: the .img, then the .bit, each where the set's flash
// layout puts it and with the image header it asks for, then Write Parameters. A file that does not open is skipped without
// a word in the log; the outcome names it as skipped, which fails the
// operation, since the unit did not get the set asked for. Either file being
// refused stops everything before anything is sent. Ok only when both files
// went down in full and the parameters were written.
Outcome DownloadFirmware(Session& session, PanelState& panel, const ParameterSet& controls);

// A file of the firmware set read whole into memory; `path` names it in
// messages.
struct FirmwareFileBytes {
    std::string path;
    std::vector<std::uint8_t> bytes;
};

// One file of the set sent from memory, as DownloadFirmwareFile sends a file.
Outcome DownloadFirmwareBytes(Session& session, const FirmwareFileBytes& file, std::uint32_t flashAddress,
                              bool sendImageHeader);

// Download Firmware on a set held in memory: the same sequence as
// DownloadFirmware, the parameter block sent as given (checked and stamped by
// the caller). What the unit receives is exactly these bytes, whatever
// happens to the files meanwhile.
Outcome DownloadFirmwareSet(Session& session, const FirmwareFileBytes& img, const FirmwareFileBytes& bit,
                            const ParameterBlock& parameters);

}  // namespace kestrane
