#include "cli/command_groups.h"

namespace kestrane::cli {

void RegisterBootCommands(CLI::App&, std::vector<Command>&) {}

}  // namespace kestrane::cli
