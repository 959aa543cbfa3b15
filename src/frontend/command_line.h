#pragma once

#include <string>
#include <vector>

namespace kestrane::frontend {

// The program's arguments as UTF-8, the program's name first. On Windows they
// are read from the system's UTF-16 command line, since `argv` holds them in
// the ANSI code page, which cannot hold most names; elsewhere they are `argv`.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace kestrane::frontend
