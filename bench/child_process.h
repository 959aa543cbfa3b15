#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrane::bench {

struct ChildRun {
    int exitStatus = -1;                                 // -1: did not start or was killed
    std::chrono::microseconds wall{0};                   // start to exit
    std::chrono::microseconds cpu{0};                    // the program's own user and system time
    std::optional<std::chrono::microseconds> firstLine;  // start to the first line on standard output
    std::string output;                                  // standard output
    std::string error;                                   // why it did not run
};

struct ChildOptions {
    std::string workingDirectory;          // empty: this process's
    std::vector<std::string> environment;  // NAME=VALUE, added to this process's
};

// Runs a program with its standard input and error on /dev/null and its
// standard output read here, and waits for it.
ChildRun RunChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace kestrane::bench
