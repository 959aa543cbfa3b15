#pragma once

#include "station/station_setup.h"

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace kestrane::frontend {

// The station's options, the same on both front ends, each input checked
// as the command line is read, before any unit is touched. `fileOption` is
// how the set is named: "FILE" (the CLI's `station FILE`) or "--station"
// (the window, where the other options then need it). Returns that option.
CLI::Option* AddStationOptions(CLI::App& app, station::StationRequest& request, const std::string& fileOption);

}  // namespace kestrane::frontend
