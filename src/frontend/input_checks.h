#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace kestrane::frontend {

// The checks both front ends run on the files named on their command line,
// before any unit is touched. Each gives the reason a file cannot be used.
std::optional<std::string> UnreadableInput(const std::string& path);

// The same checks as CLI11 validators: a file that cannot be used is a usage error.
CLI::Validator ReadableFile();
// A readable file that is also a parameter file: writing the empty values of
// junk or of a file without [Parameters] would wipe a unit's parameters.
CLI::Validator UsableParameterFile();
// FILE names a firmware set: its .img or its .bit can be read, and the flash can take each.
CLI::Validator FirmwareSetFile();
// A boot image that would load.
CLI::Validator UsableBootImage();

}  // namespace kestrane::frontend
