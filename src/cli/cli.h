#pragma once

#include <iosfwd>

namespace kestrane::cli {

// Runs the kestrane command line; returns the exit status.
int Run(int argc, char** argv);

}  // namespace kestrane::cli
