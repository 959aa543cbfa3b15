#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "frontend/input_checks.h"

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
void RegisterLineCommands(CLI::App& app, std::vector<Command>& commands);
void RegisterLineViewCommands(CLI::App& app, std::vector<Command>& commands);

// The input checks are the front ends' shared ones.
using frontend::FirmwareSetFile;
using frontend::ReadableFile;
using frontend::UnreadableInput;
using frontend::UsableBootImage;

}  // namespace kestrane::cli
