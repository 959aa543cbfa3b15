#include "cli/cli.h"

namespace kestrane::cli {

int Run(int, char**) { return 2; }

}  // namespace kestrane::cli
