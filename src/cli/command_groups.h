#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.h"

namespace kestrane::cli {

// Each group adds its subcommands to the app and to the list of commands.
void RegisterDeviceCommands(CLI::App& app, std::vector<Command>& commands);
void RegisterParameterCommands(CLI::App& app, std::vector<Command>& commands);
void RegisterFirmwareCommands(CLI::App& app, std::vector<Command>& commands);
void RegisterBootCommands(CLI::App& app, std::vector<Command>& commands);
void RegisterUdevCommands(CLI::App& app, std::vector<Command>& commands);
void RegisterTraceCommands(CLI::App& app, std::vector<Command>& commands);
void RegisterRecordCommands(CLI::App& app, std::vector<Command>& commands);
void RegisterStationCommands(CLI::App& app, std::vector<Command>& commands);

// Checks that an input file can be read before any unit is touched; the
// reason when it cannot.
std::optional<std::string> UnreadableInput(const std::string& path);
// The same as a CLI11 validator: a file that cannot be used is a usage error.
CLI::Validator ReadableFile();
// A readable file that is also a parameter file: writing the empty values of
// junk or of a file without [Parameters] would wipe a unit's parameters.
CLI::Validator UsableParameterFile();
// FILE names a firmware set: its .img or its .bit can be read, and the flash can take each.
CLI::Validator FirmwareSetFile();


}  // namespace kestrane::cli
