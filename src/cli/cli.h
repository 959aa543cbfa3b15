#pragma once

#include <iosfwd>

namespace kestrane::cli {

// Runs the kestrane command line; returns the exit status.
int Run(int argc, char** argv);

// The exit status once standard output is flushed and closed: a failed write
// or close (a full disk, a file cut off) is told on standard error and makes a
// successful run exit with 1, since what it printed is its result.
int FinishStandardOutput(int status);

}  // namespace kestrane::cli
