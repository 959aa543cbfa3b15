#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "firmware/firmware_set.h"
#include "ports/code_page.h"

namespace kestrane::frontend {

// The checks both front ends run on the files named on their command line,
// before any unit is touched. Each gives the reason a file cannot be used.
std::optional<std::string> UnreadableInput(const std::string& path);

// The same checks as CLI11 validators: a file that cannot be used is a usage error.
CLI::Validator ReadableFile();
// Why a parameter file cannot go to a unit: it cannot be read, it is no
// parameter file (junk, or no [Parameters] section, whose empty values would
// wipe a unit's parameters), or a value fails a check of Write Parameters
// (the failing checks' lines, joined).
std::optional<std::string> UnusableParameters(const std::string& path, const CodePage& parameterCodePage);

// Why the firmware set's files must not be sent: a file of the set that is
// there but empty (an empty .img erases the firmware and writes zeros), or
// an .img that is no FX3 boot image (the unit could not start from it).
// Files that are missing are left to the download, which skips them.
std::optional<std::string> UnusableFirmwareFiles(const FirmwarePaths& paths);
// FILE names a firmware set: its .img or its .bit can be read, and the flash can take each.
CLI::Validator FirmwareSetFile();
// A boot image that would load.
CLI::Validator UsableBootImage();

}  // namespace kestrane::frontend
